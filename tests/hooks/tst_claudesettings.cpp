#include "hooktestsupport.h"

#include "hooks/claudesettings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ClaudeSettings = halcyra::hooks::ClaudeSettings;
using halcyra::hooks::HookInstallError;

namespace {

const QString python = QStringLiteral("/usr/bin/python3");
const QString script = QStringLiteral("/home/u/.claude/hooks/halcyra-state.py");

QString settingsFixture(const QString &name)
{
    return QStringLiteral(HALCYRA_TEST_DATA "/hooks/settings/") + name;
}


QJsonObject readObject(const QString &path)
{
    return QJsonDocument::fromJson(hooktest::readBytes(path)).object();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Our hook objects per event name.
QMap<QString, int> ourHookCounts(const QJsonObject &settings)
{
    QMap<QString, int> counts;
    const QJsonObject hooks = settings.value(QStringLiteral("hooks")).toObject();
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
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
        QTest::newRow("missing file") << QString() << python << QStringLiteral("missing.merged.json");
        QTest::newRow("user hooks and other keys kept")
            << QStringLiteral("user-hooks-and-keys.json") << python << QStringLiteral("user-hooks-and-keys.merged.json");
        QTest::newRow("moved interpreter") << QStringLiteral("moved-interpreter.json")
                                           << QStringLiteral("/opt/py 3/bin/python3")
                                           << QStringLiteral("moved-interpreter.merged.json");
        QTest::newRow("odd shapes") << QStringLiteral("odd-shapes.json") << python << QStringLiteral("odd-shapes.merged.json");
    }
    void mergeMatchesGoldenFiles()
    {
        QFETCH(QString, input);
        QFETCH(QString, pythonPath);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.json"));
        if (!input.isEmpty())
            QVERIFY(QFile::copy(settingsFixture(input), settings));

        QCOMPARE(ClaudeSettings::mergeHookSettings(settings, pythonPath, script), std::nullopt);
        const QJsonObject merged = readObject(settings);
        if (qEnvironmentVariableIsSet("HALCYRA_UPDATE_GOLDEN"))
            writeBytes(settingsFixture(expected), hooktest::readBytes(settings));
        QCOMPARE(merged, readObject(settingsFixture(expected)));

        // A second merge changes nothing.
        QCOMPARE(ClaudeSettings::mergeHookSettings(settings, pythonPath, script), std::nullopt);
        QCOMPARE(readObject(settings), merged);
        QVERIFY(ClaudeSettings::hasOurHooks(settings));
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
        QCOMPARE(hooktest::readBytes(settings), content);
        QVERIFY(!ClaudeSettings::removeHookSettings(settings).has_value());
        QCOMPARE(hooktest::readBytes(settings), content);
        QVERIFY(!ClaudeSettings::hasOurHooks(settings));
    }

    void lockFileThatCannotBeOpenedFailsTheMerge()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".settings.lock")));
        const auto error = ClaudeSettings::mergeHookSettings(dir.filePath(QStringLiteral("settings.json")), python, script);
        QVERIFY(error.has_value());
        QCOMPARE(error->description(), QStringLiteral("Failed to write settings.json: Cannot open lock file"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("settings.json"))));
    }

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
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0640u);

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
        for (const QString &interpreter : {QStringLiteral("/usr/bin/python3"), QStringLiteral("/usr/local/bin/python3")}) {
            const pid_t child = ::fork();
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
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QMap<QString, int> counts = ourHookCounts(doc.object());
        for (const QString &event : ClaudeSettings::hookEventNames())
            QCOMPARE(counts.value(event), event == QLatin1String("PreCompact") ? 2 : 1);
        QCOMPARE(doc.object().value(QStringLiteral("permissions")),
                 readObject(settingsFixture(QStringLiteral("user-hooks-and-keys.json"))).value(QStringLiteral("permissions")));
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.tmp*")}, QDir::Files | QDir::Hidden).isEmpty());
    }

    void removalKeepsTheUsersHooks_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("user hook sharing our entry") << QStringLiteral("shared-entry.json")
                                                     << QStringLiteral("shared-entry.removed.json");
        QTest::newRow("only our hooks") << QStringLiteral("moved-interpreter.json") << QString();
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
        QVERIFY(ClaudeSettings::removeHookSettings(dir.filePath(QStringLiteral("settings.json"))).has_value());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("settings.json"))));
    }

    void hasOurHooksLooksAtEveryEvent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("found");
        QTest::newRow("any event name") << QByteArray(R"({"hooks":{"Custom":[{"hooks":[{"command":"python3 x/halcyra-state.py"}]}]}})") << true;
        QTest::newRow("other tools only") << QByteArray(R"({"hooks":{"Stop":[{"hooks":[{"command":"say hi"}]}]}})") << false;
        QTest::newRow("command not a string") << QByteArray(R"({"hooks":{"Stop":[{"hooks":[{"command":3}]}]}})") << false;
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
        QTest::newRow("blank") << QStringLiteral("/opt/py 3/python3") << QStringLiteral("'/opt/py 3/python3'");
        QTest::newRow("quote") << QStringLiteral("/home/o'neil/x") << QStringLiteral("'/home/o'\\''neil/x'");
        QTest::newRow("dollar and backtick") << QStringLiteral("/a/$(rm -rf ~)`x`") << QStringLiteral("'/a/$(rm -rf ~)`x`'");
    }
    void shellWordsRoundTrip()
    {
        QFETCH(QString, path);
        QFETCH(QString, quoted);
        QCOMPARE(ClaudeSettings::shellQuote(path), quoted);
        const QString command = ClaudeSettings::hookCommand(path, QStringLiteral("/h/o me/.claude/hooks/halcyra-state.py"));
        QCOMPARE(ClaudeSettings::firstShellWord(command), path);
        // The shell itself reads the same two words back.
        QProcess sh;
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' ") + command});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()),
                 path + QStringLiteral("\n/h/o me/.claude/hooks/halcyra-state.py\n"));
    }
};

QTEST_GUILESS_MAIN(TstClaudeSettings)
#include "tst_claudesettings.moc"
