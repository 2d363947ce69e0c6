/*
 * Tests how ClaudeSettings merges, removes and detects hook entries in a real settings.json inside
 * a temporary folder. Golden-file rows copy a fixture in, merge, compare with the expected JSON,
 * then merge again to show that nothing changes; with HALCYRA_UPDATE_GOLDEN set, the expected
 * files are first rewritten from the merged output. Other cases cover malformed or oddly shaped
 * files, a FIFO in place of the file, a held or unopenable .settings.lock, leftover temporary
 * files, a symlinked file and its mode, two forked processes merging at once, and shell quoting of
 * the interpreter path, which /bin/sh itself reads back.
 */
#include "hooktestsupport.h"

#include "hooks/claudesettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ClaudeSettings = halcyra::hooks::ClaudeSettings;
using halcyra::hooks::HookInstallError;

namespace {

// Only written into the command text of the settings and never run, so neither path has to exist.
const QString python = QStringLiteral("/usr/bin/python3");
const QString script = QStringLiteral("/home/u/.claude/hooks/halcyra-state.py");

QString settingsFixture(const QString &name)
{
    return QStringLiteral(HALCYRA_TEST_DATA "/hooks/settings/") + name;
}

// A missing, unparsable or non-object file gives an empty object, so a comparison with it fails
// instead of crashing.
QJsonObject readObject(const QString &path)
{
    return QJsonDocument::fromJson(hooktest::readBytes(path)).object();
}

// On failure QVERIFY returns only from this helper, so the calling test carries on and its later
// checks report the problem.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Our hook objects per event name.
QMap<QString, int> ourHookCounts(const QJsonObject &settings)
{
    // operator[] inserts an event the first time one of its hook objects is seen, even when it
    // isn't ours, so size() counts events holding any hook object. For example
    // {"Stop":[{"hooks":[{user hook}]}]} gives Stop → 0.
    QMap<QString, int> counts;
    const QJsonObject hooks = settings.value(QStringLiteral("hooks")).toObject();
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
        // toArray turns non-arrays into empty arrays, so odd shapes count as zero rather than
        // failing.
        for (const QJsonValue &entry : it.value().toArray()) {
            for (const QJsonValue &hook : entry.toObject().value(QStringLiteral("hooks")).toArray())
                counts[it.key()] += ClaudeSettings::isOurHook(hook) ? 1 : 0;
        }
    }
    return counts;
}

} // namespace

class TstClaudeSettings : public QObject
{
    Q_OBJECT

private slots:
    void mergeMatchesGoldenFiles_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("pythonPath");
        QTest::addColumn<QString>("expected");
        // An empty input means no settings file exists before the merge, so the merge has to
        // create it.
        QTest::newRow("missing file") << QString() << python << QStringLiteral("missing.merged.json");
        QTest::newRow("user hooks and other keys kept")
            << QStringLiteral("user-hooks-and-keys.json") << python
            << QStringLiteral("user-hooks-and-keys.merged.json");
        // An interpreter path with a blank, which the command must carry as a single shell word.
        QTest::newRow("moved interpreter")
            << QStringLiteral("moved-interpreter.json") << QStringLiteral("/opt/py 3/bin/python3")
            << QStringLiteral("moved-interpreter.merged.json");
        QTest::newRow("odd shapes") << QStringLiteral("odd-shapes.json") << python
                                    << QStringLiteral("odd-shapes.merged.json");
        QTest::newRow("earlier install's day-long permission limit")
            << QStringLiteral("earlier-install.json") << python
            << QStringLiteral("earlier-install.merged.json");
    }
    void mergeMatchesGoldenFiles()
    {
        QFETCH(QString, input);
        QFETCH(QString, pythonPath);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.json"));
        // Left uncreated for the "missing file" row.
        if (!input.isEmpty())
            QVERIFY(QFile::copy(settingsFixture(input), settings));

        QCOMPARE(ClaudeSettings::mergeHookSettings(settings, pythonPath, script), std::nullopt);
        const QJsonObject merged = readObject(settings);
        // With the variable set, the merged bytes overwrite the expected fixture before the
        // comparison, so this run passes and the fixture now holds the new output.
        if (qEnvironmentVariableIsSet("HALCYRA_UPDATE_GOLDEN"))
            writeBytes(settingsFixture(expected), hooktest::readBytes(settings));
        QCOMPARE(merged, readObject(settingsFixture(expected)));

        // A second merge changes nothing.
        QCOMPARE(ClaudeSettings::mergeHookSettings(settings, pythonPath, script), std::nullopt);
        QCOMPARE(readObject(settings), merged);
        // Detection agrees with the file the merge just wrote.
        QVERIFY(ClaudeSettings::hasOurHooks(settings));
    }

    // Claude Code stops waiting for our permission hook when the script itself
    // gives up on an answer, not a day later.
    void permissionHookLimitIsTheScriptsOwn()
    {
        // The limit is read straight from the script's source, so the test follows any change to
        // the script's own value.
        const QByteArray source =
            hooktest::readBytes(QStringLiteral(HALCYRA_SOURCE_ROOT "/src/resources/halcyra-state.py"));
        // The assignment must sit on its own line with only digits and dots; a line
        // "REPLY_TIMEOUT_S = 30" gives 30.0.
        const QRegularExpressionMatch line =
            QRegularExpression(QStringLiteral("\\nREPLY_TIMEOUT_S = ([0-9.]+)\\n"))
                .match(QString::fromUtf8(source));
        QVERIFY(line.hasMatch());
        const double scriptLimit = line.captured(1).toDouble();

        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.json"));
        QCOMPARE(ClaudeSettings::mergeHookSettings(settings, python, script), std::nullopt);
        const QJsonArray entries = readObject(settings)
                                       .value(QStringLiteral("hooks"))
                                       .toObject()
                                       .value(QStringLiteral("PermissionRequest"))
                                       .toArray();
        // Merging into an empty folder yields exactly one PermissionRequest entry, and its first
        // hook is ours.
        QCOMPARE(entries.size(), 1);
        const QJsonObject hook =
            entries.at(0).toObject().value(QStringLiteral("hooks")).toArray().at(0).toObject();
        QVERIFY(ClaudeSettings::isOurHook(hook));
        QCOMPARE(hook.value(QStringLiteral("timeout")).toDouble(), scriptLimit);
    }

    void unreadableSettingsAreLeftUntouched_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{ \"hooks\": { oops");
        QTest::newRow("not an object") << QByteArray("[1, 2, 3]");
    }
    void unreadableSettingsAreLeftUntouched()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.json"));
        writeBytes(settings, content);
        const auto error = ClaudeSettings::mergeHookSettings(settings, python, script);
        QVERIFY(error.has_value());
        QCOMPARE(error->kind, HookInstallError::Kind::settingsReadFailed);
        QVERIFY(error->description().startsWith(QStringLiteral("Failed to read settings.json: ")));
        // Bytes are compared rather than parsed JSON, which shows the file was not rewritten at
        // all.
        QCOMPARE(hooktest::readBytes(settings), content);
        // Removal also returns no value on an unreadable file and leaves its bytes as they were.
        QVERIFY(!ClaudeSettings::removeHookSettings(settings).has_value());
        QCOMPARE(hooktest::readBytes(settings), content);
        QVERIFY(!ClaudeSettings::hasOurHooks(settings));
    }

    // What the merge does with files it did not write: only our entries change.
    void mergeTouchesOnlyOurEntries_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("error"); // -1: none
        QTest::addColumn<bool>("written");
        QTest::addColumn<QList<QByteArray>>("kept"); // text the written file still holds
        using K = HookInstallError::Kind;
        const QList<QByteArray> none;
        // Each shape row fails the merge with settingsUnexpectedShape and expects the file
        // unwritten.
        QTest::newRow("hooks not an object")
            << QByteArray(R"({"hooks": [1]})") << 0600 << int(K::settingsUnexpectedShape) << false << none;
        QTest::newRow("event not a list") << QByteArray(R"({"hooks": {"Stop": "notify"}})") << 0600
                                          << int(K::settingsUnexpectedShape) << false << none;
        // One non-object element in an event list fails the whole merge, even with a valid user
        // hook beside it.
        QTest::newRow("one stray element beside a user hook")
            << QByteArray(
                   R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "notify-send done"}]}, 7]}})")
            << 0600 << int(K::settingsUnexpectedShape) << false << none;
        QTest::newRow("entry hooks not a list")
            << QByteArray(R"({"hooks": {"Stop": [{"hooks": {"command": "x"}}]}})") << 0600
            << int(K::settingsUnexpectedShape) << false << none;
        // The rewrite must keep numbers as written (an integer too large for signed 64 bits, 1.50,
        // -0.0, exponent form, 0.1) and keys in file order, not sorted; the last two strings also
        // pin two-space indentation per level.
        QTest::newRow("numbers as written, keys in order")
            << QByteArray(
                   R"({"zeta": 12345678901234567890, "alpha": [1.50, -0.0, 2.5E+10, 0.1], "env": {"B": "1", "A": "2"}})")
            << 0600 << -1 << true
            << QList<QByteArray>{"12345678901234567890",
                                 "1.50",
                                 "-0.0",
                                 "2.5E+10",
                                 "0.1",
                                 "\"zeta\": 12345678901234567890,\n  \"alpha\"",
                                 "\"B\": \"1\",\n    \"A\": \"2\""};
        QTest::newRow("text with escapes and emoji")
            << QByteArray("{\"statusLine\": {\"command\": \"echo \\\"a\\tb\\\" \\\\ \\u00e9 \\ud83d\\ude00 "
                          "\\u0001\"}}")
            << 0600 << -1 << true
            << QList<QByteArray>{QByteArray("\"echo \\\"a\\tb\\\" \\\\ \xc3\xa9 \xf0\x9f\x98\x80 \\u0001\"")};
        // Mode 0444 leaves the file unwritable, which the merge reports as settingsReadOnly.
        QTest::newRow("read-only file")
            << QByteArray(R"({"model": "opus"})") << 0444 << int(K::settingsReadOnly) << false << none;
    }
    void mergeTouchesOnlyOurEntries()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(int, error);
        QFETCH(bool, written);
        QFETCH(QList<QByteArray>, kept);
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.json"));
        writeBytes(settings, content);
        // The mode is set before the merge runs; every row but the read-only one uses 0600.
        QCOMPARE(::chmod(QFile::encodeName(settings).constData(), mode_t(mode)), 0);
        // Captured so each failure kind can be checked for the wording it logs.
        hooktest::LogCapture log;

        const auto result = ClaudeSettings::mergeHookSettings(settings, python, script);
        QCOMPARE(result.has_value(), error >= 0);
        if (result) {
            QCOMPARE(int(result->kind), error);
            QVERIFY(log.contains(result->kind == HookInstallError::Kind::settingsReadOnly
                                     ? QStringLiteral("read-only")
                                     : QStringLiteral("unexpected shape")));
        }
        const QByteArray after = hooktest::readBytes(settings);
        // written must match whether the bytes changed; every error row expects an untouched file.
        QCOMPARE(after != content, written);
        for (const QByteArray &text : kept)
            QVERIFY2(after.contains(text), text.constData());
        if (written) {
            // These inputs start with no hooks, so equal sizes mean every event name the merge
            // knows got a hook object.
            QCOMPARE(ourHookCounts(readObject(settings)).size(), ClaudeSettings::hookEventNames().size());
            // Merged once: the next merge finds nothing to do and leaves the very same file.
            struct stat before
            {
            }, later{};
            // An unchanged inode shows the second merge did not replace the file with another one.
            QCOMPARE(::stat(QFile::encodeName(settings).constData(), &before), 0);
            QCOMPARE(ClaudeSettings::mergeHookSettings(settings, python, script), std::nullopt);
            QCOMPARE(::stat(QFile::encodeName(settings).constData(), &later), 0);
            QCOMPARE(later.st_ino, before.st_ino);
            QCOMPARE(hooktest::readBytes(settings), after);
        }
    }

    void oddFilesNeverHoldUsUp()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.json"));
        // A FIFO named settings.json; opening it to read would wait for a writer, so the 5 s bound
        // shows the merge rejects it without blocking.
        QCOMPARE(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
        QElapsedTimer timer;
        timer.start();
        const auto error = ClaudeSettings::mergeHookSettings(settings, python, script);
        QVERIFY(error.has_value());
        QCOMPARE(error->description(), QStringLiteral("Failed to read settings.json: not a regular file"));
        QVERIFY(!ClaudeSettings::hasOurHooks(settings));
        QVERIFY(!ClaudeSettings::removeHookSettings(settings).has_value());
        QVERIFY(timer.elapsed() < 5000);
        // The FIFO is still in place and was not replaced by a regular file.
        QVERIFY(QFileInfo(settings).exists() && !QFileInfo(settings).isFile());

        // Someone else holds the lock: we give up after the limit and change nothing.
        QFile::remove(settings);
        // flock locks belong to the open file description, so this descriptor's exclusive lock
        // blocks the merge's own attempt on .settings.lock, even within the same process.
        const int holder =
            ::open(QFile::encodeName(dir.filePath(QStringLiteral(".settings.lock"))).constData(),
                   O_RDONLY | O_CREAT, 0600);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX), 0);
        timer.restart();
        // With a 200 ms limit, the message shows it as 0.2 s, and the elapsed time must reach at
        // least the limit.
        const auto locked =
            ClaudeSettings::mergeHookSettings(settings, python, script, std::chrono::milliseconds(200));
        QVERIFY(timer.elapsed() >= 200);
        QVERIFY(locked.has_value());
        QCOMPARE(locked->description(),
                 QStringLiteral("Failed to write settings.json: Cannot acquire settings lock within 0.2 s"));
        // No settings file appeared, so nothing was written while the lock was held.
        QVERIFY(!QFile::exists(settings));
        ::close(holder);
        // Closing the only descriptor releases the lock, and a merge with the default limit then
        // succeeds.
        QCOMPARE(ClaudeSettings::mergeHookSettings(settings, python, script), std::nullopt);
    }

    // The half-written leftover is removed, while a file with the same prefix but a different
    // suffix stays, so cleanup goes by more than the prefix.
    void leftoverTemporaryFilesAreRemoved()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.json"));
        writeBytes(dir.filePath(QStringLiteral(".settings.json.tmp-Ab12Cd")), "{\"half\": ");
        writeBytes(dir.filePath(QStringLiteral(".settings.json.tmp-notours")), "kept");
        QCOMPARE(ClaudeSettings::mergeHookSettings(settings, python, script), std::nullopt);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral(".settings.json.tmp-Ab12Cd"))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral(".settings.json.tmp-notours"))));
    }

    // A directory named .settings.lock cannot be opened as the lock file; the merge fails before
    // it creates settings.json.
    void lockFileThatCannotBeOpenedFailsTheMerge()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".settings.lock")));
        const auto error =
            ClaudeSettings::mergeHookSettings(dir.filePath(QStringLiteral("settings.json")), python, script);
        QVERIFY(error.has_value());
        QCOMPARE(error->description(),
                 QStringLiteral("Failed to write settings.json: Cannot open lock file"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("settings.json"))));
    }

    // settings.json is a symlink into dotfiles whose target has mode 0640; merge and removal must
    // write through the link, keep the link, and leave the target's mode as it was.
    void mergeKeepsModeAndSymlink()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("dotfiles")));
        const QString target = dir.filePath(QStringLiteral("dotfiles/claude-settings.json"));
        const QString settings = dir.filePath(QStringLiteral("settings.json"));
        QVERIFY(QFile::copy(settingsFixture(QStringLiteral("user-hooks-and-keys.json")), target));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
        QVERIFY(QFile::link(target, settings));

        QCOMPARE(ClaudeSettings::mergeHookSettings(settings, python, script), std::nullopt);
        QVERIFY(QFileInfo(settings).isSymLink());
        QVERIFY(ClaudeSettings::hasOurHooks(target));
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0640u);

        // Removal returns a value when it succeeds, and the target then parses equal to the
        // original fixture.
        QVERIFY(ClaudeSettings::removeHookSettings(settings).has_value());
        QVERIFY(QFileInfo(settings).isSymLink());
        QCOMPARE(readObject(target), readObject(settingsFixture(QStringLiteral("user-hooks-and-keys.json"))));
    }

    void concurrentMergesLeaveOneEntryEach()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.json"));
        QVERIFY(QFile::copy(settingsFixture(QStringLiteral("user-hooks-and-keys.json")), settings));
        QList<pid_t> children;
        // Each of two forked children merges 25 times with its own interpreter path, racing on the
        // same file and lock.
        for (const QString &interpreter :
             {QStringLiteral("/usr/bin/python3"), QStringLiteral("/usr/local/bin/python3")}) {
            const pid_t child = ::fork();
            // The child leaves with _exit, skipping the exit handlers of the test framework and
            // Qt, and reports only through its exit status.
            if (child == 0) {
                bool ok = true;
                for (int i = 0; i < 25; ++i)
                    ok = ok && !ClaudeSettings::mergeHookSettings(settings, interpreter, script).has_value();
                ::_exit(ok ? 0 : 1);
            }
            children << child;
        }
        for (pid_t child : children) {
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QCOMPARE(WEXITSTATUS(status), 0);
        }
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(hooktest::readBytes(settings), &error);
        // The file still parses after the interleaved writes, so no merge left it half-written.
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QMap<QString, int> counts = ourHookCounts(doc.object());
        // Despite two interpreters, each event ends with one hook of ours, except PreCompact,
        // which is expected to hold two.
        for (const QString &event : ClaudeSettings::hookEventNames())
            QCOMPARE(counts.value(event), event == QLatin1String("PreCompact") ? 2 : 1);
        // The user's permissions object survives all fifty merges unchanged.
        QCOMPARE(doc.object().value(QStringLiteral("permissions")),
                 readObject(settingsFixture(QStringLiteral("user-hooks-and-keys.json")))
                     .value(QStringLiteral("permissions")));
        // Neither child left a temporary file behind.
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.tmp*")}, QDir::Files | QDir::Hidden).isEmpty());
    }

    void removalKeepsTheUsersHooks_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Our hook sharing an entry with a user hook: removal drops ours and keeps the user's.
        QTest::newRow("user hook sharing our entry")
            << QStringLiteral("shared-entry.json") << QStringLiteral("shared-entry.removed.json");
        // A file holding only our hooks ends as an empty object.
        QTest::newRow("only our hooks") << QStringLiteral("moved-interpreter.json") << QString();
        // Removing after a merge restores the pre-merge fixture, a round trip through the golden
        // file.
        QTest::newRow("install then remove") << QStringLiteral("user-hooks-and-keys.merged.json")
                                             << QStringLiteral("user-hooks-and-keys.json");
    }
    void removalKeepsTheUsersHooks()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.json"));
        QVERIFY(QFile::copy(settingsFixture(input), settings));
        QVERIFY(ClaudeSettings::removeHookSettings(settings).has_value());
        const QJsonObject removed = readObject(settings);
        QCOMPARE(removed, expected.isEmpty() ? QJsonObject{} : readObject(settingsFixture(expected)));
        QVERIFY(!ClaudeSettings::hasOurHooks(settings));
    }

    void removalWithoutSettingsFileWritesNothing()
    {
        QTemporaryDir dir;
        // With no file present, removal still returns a value and creates nothing.
        QVERIFY(
            ClaudeSettings::removeHookSettings(dir.filePath(QStringLiteral("settings.json"))).has_value());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("settings.json"))));
    }

    void hasOurHooksLooksAtEveryEvent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("found");
        // A command naming the hook script counts under any event key, not just the merge's own
        // event names.
        QTest::newRow("any event name")
            << QByteArray(R"({"hooks":{"Custom":[{"hooks":[{"command":"python3 x/halcyra-state.py"}]}]}})")
            << true;
        QTest::newRow("other tools only")
            << QByteArray(R"({"hooks":{"Stop":[{"hooks":[{"command":"say hi"}]}]}})") << false;
        // A non-string command is skipped rather than matched.
        QTest::newRow("command not a string")
            << QByteArray(R"({"hooks":{"Stop":[{"hooks":[{"command":3}]}]}})") << false;
        QTest::newRow("hooks not an object") << QByteArray(R"({"hooks":[]})") << false;
    }
    void hasOurHooksLooksAtEveryEvent()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, found);
        QTemporaryDir dir;
        writeBytes(dir.filePath(QStringLiteral("settings.json")), content);
        QCOMPARE(ClaudeSettings::hasOurHooks(dir.filePath(QStringLiteral("settings.json"))), found);
    }

    void shellWordsRoundTrip_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/python3") << QStringLiteral("/usr/bin/python3");
        QTest::newRow("blank") << QStringLiteral("/opt/py 3/python3")
                               << QStringLiteral("'/opt/py 3/python3'");
        // A single quote is closed, escaped and reopened as '\''.
        QTest::newRow("quote") << QStringLiteral("/home/o'neil/x") << QStringLiteral("'/home/o'\\''neil/x'");
        // Inside single quotes, $( ) and backticks stay literal for the shell.
        QTest::newRow("dollar and backtick")
            << QStringLiteral("/a/$(rm -rf ~)`x`") << QStringLiteral("'/a/$(rm -rf ~)`x`'");
    }
    void shellWordsRoundTrip()
    {
        QFETCH(QString, path);
        QFETCH(QString, quoted);
        QCOMPARE(ClaudeSettings::shellQuote(path), quoted);
        const QString command =
            ClaudeSettings::hookCommand(path, QStringLiteral("/h/o me/.claude/hooks/halcyra-state.py"));
        // firstShellWord undoes the quoting and gives back the exact path from the full command.
        QCOMPARE(ClaudeSettings::firstShellWord(command), path);
        // The shell itself reads the same two words back.
        QProcess sh;
        // printf prints each word on its own line, which shows the command splits into the
        // interpreter, -I, -S and the script path, with the blank in the script's folder kept.
        sh.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' ") + command});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()),
                 path + QStringLiteral("\n-I\n-S\n/h/o me/.claude/hooks/halcyra-state.py\n"));
    }
};

// Runs without a GUI application object, so no display is needed.
QTEST_GUILESS_MAIN(TstClaudeSettings)
#include "tst_claudesettings.moc"
