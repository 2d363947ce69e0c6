/*
 * Tests session discovery: reading a transcript's working directory from the head of the file,
 * picking recent candidate transcripts under a home's .claude/projects, pairing the newest
 * transcript of a folder with a top-level Claude Code process working there, and taking Claude
 * Code's per-process records in .claude/sessions when they name a live process. Each test builds a
 * temporary home, writes files through writeTranscript, fills a process table (FakeProcessTable
 * rows, or the real ProcProcessTable over processes started by FakeProcesses) and builds a
 * ManualClock. It then calls discover or findRecentCandidates. File times are set relative to the
 * same instant the clock holds, so every age comes out exactly as written.
 */
#include "fakeclaude.h"
#include "fakeprocesstable.h"
#include "manualclock.h"
#include "sessions/sessiondiscoveryservice.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using halcyra::model::events::SessionDiscovered;
using halcyra::sessions::SessionDiscoveryService;
using halcyra::testing::FakeProcesses;
using halcyra::testing::FakeProcessTable;
using halcyra::testing::ManualClock;
namespace platform = halcyra::platform;

namespace {

// The fixed instant behind most tests. The ManualClock is set to it and transcripts are dated back
// from it, so results never depend on the wall clock.
const QDateTime kNow(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());

// Builds one JSONL line of a system record. The cwd is pasted in without escaping, so callers pass
// paths with no quote or backslash.
QByteArray systemRecord(const QString &cwd)
{
    return "{\"type\":\"system\",\"cwd\":\"" + cwd.toUtf8() + "\"}\n";
}

// Claude Code's project folder name for a working directory.
QString projectFolder(const QString &cwd)
{
    // Every character that is not a letter or digit becomes '-'; for example "/tmp/qt-Ab1" gives
    // "-tmp-qt-Ab1". The tests with real processes use this to place a transcript where the
    // service looks for a real directory.
    QString name = cwd;
    for (QChar &c : name) {
        if (!c.isLetterOrNumber())
            c = QLatin1Char('-');
    }
    return name;
}

} // namespace

class TstSessionDiscovery : public QObject
{
    Q_OBJECT

private:
    // Writes a transcript under `home` and dates it `age` before kNow.
    static void writeTranscript(const QString &home, const QString &folder, const QString &name,
                                const QByteArray &content, std::chrono::seconds age = 60s,
                                const QDateTime &now = kNow)
    {
        // Transcripts live at <home>/.claude/projects/<folder>/<name>.
        const QString dir = home + QStringLiteral("/.claude/projects/") + folder;
        QVERIFY(QDir().mkpath(dir));
        QFile file(dir + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // The flush comes before the time is set, so buffered bytes written on close cannot move
        // the modification time again.
        QVERIFY(file.flush());
        // The default age of 60s puts a transcript well inside the recency window.
        QVERIFY(file.setFileTime(now.addSecs(-age.count()), QFileDevice::FileModificationTime));
    }

private slots:
    void readCwd_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("cwd");

        // A bookkeeping record carries no cwd. It only fills lines, which the line-limit rows
        // below rely on.
        const QByteArray bookkeeping = "{\"type\":\"permission-mode\",\"permissionMode\":\"default\"}\n";
        const QByteArray user = "{\"type\":\"user\",\"cwd\":\"/w/u\"}\n";
        QTest::newRow("system on the first line")
            << systemRecord(QStringLiteral("/w/a")) << QStringLiteral("/w/a");
        QTest::newRow("a user record names it as well") << bookkeeping + user << QStringLiteral("/w/u");
        // The user record comes first, so its /w/u wins over the later system record.
        QTest::newRow("the first record with a cwd wins")
            << user + systemRecord(QStringLiteral("/w/a")) << QStringLiteral("/w/u");
        QTest::newRow("a cwd that is no text or empty is skipped")
            << QByteArray("{\"type\":\"user\",\"cwd\":7}\n{\"type\":\"user\",\"cwd\":\"\"}\n") + user
            << QStringLiteral("/w/u");
        QTest::newRow("bad lines skipped")
            << QByteArray("\nnot json\n[]\n") + systemRecord(QStringLiteral("/w/b"))
            << QStringLiteral("/w/b");
        QTest::newRow("cwd on line 20")
            << bookkeeping.repeated(19) + systemRecord(QStringLiteral("/w/c")) << QStringLiteral("/w/c");
        QTest::newRow("cwd on line 21 is too late")
            << bookkeeping.repeated(20) + systemRecord(QStringLiteral("/w/d")) << QString();
        // An invalid UTF-8 first line yields no cwd at all, even though a valid record follows it.
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\n") + systemRecord(QStringLiteral("/w/e"))
                                   << QString();
        // A single 20000-byte line pushes the record beyond the bytes read from the head.
        QTest::newRow("past the head")
            << QByteArray(20000, 'x') + '\n' + systemRecord(QStringLiteral("/w/f")) << QString();
        // A character split by the head's limit costs only the cut line.
        const QByteArray first = systemRecord(QStringLiteral("/w/g"));
        // The first record plus CwdHeadBytes - size - 1 filler bytes fill the head to one byte
        // short of its limit. The limit then falls after the first byte of the two-byte é. The
        // first line still parses, and only the cut line is lost.
        QTest::newRow("character split at the limit")
            << first + QByteArray(halcyra::transcripts::CwdHeadBytes - first.size() - 1, 'x') + "\xc3\xa9\n"
            << QStringLiteral("/w/g");
    }

    void readCwd()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, cwd);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral(".claude/projects/p")));
        const QString path = dir.filePath(QStringLiteral(".claude/projects/p/t.jsonl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // value_or maps "no cwd" to an empty string, which is what the rows that expect nothing
        // hold.
        QCOMPARE(halcyra::transcripts::transcriptCwd(path).value_or(QString()), cwd);
    }

    // Every main transcript recorded from Claude Code 2.1, found by the whole
    // rule: recent, the newest of its folder, a Claude Code process working
    // in the directory it names.
    void findsRecordedTranscripts_data()
    {
        QTest::addColumn<QString>("path");
        // HALCYRA_TEST_DATA is a build-time path to the recorded transcripts.
        const QDir recorded(QStringLiteral(HALCYRA_TEST_DATA "/transcripts/claude-code"));
        QDirIterator it(recorded.path(), {QStringLiteral("*.jsonl")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Subagent transcripts are left out, because only main transcripts are paired with a
            // process.
            if (!path.contains(QStringLiteral("/subagents/")))
                QTest::newRow(qPrintable(recorded.relativeFilePath(path))) << path;
        }
    }
    void findsRecordedTranscripts()
    {
        QFETCH(QString, path);
        QFile recorded(path);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QTemporaryDir home;
        // The session id is the file name with its .jsonl suffix removed.
        const QString sessionId = QFileInfo(path).completeBaseName();
        writeTranscript(home.path(), QStringLiteral("-home-dev-project"),
                        sessionId + QStringLiteral(".jsonl"), recorded.readAll());

        // Recorded in /home/dev/project, one in a deep folder: the Claude
        // Code process runs where its transcript says.
        FakeProcessTable table;
        // The cwd is read back from the copied file rather than fixed, because one recording was
        // taken in a deeper folder than /home/dev/project.
        const QString recordedCwd = halcyra::transcripts::transcriptCwd(
                                        home.path() + QStringLiteral("/.claude/projects/-home-dev-project/") +
                                        sessionId + QStringLiteral(".jsonl"))
                                        .value_or(QString());
        QVERIFY(!recordedCwd.isEmpty());
        // Parent pid 1 and the plain command "claude" make this a top-level Claude Code process in
        // the transcript's directory.
        table.rows.insert(
            4242, platform::ProcessInfo{4242, 1, QStringLiteral("claude"), std::nullopt, recordedCwd});
        ManualClock clock(kNow);
        const QList<SessionDiscovered> found = SessionDiscoveryService(clock, table, home.path()).discover();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].sessionId, sessionId);
        QCOMPARE(found[0].cwd, recordedCwd);
        QCOMPARE(found[0].pid, 4242);
    }

    void recentCandidates()
    {
        QTemporaryDir home;
        const QString h = home.path();
        // This marks the recency boundary: 86399s, one second short of a day, is kept, while
        // 86400s is dropped.
        writeTranscript(h, QStringLiteral("p1"), QStringLiteral("abc.jsonl"),
                        systemRecord(QStringLiteral("/w/1")), 86399s);
        writeTranscript(h, QStringLiteral("p1"), QStringLiteral("old.jsonl"),
                        systemRecord(QStringLiteral("/w/1")), 86400s);
        // Only abc survives. agent-x is excluded by its name, the .bak file by its suffix, nocwd
        // for lacking a cwd, and the hidden folder for its leading dot.
        writeTranscript(h, QStringLiteral("p1"), QStringLiteral("agent-x.jsonl"),
                        systemRecord(QStringLiteral("/w/1")));
        writeTranscript(h, QStringLiteral("p1"), QStringLiteral("abc.jsonl.bak"),
                        systemRecord(QStringLiteral("/w/1")));
        writeTranscript(h, QStringLiteral("p2"), QStringLiteral("nocwd.jsonl"), "{\"type\":\"user\"}\n");
        writeTranscript(h, QStringLiteral(".hidden"), QStringLiteral("h.jsonl"),
                        systemRecord(QStringLiteral("/w/h")));

        ManualClock clock(kNow);
        FakeProcessTable table;
        // findRecentCandidates needs no processes, so the table is left empty.
        const auto candidates = SessionDiscoveryService(clock, table, h).findRecentCandidates();
        QCOMPARE(candidates.size(), 1);
        QCOMPARE(candidates[0].sessionId, QStringLiteral("abc"));
        QCOMPARE(candidates[0].cwd, QStringLiteral("/w/1"));

        // Nothing to read at all.
        QTemporaryDir empty;
        // A home with no .claude directory gives an empty result rather than an error.
        QVERIFY(SessionDiscoveryService(clock, table, empty.path()).discover().isEmpty());
    }

    void pairsNewestTranscriptWithTopLevelClaudeProcess()
    {
        QTemporaryDir home;
        const QString h = home.path();
        // Two transcripts share folder a. Only the newer one (60s against 600s) is paired with
        // process 100.
        writeTranscript(h, QStringLiteral("a"), QStringLiteral("older.jsonl"),
                        systemRecord(QStringLiteral("/w/a")), 600s);
        writeTranscript(h, QStringLiteral("a"), QStringLiteral("newer.jsonl"),
                        systemRecord(QStringLiteral("/w/a")), 60s);
        writeTranscript(h, QStringLiteral("b"), QStringLiteral("child.jsonl"),
                        systemRecord(QStringLiteral("/w/b")));
        writeTranscript(h, QStringLiteral("c"), QStringLiteral("idle.jsonl"),
                        systemRecord(QStringLiteral("/w/c")));

        FakeProcessTable table;
        auto add = [&](qint64 pid, qint64 ppid, const QString &command, const QString &cwd) {
            table.rows.insert(pid, platform::ProcessInfo{pid, ppid, command, std::nullopt, cwd});
        };
        add(100, 1, QStringLiteral("claude"), QStringLiteral("/w/a"));
        // Pid 200 is excluded because its parent is another Claude process, so folder b has no
        // match.
        add(200, 100, QStringLiteral("claude --print"), QStringLiteral("/w/b")); // child of another Claude
        // Neither vim nor the python script counts as Claude Code, so folder c has no match
        // either.
        add(300, 1, QStringLiteral("/usr/bin/vim"), QStringLiteral("/w/c"));
        add(400, 1, QStringLiteral("python3 halcyra-state.py"), QStringLiteral("/w/c"));

        ManualClock clock(kNow);
        const QList<SessionDiscovered> found = SessionDiscoveryService(clock, table, h).discover();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].sessionId, QStringLiteral("newer"));
        QCOMPARE(found[0].cwd, QStringLiteral("/w/a"));
        QCOMPARE(found[0].pid, 100);
    }

    // Claude Code's records of its processes name one session each, two in
    // one folder as well; a file there that is not such a record is passed
    // over, and a process no record names is still found by its transcript.
    void recordsNameEachProcess()
    {
        QTemporaryDir home;
        const QString h = home.path();
        const QString sessions = h + QStringLiteral("/.claude/sessions/");
        QVERIFY(QDir().mkpath(sessions));
        // Each record file is named after a pid, though the pid inside it may differ.
        const auto record = [&](qint64 file, const QByteArray &json) {
            QFile out(sessions + QString::number(file) + QStringLiteral(".json"));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(json);
        };
        const auto fields = [](qint64 pid, const char *id, const char *cwd) -> QByteArray {
            return "{\"pid\":" + QByteArray::number(pid) + ",\"sessionId\":\"" + id + "\",\"cwd\":\"" + cwd +
                   "\",\"status\":\"waiting\",\"waitingFor\":\"permission prompt\"}";
        };
        // Both records are kept even though bbbb-2's transcript is newer. This shows that records
        // bypass the newest-of-folder rule.
        record(100, fields(100, "aaaa-1", "/w/a"));
        record(101, fields(101, "bbbb-2", "/w/a"));
        // Each of the next records is rejected on its own ground: a pid that differs from the file
        // name, an unusable id, a relative cwd, or a size beyond MaxProcessRecordBytes.
        record(102, fields(999, "cccc-3", "/w/b"));     // another pid than its name
        record(103, fields(103, "../x", "/w/b"));       // no usable session id
        record(104, fields(104, "dddd-4", "relative")); // no folder
        record(105,
               fields(105, "eeee-5", "/w/b") + QByteArray(halcyra::transcripts::MaxProcessRecordBytes, ' '));
        record(106, fields(106, "ffff-6", "/w/b")); // of a process that is not Claude Code
        // Pid 200 has no row in the table, so its record names a process that is gone.
        record(200, fields(200, "gone-7", "/w/b")); // of a process that is gone
        // The sessions' transcripts in their folder; another process's alone.
        writeTranscript(h, QStringLiteral("-w-a"), QStringLiteral("aaaa-1.jsonl"),
                        systemRecord(QStringLiteral("/w/a")));
        writeTranscript(h, QStringLiteral("-w-a"), QStringLiteral("bbbb-2.jsonl"),
                        systemRecord(QStringLiteral("/w/a")), 30s);
        // Process 107 has no record. It is still found through the only transcript in its folder,
        // by the transcript rule.
        writeTranscript(h, QStringLiteral("-w-c"), QStringLiteral("older-8.jsonl"),
                        systemRecord(QStringLiteral("/w/c")));

        FakeProcessTable table;
        // Pids 102 to 105 do run Claude Code. Their records fail only on the record checks above.
        for (qint64 pid : {100, 101, 102, 103, 104, 105, 107})
            table.rows.insert(pid, platform::ProcessInfo{pid, 1, QStringLiteral("claude"), std::nullopt,
                                                         pid == 107 ? u"/w/c"_qs : u"/w/a"_qs});
        table.rows.insert(106,
                          platform::ProcessInfo{106, 1, QStringLiteral("vim"), std::nullopt, u"/w/b"_qs});

        ManualClock clock(kNow);
        const SessionDiscoveryService discovery(clock, table, h);
        QList<std::pair<QString, qint64>> found;
        for (const SessionDiscovered &session : discovery.discover()) {
            found.append({session.sessionId, session.pid.value_or(0)});
            // The record says the session is waiting on a permission prompt, yet discovery reports
            // idle.
            QCOMPARE(session.phase, halcyra::model::SessionPhase::Kind::idle); // the restore reads the dialog
        }
        const QList<std::pair<QString, qint64>> expected{
            {u"aaaa-1"_qs, 100}, {u"bbbb-2"_qs, 101}, {u"older-8"_qs, 107}};
        // The list comparison is order-sensitive, so discovery must yield sessions in this order.
        QCOMPARE(found, expected);
    }

    // A record keeping its process's start time names that process however
    // it was started (a wrapper, a folder named after this application); a
    // pid used again by another process since is not its process.
    void recordsOfRealProcesses()
    {
        QTemporaryDir home, cwd;
        // The canonical path is used so the folder matches the working directory the real process
        // table reports.
        const QString folder = QDir(cwd.path()).canonicalPath();
        const QString sessions = home.path() + QStringLiteral("/.claude/sessions/");
        QVERIFY(QDir().mkpath(sessions));
        FakeProcesses processes;
        // The wrapper's command is not "claude". It can only be matched through the start time in
        // its record.
        const qint64 wrapped = processes.start(QStringLiteral("halcyra-cli-wrapper"), folder);
        const qint64 reused = processes.start(QStringLiteral("claude"), folder);
        const qint64 old = processes.start(QStringLiteral("node"), folder);
        QVERIFY(wrapped && reused && old);
        platform::ProcProcessTable table;
        const auto started = [&](qint64 pid) {
            // The start time is read from the lineage map, and -1 stands for a missing pid or
            // time.
            return table.lineage(pid, 1).value(pid).startTime.value_or(-1);
        };
        QVERIFY(started(wrapped) > 0);
        const auto record = [&](qint64 pid, const QString &id, std::optional<qint64> procStart) {
            QFile out(sessions + QString::number(pid) + QStringLiteral(".json"));
            QVERIFY(out.open(QIODevice::WriteOnly));
            QString json =
                QStringLiteral("{\"pid\":%1,\"sessionId\":\"%2\",\"cwd\":\"%3\"").arg(pid).arg(id, folder);
            if (procStart)
                json += QStringLiteral(",\"procStart\":\"%1\"").arg(*procStart);
            out.write((json + u'}').toUtf8());
        };
        record(wrapped, u"wrapped-1"_s, started(wrapped));
        // Adding 100 makes the recorded time disagree with the live process, just as if the pid
        // had been reused.
        record(reused, u"reused-2"_s, started(reused) + 100); // another process's time
        // With no start time to match and a command that is not Claude Code, this record names no
        // session.
        record(old, u"old-3"_s, std::nullopt);                // no time, and not Claude Code
        // A file beside the records with a different suffix must be passed over.
        QVERIFY(QFile(sessions + QStringLiteral("%1.other.key").arg(wrapped)).open(QIODevice::WriteOnly));

        // Real processes and real file times need the current time rather than kNow.
        ManualClock clock(QDateTime::currentDateTimeUtc());
        const QList<SessionDiscovered> found = SessionDiscoveryService(clock, table, home.path()).discover();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].sessionId, u"wrapped-1"_s);
        QCOMPARE(found[0].pid, wrapped);
        QCOMPARE(found[0].cwd, folder);
    }

    void discoversRealClaudeProcess()
    {
        QTemporaryDir home, freshCwd, staleCwd;
        const QString fresh = QDir(freshCwd.path()).canonicalPath();
        const QString stale = QDir(staleCwd.path()).canonicalPath();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        writeTranscript(home.path(), projectFolder(fresh), QStringLiteral("fresh-session.jsonl"),
                        systemRecord(fresh), 5s, now);
        // The stale transcript is dated a minute past MaxFileAge. Its live Claude process
        // therefore does not bring it back.
        writeTranscript(home.path(), projectFolder(stale), QStringLiteral("stale-session.jsonl"),
                        systemRecord(stale), SessionDiscoveryService::MaxFileAge + 60s, now);

        FakeProcesses processes;
        const qint64 freshPid = processes.start(QStringLiteral("claude"), fresh);
        const qint64 stalePid = processes.start(QStringLiteral("claude"), stale);
        QVERIFY(freshPid && stalePid);

        ManualClock clock(now);
        platform::ProcProcessTable table;
        const QList<SessionDiscovered> found = SessionDiscoveryService(clock, table, home.path()).discover();
        // Only the fresh session is found, even though both processes are alive.
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].sessionId, QStringLiteral("fresh-session"));
        QCOMPARE(found[0].cwd, fresh);
        QCOMPARE(found[0].pid, freshPid);
    }
};

QTEST_GUILESS_MAIN(TstSessionDiscovery)
#include "tst_sessiondiscovery.moc"
