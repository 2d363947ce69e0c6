#pragma once

// Transcripts Claude Code 2.1 wrote, recorded under the tests' data.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace halcyra::testing {

// Writes to `path` (making its folder) the first `lines` lines, every line
// when negative, of a recorded transcript: `fixture` is its path under the
// recorded transcripts, without ".jsonl". False when a file fails.
inline bool writeRecordedTranscript(const QString &fixture, int lines, const QString &path)
{
    QFile source(QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code/") + fixture +
                 QStringLiteral(".jsonl"));
    if (!source.open(QIODevice::ReadOnly) || !QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile cut(path);
    if (!cut.open(QIODevice::WriteOnly))
        return false;
    for (int n = 0; !source.atEnd() && (lines < 0 || n < lines); ++n) {
        if (cut.write(source.readLine()) < 0)
            return false;
    }
    return cut.flush();
}

} // namespace halcyra::testing
