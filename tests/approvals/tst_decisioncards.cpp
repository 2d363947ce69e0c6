// The decision card of a recorded Claude Code session, turn after turn: the
// hook script forwards the recorded hook calls over the real socket, the real
// store takes them and reads the recorded transcript lines from a temporary
// home, and the presenter builds the card from what the store published.
#include "../hooks/hooktestsupport.h"
#include "approvals/approvalpresenter.h"
#include "fakeprocesstable.h"
#include "hooks/hookactivitytracker.h"
#include "hooks/hooksocketserver.h"
#include "presenterrig.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionstore.h"
#include "sessions/summarycache.h"
#include "temporaryhome.h"
#include "transcripts/chathistorymanager.h"
#include "transcripts/conversationparser.h"
#include "transcripts/transcriptfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace halcyra;
using namespace halcyra::approvals;
using namespace halcyra::testing;

namespace {

const QString kCwd = QStringLiteral("/home/dev/project");

QDateTime recordedTime(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// A recorded transcript cut into turns: each part starts at a prompt the
// user typed (the lines before the first prompt go with it).
QList<QByteArray> recordedTurns(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing transcript %s", qPrintable(path));
    QList<QByteArray> turns{QByteArray()};
    bool prompted = false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        const bool prompt =
            record.value(QLatin1String("type")) == QLatin1String("user") &&
            record.value(QLatin1String("message")).toObject().value(QLatin1String("content")).isString();
        if (prompt && prompted)
            turns.append(QByteArray());
        prompted = prompted || prompt;
        turns.last() += line + '\n';
    }
    return turns;
}

// The store (its clock set to the recorded session's time), the hook server
// and script, and the presenter over the chat the store publishes.
struct RecordedSession
{
    explicit RecordedSession(QString id, const QDateTime &start) : sessionId(std::move(id)), clock(start)
    {
        qputenv("HALCYRA_SOCKET_PATH", socket.toUtf8());
        server.start([this](const model::HookEvent &event) {
            QMutexLocker lock(&mutex);
            received << event;
        });
        QTRY_VERIFY(server.isListening());
        script = hooktest::writeHookScript(dir.path(), socket);
        QObject::connect(&store, &sessions::SessionStore::sessionsPublished,
                         [this](const sessions::SessionList &list) { published = list; });
        QFile::remove(transcripts::sessionTranscriptPath(kCwd, sessionId));
    }

    // Claude Code calls the hook: the recorded payload of this event, for this session.
    void hook(const QString &event, qsizetype recorded = 0)
    {
        QJsonObject payload = hooktest::fixturePayloads(event).at(recorded);
        payload.insert(QStringLiteral("session_id"), sessionId);
        payload.insert(QStringLiteral("transcript_path"),
                       transcripts::sessionTranscriptPath(kCwd, sessionId));
        hooktest::finish(*hooktest::startPython({script}, hooktest::toJson(payload)));
        QTRY_VERIFY_WITH_TIMEOUT(receivedAny(), 20000);
        for (const model::HookEvent &e : takeReceived()) {
            QCOMPARE(e.event, event);
            store.process(model::events::HookReceived{e});
        }
    }
    bool receivedAny()
    {
        QMutexLocker lock(&mutex);
        return !received.isEmpty();
    }
    QList<model::HookEvent> takeReceived()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(received, {});
    }
    // Claude Code writes lines to the transcript; the store reads them at its next sync.
    void write(const QByteArray &lines)
    {
        const QString path = transcripts::sessionTranscriptPath(kCwd, sessionId);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::Append) || file.write(lines) != lines.size())
            qFatal("cannot write %s", qPrintable(path));
    }
    void sync() { clock.advance(sessions::SessionStore::SyncDebounce + 10ms); }

    // The session's card as the presenter builds it from the published list.
    std::optional<InputRequest> card()
    {
        model::SessionState state;
        for (const model::SessionState &s : published)
            if (s.sessionId == sessionId)
                state = s;
        rig.histories.loaded << sessionId;
        rig.histories.histories.insert(
            sessionId, transcripts::ChatHistoryManager::removingSubagentDuplicates(state.chatItems));
        rig.presenter.rebuildCards(published);
        for (const InputRequest &c : rig.presenter.cards())
            if (c.sessionId == sessionId)
                return c;
        return std::nullopt;
    }

    QString sessionId;
    ManualClock clock;
    QTemporaryDir dir;
    QString socket = dir.filePath(QStringLiteral("h.sock"));
    QString script;
    QMutex mutex;
    QList<model::HookEvent> received; // by the server, on its thread
    hooks::HookActivityTracker tracker;
    ManualClock serverClock; // the server's thread has a clock of its own
    hooks::HookSocketServer server{serverClock, tracker};
    FakeProcessTable processes;
    sessions::SessionFocusCache focusCache{dir.filePath(QStringLiteral("session-focus-cache.json"))};
    sessions::SummaryCache summaries{dir.filePath(QStringLiteral("summaries"))};
    transcripts::ConversationParser parser{clock};
    sessions::SessionStore store{
        sessions::SessionStoreServices{clock, processes, focusCache, summaries, parser}};
    sessions::SessionList published;
    PresenterRig rig;
};

QStringList labels(const InputRequest &card)
{
    QStringList out;
    for (const InputOption &o : card.visibleOptions())
        out << o.label;
    return out;
}

} // namespace

class TstDecisionCards : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testing::temporaryHome();
        qunsetenv("HALCYRA_DISABLE_JSONL_SYNC");
    }

    // A turn ends with a summary list, the next one with plain text. The
    // summary reports what was done: its card shows it and offers none of its
    // items as choices (Return would type "1" into Claude Code and start a
    // turn). After the second turn nothing of the first shows: not while the
    // session is idle and the chat does not hold the new turn yet, and not
    // once it does.
    void summaryListThenPlainTurn()
    {
        const QList<QByteArray> turns =
            recordedTurns(QStringLiteral(HALCYRA_TEST_DATA "/approvals/summary-list-then-plain.jsonl"));
        QCOMPARE(turns.size(), 2);
        RecordedSession r(QStringLiteral("876a1d78-60e8-406c-92de-08e1184a8eab"),
                          recordedTime("2026-12-13T07:32:42.500Z"));

        r.hook(QStringLiteral("UserPromptSubmit"));
        r.write(turns[0]);
        r.hook(QStringLiteral("Stop"));
        r.sync();
        std::optional<InputRequest> card = r.card();
        QVERIFY(card);
        QVERIFY(card->message.endsWith(QStringLiteral("3. Edited it to say *hello world*.")));
        QCOMPARE(labels(*card), QStringList());
        QVERIFY(!card->isActionable());

        // The user types the next prompt; the session is idle again before
        // the store has read a line of the new turn.
        r.clock.advance(15s);
        r.hook(QStringLiteral("UserPromptSubmit"));
        QVERIFY(!r.card());
        r.hook(QStringLiteral("Stop"));
        card = r.card();
        QVERIFY(card);
        QCOMPARE(card->message, QStringLiteral("Claude is waiting for your input"));
        QVERIFY(!card->isActionable());

        r.write(turns[1]);
        r.sync();
        card = r.card();
        QVERIFY(card);
        QCOMPARE(card->message, QStringLiteral("Hello! This is a **plain** answer with no tool use."));
        QVERIFY(!card->isActionable());
        QCOMPARE(card->moreInTerminal, 0);
    }

    // A question asked through AskUserQuestion is a question card while it
    // waits for its answer (here Claude Code asked in its own terminal
    // dialog); once answered it is no card, after its turn or a later one.
    void answeredQuestionIsNoCard()
    {
        const QList<QByteArray> turns = recordedTurns(
            QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code/t5_tui_ask_question/-home-dev-project/"
                                             "63d72bee-472e-4d32-8168-cc0dfc5b3eb7.jsonl"));
        QCOMPARE(turns.size(), 2);
        RecordedSession r(QStringLiteral("63d72bee-472e-4d32-8168-cc0dfc5b3eb7"),
                          recordedTime("2026-12-13T07:34:43.000Z"));
        const qsizetype asked = turns[0].indexOf("\"type\": \"tool_use\"");
        QVERIFY(asked > 0);
        const qsizetype askedEnd = turns[0].indexOf('\n', asked) + 1;

        r.hook(QStringLiteral("UserPromptSubmit"));
        r.write(turns[0].left(askedEnd));
        r.hook(QStringLiteral("Notification"), 2); // "permission_prompt" of this recording
        r.sync();
        std::optional<InputRequest> card = r.card();
        QVERIFY(card);
        QCOMPARE(card->message, QStringLiteral("Which greeting should I write?"));
        QCOMPARE(labels(*card), (QStringList{QStringLiteral("hello"), QStringLiteral("bonjour")}));
        QCOMPARE(card->visibleOptions().first().key, QStringLiteral("1"));

        r.write(turns[0].mid(askedEnd));
        r.hook(QStringLiteral("Stop"));
        r.sync();
        card = r.card();
        QVERIFY(card);
        QCOMPARE(card->message, QStringLiteral("Thanks, noted your choice."));
        QVERIFY(!card->isActionable());

        r.clock.advance(10s);
        r.hook(QStringLiteral("UserPromptSubmit"));
        r.write(turns[1]);
        r.hook(QStringLiteral("Stop"));
        r.sync();
        card = r.card();
        QVERIFY(card);
        QCOMPARE(card->message, QStringLiteral("Thanks, noted your choice."));
        QVERIFY(!card->isActionable());
    }
};

QTEST_GUILESS_MAIN(TstDecisionCards)
#include "tst_decisioncards.moc"
