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
#include "sessions/startuprestore.h"
#include "sessions/summarycache.h"
#include "temporaryhome.h"
#include "transcripts/chathistorymanager.h"
#include "transcripts/claudereaders.h"
#include "transcripts/conversationparser.h"
#include "transcripts/transcriptfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
        send(payload);
    }
    // Claude Code calls the hook with `payload`; the store takes what the
    // server received. A permission request is held (its hook waits for the
    // answer) until answer().
    void send(const QJsonObject &payload)
    {
        const QString event = payload.value(u"hook_event_name").toString();
        auto run = hooktest::startPython({script}, hooktest::toJson(payload));
        if (event == u"PermissionRequest")
            held.push_back(std::move(run));
        else
            hooktest::finish(*run);
        QTRY_VERIFY_WITH_TIMEOUT(receivedAny(), 20000);
        for (const model::HookEvent &e : takeReceived()) {
            QCOMPARE(e.event, event);
            store.process(model::events::HookReceived{e});
        }
    }
    // The user answers the held request of `toolUseId` ("allow" or "deny").
    void answer(const QString &toolUseId, const QString &decision = QStringLiteral("allow"))
    {
        const auto isHeld = [&] {
            const QList<hooks::PendingPermission> pending = server.pendingPermissions();
            return std::any_of(pending.cbegin(), pending.cend(),
                               [&](const hooks::PendingPermission &p) { return p.toolUseId == toolUseId; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(isHeld(), 20000);
        server.sendPermissionResponse(sessionId, toolUseId, decision);
        for (const auto &run : held)
            hooktest::finish(*run);
        held.clear();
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
    // Claude Code's transcript up to a moment: the first `count` lines of a recorded one.
    bool writeFirstLines(const QString &recorded, int count)
    {
        QFile file(recorded);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray lines;
        for (int n = 0; n < count; ++n)
            lines += file.readLine();
        write(lines);
        return true;
    }
    // Claude Code writes lines to the transcript; the store reads them at its next sync.
    void write(const QByteArray &lines)
    {
        writeTo(transcripts::sessionTranscriptPath(kCwd, sessionId), lines);
    }
    void writeTo(const QString &path, const QByteArray &lines)
    {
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
        sessions::SessionList shown = published;
        for (model::SessionState &s : shown)
            s.isInTmux = inTmux;
        rig.presenter.rebuildCards(shown);
        for (const InputRequest &c : rig.presenter.cards())
            if (c.sessionId == sessionId)
                return c;
        return std::nullopt;
    }

    QString sessionId;
    bool inTmux = false; // the session runs in a tmux pane
    ManualClock clock;
    QTemporaryDir dir;
    QString socket = dir.filePath(QStringLiteral("h.sock"));
    QString script;
    QMutex mutex;
    QList<model::HookEvent> received;            // by the server, on its thread
    std::vector<std::unique_ptr<QProcess>> held; // hooks waiting for an answer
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

// A run of the real Claude Code recorded with the stand-in model
// (tests/data/claudecode/NAME: its hook events in order and its transcripts),
// played back on a RecordedSession: before each hook event, the transcript
// lines Claude Code had written by then (those up to the tool call a tool's
// hook names, its result for a PostToolUse, the turn for a Stop, the lines
// before the prompt for a UserPromptSubmit), the clock at the newest line's
// time.
class Replay
{
public:
    explicit Replay(const QString &name) : m_dir(QStringLiteral(HALCYRA_TEST_DATA "/claudecode/") + name)
    {
        QFile hooks(m_dir + QStringLiteral("/hooks.jsonl"));
        if (!hooks.open(QIODevice::ReadOnly))
            qFatal("missing recording %s", qPrintable(m_dir));
        for (const QByteArray &line : hooks.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                m_hooks << QJsonDocument::fromJson(line).object().value(u"payload").toObject();
        m_sessionId = m_hooks.value(0).value(u"session_id").toString();
    }

    QString sessionId() const { return m_sessionId; }
    // When the first hook event came.
    QDateTime start() const
    {
        for (const QByteArray &line : transcript(m_hooks.value(0)).lines)
            if (const QDateTime time = timeOf(line); time.isValid())
                return time;
        return {};
    }

    // Plays the hook events up to and including the `nth` `event` to come. A
    // permission request stays held until answered(). False when the
    // recording has no such event.
    bool through(RecordedSession &r, const QString &event, int nth = 1)
    {
        while (m_next < m_hooks.size()) {
            const QJsonObject payload = m_hooks.at(m_next++);
            const QString name = payload.value(u"hook_event_name").toString();
            writeUpTo(r, payload);
            r.send(rehomed(payload));
            r.sync();
            if (name == u"PreToolUse")
                m_lastToolUseId = payload.value(u"tool_use_id").toString();
            if (name == event && --nth == 0)
                return true;
        }
        return false;
    }
    // The tool call of the last PreToolUse played: what a permission request after it asks about.
    QString lastToolUseId() const { return m_lastToolUseId; }

private:
    struct Transcript
    {
        QString recorded; // its path in the recording's folder
        QList<QByteArray> lines;
    };

    static QDateTime timeOf(const QByteArray &line)
    {
        return QDateTime::fromString(QJsonDocument::fromJson(line).object().value(u"timestamp").toString(),
                                     Qt::ISODateWithMs);
    }
    static bool isPrompt(const QByteArray &line)
    {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        return record.value(u"type").toString() == u"user" &&
               record.value(u"message").toObject().value(u"content").isString();
    }
    // The recorded file a hook's payload names as its (or its subagent's) transcript.
    Transcript transcript(const QJsonObject &payload) const
    {
        const QString agent = payload.value(u"agent_id").toString();
        QString path = m_dir + QStringLiteral("/transcripts/-home-dev-project/") + m_sessionId;
        path += agent.isEmpty() ? QStringLiteral(".jsonl")
                                : QStringLiteral("/subagents/agent-") + agent + QStringLiteral(".jsonl");
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {path, {}};
        QList<QByteArray> lines;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                lines << line + '\n';
        return {path, lines};
    }
    // The payload with the recording machine's home replaced by the test's.
    static QJsonObject rehomed(const QJsonObject &payload)
    {
        QByteArray text = QJsonDocument(payload).toJson(QJsonDocument::Compact);
        text.replace(QByteArrayLiteral("\"/home/dev/.claude/"),
                     QByteArray('"' + QDir::homePath().toUtf8() + "/.claude/"));
        return QJsonDocument::fromJson(text).object();
    }
    // How many lines of `t` Claude Code had written when it sent `payload`.
    qsizetype linesBefore(const Transcript &t, const QJsonObject &payload, qsizetype written) const
    {
        const QString event = payload.value(u"hook_event_name").toString();
        const auto through = [&](const QByteArray &needle) -> qsizetype {
            for (qsizetype i = written; i < t.lines.size(); ++i)
                if (t.lines.at(i).contains(needle))
                    return i + 1;
            return written;
        };
        const auto nextPrompt = [&](qsizetype from) -> qsizetype {
            for (qsizetype i = from; i < t.lines.size(); ++i)
                if (isPrompt(t.lines.at(i)))
                    return i;
            return t.lines.size();
        };
        const QByteArray toolUseId = payload.value(u"tool_use_id").toString().toUtf8();
        if (event == u"UserPromptSubmit")
            return nextPrompt(written);
        if (event == u"PreToolUse")
            return through("\"id\":\"" + toolUseId + '"');
        if (event == u"PermissionRequest")
            return through("\"id\":\"" + m_lastToolUseId.toUtf8() + '"');
        if (event == u"PostToolUse" || event == u"PostToolUseFailure")
            return through("\"tool_use_id\":\"" + toolUseId + '"');
        if (event == u"Stop" || event == u"SubagentStop")
            return nextPrompt(written + 1);
        return written;
    }
    void writeUpTo(RecordedSession &r, const QJsonObject &payload)
    {
        const Transcript t = transcript(payload);
        qsizetype &written = m_written[t.recorded];
        const qsizetype upTo = linesBefore(t, payload, written);
        if (upTo <= written)
            return;
        QString path = transcripts::sessionTranscriptPath(kCwd, m_sessionId);
        if (!payload.value(u"agent_id").toString().isEmpty())
            path = path.chopped(6) + QStringLiteral("/subagents/agent-") +
                   payload.value(u"agent_id").toString() + QStringLiteral(".jsonl");
        QByteArray lines;
        for (qsizetype i = written; i < upTo; ++i)
            lines += t.lines.at(i);
        r.writeTo(path, lines);
        written = upTo;
        for (qsizetype i = upTo - 1; i >= 0; --i) {
            const QDateTime newest = timeOf(t.lines.at(i));
            if (!newest.isValid())
                continue;
            if (newest > r.clock.now())
                r.clock.advance(std::chrono::milliseconds(r.clock.now().msecsTo(newest)));
            break;
        }
    }

    QString m_dir;
    QString m_sessionId;
    QList<QJsonObject> m_hooks;
    qsizetype m_next = 0;
    QString m_lastToolUseId;
    QHash<QString, qsizetype> m_written; // lines written of each recorded transcript
};

// The recorded turn that ends in a summary list, its final answer asking
// which of the list to take; padded, the answer grows at its start by
// `padding` characters.
QByteArray turnEndingInAQuestion(const QByteArray &turn, int padding = 0)
{
    QList<QByteArray> lines = turn.split('\n');
    for (QByteArray &line : lines) {
        QJsonObject record = QJsonDocument::fromJson(line).object();
        QJsonObject message = record.value(QLatin1String("message")).toObject();
        QJsonArray content = message.value(QLatin1String("content")).toArray();
        if (record.value(QLatin1String("type")) != QLatin1String("assistant") || content.isEmpty() ||
            content.at(0).toObject().value(QLatin1String("type")) != QLatin1String("text"))
            continue;
        QJsonObject block = content.at(0).toObject();
        QString text = block.value(QLatin1String("text")).toString();
        if (!text.contains(QLatin1String("3. Edited it")))
            continue;
        QString filler;
        while (filler.size() < padding)
            filler +=
                QStringLiteral("A paragraph of the long answer, said at length. ").repeated(20) + u"\n\n";
        block.insert(QStringLiteral("text"), QString(filler + text + u"\n\nWhich of these should I undo?"));
        content.replace(0, block);
        message.insert(QStringLiteral("content"), content);
        record.insert(QStringLiteral("message"), message);
        line = QJsonDocument(record).toJson(QJsonDocument::Compact);
    }
    return lines.join('\n');
}

// The uuid of the last assistant record among transcript `lines`.
QString lastAssistantUuid(const QByteArray &lines)
{
    QString uuid;
    for (const QByteArray &line : lines.split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value(u"type").toString() == u"assistant")
            uuid = record.value(u"uuid").toString();
    }
    return uuid;
}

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
        // the store has read a line of the new turn: no card until it has
        // (the first turn's shows no more).
        r.clock.advance(15s);
        r.hook(QStringLiteral("UserPromptSubmit"));
        QVERIFY(!r.card());
        r.hook(QStringLiteral("Stop"));
        QVERIFY(!r.card());

        r.write(turns[1]);
        r.sync();
        card = r.card();
        QVERIFY(card);
        QCOMPARE(card->message, QStringLiteral("Hello! This is a **plain** answer with no tool use."));
        QVERIFY(!card->isActionable());
        QCOMPARE(card->moreInTerminal, 0);
    }

    // The list that says a session waits for the user after its turn carries
    // the answer it waits on (Claude Code wrote it before its Stop hook): the
    // card offers the answer's list from the first, without a transcript
    // sync to wait for, and the sync after changes nothing on it. Also after
    // a 1 MB answer.
    void turnEndCarriesItsChoices_data()
    {
        QTest::addColumn<int>("padding");
        QTest::newRow("the recorded answer") << 0;
        QTest::newRow("a 1 MB answer") << (1 << 20);
    }
    void turnEndCarriesItsChoices()
    {
        QFETCH(int, padding);
        QList<QByteArray> turns =
            recordedTurns(QStringLiteral(HALCYRA_TEST_DATA "/approvals/summary-list-then-plain.jsonl"));
        turns[0] = turnEndingInAQuestion(turns[0], padding);
        RecordedSession r(QStringLiteral("876a1d78-60e8-406c-92de-08e1184a8eab"),
                          recordedTime("2026-12-13T07:32:42.500Z"));
        r.hook(QStringLiteral("UserPromptSubmit"));
        r.sync();
        r.write(turns[0]);
        r.hook(QStringLiteral("Stop")); // no sync waited for
        const QStringList choices{QStringLiteral("Wrote `hello` to **out.txt** with `echo`."),
                                  QStringLiteral("Read it back."),
                                  QStringLiteral("Edited it to say *hello world*.")};
        std::optional<InputRequest> card = r.card();
        QVERIFY(card);
        QCOMPARE(labels(*card), choices);
        const InputRequest first = *card;
        r.sync();
        r.clock.advance(1s);
        card = r.card();
        QVERIFY(card);
        QCOMPARE(labels(*card), choices);
        QCOMPARE(card->message, first.message);
    }

    // Claude Code may write a turn's last answer only after its Stop hook
    // ran. The turn's end card waits for it: it comes once, with the
    // answer's choices, when the answer is read within the wait; when the
    // wait runs out first, the card comes without them and stays as it is
    // once the answer is read (a card never changes under the user's eyes).
    void turnEndCardWaitsForTheAnswer_data()
    {
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("inTime"); // the answer is read within the wait
        QTest::newRow("in time") << 0 << true;
        QTest::newRow("in time, a 1 MB answer") << (1 << 20) << true;
        QTest::newRow("too late") << 0 << false;
    }
    void turnEndCardWaitsForTheAnswer()
    {
        QFETCH(int, padding);
        QFETCH(bool, inTime);
        const QList<QByteArray> turns =
            recordedTurns(QStringLiteral(HALCYRA_TEST_DATA "/approvals/summary-list-then-plain.jsonl"));
        const QByteArray turn = turnEndingInAQuestion(turns[0], padding);
        const qsizetype answerLine = turn.lastIndexOf('\n', turn.indexOf("## Done")) + 1;
        QVERIFY(answerLine > 0);
        RecordedSession r(QStringLiteral("876a1d78-60e8-406c-92de-08e1184a8eab"),
                          recordedTime("2026-12-13T07:32:42.500Z"));
        // Every card of the session the presenter queued, as it changed.
        QList<InputRequest> shown;
        QObject::connect(&r.rig.presenter, &ApprovalPresenter::cardsChanged, [&] {
            for (const InputRequest &c : r.rig.presenter.cards())
                if (c.sessionId == r.sessionId && (shown.isEmpty() || !sameContent(shown.last(), c)))
                    shown << c;
        });
        r.hook(QStringLiteral("UserPromptSubmit"));
        r.sync();
        r.write(turn.left(answerLine)); // the turn's tool calls
        r.sync();
        r.hook(QStringLiteral("Stop"));
        r.sync();
        QVERIFY(!r.card());
        const QStringList choices{QStringLiteral("Wrote `hello` to **out.txt** with `echo`."),
                                  QStringLiteral("Read it back."),
                                  QStringLiteral("Edited it to say *hello world*.")};
        if (!inTime) {
            r.rig.clock.advance(ApprovalPresenter::kTurnEndWait);
            QCOMPARE(shown.size(), 1);
            QCOMPARE(labels(shown.first()), QStringList());
        }
        // The answer is written; the transcript's watcher asks for a read.
        r.write(turn.mid(answerLine));
        r.store.syncTranscriptIfTracked(r.sessionId, kCwd);
        r.sync();
        r.card();
        r.rig.clock.advance(ApprovalPresenter::kTurnEndWait + 1s);
        std::optional<InputRequest> card = r.card();
        QVERIFY(card);
        QCOMPARE(shown.size(), 1);
        QVERIFY(sameContent(*card, shown.first()));
        QCOMPARE(labels(*card), inTime ? choices : QStringList());
    }

    // A question asked through AskUserQuestion is a question card while it
    // waits for its answer (here Claude Code asked in its own terminal
    // dialog: a decision whose choice is picked there through the session's
    // tmux pane); once answered it is no card, after its turn or a later one.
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
        r.inTmux = true;
        std::optional<InputRequest> card = r.card();
        QVERIFY(card);
        QVERIFY(ApprovalPresenter::isDecision(*card));
        QCOMPARE(card->message, QStringLiteral("Which greeting should I write?"));
        QCOMPARE(labels(*card), (QStringList{QStringLiteral("hello"), QStringLiteral("bonjour")}));
        QCOMPARE(card->visibleOptions().first().key, QStringLiteral("hello"));
        QCOMPARE(card->visibleOptions().first().action, InputOption::Action::ChooseInDialog);
        QCOMPARE(card->toolApproval->dialogQuestion, QStringLiteral("Which greeting should I write?"));

        r.write(turns[0].mid(askedEnd));
        r.hook(QStringLiteral("Stop"));
        r.sync();
        card = r.card();
        QVERIFY(card);
        QCOMPARE(card->message, QStringLiteral("Thanks, noted your choice."));
        QVERIFY(!card->isActionable());

        // Both turns end with the same words: the card of the later turn's
        // end is a card of its own, named after the turn's last chat item.
        const QString firstTurnCard = card->id;
        r.clock.advance(10s);
        r.hook(QStringLiteral("UserPromptSubmit"));
        r.write(turns[1]);
        r.hook(QStringLiteral("Stop"));
        r.sync();
        card = r.card();
        QVERIFY(card);
        QCOMPARE(card->message, QStringLiteral("Thanks, noted your choice."));
        QVERIFY(!card->isActionable());
        QVERIFY2(card->id != firstTurnCard, qPrintable(card->id));
        QVERIFY2(card->id.contains(lastAssistantUuid(turns[1])), qPrintable(card->id));
    }

    // The recorded runs of the real Claude Code with the stand-in model
    // (tests/data/claudecode), played back event by event with their
    // transcripts. A turn that ends in a numbered summary of what was done
    // shows it and offers nothing (the list asks nothing); nor does the
    // plain turn after it, whose card is a card of its own.
    void recordedSummaryListThenPlainTurn()
    {
        Replay play(QStringLiteral("summary-list-then-plain-turn"));
        RecordedSession r(play.sessionId(), play.start());
        QVERIFY(play.through(r, QStringLiteral("Stop")));
        std::optional<InputRequest> card = r.card();
        QVERIFY(card);
        QVERIFY2(card->message.endsWith(QStringLiteral("2. wrote b.txt")), qPrintable(card->message));
        QVERIFY(!card->isActionable());
        const QString listCard = card->id;

        QVERIFY(play.through(r, QStringLiteral("UserPromptSubmit")));
        QVERIFY(!r.card());
        QVERIFY(play.through(r, QStringLiteral("Stop")));
        card = r.card();
        QVERIFY(card);
        QCOMPARE(card->message, QStringLiteral("Glad to help."));
        QVERIFY(!card->isActionable());
        QVERIFY(card->id != listCard);
    }

    // A question Claude Code asks through AskUserQuestion is the question's
    // card while its permission request is held; answered from the card, its
    // turn ends with a card that offers nothing, and so does the plain turn
    // after it.
    void recordedQuestionAnsweredThenPlainTurn()
    {
        Replay play(QStringLiteral("answered-question-then-plain-turn"));
        RecordedSession r(play.sessionId(), play.start());
        QVERIFY(play.through(r, QStringLiteral("PermissionRequest")));
        std::optional<InputRequest> card = r.card();
        QVERIFY(card);
        QVERIFY(card->isQuestionCard());
        QCOMPARE(card->message, QStringLiteral("Which greeting should I write?"));
        QCOMPARE(labels(*card), (QStringList{QStringLiteral("hello"), QStringLiteral("bonjour")}));

        r.answer(play.lastToolUseId());
        QVERIFY(play.through(r, QStringLiteral("PostToolUse")));
        card = r.card();
        QVERIFY2(!card || !card->isQuestionCard(), qPrintable(card ? card->message : QString()));
        QVERIFY(play.through(r, QStringLiteral("Stop")));
        card = r.card();
        QVERIFY(card);
        QCOMPARE(card->message, QStringLiteral("You chose bonjour, so I wrote bonjour."));
        QVERIFY(!card->isActionable());
        const QString answeredCard = card->id;

        QVERIFY(play.through(r, QStringLiteral("Stop")));
        card = r.card();
        QVERIFY(card);
        QCOMPARE(card->message, QStringLiteral("Glad to help."));
        QVERIFY(!card->isActionable());
        QVERIFY(card->id != answeredCard);
    }

    // A background agent's command asks after the main turn has ended: its
    // approval is the session's card, and goes once the command has run.
    void recordedBackgroundAgentApproval()
    {
        Replay play(QStringLiteral("background-agent-inner-approval"));
        RecordedSession r(play.sessionId(), play.start());
        QVERIFY(play.through(r, QStringLiteral("Stop")));
        QVERIFY(play.through(r, QStringLiteral("PermissionRequest")));
        std::optional<InputRequest> card = r.card();
        QVERIFY(card);
        QVERIFY(card->isToolApproval());
        QCOMPARE(card->toolName(), QStringLiteral("Bash"));
        QCOMPARE(card->id, play.lastToolUseId());

        r.answer(play.lastToolUseId());
        QVERIFY(play.through(r, QStringLiteral("PostToolUse")));
        card = r.card();
        QVERIFY2(!card || !card->isToolApproval(), qPrintable(card ? card->id : QString()));
    }

    // Restarted while Claude Code's own dialog asks (recorded transcripts cut
    // where it asked): a question comes back as the question's card, a plan
    // as its plan, picked in the dialog (every answer, the refusal too: no
    // hook holds it, and it refuses as Claude Code's own refusal does) where
    // the session runs in tmux.
    void restoredDialogShowsWhatItAsks()
    {
        {
            const QString id = QStringLiteral("63d72bee-472e-4d32-8168-cc0dfc5b3eb7");
            RecordedSession r(id, QDateTime::fromString(u"2026-12-15T09:40:00.000Z"_qs, Qt::ISODateWithMs));
            QVERIFY(r.writeFirstLines(QStringLiteral(HALCYRA_TEST_DATA
                                                     "/transcripts/claude-code/t5_tui_ask_question/"
                                                     "-home-dev-project/") +
                                          id + QStringLiteral(".jsonl"),
                                      22));
            r.store.process(model::events::SessionDiscovered{id, kCwd, std::nullopt, std::nullopt,
                                                             model::SessionPhase::Kind::waitingForInput});
            r.store.process(model::events::LoadHistory{id, kCwd});
            const std::optional<InputRequest> card = r.card();
            QVERIFY(card);
            QVERIFY2(card->message.contains(QStringLiteral("Which greeting should I write?")),
                     qPrintable(card->message));
        }
        {
            const QString id = QStringLiteral("7d324b25-14a0-413c-9aba-d90c1baaa768");
            RecordedSession r(id, QDateTime::fromString(u"2026-12-15T09:46:40.000Z"_qs, Qt::ISODateWithMs));
            QVERIFY(r.writeFirstLines(QStringLiteral(HALCYRA_TEST_DATA
                                                     "/claudecode/plan-approved-in-dialog/transcripts/"
                                                     "-home-dev-project/") +
                                          id + QStringLiteral(".jsonl"),
                                      41));
            model::events::SessionDiscovered restored{id, kCwd, std::nullopt, std::nullopt,
                                                      model::SessionPhase::Kind::waitingForApproval};
            restored.request =
                transcripts::dialogRequest(transcripts::sessionTranscriptPath(kCwd, id), r.clock.now());
            r.store.process(restored);
            r.store.process(model::events::LoadHistory{id, kCwd});
            std::optional<InputRequest> card = r.card();
            QVERIFY(card);
            QCOMPARE(card->toolName(), QStringLiteral("ExitPlanMode"));
            QVERIFY2(card->message.contains(QStringLiteral("# Plan: greet")), qPrintable(card->message));

            model::SessionState inTmux;
            for (const model::SessionState &s : r.published)
                if (s.sessionId == id)
                    inTmux = s;
            inTmux.isInTmux = true;
            // Nothing is picked before its dialog is read from the pane.
            model::PermissionContext asked = *inTmux.phase.permissionContext();
            QVERIFY(!makeToolApprovalRequest(inTmux, asked).isActionable());
            const auto picked = [&](const QStringList &read) {
                asked.dialogOptions = read;
                const InputRequest answered = makeToolApprovalRequest(inTmux, asked);
                QStringList picks;
                for (const InputOption &o : answered.options) {
                    if (o.action == InputOption::Action::ChooseInDialog)
                        picks << o.key;
                    else if (o.action == InputOption::Action::RefuseInDialog)
                        picks << QStringLiteral("refused: ") + o.key;
                    else if (o.action != InputOption::Action::GoToTerminal)
                        picks << QStringLiteral("?");
                }
                return picks;
            };
            QCOMPARE(
                picked(
                    {QStringLiteral("Yes, and use auto mode"), QStringLiteral("Yes, manually approve edits"),
                     QStringLiteral("Tell Claude what to change shift+tab to approve with this feedback")}),
                (QStringList{QStringLiteral("Yes, and use auto mode"),
                             QStringLiteral("Yes, manually approve edits"),
                             QStringLiteral("refused: No, keep planning")}));
            const QString exitYes =
                QStringLiteral("Yes, and switch to default (ask each time) for this session");
            QCOMPARE(picked({exitYes, QStringLiteral("No")}),
                     (QStringList{exitYes, QStringLiteral("refused: No")}));
        }
    }

    // In plan mode Claude Code may ask for a Bash call in its own dialog with
    // no PermissionRequest hook, and tell only by a permission_prompt
    // notification: the session waits for approval, its card names the call
    // and says that the terminal takes the answer. The call having run, the
    // turn goes on.
    void recordedPlanModeAskWithoutHook()
    {
        Replay play(QStringLiteral("plan-mode-bash-asked-in-dialog"));
        RecordedSession r(play.sessionId(), play.start());
        QVERIFY(play.through(r, QStringLiteral("PreToolUse")));
        QVERIFY(!r.card() || !r.card()->isToolApproval());
        QVERIFY(play.through(r, QStringLiteral("Notification")));
        model::SessionState state;
        for (const model::SessionState &s : r.published)
            if (s.sessionId == play.sessionId())
                state = s;
        QCOMPARE(state.phase.kind(), model::SessionPhase::Kind::waitingForApproval);
        const model::PermissionContext *asked = state.phase.permissionContext();
        QVERIFY(asked->inTerminalDialog);
        QCOMPARE(asked->toolUseId, play.lastToolUseId());
        std::optional<InputRequest> card = r.card();
        QVERIFY(card);
        QVERIFY(card->isToolApproval());
        QCOMPARE(card->toolName(), QStringLiteral("Bash"));
        QVERIFY2(card->message.contains(QStringLiteral("touch asked")), qPrintable(card->message));
        QVERIFY(!card->isActionable());

        QVERIFY(play.through(r, QStringLiteral("PostToolUse")));
        card = r.card();
        QVERIFY2(!card || !card->isToolApproval(), qPrintable(card ? card->message : QString()));
    }
};

QTEST_GUILESS_MAIN(TstDecisionCards)
#include "tst_decisioncards.moc"
