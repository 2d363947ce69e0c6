// The session store as the application runs it, for benchmarks: the real store
// thread, the real transcript parser over real files in a temporary home, the
// real caches; only the clock is manual, and it is advanced on the store's own
// thread so that a due transcript sync runs there at once.
#pragma once

#include "../fillertext.h"
#include "fakeprocesstable.h"
#include "manualclock.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionstore.h"
#include "sessions/summarycache.h"
#include "temporaryhome.h"
#include "transcripts/conversationparser.h"
#include "transcripts/transcriptfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QTemporaryDir>

#include <atomic>
#include <ctime>
#include <pthread.h>

namespace halcyra::bench {

using namespace Qt::StringLiterals;

// A temporary HOME for the transcripts; set before anything reads it.
inline QTemporaryDir &benchHome()
{
    return testing::temporaryHome();
}

// Transcript records shaped like Claude Code's: a prompt, an assistant's text
// and tool call, the call's result. One turn is about `turnBytes` long.
class TranscriptWriter
{
public:
    explicit TranscriptWriter(QString prefix) : m_prefix(std::move(prefix)) {}

    QByteArray turn(int textBytes = 600, int resultBytes = 1400)
    {
        const int n = m_turns++;
        const QString tool = QStringLiteral("toolu_%1_%2").arg(m_prefix).arg(n);
        const QString stamp = QStringLiteral("2026-01-01T%1:%2:%3.000Z")
                                  .arg(10 + n / 3600 % 10, 2, 10, QLatin1Char('0'))
                                  .arg(n / 60 % 60, 2, 10, QLatin1Char('0'))
                                  .arg(n % 60, 2, 10, QLatin1Char('0'));
        const QString result = fillerText(resultBytes, n);
        const QJsonArray blocks{
            QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, fillerText(textBytes, n + 1)}},
            QJsonObject{{u"type"_s, u"tool_use"_s},
                        {u"id"_s, tool},
                        {u"name"_s, u"Bash"_s},
                        {u"input"_s, QJsonObject{{u"command"_s, QStringLiteral("make test-%1").arg(n)}}}}};
        const QJsonArray results{
            QJsonObject{{u"type"_s, u"tool_result"_s}, {u"tool_use_id"_s, tool}, {u"content"_s, result}}};
        return line({{u"type"_s, u"user"_s},
                     {u"uuid"_s, QStringLiteral("%1-u%2").arg(m_prefix).arg(n)},
                     {u"timestamp"_s, stamp},
                     {u"message"_s,
                      QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, fillerText(160, n + 2)}}}}) +
               line({{u"type"_s, u"assistant"_s},
                     {u"uuid"_s, QStringLiteral("%1-a%2").arg(m_prefix).arg(n)},
                     {u"timestamp"_s, stamp},
                     {u"message"_s, QJsonObject{{u"role"_s, u"assistant"_s},
                                                {u"model"_s, u"claude-sonnet-4-5"_s},
                                                {u"content"_s, blocks},
                                                {u"usage"_s, QJsonObject{{u"input_tokens"_s, 1200},
                                                                         {u"output_tokens"_s, 300}}}}}}) +
               line({{u"type"_s, u"user"_s},
                     {u"uuid"_s, QStringLiteral("%1-r%2").arg(m_prefix).arg(n)},
                     {u"timestamp"_s, stamp},
                     {u"message"_s, QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, results}}},
                     {u"toolUseResult"_s, QJsonObject{{u"stdout"_s, result}, {u"stderr"_s, u""_s}}}});
    }

    int turnsWritten() const { return m_turns; }

    // Turns until the text is at least `bytes` long.
    QByteArray turns(qint64 bytes, int textBytes = 600, int resultBytes = 1400)
    {
        QByteArray text;
        text.reserve(bytes + 8192);
        while (text.size() < bytes)
            text += turn(textBytes, resultBytes);
        return text;
    }

private:
    static QByteArray line(const QJsonObject &record)
    {
        return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    }

    QString m_prefix;
    int m_turns = 0;
};

inline QString writeTranscript(const QString &cwd, const QString &sessionId, const QByteArray &bytes,
                               bool append = false)
{
    const QString path = transcripts::sessionTranscriptPath(cwd, sessionId);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

struct StoreRig
{
    QTemporaryDir stateDir;
    testing::ManualClock storeClock; // advanced on the store's thread only
    testing::FakeProcessTable processes;
    sessions::SessionFocusCache focusCache{stateDir.filePath(QStringLiteral("session-focus-cache.json"))};
    sessions::SummaryCache summaries{stateDir.filePath(QStringLiteral("summaries"))};
    transcripts::ConversationParser parser{storeClock};
    sessions::SessionStoreThread store{
        sessions::SessionStoreServices{storeClock, processes, focusCache, summaries, parser}};
    std::atomic<qint64> publications{0};
    clockid_t storeCpuClock{};

    StoreRig()
    {
        QObject::connect(
            store.store(), &sessions::SessionStore::sessionsPublished, store.store(),
            [this] { publications.fetch_add(1); }, Qt::DirectConnection);
        pthread_t thread{};
        run([&thread](sessions::SessionStore &) { thread = pthread_self(); });
        pthread_getcpuclockid(thread, &storeCpuClock);
    }

    // Runs `work` on the store's thread and waits for it (and everything queued before).
    template <typename Work> void run(Work work)
    {
        QSemaphore done;
        store.invoke([&](sessions::SessionStore &s) {
            work(s);
            done.release();
        });
        done.acquire();
    }
    void settle()
    {
        run([](sessions::SessionStore &) {});
    }
    // Lets the transcript syncs that are due run, on the store's thread.
    void runDueSyncs()
    {
        run([this](sessions::SessionStore &) { storeClock.advance(sessions::SessionStore::SyncDebounce); });
    }
    // CPU time the store's thread has used, in nanoseconds.
    qint64 storeCpuNs() const
    {
        timespec t{};
        clock_gettime(storeCpuClock, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
};

inline model::HookEvent hookEvent(const QString &sessionId, const QString &cwd, const QString &event,
                                  const QString &status, const QString &toolUseId = {})
{
    model::HookEvent e;
    e.sessionId = sessionId;
    e.cwd = cwd;
    e.setName(event);
    e.status = status;
    if (!toolUseId.isEmpty()) {
        e.toolUseId = toolUseId;
        e.tool = QStringLiteral("Bash");
    }
    return e;
}

} // namespace halcyra::bench
