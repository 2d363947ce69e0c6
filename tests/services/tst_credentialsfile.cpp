#include "platform/processrunner.h"
#include "services/clipresenceprobe.h"
#include "services/credentialstore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace halcyra;
using namespace halcyra::services;

namespace {

const QByteArray kGood =
    R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-secret","subscriptionType":"pro"}})";

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Counts the runs it is asked for; answers with the given outcome.
class CountingRunner final : public platform::ProcessExecuting
{
public:
    bool whichFinds = false;
    int runs = 0;
    QString lastProgram;
    QStringList lastArguments;

    void runWithResult(const QString &, const QStringList &, QObject *,
                       std::function<void(platform::ProcessOutcome)>, std::chrono::milliseconds) override
    {
        QFAIL("the probe must not run processes asynchronously");
    }
    platform::ProcessOutcome runSync(const QString &program, const QStringList &arguments,
                                     std::chrono::milliseconds) override
    {
        ++runs;
        lastProgram = program;
        lastArguments = arguments;
        if (whichFinds)
            return platform::ProcessResult{QStringLiteral("/somewhere/claude\n"), 0, {}};
        platform::ProcessExecutorError error;
        error.kind = platform::ProcessExecutorError::Kind::ExecutionFailed;
        error.command = program;
        error.exitCode = 1;
        return std::unexpected(error);
    }
};

} // namespace

class TestCredentialsFile : public QObject
{
    Q_OBJECT
private slots:
    // Every kind of thing that can stand at the credentials path, and what a
    // read makes of it. Whatever is refused is never read (a FIFO would block).
    void mapsWhatStandsAtThePath_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("exists");
        using S = CredentialsLoadStatus;
        QTest::newRow("missing") << "missing" << int(S::NotFound) << false;
        QTest::newRow("no .claude folder") << "no-folder" << int(S::NotFound) << false;
        QTest::newRow("good") << "good" << int(S::Success) << true;
        QTest::newRow("symlink to own good file") << "symlink-own" << int(S::Success) << true;
        QTest::newRow("bad JSON") << "bad-json" << int(S::InvalidBlob) << true;
        QTest::newRow("JSON without claudeAiOauth") << "no-oauth" << int(S::InvalidBlob) << true;
        QTest::newRow("directory") << "directory" << int(S::Denied) << false;
        QTest::newRow("FIFO") << "fifo" << int(S::Denied) << false;
        QTest::newRow("symlink to a FIFO") << "symlink-fifo" << int(S::Denied) << false;
        QTest::newRow("symlink to /dev/zero") << "symlink-device" << int(S::Denied) << false;
        if (::geteuid() == 0) {
            QTest::newRow("another user's file") << "other-owner" << int(S::Denied) << true;
            QTest::newRow("symlink to another user's file") << "symlink-other" << int(S::Denied) << true;
        } else {
            QTest::newRow("mode 000") << "unreadable" << int(S::Denied) << true;
        }
        QTest::newRow("too large") << "huge" << int(S::InvalidBlob) << true;
    }
    void mapsWhatStandsAtThePath()
    {
        QFETCH(QString, setup);
        QFETCH(int, status);
        QFETCH(bool, exists);

        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString folder = home.path() + QStringLiteral("/.claude");
        const QString path = folder + QStringLiteral("/.credentials.json");
        const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
        if (setup != u"no-folder")
            QVERIFY(QDir().mkpath(folder));
        const QByteArray target = QFile::encodeName(elsewhere);
        const QByteArray link = QFile::encodeName(path);

        if (setup == u"good" || setup == u"unreadable") {
            QVERIFY(writeFile(path, kGood));
            if (setup == u"unreadable")
                QVERIFY(::chmod(link.constData(), 0) == 0);
        } else if (setup == u"symlink-own") {
            QVERIFY(writeFile(elsewhere, kGood));
            QVERIFY(::symlink(target.constData(), link.constData()) == 0);
        } else if (setup == u"bad-json") {
            QVERIFY(writeFile(path, "{\"claudeAiOauth\": {\"accessToken\": "));
        } else if (setup == u"no-oauth") {
            QVERIFY(writeFile(path, R"({"accessToken":"t"})"));
        } else if (setup == u"directory") {
            QVERIFY(QDir().mkpath(path));
        } else if (setup == u"fifo") {
            QVERIFY(::mkfifo(link.constData(), 0600) == 0);
        } else if (setup == u"symlink-fifo") {
            QVERIFY(::mkfifo(target.constData(), 0600) == 0);
            QVERIFY(::symlink(target.constData(), link.constData()) == 0);
        } else if (setup == u"symlink-device") {
            QVERIFY(::symlink("/dev/zero", link.constData()) == 0);
        } else if (setup == u"other-owner") {
            QVERIFY(writeFile(path, kGood));
            QVERIFY(::chown(link.constData(), 65534, 65534) == 0);
        } else if (setup == u"symlink-other") {
            QVERIFY(writeFile(elsewhere, kGood));
            QVERIFY(::chown(target.constData(), 65534, 65534) == 0);
            QVERIFY(::symlink(target.constData(), link.constData()) == 0);
        } else if (setup == u"huge") {
            QVERIFY(writeFile(path, QByteArray(ClaudeCodeCredentialsFile::kMaxSize + 1, ' ')));
        }

        const ClaudeCodeCredentialsFile store(home.path());
        const CredentialsLoadResult result = store.load();
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.credentials.has_value(), status == int(CredentialsLoadStatus::Success));
        if (result.credentials)
            QCOMPARE(result.credentials->accessToken, QStringLiteral("sk-ant-oat01-secret"));
        QCOMPARE(store.itemExists(), exists);
    }

    void probeStopsAtTheFirstPathFound()
    {
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/.claude/local")));
        QVERIFY(writeFile(home.path() + QStringLiteral("/.claude/local/claude"), "#!/bin/sh\n"));
        CountingRunner runner;
        CliPresenceProbe probe(runner, home.path());
        QCOMPARE(
            probe.candidatePaths(),
            (QStringList{QStringLiteral("/usr/local/bin/claude"), QStringLiteral("/opt/homebrew/bin/claude"),
                         home.path() + QStringLiteral("/.local/bin/claude"),
                         home.path() + QStringLiteral("/.claude/local/claude")}));
        QVERIFY(probe.isInstalled());
        QCOMPARE(runner.runs, 0);
    }

    void probeFallsBackToWhichOnceAndKeepsTheAnswer_data()
    {
        QTest::addColumn<bool>("whichFinds");
        QTest::newRow("found") << true;
        QTest::newRow("not found") << false;
    }
    void probeFallsBackToWhichOnceAndKeepsTheAnswer()
    {
        QFETCH(bool, whichFinds);
        for (const QString &path :
             {QStringLiteral("/usr/local/bin/claude"), QStringLiteral("/opt/homebrew/bin/claude")})
            if (QFileInfo::exists(path))
                QSKIP_ABSENT("claude is installed system-wide on this machine");
        QTemporaryDir home;
        CountingRunner runner;
        runner.whichFinds = whichFinds;
        CliPresenceProbe probe(runner, home.path());
        QCOMPARE(probe.isInstalled(), whichFinds);
        QCOMPARE(runner.lastProgram, QStringLiteral("/usr/bin/which"));
        QCOMPARE(runner.lastArguments, QStringList{QStringLiteral("claude")});
        // Installed later: seen only after a restart.
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/.local/bin")));
        QVERIFY(writeFile(home.path() + QStringLiteral("/.local/bin/claude"), "#!/bin/sh\n"));
        runner.whichFinds = !whichFinds;
        QCOMPARE(probe.isInstalled(), whichFinds);
        QCOMPARE(runner.runs, 1);
    }
};

QTEST_GUILESS_MAIN(TestCredentialsFile)
#include "tst_credentialsfile.moc"
