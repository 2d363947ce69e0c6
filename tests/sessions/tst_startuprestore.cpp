#include "fakeclaude.h"
#include "fakeprocesstable.h"
#include "livestore.h"
#include "manualclock.h"
#include "recordedtranscripts.h"
#include "sessions/sessiondiscoveryservice.h"
#include "sessions/sessionfocuscache.h"
#include "sessions/sessionlifecycle.h"
#include "sessions/sessionpersistence.h"
#include "sessions/startuprestore.h"
#include "sessions/summarycache.h"
#include "storefixture.h"
#include "transcripts/claudereaders.h"
#include "transcripts/conversationparser.h"
#include "transcripts/transcriptfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

using halcyra::model::events::SessionDiscovered;
using halcyra::sessions::ReplayedSession;
using halcyra::sessions::SessionLifecycle;
using halcyra::sessions::SessionPersistence;
using halcyra::testing::FakeProcesses;
namespace platform = halcyra::platform;
namespace sessions = halcyra::sessions;
namespace transcripts = halcyra::transcripts;

Q_DECLARE_METATYPE(halcyra::model::SessionPhase)
Q_DECLARE_METATYPE(halcyra::model::SessionPhase::Kind)

namespace {

// The record Claude Code 2.1.346 keeps of a process at its permission
// prompt (~/.claude/sessions/<pid>.json); empty when the fixture is missing.
QJsonObject recordedSessionFile()
{
    QFile recorded(
        QStringLiteral(HALCYRA_TEST_DATA "/sessions/claude-code-2.1.346-at-permission-prompt.json"));
    if (!recorded.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(recorded.readAll()).object();
}

void writeSystemTranscript(const QString &home, const QString &sessionId, const QString &cwd)
{
    QDir().mkpath(home + QStringLiteral("/.claude/projects/p"));
    QFile transcript(home + QStringLiteral("/.claude/projects/p/") + sessionId + QStringLiteral(".jsonl"));
    QVERIFY(transcript.open(QIODevice::WriteOnly));
    transcript.write("{\"type\":\"system\",\"cwd\":\"" + cwd.toUtf8() + "\"}\n");
}

void logSession(const QString &wal, const QString &sessionId, qint64 pid)
{
    SessionPersistence log(wal);
    auto session = halcyra::model::SessionState::create(sessionId, QStringLiteral("/w/") + sessionId, {});
    session.pid = pid;
    log.persist({session});
}

// The real process table, whose first snapshot on the restore's thread waits
// until the test lets it go: a restore as slow as the test needs.
class SlowRestoreProcesses final : public platform::ProcessTable
{
public:
    platform::ProcessSnapshot snapshot() const override
    {
        if (QThread::currentThread()->objectName() == QLatin1String("session-restore") &&
            !m_held.exchange(true)) {
            m_reached.release();
            m_gate.acquire();
        }
        return m_real.snapshot();
    }
    std::optional<QString> cwdOfProcess(qint64 pid) const override { return m_real.cwdOfProcess(pid); }

    bool waitUntilReached() { return m_reached.tryAcquire(1, 20000); }
    void release() { m_gate.release(); }

private:
    platform::ProcProcessTable m_real;
    mutable std::atomic_bool m_held{false};
    mutable QSemaphore m_reached, m_gate;
};

// The real process table, each lineage read on the store's thread slowed
// down: a restore of a few hundred sessions then takes a second or more. The
// test can hold the store at its next lineage read, until it lets it go.
class SlowStoreProcesses final : public platform::ProcessTable
{
public:
    platform::ProcessSnapshot snapshot() const override { return m_real.snapshot(); }
    std::optional<QString> cwdOfProcess(qint64 pid) const override { return m_real.cwdOfProcess(pid); }
    platform::ProcessSnapshot lineage(qint64 pid, int depth) const override
    {
        if (QThread::currentThread()->objectName() == QLatin1String("SessionStore")) {
            QThread::msleep(4);
            if (m_hold.exchange(false))
                m_gate.tryAcquire(1, m_holdMs);
        }
        return m_real.lineage(pid, depth);
    }
    // Called on the store's thread.
    void holdNextRead() { m_hold = true; }
    void release() { m_gate.release(); }

private:
    platform::ProcProcessTable m_real;
    mutable std::atomic_bool m_hold{false};
    mutable QSemaphore m_gate;
    // Never held for good, should the test fail meanwhile.
    const int m_holdMs = halcyra::testing::scaledWaitMs(20000);
};

// The store on its own thread over a slowed table (see SlowStoreProcesses).
struct SlowStore
{
    QTemporaryDir stateDir;
    halcyra::testing::ManualClock storeClock;
    halcyra::testing::ManualClock clock;
    SlowStoreProcesses processes;
    sessions::SessionFocusCache focusCache{stateDir.filePath(QStringLiteral("session-focus-cache.json"))};
    sessions::SummaryCache summaries{stateDir.filePath(QStringLiteral("summaries"))};
    halcyra::transcripts::ConversationParser parser{storeClock};
    sessions::SessionStoreThread store{
        sessions::SessionStoreServices{storeClock, processes, focusCache, summaries, parser}};
};

int linesIn(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : -1;
}

QStringList replayedIds(const QString &wal)
{
    QFile file(wal);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList list;
    for (const ReplayedSession &session : sessions::foldSessionLog(file.readAll()).sessions)
        list << session.sessionId;
    list.sort();
    return list;
}

QStringList ids(const QList<SessionDiscovered> &found)
{
    QStringList list;
    for (const SessionDiscovered &session : found)
        list << session.sessionId;
    return list;
}

} // namespace

class TstStartupRestore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    FakeProcesses m_processes;

private slots:
    void initTestCase() { halcyra::testing::temporaryHome(); }

    void commandTest_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("passes");
        QTest::newRow("bare claude") << QStringLiteral("claude") << true;
        QTest::newRow("path to claude") << QStringLiteral("/opt/homebrew/bin/claude --resume abc") << true;
        QTest::newRow("claude-code any case")
            << QStringLiteral("node /usr/lib/node_modules/@anthropic-ai/Claude-CODE/cli.js") << true;
        QTest::newRow("capital Claude") << QStringLiteral("Claude") << false;
        QTest::newRow("editor on a file") << QStringLiteral("vim /home/u/claude") << false;
        QTest::newRow("shell") << QStringLiteral("/bin/zsh") << false;
        QTest::newRow("longer first word") << QStringLiteral("claudette run") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void commandTest()
    {
        QFETCH(QString, command);
        QFETCH(bool, passes);
        QCOMPARE(sessions::runsClaudeCode(command), passes);
    }

    void keepsOnlySessionsStillRunningClaude()
    {
        const qint64 claude = m_processes.start(QStringLiteral("claude"), m_dir.path());
        const qint64 other = m_processes.start(QStringLiteral("editor"), m_dir.path());
        const qint64 exited = m_processes.start(QStringLiteral("claude"), m_dir.path());
        const qint64 recorded = m_processes.start(QStringLiteral("claude"), m_dir.path());
        const qint64 another = m_processes.start(QStringLiteral("claude"), m_dir.path());
        QVERIFY(claude && other && exited && recorded && another);
        m_processes.stop(exited);
        // Claude Code's records of its processes (as 2.1.346 writes them):
        // one names the logged session, one another session the pid now runs.
        const auto writeRecord = [](qint64 pid, const QString &sessionId) {
            QJsonObject fields = recordedSessionFile();
            QVERIFY(!fields.isEmpty());
            fields.insert(u"pid"_qs, pid);
            fields.insert(u"sessionId"_qs, sessionId);
            fields.insert(u"status"_qs, u"busy"_qs);
            fields.remove(u"waitingFor"_qs);
            const QString path = QDir::homePath() + QStringLiteral("/.claude/sessions/%1.json").arg(pid);
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(fields).toJson());
        };
        writeRecord(recorded, QStringLiteral("recorded"));
        writeRecord(another, QStringLiteral("a-newer-session"));
        auto removeRecords = qScopeGuard([&] {
            for (const qint64 pid : {recorded, another})
                QFile::remove(QDir::homePath() + QStringLiteral("/.claude/sessions/%1.json").arg(pid));
        });

        const QList<ReplayedSession> logged{
            {QStringLiteral("alive"), QStringLiteral("/w/alive"), claude},
            {QStringLiteral("recorded"), QStringLiteral("/w/recorded"), recorded},
            {QStringLiteral("day-old"), QStringLiteral("/w/day-old"), another},
            {QStringLiteral("reused"), QStringLiteral("/w/reused"), other},
            {QStringLiteral("exited"), QStringLiteral("/w/exited"), exited},
            {QStringLiteral("no-pid"), QStringLiteral("/w/none"), std::nullopt},
            {QStringLiteral("huge-pid"), QStringLiteral("/w/huge"), std::numeric_limits<qint64>::max()},
            {QStringLiteral("negative-pid"), QStringLiteral("/w/neg"), -1},
        };
        const platform::ProcessSnapshot snapshot = platform::processSnapshot();
        const QList<SessionDiscovered> kept = sessions::restorableSessions(logged, snapshot);
        QCOMPARE(ids(kept), (QStringList{QStringLiteral("alive"), QStringLiteral("recorded")}));
        QCOMPARE(kept.constFirst().cwd, QStringLiteral("/w/alive"));
        QCOMPARE(kept.constFirst().pid, claude);

        // A live process missing from the snapshot is not trusted.
        QVERIFY(sessions::restorableSessions(logged, {}).isEmpty());
        for (const qint64 pid : {claude, other, recorded, another})
            m_processes.stop(pid);
    }

    void restoredSessionsComeBeforeDiscoveredOnes_data()
    {
        QTest::addColumn<bool>("disabled");
        QTest::newRow("enabled") << false;
        QTest::newRow("switched off") << true;
    }

    void restoredSessionsComeBeforeDiscoveredOnes()
    {
        QFETCH(bool, disabled);
        const qint64 claude = m_processes.start(QStringLiteral("claude"), m_dir.path());
        QVERIFY(claude);
        const QString wal = m_dir.filePath(QStringLiteral("state/sessions.wal"));
        QFile::remove(wal);
        logSession(wal, QStringLiteral("logged"), claude);

        // Discovery over a home with one fresh transcript for the fake process.
        QTemporaryDir home;
        writeSystemTranscript(home.path(), QStringLiteral("found"), m_dir.path());
        halcyra::testing::ManualClock clock(QDateTime::currentDateTimeUtc());
        platform::ProcProcessTable table;
        const sessions::SessionDiscoveryService discovery(clock, table, home.path());

        if (disabled)
            qputenv("HALCYRA_DISABLE_DISCOVERY", "");
        QStringList handed;
        SessionPersistence log(wal);
        const int count = sessions::restoreAndDiscoverSessions(
            log, table, discovery, [&](const SessionDiscovered &session) { handed << session.sessionId; });
        qunsetenv("HALCYRA_DISABLE_DISCOVERY");

        const QStringList expected =
            disabled ? QStringList{} : QStringList{QStringLiteral("logged"), QStringLiteral("found")};
        QCOMPARE(handed, expected);
        QCOMPARE(count, expected.size());
        m_processes.stop(claude);
    }

    void lifecycleBringsSessionsIntoTheStoreAndItsLog()
    {
        QTemporaryDir home, otherCwd;
        const qint64 logged = m_processes.start(QStringLiteral("claude"), m_dir.path());
        const qint64 running = m_processes.start(QStringLiteral("claude"), otherCwd.path());
        QVERIFY(logged && running);
        halcyra::testing::LiveStore live;
        const QString wal = live.stateDir.filePath(QStringLiteral("sessions.wal"));
        logSession(wal, QStringLiteral("logged"), logged);
        writeSystemTranscript(home.path(), QStringLiteral("found"), QDir(otherCwd.path()).canonicalPath());

        SessionPersistence log(wal);
        SessionLifecycle lifecycle({live.store, log, live.processes, live.clock, home.path()});
        QSignalSpy finished(&lifecycle, &SessionLifecycle::restoreFinished);
        lifecycle.start();
        lifecycle.start();
        QVERIFY(lifecycle.liveness().isRunning());
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), 2);

        const QStringList both{QStringLiteral("found"), QStringLiteral("logged")};
        QCOMPARE(live.ids(), both);
        log.flush(); // the store's publications reached the log
        QStringList inLog;
        for (const auto &session : log.replay())
            inLog << session.sessionId;
        inLog.sort();
        QCOMPARE(inLog, both);
        m_processes.stop(logged);
        m_processes.stop(running);
    }

    // A restore of many sessions goes to the store in pieces: a hook event
    // that arrives meanwhile is applied after the piece in progress, not
    // after the whole restore, and what it did is in the log at once, so a
    // kill then loses nothing. Started again from the log as the kill left
    // it, the ended session stays ended and no session comes twice.
    void hookEventsGetThroughTheRestore()
    {
        constexpr int Logged = 300;
        const qint64 claude = m_processes.start(QStringLiteral("claude"), m_dir.path());
        QVERIFY(claude);
        QTemporaryDir walDir, home;
        const QString wal = walDir.filePath(QStringLiteral("sessions.wal"));
        {
            QFile file(wal);
            QVERIFY(file.open(QIODevice::WriteOnly));
            for (int i = 0; i < Logged; ++i)
                file.write("{\"op\":\"set\",\"sid\":\"s" + QByteArray::number(i) + "\",\"cwd\":\"/w/s" +
                           QByteArray::number(i) + "\",\"pid\":" + QByteArray::number(claude) + "}\n");
        }
        QStringList restored;
        for (int i = 1; i < Logged; ++i)
            restored << QStringLiteral("s%1").arg(i);
        restored.sort();

        const QString killed = walDir.filePath(QStringLiteral("killed.wal"));
        {
            SessionPersistence log(wal);
            // How many sessions the first list without "s0" holds, once "s0" was in one.
            // The store stops after the first list with "s0" until the test has
            // sent its end, and after the first without it until the test has
            // read the log: on a machine however slow, both come while the
            // restore goes on. (All three outlive the store's thread.)
            std::atomic_bool seen{false};
            std::atomic_int listedAtEnd{-1};
            QSemaphore endSent;
            SlowStore rig;
            QObject::connect(
                rig.store.store(), &sessions::SessionStore::sessionsPublished, rig.store.store(),
                [&](const sessions::SessionList &list) {
                    const bool has = std::any_of(list.cbegin(), list.cend(), [](const auto &session) {
                        return session.sessionId == QLatin1String("s0");
                    });
                    if (has) {
                        if (!seen.exchange(true))
                            endSent.tryAcquire(1, halcyra::testing::scaledWaitMs(20000));
                    } else if (seen && listedAtEnd < 0) {
                        listedAtEnd = int(list.size());
                        rig.processes.holdNextRead();
                    }
                },
                Qt::DirectConnection);
            auto letGo = qScopeGuard([&] { // a failed check holds nothing
                endSent.release();
                rig.processes.release();
            });
            SessionLifecycle lifecycle({rig.store, log, rig.processes, rig.clock, home.path()});
            QSignalSpy finished(&lifecycle, &SessionLifecycle::restoreFinished);
            lifecycle.start();
            QTRY_VERIFY_WITH_TIMEOUT(seen.load(), 20000);
            rig.store.post(halcyra::model::events::HookReceived{halcyra::testing::hook(
                QStringLiteral("SessionEnd"), QStringLiteral("ended"), QStringLiteral("s0"))});
            endSent.release();
            QTRY_VERIFY_WITH_TIMEOUT(listedAtEnd.load() >= 0, 20000);
            QVERIFY2(listedAtEnd.load() < Logged / 2, QByteArray::number(listedAtEnd.load()));
            // Its end is on disk while the restore goes on: what a kill now leaves.
            QTRY_VERIFY(!replayedIds(wal).contains(QStringLiteral("s0")));
            QVERIFY(QFile::copy(wal, killed));
            QCOMPARE(finished.size(), 0);
            rig.processes.release();

            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
            QCOMPARE(finished.at(0).at(0).toInt(), Logged);
            QStringList ids;
            QSemaphore read;
            rig.store.invoke([&](sessions::SessionStore &store) {
                for (const auto &session : store.sortedSessions())
                    ids << session.sessionId;
                read.release();
            });
            read.acquire();
            ids.sort();
            QCOMPARE(ids, restored);
        }

        SessionPersistence again(killed);
        halcyra::testing::LiveStore live;
        SessionLifecycle lifecycle({live.store, again, live.processes, live.clock, home.path()});
        QSignalSpy finished(&lifecycle, &SessionLifecycle::restoreFinished);
        lifecycle.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(live.ids(), restored);
        m_processes.stop(claude);
    }

    // A session listed before the quit is listed again at once: it comes
    // back in the phase its log recorded, not idle (the list's completed
    // group, out of sight), also when discovery finds it again as well. A
    // working one whose turn ended while the app was away (its Stop reached
    // no one) comes back as its transcript tells: the recorded t4 session
    // cut after the turn's end, after the next prompt, after an interruption.
    void restoredSessionKeepsItsLoggedPhase_data()
    {
        using Kind = halcyra::model::SessionPhase::Kind;
        QTest::addColumn<halcyra::model::SessionPhase>("logged");
        QTest::addColumn<int>("transcriptLines"); // of t4; 0: no transcript
        QTest::addColumn<Kind>("restored");
        // Claude Code's record of its process (recorded from 2.1.346 at its
        // permission dialog), as it stands after the restart: "" none,
        // "dialog" as recorded, "moved on" (status idle, waiting for nothing),
        // "other session" (the pid reused by another session); with a record,
        // the recorded transcript of two parallel calls both still asked.
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("dialogRequest"); // the tool call the card names
        halcyra::model::PermissionContext request;
        request.toolUseId = QStringLiteral("toolu_01RestoreBash00000000001");
        request.toolName = QStringLiteral("Bash");
        const auto working = halcyra::model::SessionPhase::processing();
        const QString none;
        QTest::newRow("turn ended") << halcyra::model::SessionPhase::waitingForInput() << 0
                                    << Kind::waitingForInput << none << none;
        QTest::newRow("working") << working << 0 << Kind::processing << none << none;
        const auto held = halcyra::model::SessionPhase::waitingForApproval(request);
        QTest::newRow("held request") << held << 0 << Kind::waitingForInput << none << none;
        QTest::newRow("idle") << halcyra::model::SessionPhase::idle() << 0 << Kind::idle << none << none;
        QTest::newRow("working, its turn ended while away")
            << working << 59 << Kind::waitingForInput << none << none;
        QTest::newRow("working, still on its prompt") << working << 60 << Kind::processing << none << none;
        QTest::newRow("working, interrupted while away") << working << 66 << Kind::idle << none << none;
        QTest::newRow("working, the whole session ended its last turn")
            << working << -1 << Kind::waitingForInput << none << none;
        // Claude Code's dialog asks what the app's hook no longer holds: the
        // first call of the two, as its dialog shows it.
        const QString first = QStringLiteral("toolu_01AAAAAAAAAAAAAAAAAAAAAAAA");
        QTest::newRow("held request, at Claude Code's dialog")
            << held << 0 << Kind::waitingForApproval << u"dialog"_qs << first;
        QTest::newRow("working, at Claude Code's dialog")
            << working << 0 << Kind::waitingForApproval << u"dialog"_qs << first;
        QTest::newRow("held request, Claude Code moved on")
            << held << 0 << Kind::waitingForInput << u"moved on"_qs << none;
        // The pid now runs another session: the logged one is not brought
        // back, neither from the log nor by discovery, which lists what runs
        // there (its record read where this restore's discovery looks) as
        // its record says: waiting at its permission dialog.
        QTest::newRow("held request, the pid's record of another session")
            << held << 0 << Kind::idle << u"other session"_qs << none;
    }
    void restoredSessionKeepsItsLoggedPhase()
    {
        QFETCH(halcyra::model::SessionPhase, logged);
        QFETCH(int, transcriptLines);
        QFETCH(halcyra::model::SessionPhase::Kind, restored);
        QFETCH(QString, record);
        QFETCH(QString, dialogRequest);
        const qint64 claude = m_processes.start(QStringLiteral("claude"), m_dir.path());
        QVERIFY(claude);
        auto stop = qScopeGuard([&] { m_processes.stop(claude); });
        const QString cwd = QDir(m_dir.path()).canonicalPath();
        const QString id = QStringLiteral("5b0c4f1e-9a7d-4c3b-8e21-0f6a2d9c7b14");
        halcyra::testing::LiveStore live;
        const QString wal = live.stateDir.filePath(QStringLiteral("sessions.wal"));
        {
            // The log as the last run left it.
            SessionPersistence before(wal);
            auto session = halcyra::model::SessionState::create(id, cwd, QDateTime::currentDateTimeUtc());
            session.pid = claude;
            session.phase = logged;
            before.persist({session});
        }
        // Its transcript: discovery finds the same session.
        QTemporaryDir home;
        writeSystemTranscript(home.path(), id, cwd);
        // What Claude Code wrote meanwhile, where the app reads it.
        const QString transcript = halcyra::transcripts::sessionTranscriptPath(cwd, id);
        auto removeTranscript = qScopeGuard([&] { QFile::remove(transcript); });
        if (transcriptLines != 0) {
            QVERIFY(halcyra::testing::writeRecordedTranscript(
                QStringLiteral("t4_tui_interrupt_compact_clear/-home-dev-project/"
                               "4ee61f1d-2f55-497c-9ecf-e03bffb81707"),
                transcriptLines, transcript));
        }
        const QString recordPath = QDir::homePath() + QStringLiteral("/.claude/sessions/%1.json").arg(claude);
        auto removeRecord = qScopeGuard([&] { QFile::remove(recordPath); });
        if (!record.isEmpty()) {
            QVERIFY(halcyra::testing::writeRecordedTranscript(
                QStringLiteral("t6_tui_parallel_permission/-home-dev-project/"
                               "11111111-2222-4333-8444-555555555555"),
                -1, transcript));
            QJsonObject fields = recordedSessionFile();
            QVERIFY(!fields.isEmpty());
            fields.insert(u"pid"_qs, claude);
            // Written by that process, as Claude Code keeps its start.
            fields.insert(
                u"procStart"_qs,
                QString::number(
                    platform::ProcProcessTable().lineage(claude, 1).value(claude).startTime.value_or(0)));
            fields.insert(u"cwd"_qs, cwd);
            fields.insert(u"sessionId"_qs, record == u"other session" ? u"0d9c1b7e-other"_qs : id);
            if (record == u"moved on") {
                fields.insert(u"status"_qs, u"idle"_qs);
                fields.remove(u"waitingFor"_qs);
            }
            QVERIFY(QDir().mkpath(QFileInfo(recordPath).path()));
            QFile file(recordPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(fields).toJson());
            file.close();
            const QString discoveryRecord =
                home.filePath(QStringLiteral(".claude/sessions/%1.json").arg(claude));
            QVERIFY(QDir().mkpath(QFileInfo(discoveryRecord).path()));
            QVERIFY(QFile::copy(recordPath, discoveryRecord));
        }

        SessionPersistence log(wal);
        SessionLifecycle lifecycle({live.store, log, live.processes, live.clock, home.path()});
        QSignalSpy finished(&lifecycle, &SessionLifecycle::restoreFinished);
        lifecycle.start();
        QTRY_COMPARE(finished.size(), 1);
        // Counted once: from the log, or (when the pid's record names another
        // session: the pid reused, or the session cleared, so the logged
        // session is no longer that process's) from discovery.
        QCOMPARE(finished.at(0).at(0).toInt(), 1);

        std::optional<halcyra::model::SessionState> session;
        QSemaphore read;
        // The session as the store's thread has it now.
        const auto readSession = [&] {
            live.store.invoke([&](sessions::SessionStore &store) {
                session = store.session(id);
                read.release();
            });
            read.acquire();
        };
        readSession();
        if (record == u"other session") {
            QVERIFY(!session);
            QStringList listed;
            live.store.invoke([&](sessions::SessionStore &store) {
                for (const auto &s : store.sortedSessions())
                    listed << s.sessionId + u'=' + s.phase.name();
                read.release();
            });
            read.acquire();
            QCOMPARE(listed, QStringList{u"0d9c1b7e-other=waitingForApproval"_qs});
            return;
        }
        QVERIFY(session);
        QCOMPARE(session->pid, claude);
        QCOMPARE(session->phase.kind(), restored);
        const halcyra::model::PermissionContext *asked = session->phase.permissionContext();
        QCOMPARE(asked ? asked->toolUseId : QString(), dialogRequest);
        if (!asked)
            return;
        // No hook holds it: only the terminal answers it, and it is no
        // request the app could answer.
        QVERIFY(asked->inTerminalDialog);
        QCOMPARE(asked->toolName, u"Bash"_qs);
        QVERIFY(session->heldPermissions.isEmpty());

        // Claude Code reminds that it asks (its "permission_prompt"
        // notification, as the hook script passes it on): still the same wait.
        auto reminder = halcyra::testing::hook(u"Notification"_qs, u"notification"_qs, id);
        reminder.cwd = cwd;
        reminder.notificationType = u"permission_prompt"_qs;
        reminder.message = u"Claude needs your permission"_qs;
        live.store.post(halcyra::model::events::HookReceived{reminder});
        readSession();
        QCOMPARE(session->phase.kind(), halcyra::model::SessionPhase::Kind::waitingForApproval);
        QVERIFY(session->phase.permissionContext() && session->phase.permissionContext()->inTerminalDialog);

        // Answered in the terminal, the call runs: the session moves on.
        auto ran =
            halcyra::testing::toolHook(u"PostToolUse"_qs, u"processing"_qs, dialogRequest, u"Bash"_qs, id);
        ran.cwd = cwd;
        live.store.post(halcyra::model::events::HookReceived{ran});
        readSession();
        QCOMPARE(session->phase.kind(), halcyra::model::SessionPhase::Kind::processing);
    }

    // Two Claude Codes in one folder, each waiting in its own dialog (one for
    // a permission, one with a question), both started before the app: each
    // is found by Claude Code's record of its process, and each comes up as
    // the decision its dialog asks, named from its transcript. Found once
    // each, though their transcripts share the folder.
    void sessionsWaitingInTheirDialogsBeforeTheStart()
    {
        const QString cwd = QStringLiteral("/home/dev/project");
        halcyra::testing::FakeProcessTable table;
        struct Asked
        {
            qint64 pid;
            QString sessionId;
            QString waitingFor;
            QString transcript; // recorded, and how many of its lines
            int lines;
            QString toolName;
        };
        const QList<Asked> asked{
            {4101, u"11111111-2222-4333-8444-555555555555"_qs, u"permission prompt"_qs,
             u"t6_tui_parallel_permission/-home-dev-project/11111111-2222-4333-8444-555555555555"_qs, -1,
             u"Bash"_qs},
            {4102, u"63d72bee-472e-4d32-8168-cc0dfc5b3eb7"_qs, u"input needed"_qs,
             u"t5_tui_ask_question/-home-dev-project/63d72bee-472e-4d32-8168-cc0dfc5b3eb7"_qs, 22,
             u"AskUserQuestion"_qs},
        };
        QStringList written;
        auto removeWritten = qScopeGuard([&] {
            for (const QString &file : std::as_const(written))
                QFile::remove(file);
        });
        for (const Asked &a : asked) {
            table.rows.insert(a.pid, platform::ProcessInfo{a.pid, 1, u"claude"_qs, std::nullopt, cwd});
            const QString transcript = halcyra::transcripts::sessionTranscriptPath(cwd, a.sessionId);
            QVERIFY(halcyra::testing::writeRecordedTranscript(a.transcript, a.lines, transcript));
            QJsonObject fields = recordedSessionFile();
            QVERIFY(!fields.isEmpty());
            fields.insert(u"pid"_qs, a.pid);
            fields.insert(u"cwd"_qs, cwd);
            fields.insert(u"sessionId"_qs, a.sessionId);
            fields.insert(u"waitingFor"_qs, a.waitingFor);
            const QString record = QDir::homePath() + QStringLiteral("/.claude/sessions/%1.json").arg(a.pid);
            QVERIFY(QDir().mkpath(QFileInfo(record).path()));
            QFile file(record);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(fields).toJson());
            written << transcript << record;
        }

        QTemporaryDir state;
        SessionPersistence log(state.filePath(QStringLiteral("sessions.wal")));
        halcyra::testing::ManualClock clock(QDateTime::currentDateTimeUtc());
        const sessions::SessionDiscoveryService discovery(clock, table, QDir::homePath());
        QList<SessionDiscovered> handed;
        const int count = sessions::restoreAndDiscoverSessions(
            log, table, discovery, [&](SessionDiscovered session) { handed << std::move(session); });
        QCOMPARE(count, 2);
        QCOMPARE(handed.size(), 2);
        for (qsizetype i = 0; i < asked.size(); ++i) {
            QCOMPARE(handed[i].sessionId, asked[i].sessionId);
            QCOMPARE(handed[i].pid, asked[i].pid);
            QCOMPARE(handed[i].phase, halcyra::model::SessionPhase::Kind::waitingForApproval);
            QVERIFY(handed[i].request);
            QVERIFY(handed[i].request->inTerminalDialog);
            QCOMPARE(handed[i].request->toolName, asked[i].toolName);
        }
    }

    // A logged session the log cannot bring back where it left it (its
    // logged pid gone: Claude Code runs it in another process now), found by
    // discovery: it comes back in the phase it was listed in, not idle, and
    // is counted once.
    void loggedSessionFoundElsewhereKeepsItsPhase_data()
    {
        using Kind = halcyra::model::SessionPhase::Kind;
        QTest::addColumn<halcyra::model::SessionPhase>("logged");
        QTest::addColumn<Kind>("restored");
        QTest::newRow("waiting for input")
            << halcyra::model::SessionPhase::waitingForInput() << Kind::waitingForInput;
        QTest::newRow("working") << halcyra::model::SessionPhase::processing() << Kind::processing;
        QTest::newRow("idle") << halcyra::model::SessionPhase::idle() << Kind::idle;
    }
    void loggedSessionFoundElsewhereKeepsItsPhase()
    {
        QFETCH(halcyra::model::SessionPhase, logged);
        QFETCH(halcyra::model::SessionPhase::Kind, restored);
        const QString id = QStringLiteral("7c1d2e3f-4a5b-4c6d-8e7f-901234567890");
        const QString cwd = QStringLiteral("/home/dev/elsewhere");
        QTemporaryDir state;
        const QString wal = state.filePath(QStringLiteral("sessions.wal"));
        {
            SessionPersistence before(wal);
            auto session = halcyra::model::SessionState::create(id, cwd, QDateTime::currentDateTimeUtc());
            session.pid = std::numeric_limits<qint32>::max() - 7; // no such process
            session.phase = logged;
            before.persist({session});
        }
        QTemporaryDir home;
        writeSystemTranscript(home.path(), id, cwd);
        halcyra::testing::FakeProcessTable table;
        table.rows.insert(4201, platform::ProcessInfo{4201, 1, u"claude"_qs, std::nullopt, cwd});

        SessionPersistence log(wal);
        halcyra::testing::ManualClock clock(QDateTime::currentDateTimeUtc());
        const sessions::SessionDiscoveryService discovery(clock, table, home.path());
        QList<SessionDiscovered> handed;
        const int count = sessions::restoreAndDiscoverSessions(
            log, table, discovery, [&](SessionDiscovered session) { handed << std::move(session); });
        QCOMPARE(count, 1);
        QCOMPARE(handed.size(), 1);
        QCOMPARE(handed[0].sessionId, id);
        QCOMPARE(handed[0].pid, 4201);
        QCOMPARE(handed[0].phase, restored);
    }

    // Restarted while Claude Code's own dialog asks a question or a plan (its
    // record of the process says so, its transcript names the call): the
    // question waits for the user's decision as a held one would, the plan
    // with its text, each answered in the dialog.
    void restoresWhatClaudeCodesDialogAsks_data()
    {
        QTest::addColumn<QString>("transcript"); // recorded, relative to the transcripts' folder
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("waitingFor");
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("toolName");
        QTest::addColumn<QString>("logged"); // the phase the last run logged
        using Kind = halcyra::model::SessionPhase::Kind;
        const QString question =
            u"t5_tui_ask_question/-home-dev-project/63d72bee-472e-4d32-8168-cc0dfc5b3eb7"_qs;
        const QString plan = u"../../claudecode/plan-approved-in-dialog/transcripts/-home-dev-project/"
                             u"7d324b25-14a0-413c-9aba-d90c1baaa768"_qs;
        const QString held = u"waitingForApproval"_qs, working = u"processing"_qs;
        QTest::newRow("question, input needed")
            << question << 22 << u"input needed"_qs << int(Kind::waitingForApproval) << u"AskUserQuestion"_qs
            << held;
        // The last run's log missed the request (killed before it wrote it).
        QTest::newRow("question, input needed, logged working")
            << question << 22 << u"input needed"_qs << int(Kind::waitingForApproval) << u"AskUserQuestion"_qs
            << working;
        QTest::newRow("plan, input needed") << plan << 41 << u"input needed"_qs
                                            << int(Kind::waitingForApproval) << u"ExitPlanMode"_qs << held;
        QTest::newRow("plan, permission prompt, logged working")
            << plan << 41 << u"permission prompt"_qs << int(Kind::waitingForApproval) << u"ExitPlanMode"_qs
            << working;
        // Answered meanwhile: nothing is asked.
        QTest::newRow("question answered, input needed")
            << question << 29 << u"input needed"_qs << int(Kind::waitingForInput) << QString() << held;
        QTest::newRow("plan answered, input needed")
            << plan << 48 << u"input needed"_qs << int(Kind::waitingForInput) << QString() << held;
    }
    void restoresWhatClaudeCodesDialogAsks()
    {
        QFETCH(QString, transcript);
        QFETCH(int, lines);
        QFETCH(QString, waitingFor);
        QFETCH(int, phase);
        QFETCH(QString, toolName);
        QFETCH(QString, logged);
        const qint64 claude = m_processes.start(QStringLiteral("claude"), m_dir.path());
        QVERIFY(claude);
        auto stop = qScopeGuard([&] { m_processes.stop(claude); });
        const QString cwd = QDir(m_dir.path()).canonicalPath();
        const QString id = transcript.section(u'/', -1);
        const QString path = halcyra::transcripts::sessionTranscriptPath(cwd, id);
        auto removeTranscript = qScopeGuard([&] { QFile::remove(path); });
        QVERIFY(halcyra::testing::writeRecordedTranscript(transcript, lines, path));
        const QString recordPath = QDir::homePath() + QStringLiteral("/.claude/sessions/%1.json").arg(claude);
        auto removeRecord = qScopeGuard([&] { QFile::remove(recordPath); });
        QJsonObject fields = recordedSessionFile();
        QVERIFY(!fields.isEmpty());
        fields.insert(u"pid"_qs, claude);
        fields.insert(u"cwd"_qs, cwd);
        fields.insert(u"sessionId"_qs, id);
        fields.insert(u"waitingFor"_qs, waitingFor);
        QVERIFY(QDir().mkpath(QFileInfo(recordPath).path()));
        QFile record(recordPath);
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write(QJsonDocument(fields).toJson());
        record.close();

        const QList<ReplayedSession> log{{id, cwd, claude, std::nullopt, logged}};
        const QList<SessionDiscovered> kept = sessions::restorableSessions(log, platform::processSnapshot());
        QCOMPARE(kept.size(), 1);
        QCOMPARE(int(kept.constFirst().phase), phase);
        const auto &request = kept.constFirst().request;
        QCOMPARE(request ? request->toolName : QString(), toolName);
        if (!request)
            return;
        QVERIFY(request->inTerminalDialog);
        if (toolName == u"AskUserQuestion") {
            const auto asked = request->toolInput->value(u"questions"_qs).toList();
            QVERIFY(asked && asked->size() == 1);
            QCOMPARE(asked->first().toObject().value(u"question").toString(),
                     u"Which greeting should I write?"_qs);
            return;
        }
        const auto plan = request->toolInput->value(u"plan"_qs).toString();
        QVERIFY(plan && plan->startsWith(u"# Plan: greet"_qs));
    }

    // A plan call without its text (as Claude Code may send the hook): the
    // text from the call in the transcript, else from the plan file Claude
    // Code named, only where it keeps plans.
    // While an agent's call waits in Claude Code's dialog, the session's own
    // transcript leaves only the Agent call open: the request named is the
    // agent's open call, in its own transcript, found by the agent's
    // description file or its first prompt. Recorded 2.1.346 transcripts
    // (main, agent) cut where the dialog stood; an agent with no call open,
    // or whose transcript is not there, is asked about itself.
    void dialogRequestNamesTheAgentsOpenCall_data()
    {
        QTest::addColumn<QString>("fixture"); // main transcript, relative to the recorded ones
        QTest::addColumn<int>("mainLines");
        QTest::addColumn<QString>("agent"); // its transcript's name; empty: none written
        QTest::addColumn<int>("agentLines");
        QTest::addColumn<bool>("described");    // with its description file
        QTest::addColumn<QString>("toolUseId"); // what the request names
        QTest::addColumn<QString>("toolName");
        QTest::addColumn<QString>("agentId");
        QTest::addColumn<QString>("command");
        const QString t3 = u"t3_tui_subagent/-home-dev-project/1ec4d7e6-f464-4c05-bee0-e58c99843e82"_qs;
        const QString t3Agent = u"ae5803607aedeb5f5"_qs;
        const QString failing = u"../../claudecode/subagent-failed-calls/transcripts/-home-dev-project/"
                                u"9e753e84-c2bc-4641-941b-0f4385fd0741"_qs;
        const QString failingAgent = u"a362312624e357739"_qs;
        const QString agentCall = u"toolu_01EG884xaUuM04Q8oiwUmrLLkV"_qs;
        QTest::newRow("the agent's Bash, by its prompt")
            << t3 << 23 << t3Agent << 13 << false << u"toolu_01IzbidfZkatw1tSySzFqBJBLq"_qs << u"Bash"_qs
            << t3Agent << u"ls -la"_qs;
        QTest::newRow("the agent's second call")
            << t3 << 23 << t3Agent << 21 << false << u"toolu_01O7n7PA5mXM5FZiNQr2mhuYO1"_qs << u"Bash"_qs
            << t3Agent << u"touch sub.txt && mkdir -p ./sub-tmp"_qs;
        QTest::newRow("the agent's Bash, by its description file")
            << failing << 21 << failingAgent << 14 << true << u"toolu_01InnerBashFail0000000001"_qs
            << u"Bash"_qs << failingAgent << u"exit 3"_qs;
        QTest::newRow("the agent's Read, by its description file")
            << failing << 21 << failingAgent << 20 << true << u"toolu_01InnerReadFail0000000001"_qs
            << u"Read"_qs << failingAgent << QString();
        QTest::newRow("an agent with no call open")
            << t3 << 23 << t3Agent << 1 << false << agentCall << u"Agent"_qs << QString() << QString();
        QTest::newRow("an agent whose transcript is not there")
            << t3 << 23 << QString() << 0 << false << agentCall << u"Agent"_qs << QString() << QString();
        // A background agent (Claude Code's default kind): its Agent call
        // closes as it is launched, and it asks after the turn ended. The
        // oldest call open among the agents still running is asked; one that
        // told its end (a task notification) asks nothing.
        const QString background = u"../../claudecode/background-agent-inner-approval/transcripts/"
                                   u"-home-dev-project/2a02edb8-4dc7-49df-8c4e-5e5bb09d565e"_qs;
        const QString backgroundAgent = u"a441cc7413690661d"_qs;
        QTest::newRow("a background agent's Bash, after the turn ended")
            << background << 49 << backgroundAgent << 14 << false << u"toolu_01BgAgentBash0000000001"_qs
            << u"Bash"_qs << backgroundAgent << u"echo written > '/home/dev/project/from-agent'"_qs;
        QTest::newRow("a background agent with no call open")
            << background << 49 << backgroundAgent << 20 << false << QString() << QString() << QString()
            << QString();
        QTest::newRow("a background agent that told its end")
            << background << 56 << backgroundAgent << 14 << false << QString() << QString() << QString()
            << QString();
    }
    void dialogRequestNamesTheAgentsOpenCall()
    {
        QFETCH(QString, fixture);
        QFETCH(int, mainLines);
        QFETCH(QString, agent);
        QFETCH(int, agentLines);
        QFETCH(bool, described);
        QFETCH(QString, toolUseId);
        QFETCH(QString, toolName);
        QFETCH(QString, agentId);
        QFETCH(QString, command);
        QTemporaryDir dir;
        const QString main = dir.filePath(u".claude/projects/project/5b0c4f1e.jsonl"_qs);
        QVERIFY(halcyra::testing::writeRecordedTranscript(fixture, mainLines, main));
        if (!agent.isEmpty()) {
            const QString agentFile = u"/subagents/agent-"_qs + agent;
            QVERIFY(halcyra::testing::writeRecordedTranscript(fixture + agentFile, agentLines,
                                                              main.chopped(6) + agentFile + u".jsonl"_qs));
            if (described)
                QVERIFY(QFile::copy(u"" HALCYRA_TEST_DATA "/transcripts/claude-code/"_qs + fixture +
                                        agentFile + u".meta.json"_qs,
                                    main.chopped(6) + agentFile + u".meta.json"_qs));
            // Another agent of the session, started later: not the one asked.
            QVERIFY(halcyra::testing::writeRecordedTranscript(
                u"p4_print_subagent_stream/-home-dev-project/b488b517-15a0-4d4c-877b-b842808577bf/subagents/"
                u"agent-ab4d025af7277e375"_qs,
                13, main.chopped(6) + u"/subagents/agent-ab4d025af7277e375.jsonl"_qs));
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const halcyra::model::PermissionContext request = transcripts::dialogRequest(main, now);
        QCOMPARE(request.toolUseId, toolUseId);
        QCOMPARE(request.toolName, toolName);
        QCOMPARE(request.agentId, agentId);
        QVERIFY(request.inTerminalDialog);
        QCOMPARE(request.receivedAt, now);
        const auto shown =
            request.toolInput ? request.toolInput->value(u"command"_qs).toString() : std::nullopt;
        QCOMPARE(shown.value_or(QString()), command);
    }

    void planTextFromTranscriptOrPlanFile_data()
    {
        QTest::addColumn<bool>("callHoldsPlan");
        QTest::addColumn<bool>("fileInPlans");
        QTest::addColumn<bool>("found");
        QTest::newRow("the call's plan") << true << false << true;
        QTest::newRow("the named plan file") << false << true << true;
        QTest::newRow("a named file elsewhere") << false << false << false;
    }
    void planTextFromTranscriptOrPlanFile()
    {
        QFETCH(bool, callHoldsPlan);
        QFETCH(bool, fileInPlans);
        QFETCH(bool, found);
        QTemporaryDir dir;
        const QString home = dir.path();
        const QString plans = home + (fileInPlans ? u"/.claude/plans"_qs : u"/elsewhere"_qs);
        QVERIFY(QDir().mkpath(plans));
        QFile file(plans + u"/scenario-s-go-woolly-dolphin.md"_qs);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# Plan: from the file\n");
        file.close();
        QFile recorded(QStringLiteral(HALCYRA_TEST_DATA
                                      "/claudecode/plan-approved-in-dialog/transcripts/"
                                      "-home-dev-project/7d324b25-14a0-413c-9aba-d90c1baaa768.jsonl"));
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QByteArray lines;
        for (int n = 0; n < 41; ++n) {
            QJsonObject entry = QJsonDocument::fromJson(recorded.readLine()).object();
            QJsonObject message = entry.value(u"message"_qs).toObject();
            QJsonArray blocks = message.value(u"content"_qs).toArray();
            for (qsizetype i = 0; i < blocks.size(); ++i) {
                QJsonObject b = blocks.at(i).toObject();
                if (b.value(u"name"_qs).toString() == u"ExitPlanMode" && !callHoldsPlan)
                    b.insert(u"input"_qs, QJsonObject{});
                blocks.replace(i, b);
            }
            if (!blocks.isEmpty()) {
                message.insert(u"content"_qs, blocks);
                entry.insert(u"message"_qs, message);
            }
            QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact);
            line.replace("/home/dev/.claude/plans/", (plans + u'/').toUtf8());
            lines += line + '\n';
        }
        const QString transcript = home + u"/.claude/projects/p/t.jsonl"_qs;
        QVERIFY(QDir().mkpath(home + u"/.claude/projects/p"_qs));
        QFile out(transcript);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(lines);
        out.close();
        const auto plan = transcripts::planText(transcript, u"toolu_01PlanApproval000000000001"_qs, home);
        QCOMPARE(plan.has_value(), found);
        if (found)
            QVERIFY2(plan->startsWith(callHoldsPlan ? u"# Plan: greet"_qs : u"# Plan: from the file"_qs),
                     qPrintable(*plan));
        // Another call's plan is not this one's.
        QVERIFY(!transcripts::planText(transcript, u"toolu_other"_qs, home) || !callHoldsPlan ||
                !transcripts::planText(transcript, u"toolu_other"_qs, home)->startsWith(u"# Plan: greet"_qs));
    }

    // A transcript whose ExitPlanMode call names the plan file `named`.
    static QString writePlanCall(const QString &home, const QString &named)
    {
        const QString transcript = home + u"/.claude/projects/p/t.jsonl"_qs;
        QDir().mkpath(home + u"/.claude/projects/p"_qs);
        const QJsonObject call{{u"type"_qs, u"tool_use"_qs},
                               {u"id"_qs, u"toolu_01Swapped"_qs},
                               {u"name"_qs, u"ExitPlanMode"_qs},
                               {u"input"_qs, QJsonObject{{u"planFilePath"_qs, named}}}};
        const QJsonObject entry{
            {u"type"_qs, u"assistant"_qs},
            {u"message"_qs, QJsonObject{{u"role"_qs, u"assistant"_qs}, {u"content"_qs, QJsonArray{call}}}}};
        QFile out(transcript);
        if (!out.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(transcript));
        out.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
        return transcript;
    }
    static void writeText(const QString &path, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(path));
    }

    // The plans folder as each kind of entry: read, or refused and logged.
    void plansFolderOfEveryKind_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("read");
        QTest::newRow("a real folder") << u"real"_qs << true;
        QTest::newRow("~/.claude itself a link") << u"linked claude"_qs << true;
        QTest::newRow("a link to a folder outside") << u"linked plans"_qs << false;
        QTest::newRow("a link to another folder of ~/.claude") << u"linked inside"_qs << false;
    }
    void plansFolderOfEveryKind()
    {
        QFETCH(QString, layout);
        QFETCH(bool, read);
        QTemporaryDir dir;
        const QString home = dir.path();
        const QString named = home + u"/.claude/plans/p.md"_qs;
        if (layout == u"real") {
            writeText(named, "# Plan: ours\n");
        } else if (layout == u"linked claude") {
            writeText(home + u"/real-claude/plans/p.md"_qs, "# Plan: ours\n");
            QCOMPARE(::symlink(qPrintable(home + u"/real-claude"_qs), qPrintable(home + u"/.claude"_qs)), 0);
        } else {
            const QString target =
                layout == u"linked plans" ? home + u"/outside"_qs : home + u"/.claude/other"_qs;
            writeText(target + u"/p.md"_qs, "# Plan: outside\n");
            QDir().mkpath(home + u"/.claude"_qs);
            QCOMPARE(::symlink(qPrintable(target), qPrintable(home + u"/.claude/plans"_qs)), 0);
        }
        const QString transcript = writePlanCall(home, named);
        if (!read)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(u"Not read \\(a link on the way\\): .*plans/p\\.md"_qs));
        const auto plan = transcripts::planText(transcript, u"toolu_01Swapped"_qs, home);
        QCOMPARE(plan.value_or(QString()), read ? u"# Plan: ours\n"_qs : QString());
    }

    // The plan file Claude Code named, or its folder, is swapped, again and
    // again, for a link to outside the plans folder while the plan is read:
    // every read gives the plan or nothing, never the outside file's text.
    void planSwappedForALinkIsNeverFollowed_data()
    {
        QTest::addColumn<bool>("folder"); // the plans folder swapped, else the file
        QTest::newRow("the plan file") << false;
        QTest::newRow("the plans folder") << true;
    }
    void planSwappedForALinkIsNeverFollowed()
    {
        QFETCH(bool, folder);
        QTemporaryDir dir;
        const QString home = dir.path();
        const QString plans = home + u"/.claude/plans"_qs;
        QVERIFY(QDir().mkpath(plans));
        const QString named = plans + u"/swapped.md"_qs;
        // Beside the plans folder, a folder holding a plan file of the same
        // name with the outside text.
        const QString outsideFolder = home + u"/outside"_qs;
        writeText(outsideFolder + u"/swapped.md"_qs, "outside text\n");
        writeText(home + u"/.claude/real.tmp/swapped.md"_qs, "# Plan: the real one\n");
        const QString transcript = writePlanCall(home, named);
        const QByteArray swappedAt = QFile::encodeName(folder ? plans : named);
        const QByteArray real =
            QFile::encodeName(folder ? home + u"/.claude/real.tmp"_qs : plans + u"/real.tmp"_qs);
        const QByteArray link =
            QFile::encodeName(folder ? home + u"/.claude/link.tmp"_qs : plans + u"/link.tmp"_qs);
        const QByteArray away = QFile::encodeName(folder ? outsideFolder : outsideFolder + u"/swapped.md"_qs);
        if (folder)
            QVERIFY(QDir(plans).removeRecursively());
        // A link first: the check alone refuses it.
        QVERIFY(::symlink(away.constData(), swappedAt.constData()) == 0);
        QVERIFY(!transcripts::planText(transcript, u"toolu_01Swapped"_qs, home));

        std::atomic<bool> done{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            while (!done.load()) {
                if (folder) {
                    // The real folder and the link change places, at once.
                    ::renameat2(AT_FDCWD, real.constData(), AT_FDCWD, swappedAt.constData(), RENAME_EXCHANGE);
                    ++swaps;
                    continue;
                }
                QFile plan(QString::fromLocal8Bit(real));
                if (plan.open(QIODevice::WriteOnly)) {
                    plan.write("# Plan: the real one\n");
                    plan.close();
                    ::rename(real.constData(), swappedAt.constData());
                }
                ::symlink(away.constData(), link.constData());
                ::rename(link.constData(), swappedAt.constData());
                ++swaps;
            }
        });
        int plansRead = 0;
        int outsideRead = 0;
        for (int i = 0; i < 4000 || plansRead == 0 || swaps.load() < 100; ++i) {
            const auto plan = transcripts::planText(transcript, u"toolu_01Swapped"_qs, home);
            if (plan && plan->contains(u"outside text"))
                ++outsideRead;
            else if (plan)
                ++plansRead;
            if (i > 200000)
                break;
        }
        done = true;
        swapper.join();
        QCOMPARE(outsideRead, 0);
        QVERIFY(plansRead > 0);
    }

    // What happens to the log while the restore is still bringing sessions
    // back: the store's list then lacks them, so the log must not be cut down
    // to it, and a session that ends meanwhile must stay ended.
    void nothingIsLostInsideASlowRestore_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("killed after a batch") << QStringLiteral("kill");
        QTest::newRow("quit") << QStringLiteral("quit");
        QTest::newRow("the logged session ends") << QStringLiteral("end");
    }
    void nothingIsLostInsideASlowRestore()
    {
        QFETCH(QString, meanwhile);
        const qint64 logged = m_processes.start(QStringLiteral("claude"), m_dir.path());
        const qint64 fresh = m_processes.start(QStringLiteral("claude"), m_dir.path());
        QVERIFY(logged && fresh);
        QTemporaryDir walDir;
        const QString wal = walDir.filePath(QStringLiteral("sessions.wal"));
        {
            // A log past the compaction threshold that holds the running session.
            QFile file(wal);
            QVERIFY(file.open(QIODevice::WriteOnly));
            for (int i = 0; i < sessions::WriteAheadLog::CompactionThreshold + 20; ++i)
                file.write("{\"op\":\"set\",\"sid\":\"logged\",\"cwd\":\"/w/logged\",\"pid\":" +
                           QByteArray::number(logged) + "}\n");
        }
        QTemporaryDir home;
        SlowRestoreProcesses processes;
        // Torn down in the application's order: lifecycle, store, log.
        SessionPersistence log(wal);
        halcyra::testing::LiveStore live;
        SessionLifecycle lifecycle({live.store, log, processes, live.clock, home.path()});
        QSignalSpy finished(&lifecycle, &SessionLifecycle::restoreFinished);
        lifecycle.start();
        auto release = qScopeGuard([&] { processes.release(); }); // never leave the restore stuck
        QVERIFY(processes.waitUntilReached());                    // the log is read, nothing restored yet

        // A session Claude Code reports meanwhile reaches the store and its log.
        live.discover(QStringLiteral("fresh"), fresh);
        QTRY_COMPARE(live.ids(), QStringList{QStringLiteral("fresh")});
        const QStringList both{QStringLiteral("fresh"), QStringLiteral("logged")};
        if (meanwhile == QLatin1String("kill")) {
            // The batch is written by its timer; a kill now leaves the file as it is.
            QTRY_VERIFY_WITH_TIMEOUT(replayedIds(wal).contains(QStringLiteral("fresh")), 10000);
            log.flush(); // nothing waits any more: only lets the batch's write finish
            QCOMPARE(replayedIds(wal), both);
        } else if (meanwhile == QLatin1String("quit")) {
            log.flush(); // what a quit does with the waiting batch
            QCOMPARE(replayedIds(wal), both);
        } else {
            live.store.post(halcyra::model::events::HookReceived{halcyra::testing::hook(
                QStringLiteral("SessionEnd"), QStringLiteral("ended"), QStringLiteral("logged"))});
            live.ids(); // applied
        }
        release.dismiss();
        processes.release();
        QTRY_COMPARE(finished.size(), 1);

        const QStringList expected =
            meanwhile == QLatin1String("end") ? QStringList{QStringLiteral("fresh")} : both;
        QCOMPARE(live.ids(), expected);
        log.flush();
        QCOMPARE(replayedIds(wal), expected);
        // Once the restore is over, the log is compacted again as it grows.
        sessions::SessionList current;
        QSemaphore read;
        live.store.invoke([&](sessions::SessionStore &store) {
            current = store.sortedSessions();
            read.release();
        });
        read.acquire();
        for (int i = 0; i < sessions::WriteAheadLog::CompactionThreshold; ++i) {
            log.persist(current);
            log.flush();
        }
        QVERIFY(linesIn(wal) < sessions::WriteAheadLog::CompactionThreshold);
        QCOMPARE(replayedIds(wal), expected);
        m_processes.stop(logged);
        m_processes.stop(fresh);
    }
};

QTEST_GUILESS_MAIN(TstStartupRestore)
#include "tst_startuprestore.moc"
