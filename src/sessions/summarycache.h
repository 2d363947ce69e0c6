#pragma once

#include <QString>

#include <optional>

namespace halcyra::sessions {

// One short text per session (its runtime tab title) in a file of its own,
// "<session id>.txt" under the application-state folder's "summaries", so it
// survives a restart. No state in memory; safe from any thread.
class SummaryCache
{
public:
    // `folder` empty: no folder, so nothing is read or written.
    explicit SummaryCache(QString folder);
    // The "summaries" folder of the application-state folder.
    static QString defaultFolder();

    // Session ids come from outside (hook messages, file names): one that
    // transcripts::isSafeTranscriptId() refuses reads nothing and writes nothing.

    // The stored text, trimmed; none when missing, unreadable, not UTF-8 or blank.
    std::optional<QString> read(const QString &sessionId) const;
    // Replaces the stored text atomically; failures are logged and dropped.
    void write(const QString &sessionId, const QString &text) const;

private:
    QString filePath(const QString &sessionId) const;
    QString m_folder;
};

} // namespace halcyra::sessions
