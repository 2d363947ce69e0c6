#include "claudecodeversion.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    const QDir projects(homeDir + QStringLiteral("/.claude/projects"));
    if (!projects.exists())
        return std::nullopt;
    QString newest;
    QDateTime newestTime;
    const QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot; // hidden entries skipped
    for (const QFileInfo &entry : projects.entryInfoList(filters, QDir::NoSort)) {
        if (!entry.isDir())
            continue;
        for (const QFileInfo &file : QDir(entry.filePath()).entryInfoList(filters, QDir::NoSort)) {
            if (file.suffix() != QLatin1String("jsonl") ||
                file.fileName().startsWith(QLatin1String("agent-")))
                continue;
            const QDateTime modified = file.lastModified();
            if (!modified.isValid())
                continue;
            if (newest.isEmpty() || modified > newestTime) {
                newest = file.filePath();
                newestTime = modified;
            }
        }
    }
    if (newest.isEmpty())
        return std::nullopt;
    QFile file(newest);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(kHeadBytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(head);
    if (decoder.hasError())
        return std::nullopt;
    for (const QString &line : text.split(u'\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        const QJsonValue version = doc.object().value(QStringLiteral("version"));
        if (doc.isObject() && version.isString())
            return version.toString();
    }
    return std::nullopt;
}

} // namespace halcyra::transcripts
