/*
 * Counts the file lines above an edit's text, found either in the old lines of a reported patch or
 * in the file on disk, so diff rows can carry the file's own line numbers.
 */
#include "toolresults/editlines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace halcyra::toolresults {

std::optional<qint64> linesAboveInPatch(const QList<model::PatchHunk> &hunks, const QString &oldText)
{
    if (oldText.isEmpty())
        return std::nullopt;
    for (const model::PatchHunk &hunk : hunks) {
        // The hunk's lines of the old file: its context and removed lines.
        QString old;
        for (const QString &line : hunk.lines) {
            // Added lines and "\" marker lines are not in the old file; every other line drops its
            // one-character prefix.
            if (line.startsWith(u'+') || line.startsWith(u'\\'))
                continue;
            old += QStringView(line).mid(1) + u'\n';
        }
        const qsizetype at = old.indexOf(oldText);
        if (at >= 0)
            return std::max<qint64>(0, hunk.oldStart - 1) + QStringView(old).first(at).count(u'\n');
    }
    return std::nullopt;
}

std::optional<qint64> linesAboveInFile(const QString &path, const QString &text, qint64 maxBytes)
{
    if (text.isEmpty())
        return 0;
    if (!QDir::isAbsolutePath(path))
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Found in the file's bytes (both are UTF-8), so the file is never decoded.
    QByteArray bytes = file.read(maxBytes);
    const QByteArray wanted = text.toUtf8();
    qsizetype at = bytes.indexOf(wanted);
    // Only when the raw bytes miss the text and hold a "\r" are CRLF ends folded to "\n" and the
    // search retried.
    if (at < 0 && bytes.contains('\r')) {
        bytes.replace("\r\n", "\n");
        at = bytes.indexOf(wanted);
    }
    if (at < 0)
        return std::nullopt;
    return qint64(QByteArrayView(bytes).first(at).count('\n'));
}

} // namespace halcyra::toolresults
