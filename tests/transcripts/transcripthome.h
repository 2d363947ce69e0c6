#pragma once

#include "transcripts/transcriptfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// A temporary HOME holding Claude Code's projects folder, for tests that read
// transcripts through their real locations.
class TranscriptHome
{
public:
    TranscriptHome() { qputenv("HOME", QFile::encodeName(m_dir.path())); }

    bool isValid() const { return m_dir.isValid(); }

    static QByteArray readFixture(const QString &relative)
    {
        QFile f(QStringLiteral(HALCYRA_TEST_DATA "/transcripts/") + relative);
        if (!f.open(QIODevice::ReadOnly))
            qFatal("missing fixture %s", qPrintable(relative));
        return f.readAll();
    }

    // Writes `bytes` as the transcript at `fileName` in the project folder of
    // `cwd` (sub-folders created), replacing what was there.
    static QString write(const QString &cwd, const QString &fileName, const QByteArray &bytes)
    {
        const QString path = halcyra::transcripts::transcriptPath(cwd, fileName);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    static void append(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        if (!f.open(QIODevice::Append) || f.write(bytes) != bytes.size())
            qFatal("cannot append to %s", qPrintable(path));
    }

private:
    QTemporaryDir m_dir;
};
