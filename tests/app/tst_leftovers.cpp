// A real-CLI test killed by ctest's timeout (or crashing) never runs its
// cleanup: what it started must not outlive it. A child test process brings
// the rig up (the private desktop, the stand-in API, the app) and starts
// Claude Code in a pane of the app's tmux server, then is killed; nothing it
// started is left in the process table.
#include "claudecoderig.h"

#include <QUuid>

#include <csignal>

using namespace halcyra::testing::claudecode;

namespace {

constexpr char kChildVariable[] = "HALCYRA_LEFTOVERS_CHILD";

// "pid name: command line" of every process whose test-run mark names `token`.
QStringList processesOf(const QString &token)
{
    QStringList found;
    const QByteArray prefix = QByteArray(halcyra::testing::kTestRunVariable) + '=';
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.toInt() <= 0)
            continue;
        QFile environment(proc.filePath(pid + QStringLiteral("/environ")));
        if (!environment.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &entry : environment.readAll().split('\0')) {
            if (!entry.startsWith(prefix))
                continue;
            if (QString::fromUtf8(entry).section(u'=', 1).split(u' ').contains(token)) {
                QFile name(proc.filePath(pid + QStringLiteral("/comm")));
                QFile command(proc.filePath(pid + QStringLiteral("/cmdline")));
                name.open(QIODevice::ReadOnly);
                command.open(QIODevice::ReadOnly);
                found << pid + u' ' + QString::fromUtf8(name.readAll()).trimmed() + QStringLiteral(": ") +
                             QString::fromUtf8(command.readAll().replace('\0', ' ')).trimmed();
            }
            break;
        }
    }
    return found;
}

} // namespace

// The child's part: the rig up, Claude Code at its prompt, then nothing
// until it is killed. A class of its own, run instead of the test when the
// child's variable is set.
class LeftoversChild : public ClaudeCodeTest
{
    Q_OBJECT

public:
    LeftoversChild() : ClaudeCodeTest(QStringLiteral("tst_leftovers-child")) {}

private slots:
    void bringUpAndWait()
    {
        SCENARIO();
        QVERIFY2(claude.start(sessionId, rig.api->baseUrl()), "Claude Code did not come up");
        qInfo("All is up");
        QTest::qWait(600000);
    }
};

class TstLeftovers : public ClaudeCodeTest
{
    Q_OBJECT

public:
    TstLeftovers() : ClaudeCodeTest(QStringLiteral("tst_leftovers")) {}

private slots:
    void killedTestLeavesNothingBehind()
    {
        const QString token =
            QStringLiteral("leftovers-check-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
        env.insert(QLatin1String(halcyra::testing::kTestRunVariable), token);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("bringUpAndWait")});
        QVERIFY2(child.waitForStarted(10000), "the child test did not start");
        auto killChild = qScopeGuard([&] {
            child.kill();
            child.waitForFinished(5000);
        });
        QByteArray said;
        QVERIFY2(waitUntil(
                     [&] {
                         said += child.readAll();
                         return said.contains("All is up") || child.state() == QProcess::NotRunning;
                     },
                     240s),
                 qPrintable(u"the child did not bring the rig up:\n" + QString::fromUtf8(said)));
        said += child.readAll();
        if (said.contains("SKIP   :"))
            QSKIP_ABSENT(u"the child skipped:\n" + QString::fromUtf8(said));
        QVERIFY2(said.contains("All is up"), qPrintable(u"the child failed:\n" + QString::fromUtf8(said)));

        // Every piece carries the child's mark: the desktop, the app, the
        // stand-in API, the tmux server and Claude Code in its pane.
        const QString running = processesOf(token).join(u'\n');
        for (const QString &piece :
             {QStringLiteral("Xvfb"), QStringLiteral("openbox"), QStringLiteral("picom"),
              QStringLiteral("halcyra"), QStringLiteral("standin_api.py"), QStringLiteral("tmux"),
              QStringLiteral("claude")})
            QVERIFY2(running.contains(piece), qPrintable(piece + u" is not marked; marked:\n" + running));

        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        killChild.dismiss();
        QStringList left;
        QVERIFY2(waitUntil(
                     [&] {
                         left = processesOf(token);
                         return left.isEmpty();
                     },
                     60s),
                 qPrintable(u"left running after the test was killed:\n" + left.join(u'\n')));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        LeftoversChild child;
        return QTest::qExec(&child, argc, argv);
    }
    TstLeftovers test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_leftovers.moc"
