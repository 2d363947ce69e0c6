/*
 * Finds the most recently modified session transcript across the project folders under the Claude
 * folder. It returns the first version string on the lines of that transcript's first 8 KiB.
 * Folders are listed through listClaudeFolder, so links and hidden entries are left out. Any
 * failure yields nullopt: no folder, no transcript, undecodable bytes or no version line.
 */
#include "claudecodeversion.h"

#include "claudefiles.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace halcyra::transcripts {

namespace {
// Only the head of the transcript is read: the version is on one of its first lines.
constexpr qint64 kHeadBytes = 8192;
} // namespace

std::optional<QString> detectClaudeCodeVersion(const QString &homeDir)
{
    const QString projects = claudeFolder(homeDir) + QStringLiteral("/projects");
    const auto folders = listClaudeFolder(projects);
    if (!folders)
        return std::nullopt;
    QString newest;
    QDateTime newestTime;
    for (const ClaudeEntry &folder : *folders) {
        if (!folder.folder || folder.name.startsWith(u'.')) // hidden entries skipped
            continue;
        const QString path = projects + u'/' + folder.name;
        for (const ClaudeEntry &file : listClaudeFolder(path).value_or(QList<ClaudeEntry>())) {
            // Agent transcripts (agent-*) and hidden files are skipped, so only a session's own
            // transcript counts.
            if (file.folder || !file.name.endsWith(QLatin1String(".jsonl")) ||
                file.name.startsWith(QLatin1String("agent-")) || file.name.startsWith(u'.'))
                continue;
            if (!file.modified.isValid())
                continue;
            // A tie keeps the file seen first; an entry with no valid time was skipped above and
            // never wins.
            if (newest.isEmpty() || file.modified > newestTime) {
                newest = path + u'/' + file.name;
                newestTime = file.modified;
            }
        }
    }
    if (newest.isEmpty())
        return std::nullopt;
    const auto read = readHead(newest, kHeadBytes);
    if (!read)
        return std::nullopt;
    const QByteArray &head = read->bytes;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(head);
    // Any invalid UTF-8 in the head fails the decode and gives no version.
    if (decoder.hasError())
        return std::nullopt;
    // The last line may be cut at the limit; it then fails to parse and is passed over like any
    // other non-JSON line.
    for (const QString &line : text.split(u'\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        const QJsonValue version = doc.object().value(QStringLiteral("version"));
        // Only a JSON object with a string "version" counts, and the first such line wins.
        if (doc.isObject() && version.isString())
            return version.toString();
    }
    return std::nullopt;
}

} // namespace halcyra::transcripts
