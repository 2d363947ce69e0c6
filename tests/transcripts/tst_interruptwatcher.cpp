#include "manualclock.h"
#include "transcripts/interruptwatcher.h"
#include "transcripts/transcriptfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace halcyra::transcripts;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using halcyra::testing::ManualClock;

namespace {

const QString kCwd = u"/home/dev/project"_s;
const QString kSession = u"4ee61f1d-2f55-497c-9ecf-e03bffb81707"_s;

const QByteArray kInterruptLine =
    R"({"type": "user", "message": {"role": "user", "content": [{"type": "text", "text": "[Request interrupted by user]"}]}, "uuid": "u1"})"
    "\n";
const QByteArray kPlainLine =
    R"({"type": "assistant", "message": {"content": [{"type": "text", "text": "hi"}]}, "uuid": "a1"})"
    "\n";

void append(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The inotify instances this process holds.
int inotifyInstances()
{
    int count = 0;
    for (const QString &fd : QDir(u"/proc/self/fd"_s).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray link = QFile::encodeName(u"/proc/self/fd/"_s + fd);
        if (::readlink(link.constData(), target, sizeof(target) - 1) > 0 &&
            qstrcmp(target, "anon_inode:inotify") == 0)
            ++count;
    }
    return count;
}

// Lets a watcher make every attempt at a transcript that is not there;
// true once it gave up.
bool attemptsRunOut(ManualClock &clock, const QSignalSpy &gaveUp)
{
    for (int attempt = 0; attempt < JSONLInterruptWatcher::maxRetryAttempts; ++attempt) {
        if (!QTest::qWaitFor([&] { return clock.pendingCount() == 1; }))
            return false;
        clock.advance(1s);
    }
    return QTest::qWaitFor([&] { return gaveUp.size() == 1; });
}

} // namespace

class TstInterruptWatcher : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_path;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        m_path = sessionTranscriptPath(kCwd, kSession);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
    }
    void init() { QFile::remove(m_path); }

    void interruptLineRules_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("compact user text")
            << QByteArray(
                   R"({"type":"user","message":{"content":[{"type":"text","text":"[Request interrupted by user]"}]}})")
            << true;
        QTest::newRow("spaced user for tool use")
            << QByteArray(
                   R"({"type": "user", "message": {"content": "[Request interrupted by user for tool use]"}})")
            << true;
        QTest::newRow("refused tool result")
            << QByteArray(
                   R"({"type":"user","message":{"content":[{"type": "tool_result","content":"The user doesn't want to proceed with this tool use.","is_error": true}]}})")
            << true;
        QTest::newRow("tool result not an error")
            << QByteArray(
                   R"({"type":"user","message":{"content":[{"type":"tool_result","content":"user doesn't want to proceed","is_error":false}]}})")
            << false;
        QTest::newRow("interrupted flag") << QByteArray(R"({"toolUseResult":{"interrupted": true}})") << true;
        QTest::newRow("interrupted false")
            << QByteArray(R"({"toolUseResult":{"interrupted":false}})") << false;
        QTest::newRow("assistant quoting the marker")
            << QByteArray(
                   R"({"type":"assistant","message":{"content":[{"type":"text","text":"[Request interrupted by user]"}]}})")
            << false;
    }
    void interruptLineRules()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, interrupt);
        QCOMPARE(isInterruptLine(std::string_view(line.constData(), line.size())), interrupt);
    }

    // Appended text is reported; an interruption once, after its file change;
    // the text already there when watching began is never tested.
    void reportsAppendedInterruptOnce()
    {
        append(m_path, kInterruptLine); // before watching: never reported
        ManualClock clock;
        InterruptWatcherManager manager(clock);
        QSignalSpy changes(&manager, &InterruptWatcherManager::fileChangeDetected);
        QSignalSpy interrupts(&manager, &InterruptWatcherManager::interruptDetected);
        QStringList order;
        connect(&manager, &InterruptWatcherManager::fileChangeDetected, this, [&] { order << u"change"_s; });
        connect(&manager, &InterruptWatcherManager::interruptDetected, this,
                [&] { order << u"interrupt"_s; });
        manager.startWatching(kSession, kCwd);

        // Wait until the watch is in place: an append is then seen.
        QTRY_VERIFY_WITH_TIMEOUT((append(m_path, kPlainLine), changes.size() > 0), 5000);
        QCOMPARE(interrupts.size(), 0);
        QCOMPARE(changes.first().at(0).toString(), kSession);
        QCOMPARE(changes.first().at(1).toString(), kCwd);

        // An interrupt line written in two pieces, split inside the marker.
        order.clear();
        const int half = kInterruptLine.size() / 2;
        append(m_path, kInterruptLine.left(half));
        QTRY_VERIFY(!order.isEmpty());
        append(m_path, kInterruptLine.mid(half) + kInterruptLine);
        QTRY_COMPARE(interrupts.size(), 1);
        QTRY_COMPARE(order.last(), u"interrupt"_s);
        QCOMPARE(order.at(order.size() - 2), u"change"_s);

        // Nothing new: appending plain text never re-reports the old lines.
        const auto changesBefore = changes.size();
        append(m_path, kPlainLine);
        QTRY_VERIFY(changes.size() > changesBefore);
        QCOMPARE(interrupts.size(), 1);
    }

    // Claude Code 2.1 repeats earlier user turns inside api-request-blob
    // records: those are not interruptions.
    void requestBlobIsNotAnInterrupt()
    {
        const QByteArray blob =
            R"({"type": "api-request-blob", "message": {"role": "user", "content": [{"type": "tool_result", "content": "<313 characters>", "is_error": true, "tool_use_id": "t"}, {"type": "text", "text": "[Request interrupted by user for tool use]\n"}]}})"
            "\n";
        append(m_path, kPlainLine);
        ManualClock clock;
        InterruptWatcherManager manager(clock);
        QSignalSpy changes(&manager, &InterruptWatcherManager::fileChangeDetected);
        QSignalSpy interrupts(&manager, &InterruptWatcherManager::interruptDetected);
        manager.startWatching(kSession, kCwd);
        QTRY_VERIFY_WITH_TIMEOUT((append(m_path, blob), changes.size() > 0), 5000);
        // Two more reads of plain lines: any signal of the reads of the blobs
        // has been delivered before the second of them is seen.
        for (int read = 0; read < 2; ++read) {
            const auto before = changes.size();
            append(m_path, kPlainLine);
            QTRY_VERIFY(changes.size() > before);
        }
        QCOMPARE(interrupts.size(), 0);

        // A real interruption after the blobs is still reported, once.
        append(m_path, kInterruptLine);
        QTRY_COMPARE(interrupts.size(), 1);
        const auto before = changes.size();
        append(m_path, kPlainLine);
        QTRY_VERIFY(changes.size() > before);
        QCOMPARE(interrupts.size(), 1);
    }

    void picksUpLateFileAndFollowsReplacement()
    {
        ManualClock clock;
        InterruptWatcherManager manager(clock);
        QSignalSpy changes(&manager, &InterruptWatcherManager::fileChangeDetected);
        QSignalSpy interrupts(&manager, &InterruptWatcherManager::interruptDetected);
        manager.startWatching(kSession, kCwd);
        for (int second = 0; second < 5; ++second) {
            QTRY_COMPARE(clock.pendingCount(), 1); // the next attempt is scheduled
            clock.advance(1s);
        }
        QTRY_COMPARE(clock.pendingCount(), 1);
        append(m_path, kPlainLine); // the file appears 5 s after the start
        clock.advance(1s);          // this attempt opens it
        QTRY_VERIFY_WITH_TIMEOUT((append(m_path, kPlainLine), changes.size() > 0), 5000);

        // Replace the file (rename over it): the watcher follows the new file.
        const QString replacement = m_path + u".new"_s;
        QFile::remove(replacement);
        QVERIFY(QFile::copy(m_path, replacement));
        QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(m_path).constData()) ==
                0);
        QTRY_VERIFY_WITH_TIMEOUT((append(m_path, kInterruptLine), interrupts.size() > 0), 5000);

        // Removal: the watcher goes back to waiting for the file.
        QFile::remove(m_path);
        QTRY_COMPARE(clock.pendingCount(), 1);
        manager.stopWatching(kSession);
        QVERIFY(!manager.isRegistered(kSession));
    }

    // Every session's transcript, and every folder sessions wait in for
    // theirs, is watched through one inotify instance: the system allows a
    // user 128, and one per session left the others to a stat a second.
    void manySessionsShareOneFileWatcher()
    {
        constexpr int followed = 150;
        constexpr int waiting = 50;
        const auto session = [](int i) {
            return u"00000000-0000-4000-8000-%1"_s.arg(i, 12, 10, QLatin1Char('0'));
        };
        const auto cwd = [](int i) {
            return i < followed ? u"/home/dev/p%1"_s.arg(i) : u"/home/dev/waiting"_s;
        };
        const auto path = [&](int i) { return sessionTranscriptPath(cwd(i), session(i)); };
        for (int i = 0; i < followed + waiting; ++i) {
            QVERIFY(QDir().mkpath(QFileInfo(path(i)).path()));
            QFile::remove(path(i));
            if (i < followed)
                append(path(i), kPlainLine);
        }
        const int instancesBefore = inotifyInstances();
        {
            ManualClock clock;
            // No attempts: a missing transcript is waited for in its folder at once.
            InterruptWatcherManager manager(clock, nullptr, WatchRetryRule{1s, 0});
            QSignalSpy changes(&manager, &InterruptWatcherManager::fileChangeDetected);
            QSignalSpy interrupts(&manager, &InterruptWatcherManager::interruptDetected);
            QSignalSpy gaveUp(&manager, &InterruptWatcherManager::watcherGaveUp);
            for (int i = 0; i < followed + waiting; ++i)
                manager.startWatching(session(i), cwd(i));
            QTRY_COMPARE_WITH_TIMEOUT(gaveUp.size(), waiting, 20000); // every watcher has started
            QCOMPARE(inotifyInstances() - instancesBefore, 1);

            const auto reported = [](const QSignalSpy &spy, const QString &id) {
                return std::ranges::any_of(spy,
                                           [&](const QList<QVariant> &args) { return args.at(0) == id; });
            };
            for (const int i : {0, followed / 2, followed - 1}) {
                append(path(i), kInterruptLine);
                QTRY_VERIFY_WITH_TIMEOUT(reported(interrupts, session(i)), 10000);
            }
            QCOMPARE(interrupts.size(), 3);
            // The waiting sessions' transcripts appear in their one folder.
            for (int i = followed; i < followed + waiting; ++i)
                append(path(i), kPlainLine);
            for (int i = followed; i < followed + waiting; ++i)
                QTRY_VERIFY_WITH_TIMEOUT(reported(changes, session(i)), 10000);
            for (int i = 0; i < followed + waiting; ++i)
                manager.stopWatching(session(i));
        }
        QCOMPARE(inotifyInstances(), instancesBefore);
    }

    // After its attempts a watcher waits for the file; the session's next
    // hook event (a second start) makes it look again at once.
    void givesUpAfterThirtyRetries()
    {
        ManualClock clock;
        InterruptWatcherManager manager(clock);
        QSignalSpy gaveUp(&manager, &InterruptWatcherManager::watcherGaveUp);
        manager.startWatching(kSession, kCwd);
        QVERIFY(attemptsRunOut(clock, gaveUp));
        QCOMPARE(clock.pendingCount(), 0);
        // Still registered: a second start makes no new watcher, but the
        // watcher that gave up begins its attempts again.
        manager.startWatching(kSession, kCwd);
        QVERIFY(manager.isRegistered(kSession));
        QTRY_COMPARE(clock.pendingCount(), 1);
    }

    // Claude Code 2.1 creates the transcript at the first prompt, which may
    // come long after the session started: a file that appears after the
    // watcher gave up is followed, and an interruption written to it (the
    // recorded Escape of a streaming answer) is reported. The file appears
    // in the project folder, in a project folder made with it, or after the
    // session's next hook event started the attempts again; or it appears
    // already holding the Escape (Claude Code wrote the first prompt and the
    // interruption at once): reported all the same.
    void lateTranscriptAfterGivingUp_data()
    {
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<bool>("startedAgain");
        QTest::addColumn<bool>("escapeInFirstWrite");
        QTest::newRow("appears in the project folder") << true << false << false;
        QTest::newRow("appears with its project folder") << false << false << false;
        QTest::newRow("appears after the next hook event") << true << true << false;
        QTest::newRow("appears holding the Escape") << true << false << true;
        QTest::newRow("appears with its folder, holding the Escape") << false << false << true;
    }
    void lateTranscriptAfterGivingUp()
    {
        QFETCH(bool, folderExists);
        QFETCH(bool, startedAgain);
        QFETCH(bool, escapeInFirstWrite);
        const QString folder = QFileInfo(m_path).absolutePath();
        if (!folderExists)
            QVERIFY(QDir(folder).removeRecursively());
        auto restoreFolder = qScopeGuard([&] { QDir().mkpath(folder); });
        QFile recorded(QStringLiteral(HALCYRA_TEST_DATA
                                      "/transcripts/claude-code/t4_tui_interrupt_compact_clear/"
                                      "-home-dev-project/4ee61f1d-2f55-497c-9ecf-e03bffb81707.jsonl"));
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = recorded.readAll().split('\n');
        const auto escape = std::find_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
            return line.contains("\"[Request interrupted by user]\"") && line.contains("\"type\": \"user\"");
        });
        QVERIFY(escape != lines.cend());
        QByteArray before;
        for (auto line = lines.cbegin(); line != escape; ++line)
            before += *line + '\n';

        ManualClock clock;
        InterruptWatcherManager manager(clock);
        QSignalSpy gaveUp(&manager, &InterruptWatcherManager::watcherGaveUp);
        QSignalSpy changes(&manager, &InterruptWatcherManager::fileChangeDetected);
        QSignalSpy interrupts(&manager, &InterruptWatcherManager::interruptDetected);
        manager.startWatching(kSession, kCwd);
        QVERIFY(attemptsRunOut(clock, gaveUp));
        if (startedAgain) {
            manager.startWatching(kSession, kCwd);
            QTRY_COMPARE(clock.pendingCount(), 1);
        }

        // The first prompt: the file appears, and is read by the store.
        QVERIFY(QDir().mkpath(folder));
        append(m_path, escapeInFirstWrite ? before + *escape + '\n' : before);
        if (startedAgain)
            clock.advance(1s);
        QTRY_VERIFY_WITH_TIMEOUT(changes.size() > 0, 20000);
        if (!escapeInFirstWrite) {
            QCOMPARE(interrupts.size(), 0); // nothing in it was an interruption
            // The user presses Escape.
            append(m_path, *escape + '\n');
        }
        QTRY_COMPARE_WITH_TIMEOUT(interrupts.size(), 1, 20000);
        QCOMPARE(interrupts.first().at(0).toString(), kSession);
    }

    // A link where the transcript should be is never followed: what is
    // written to the file it names is not this session's. Claude Code's own
    // file taking its place is followed from its start.
    void linkedTranscriptIsNotFollowed()
    {
        const QString outside = m_home.filePath(u"outside.jsonl"_s);
        QFile::remove(outside);
        append(outside, kPlainLine);
        QVERIFY(QFile::link(outside, m_path));
        ManualClock clock;
        InterruptWatcherManager manager(clock);
        QSignalSpy gaveUp(&manager, &InterruptWatcherManager::watcherGaveUp);
        QSignalSpy interrupts(&manager, &InterruptWatcherManager::interruptDetected);
        manager.startWatching(kSession, kCwd);
        QVERIFY(attemptsRunOut(clock, gaveUp));
        append(outside, kInterruptLine);
        QVERIFY(QFile::remove(m_path));
        append(m_path, kPlainLine + kInterruptLine);
        QTRY_COMPARE_WITH_TIMEOUT(interrupts.size(), 1, 20000);
        QCOMPARE(gaveUp.size(), 1); // waited for a plain file, no new round of attempts
        QCOMPARE(clock.pendingCount(), 0);
        QFile::remove(outside);
    }

    // A FIFO where a transcript should be is never waited on: the one watcher
    // thread goes on serving the other sessions, and stopping is immediate.
    void fifoTranscriptBlocksNothing()
    {
        const QString fifoSession = u"4ee61f1d-2f55-497c-9ecf-00000000f1f0"_s;
        const QString fifo = sessionTranscriptPath(kCwd, fifoSession);
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        append(m_path, kPlainLine);
        ManualClock clock;
        auto manager = std::make_unique<InterruptWatcherManager>(clock);
        // Declared after the manager, so it runs first: releases a watcher stuck
        // in open() so that a failing test still ends.
        auto release = qScopeGuard([&] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            QFile::remove(fifo);
        });
        QSignalSpy interrupts(manager.get(), &InterruptWatcherManager::interruptDetected);
        manager->startWatching(fifoSession, kCwd);
        manager->startWatching(kSession, kCwd);
        QTRY_VERIFY_WITH_TIMEOUT((append(m_path, kInterruptLine), interrupts.size() > 0), 5000);
        QCOMPARE(interrupts.first().at(0).toString(), kSession);
        QTRY_COMPARE(clock.pendingCount(), 1); // the FIFO is treated as not there yet
        manager.reset();
    }

    void unsafeSessionIdIsNeverWatched()
    {
        ManualClock clock;
        InterruptWatcherManager manager(clock);
        manager.startWatching(u"../../x"_s, kCwd);
        QTest::qWait(50);
        QCOMPARE(clock.pendingCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TstInterruptWatcher)
#include "tst_interruptwatcher.moc"
