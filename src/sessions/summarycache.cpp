/*
 * Keeps one plain-text summary per session as a UTF-8 file named after the session id plus ".txt"
 * in a single folder. An empty folder disables both read and write, and ids failing
 * isSafeTranscriptId are refused. A write creates the folder as a private directory first and then
 * replaces the file atomically. Failures are only logged.
 */
#include "summarycache.h"

#include "platform/files.h"
#include "platform/logging.h"
#include "transcripts/transcriptfiles.h"

#include <QFile>
#include <QStringDecoder>

HALCYRA_DEFINE_LOG(lcSummaryCache, "SummaryCache")

namespace halcyra::sessions {

SummaryCache::SummaryCache(QString folder) : m_folder(std::move(folder)) {}

QString SummaryCache::defaultFolder()
{
    const QString state = platform::appStateDirectory();
    // With no app state directory the folder is empty, which turns the cache off.
    return state.isEmpty() ? QString() : state + QStringLiteral("/summaries");
}

QString SummaryCache::filePath(const QString &sessionId) const
{
    return m_folder + QLatin1Char('/') + sessionId + QStringLiteral(".txt");
}

std::optional<QString> SummaryCache::read(const QString &sessionId) const
{
    if (m_folder.isEmpty() || !transcripts::isSafeTranscriptId(sessionId))
        return std::nullopt;
    QFile file(filePath(sessionId));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A stateless decoder over the whole file: invalid UTF-8 makes read return nothing rather than
    // damaged text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    // A file holding only whitespace counts as absent; read returns trimmed text while write
    // stores it as given.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

void SummaryCache::write(const QString &sessionId, const QString &text) const
{
    if (m_folder.isEmpty())
        return;
    if (!transcripts::isSafeTranscriptId(sessionId)) {
        qCWarning(lcSummaryCache).noquote()
            << "refusing a session id unfit for a file name:" << platform::shortSessionId(sessionId);
        return;
    }
    if (auto made = platform::ensurePrivateDirectory(m_folder); !made) {
        qCDebug(lcSummaryCache).noquote()
            << "write failed for" << platform::shortSessionId(sessionId) << ":" << made.error();
        return;
    }
    if (auto written = platform::writeFileAtomically(filePath(sessionId), text.toUtf8()); !written) {
        qCDebug(lcSummaryCache).noquote()
            << "write failed for" << platform::shortSessionId(sessionId) << ":" << written.error();
    }
}

} // namespace halcyra::sessions
