/*
 * Tests the session log: folding its text into the sessions to restore, and how WriteAheadLog and
 * SessionPersistence write it. A ManualClock drives when a waiting batch is written, so each test
 * can step time to just before and just at a deadline. initTestCase points XDG_DATA_HOME at a
 * temporary directory once. init() then gives every test a fresh log path with no log and no
 * leftover ".tmp" file. Each test checks the result by reading the file line by line or by
 * replaying it.
 */
#include "manualclock.h"
#include "sessions/sessionpersistence.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;
using halcyra::sessions::FoldedLog;
using halcyra::sessions::LoggedSession;
using halcyra::sessions::ReplayedSession;
using halcyra::sessions::SessionPersistence;
using halcyra::sessions::WriteAheadLog;
using halcyra::testing::ManualClock;

using Replayed = QList<ReplayedSession>;

namespace {

// Builds a hand-over entry with cwd "/work/<id>". The id is passed again as the last field, which
// the log writes as the line's projectName (see burstOfHandOversMakesOneBatch).
LoggedSession logged(const QString &id, std::optional<qint64> pid = std::nullopt,
                     const QString &phase = QStringLiteral("idle"))
{
    return {id, QStringLiteral("/work/") + id, pid, phase, id};
}

// Builds the replayed form that logged() with the same arguments should fold back to. The fields
// are sid, cwd, pid, tmux socket (none here) and phase.
ReplayedSession replayed(const char *id, std::optional<qint64> pid = std::nullopt,
                         const QString &phase = QStringLiteral("idle"))
{
    return {QLatin1String(id), QStringLiteral("/work/") + QLatin1String(id), pid, std::nullopt, phase};
}

// Returns an empty list when the file cannot be opened, so a log not yet written counts as zero
// lines. A line that is not a JSON object still counts, as an empty object.
QList<QJsonObject> linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

// QVERIFY returns from this helper only: a failed open records the failure, but the calling test
// keeps going.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Log lines in tests are written with ' for " to keep them readable; jl()
// ends the line, torn() leaves it open as a crash mid-write would.
QByteArray torn(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}
QByteArray jl(const char *text)
{
    return torn(text) + '\n';
}

int modeOf(const QString &path)
{
    struct stat info
    {
    };
    // Keeps only the nine permission bits, so a directory reads as 0700 and a file as 0600.
    // Returns -1 when stat fails.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

// Lets QTest::addColumn and QFETCH carry a list of ReplayedSession in fold_data.
Q_DECLARE_METATYPE(Replayed)

class TstSessionPersistence : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole test case; the XDG data folder and every log path sit under it.
    QTemporaryDir m_home;
    QString m_wal;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set before any init() asks WriteAheadLog::defaultPath().
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
    }

    void init()
    {
        m_wal = WriteAheadLog::defaultPath();
        QFile::remove(m_wal);
        // The ".tmp" file is what a compaction leaves behind if it stops early
        // (compactsAtThreshold checks it is gone afterwards).
        QFile::remove(m_wal + QStringLiteral(".tmp"));
    }

    void fold_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Replayed>("expected");

        // Full lines shared by the rows below; jl() ends each one with a newline.
        const QByteArray setA = jl("{'op':'set','sid':'a','cwd':'/work/a','pid':11,'phase':'idle'}");
        const QByteArray setB = jl("{'op':'set','sid':'b','cwd':'/work/b','pid':22,'phase':'idle'}");
        const QByteArray removeA = jl("{'op':'remove','sid':'a'}");
        const QByteArray setANoPid = jl("{'op':'set','sid':'a','cwd':'/work/a','phase':'idle'}");

        // The removal drops "a", while "b" keeps its pid.
        QTest::newRow("remove forgets") << setA + setB + removeA << Replayed{replayed("b", 22)};
        // A set after a removal puts the session back after the ones still present, so the order
        // is b, a.
        QTest::newRow("set after remove brings back")
            << setA + setB + removeA + setA << Replayed{replayed("b", 22), replayed("a", 11)};
        // A second set of the same sid replaces the first one's pid rather than adding an entry.
        QTest::newRow("later set wins")
            << setA + jl("{'op':'set','sid':'a','cwd':'/work/a','pid':12,'phase':'idle'}")
            << Replayed{replayed("a", 12)};
        // A missing cwd folds to an empty string. A pid given as text or as 4.5 folds to no pid,
        // while the session itself is kept.
        QTest::newRow("no cwd, pid not an integer")
            << jl("{'op':'set','sid':'c','pid':'33'}") + jl("{'op':'set','sid':'d','cwd':'/x','pid':4.5}")
            << Replayed{{QStringLiteral("c"), QString(), std::nullopt},
                        {QStringLiteral("d"), QStringLiteral("/x"), std::nullopt}};
        // A set without pid clears the 11 from the earlier set instead of keeping it.
        QTest::newRow("set without pid") << setA + setANoPid << Replayed{replayed("a")};
        // Blank lines, non-JSON, a JSON array, an unknown op, a numeric op and a numeric sid are
        // each skipped without touching "a".
        QTest::newRow("unknown op and malformed lines skipped")
            << setA + "\n\nnot json\n[1,2]\n" + jl("{'op':'rename','sid':'a'}") + jl("{'op':1,'sid':'b'}") +
                   jl("{'op':'remove','sid':7}")
            << Replayed{replayed("a", 11)};
        // The unterminated remove is dropped, so "b" survives as if a crash had cut the write.
        QTest::newRow("torn last line") << setA + setB + torn("{'op':'remove','sid':'b")
                                        << Replayed{replayed("a", 11), replayed("b", 22)};
        // A broken line in the middle spoils only itself; the lines after it still apply.
        QTest::newRow("corrupt middle line keeps what follows")
            << setA + jl("{'op':'set','si") + setB + removeA << Replayed{replayed("b", 22)};
        ReplayedSession inTmux = replayed("a", 11);
        inTmux.tmuxSocket = QStringLiteral("/tmp/tmux-1000/work");
        // A non-empty tmux string is kept as the session's tmux socket.
        QTest::newRow("tmux server kept") << jl("{'op':'set','sid':'a','cwd':'/work/"
                                                "a','pid':11,'phase':'idle','tmux':'/tmp/tmux-1000/work'}")
                                          << Replayed{inTmux};
        // An empty or numeric tmux value folds to no socket; the rest of each line still applies.
        QTest::newRow("tmux server empty or not text")
            << jl("{'op':'set','sid':'a','cwd':'/work/a','pid':11,'phase':'idle','tmux':''}") +
                   jl("{'op':'set','sid':'b','cwd':'/work/b','pid':22,'phase':'idle','tmux':7}")
            << Replayed{replayed("a", 11), replayed("b", 22)};
    }

    void fold()
    {
        QFETCH(QByteArray, text);
        QFETCH(Replayed, expected);
        // Folds the raw bytes directly, with no file or clock involved.
        QCOMPARE(halcyra::sessions::foldSessionLog(text).sessions, expected);
    }

    void missingFileReplaysEmptyAndFirstWriteCreatesPrivateFile()
    {
        ManualClock clock;
        WriteAheadLog log(m_wal, clock);
        QVERIFY(log.replay().isEmpty());
        // The parent folder is already private before anything has been written.
        QCOMPARE(modeOf(QFileInfo(m_wal).absolutePath()), 0700);

        log.persist({logged(QStringLiteral("a"), 11)});
        // Nothing is written until a full BatchDelay passes; only then does the file appear with
        // mode 0600.
        clock.advance(WriteAheadLog::BatchDelay);
        QCOMPARE(modeOf(m_wal), 0600);
        QCOMPARE(log.replay(), Replayed{replayed("a", 11)});
    }

    // Ten hand-overs 50 ms apart, with the last at 450 ms and the clock then at 500 ms. The write
    // waits for BatchDelay after the last one: at BatchDelay − 1 ms past it nothing is written,
    // and at BatchDelay the batch is written.
    void burstOfHandOversMakesOneBatch()
    {
        ManualClock clock;
        WriteAheadLog log(m_wal, clock);
        for (int i = 0; i < 10; ++i) {
            QList<LoggedSession> list{logged(QStringLiteral("a"), 11)};
            if (i == 9)
                list << logged(QStringLiteral("b"), 22, QStringLiteral("processing"));
            log.persist(list);
            clock.advance(50ms);
        }
        QVERIFY(linesOf(m_wal).isEmpty());
        clock.advance(WriteAheadLog::BatchDelay - 50ms - 1ms);
        QVERIFY(linesOf(m_wal).isEmpty());
        clock.advance(1ms);

        const QList<QJsonObject> lines = linesOf(m_wal);
        // Only the final list is written: "a", the same in every hand-over, gives one line, and
        // "b", added last, gives the second.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1].value(QLatin1String("sid")).toString(), QStringLiteral("b"));
        QCOMPARE(lines[1].value(QLatin1String("phase")).toString(), QStringLiteral("processing"));
        QCOMPARE(lines[1].value(QLatin1String("projectName")).toString(), QStringLiteral("b"));
        QCOMPARE(lines[0].value(QLatin1String("ts")).toString(), QStringLiteral("2026-01-01T12:00:00Z"));
        // The same timestamp on both lines shows they were written as one batch.
        QCOMPARE(lines[1].value(QLatin1String("ts")), lines[0].value(QLatin1String("ts")));
        // entryCount follows the number of lines in the file.
        QCOMPARE(log.entryCount(), 2);
    }

    void steadyStreamStillWrites()
    {
        ManualClock clock;
        WriteAheadLog log(m_wal, clock);
        // A hand-over every 100 ms keeps restarting the wait, yet the file is empty before each
        // one. Only after the loop has covered MaxBatchWait is exactly one line there, so a steady
        // stream cannot hold a batch back for ever.
        for (int i = 0; i * 100 < WriteAheadLog::MaxBatchWait.count(); ++i) {
            QVERIFY(linesOf(m_wal).isEmpty());
            log.persist({logged(QStringLiteral("a"), 11)});
            clock.advance(100ms);
        }
        QCOMPARE(linesOf(m_wal).size(), 1);
    }

    void compactsAtThreshold()
    {
        QByteArray old;
        for (int i = 0; i < 97; ++i)
            old += jl("{'op':'set','sid':'old','cwd':'/old','pid':5}");
        writeFile(m_wal, old);

        ManualClock clock;
        WriteAheadLog log(m_wal, clock);
        QCOMPARE(log.replay().size(), 1);
        QCOMPARE(log.entryCount(), 97);

        // Removals alone never compact, even past the threshold.
        log.remove(QStringLiteral("x"));
        log.remove(QStringLiteral("y"));
        // Each removal is appended at once, so the count goes from 97 to 99.
        QCOMPARE(log.entryCount(), 99);
        QCOMPARE(linesOf(m_wal).size(), 99);

        // "old" is missing from this list, so its removal is written too. After the batch the file
        // is rewritten to exactly the three live sessions, and no ".tmp" file remains.
        log.persist(
            {logged(QStringLiteral("a"), 1), logged(QStringLiteral("b"), 2), logged(QStringLiteral("c"))});
        clock.advance(WriteAheadLog::BatchDelay);
        QCOMPARE(log.entryCount(), 3);
        QCOMPARE(linesOf(m_wal).size(), 3);
        QVERIFY(!QFile::exists(m_wal + QStringLiteral(".tmp")));
        // The rewritten file keeps the private mode of a file written by appending.
        QCOMPARE(modeOf(m_wal), 0600);
        QCOMPARE(log.replay(), (Replayed{replayed("a", 1), replayed("b", 2), replayed("c")}));
    }

    // A log of many sessions: a batch appends only the sessions whose line
    // changed, and the file is rewritten once it holds twice as many lines
    // as sessions, keeping every one of them with its last state.
    void writesChangesAndCompactsBySize()
    {
        constexpr int Sessions = 300;
        ManualClock clock;
        WriteAheadLog log(m_wal, clock);
        QList<LoggedSession> list;
        for (int i = 0; i < Sessions; ++i)
            list << logged(QStringLiteral("s%1").arg(i), 1000 + i);
        // The first batch writes one line per session: 300.
        log.persist(list);
        clock.advance(WriteAheadLog::BatchDelay);
        QCOMPARE(linesOf(m_wal).size(), Sessions);

        // Each step changes one session's phase, so each batch appends exactly one line. After the
        // loop the file holds 300 + 299 = 599 lines. Step 0 is left unchanged so the last change
        // below is what reaches 600.
        for (int step = 1; step < Sessions; ++step) {
            list[step].phase = QStringLiteral("processing");
            log.persist(list);
            clock.advance(WriteAheadLog::BatchDelay);
            QCOMPARE(linesOf(m_wal).size(), Sessions + step);
        }
        // The same list again writes nothing.
        log.persist(list);
        clock.advance(WriteAheadLog::BatchDelay);
        QCOMPARE(linesOf(m_wal).size(), 2 * Sessions - 1);

        // The changes alone do as the whole list does; this batch reaches
        // twice the sessions and rewrites the file.
        list[0].phase = QStringLiteral("processing");
        // One changed session brings the file to 600 lines, twice the 300 sessions. The file is
        // rewritten in order s0..s299, each with its last phase.
        log.update({{QStringLiteral("s0"), list[0]}});
        clock.advance(WriteAheadLog::BatchDelay);
        const QList<QJsonObject> lines = linesOf(m_wal);
        QCOMPARE(lines.size(), Sessions);
        for (int i = 0; i < Sessions; ++i) {
            QCOMPARE(lines.at(i).value(QLatin1String("sid")).toString(), QStringLiteral("s%1").arg(i));
            QCOMPARE(lines.at(i).value(QLatin1String("phase")).toString(), QStringLiteral("processing"));
        }

        // A session the changes say left the list is removed at once.
        log.update({{QStringLiteral("s7"), std::nullopt}});
        QCOMPARE(linesOf(m_wal).last().value(QLatin1String("op")).toString(), QStringLiteral("remove"));
        QCOMPARE(log.replay().size(), Sessions - 1);
    }

    void removalBeatsWaitingBatch()
    {
        ManualClock clock;
        WriteAheadLog log(m_wal, clock);
        log.persist({logged(QStringLiteral("a"), 11), logged(QStringLiteral("b"), 22)});
        // The removal is appended at once, ahead of the batch that was still waiting.
        log.remove(QStringLiteral("a"));
        QCOMPARE(linesOf(m_wal).size(), 1); // the removal did not wait
        clock.advance(WriteAheadLog::BatchDelay);
        // The waiting batch does not bring back "a", which was removed after it was handed over.
        QCOMPARE(log.replay(), Replayed{replayed("b", 22)});

        // A later list that holds the session again sets it again.
        log.persist(
            {logged(QStringLiteral("a"), 11, QStringLiteral("ended")), logged(QStringLiteral("b"), 22)});
        clock.advance(WriteAheadLog::BatchDelay);
        // "a" comes back after "b" because it is set again after its removal.
        QCOMPARE(log.replay(), (Replayed{replayed("b", 22), replayed("a", 11, QStringLiteral("ended"))}));
    }

    void sessionLeavingTheListIsRemovedAtOnce()
    {
        ManualClock clock;
        WriteAheadLog log(m_wal, clock);
        log.persist({logged(QStringLiteral("a"), 11), logged(QStringLiteral("demo-idle"))});
        clock.advance(WriteAheadLog::BatchDelay);
        // "demo-idle" left the list, so its removal is written without waiting. "a" is unchanged
        // and adds nothing, which makes 2 sets + 1 remove = 3 lines.
        log.persist({logged(QStringLiteral("a"), 11)});

        const QList<QJsonObject> lines = linesOf(m_wal);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.last().value(QLatin1String("op")).toString(), QStringLiteral("remove"));
        QCOMPARE(lines.last().value(QLatin1String("sid")).toString(), QStringLiteral("demo-idle"));
        QCOMPARE(log.replay(), Replayed{replayed("a", 11)});
    }

    void appendAfterTornTailKeepsNewLines()
    {
        // The last line is cut off mid-write, with no newline.
        writeFile(m_wal, jl("{'op':'set','sid':'a','cwd':'/work/a','pid':11,'phase':'idle'}") +
                             torn("{'op':'set','sid':'b','cw"));
        ManualClock clock;
        WriteAheadLog log(m_wal, clock);
        log.persist({logged(QStringLiteral("c"), 33)});
        clock.advance(WriteAheadLog::BatchDelay);
        // The new line for "c" is not lost by joining the torn fragment.
        QCOMPARE(log.replay(), (Replayed{replayed("a", 11), replayed("c", 33)}));
        // The torn fragment counts as a line: a, fragment, c.
        QCOMPARE(log.entryCount(), 3);
    }

    // The tmux server a session runs in goes into the log and comes back
    // with it; a session outside tmux has none, and a log written before the
    // server was kept still loads, its sessions without one.
    void tmuxServerRoundTrip()
    {
        const QString socket = QStringLiteral("/tmp/tmux-1000/work");
        {
            auto inTmux =
                halcyra::model::SessionState::create(QStringLiteral("a"), QStringLiteral("/work/a"), {});
            inTmux.pid = 11;
            inTmux.tmuxSocket = socket;
            auto outside =
                halcyra::model::SessionState::create(QStringLiteral("b"), QStringLiteral("/work/b"), {});
            outside.pid = 22;
            // SessionPersistence takes no clock. Leaving this block destroys it, and the lines
            // read below show the waiting batch was written then.
            SessionPersistence persistence(m_wal);
            persistence.persist({inTmux, outside});
        }
        const QList<QJsonObject> lines = linesOf(m_wal);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0).value(QStringLiteral("tmux")).toString(), socket);
        // A session with no tmux socket gets no "tmux" key at all, not an empty value.
        QVERIFY(!lines.at(1).contains(QStringLiteral("tmux")));
        ReplayedSession a = replayed("a", 11);
        a.tmuxSocket = socket;
        QCOMPARE(SessionPersistence(m_wal).replay(), (Replayed{a, replayed("b", 22)}));

        // An older log: the same lines without the server.
        writeFile(m_wal, jl("{'op':'set','sid':'a','cwd':'/work/a','pid':11,'phase':'idle','projectName':'a',"
                            "'ts':'2026-01-01T00:00:00Z'}"));
        // A line with no tmux key replays with no socket.
        QCOMPARE(SessionPersistence(m_wal).replay(), Replayed{replayed("a", 11)});
    }

    // The state folder cannot take the log for a while (a full disk; here the
    // log's path is a folder, which no open for writing takes): every session
    // handed over meanwhile, and every end, reaches the file once it can be
    // written again, with the next batch or on its own.
    void failedWriteKeepsItsBatch_data()
    {
        QTest::addColumn<bool>("laterHandOver");
        QTest::newRow("written with the next batch") << true;
        QTest::newRow("written on its own") << false;
    }
    void failedWriteKeepsItsBatch()
    {
        QFETCH(bool, laterHandOver);
        constexpr int Sessions = 60;
        ManualClock clock;
        WriteAheadLog log(m_wal, clock);
        log.persist({logged(QStringLiteral("ended"), 5)});
        clock.advance(WriteAheadLog::BatchDelay);
        QCOMPARE(linesOf(m_wal).size(), 1);

        QVERIFY(QFile::remove(m_wal));
        // A folder where the log file should be makes every write fail.
        QVERIFY(QDir().mkdir(m_wal));
        QList<LoggedSession> list;
        for (int i = 0; i < Sessions; ++i)
            list << logged(QStringLiteral("s%1").arg(i), 1000 + i);
        // The removal of "ended" and the 60 sets both fail here; the folder is removed once they
        // have.
        log.persist(list); // "ended" left the list: its removal fails too
        clock.advance(WriteAheadLog::BatchDelay);
        QVERIFY(QDir().rmdir(m_wal));

        // The expected replay holds all 60 sessions, with no "ended".
        Replayed expected;
        for (int i = 0; i < Sessions; ++i)
            expected << ReplayedSession{QStringLiteral("s%1").arg(i), QStringLiteral("/work/s%1").arg(i),
                                        1000 + i, std::nullopt, QStringLiteral("idle")};
        if (laterHandOver) {
            list[3].phase = QStringLiteral("processing");
            expected[3].phase = QStringLiteral("processing");
            // A new change triggers a batch that must also carry everything the failed writes held
            // back.
            log.update({{QStringLiteral("s3"), list[3]}});
            clock.advance(WriteAheadLog::BatchDelay);
        } else {
            // Nothing has been written since the folder was removed. Only RetryDelay passing
            // should write the held-back work.
            QVERIFY(!QFile::exists(m_wal));
            clock.advance(WriteAheadLog::RetryDelay);
        }
        // A fresh log reads the file, so the check covers what reached the disk, not what is held
        // in memory.
        QCOMPARE(WriteAheadLog(m_wal, clock).replay(), expected);
    }

    void quitWritesTheWaitingBatch()
    {
        {
            auto session =
                halcyra::model::SessionState::create(QStringLiteral("a"), QStringLiteral("/work/a"), {});
            session.pid = 11;
            SessionPersistence persistence(m_wal);
            persistence.persist({session});
            // Removing a session that was never logged, just before the object is destroyed.
            persistence.remove(QStringLiteral("gone"));
        }
        SessionPersistence again(m_wal);
        // Destruction wrote the waiting batch without any clock advance.
        QCOMPARE(again.replay(), Replayed{replayed("a", 11)});
    }
};

// Runs the tests with a core application only; the moc include is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TstSessionPersistence)
#include "tst_sessionpersistence.moc"
