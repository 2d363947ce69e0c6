#include "fakeclaude.h"
#include "sessions/sessionpersistence.h"
#include "sessions/startuprestore.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <ctime>

namespace {

// The sanitizer presets set HALCYRA_TEST_TIME_SCALE: an unoptimised sanitized
// child starts and writes many times slower. Only the time limits grow.
qint64 timeScale()
{
    bool ok = false;
    const int scale = qEnvironmentVariableIntValue("HALCYRA_TEST_TIME_SCALE", &ok);
    return ok && scale > 1 ? scale : 1;
}

} // namespace

using halcyra::sessions::SessionPersistence;
using halcyra::testing::FakeProcesses;
namespace platform = halcyra::platform;
namespace sessions = halcyra::sessions;

class TstSessionCrash : public QObject
{
    Q_OBJECT

private slots:
    // The application is killed at a random moment while its store keeps
    // publishing; the next start brings back exactly the sessions that were
    // live and still run Claude Code.
    void killedWhileWritingRestoresLiveSessions()
    {
        QTemporaryDir state;
        FakeProcesses processes;
        const qint64 claude = processes.start(QStringLiteral("claude"), state.path());
        const qint64 dead = processes.start(QStringLiteral("claude"), state.path());
        QVERIFY(claude && dead);
        processes.stop(dead);

        QStringList arguments{state.filePath(QStringLiteral("sessions.wal")), state.path()};
        QStringList expected;
        for (int i = 0; i < 12; ++i) {
            const QString id = QStringLiteral("live-%1").arg(i, 3, 10, QLatin1Char('0'));
            arguments << QStringLiteral("live:%1:%2").arg(id).arg(claude);
            expected << id;
        }
        arguments << QStringLiteral("live:gone:%1").arg(dead);
        for (int i = 0; i < 3; ++i)
            arguments << QStringLiteral("ended:ended-%1:%2").arg(i).arg(claude);

        for (int round = 0; round < 2; ++round) {
            QProcess child;
            child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/walcrashchild"), arguments);
            QVERIFY(child.waitForStarted());
            QByteArray output;
            QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains("ready"),
                                     20000 * timeScale());
            QTest::qWait(300 + QRandomGenerator::global()->bounded(1500)); // real time: the child's own clock
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            SessionPersistence log(arguments[0]);
            QStringList restored;
            for (const auto &session :
                 sessions::restorableSessions(log.replay(), platform::processSnapshot()))
                restored << session.sessionId;
            restored.sort();
            QCOMPARE(restored, expected);
        }
    }

    // Under traffic that never pauses, every session is on disk within about
    // a second of its first event: a kill loses none older than that.
    void killedUnderSteadyTrafficKeepsEverySessionOlderThanASecond()
    {
        QTemporaryDir state;
        const QString wal = state.filePath(QStringLiteral("sessions.wal"));
        QProcess child;
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/walcrashchild"),
                    {wal, state.path(), QStringLiteral("steady")});
        QVERIFY(child.waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains("ready"),
                                 20000 * timeScale());
        const qint64 allowedMs = maxLoggingDelayMs();
        QTest::qWait(int(allowedMs) + 700 + QRandomGenerator::global()->bounded(1000));
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const qint64 killedAt = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        output += child.readAllStandardOutput();

        QStringList due; // sessions started more than the allowed delay before the kill
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 3 && parts[0] == "new" && killedAt - parts[2].toLongLong() > allowedMs)
                due << QString::fromLatin1(parts[1]);
        }
        QVERIFY(due.size() >= 3); // a loaded machine runs the child slower
        QStringList logged;
        for (const auto &session : SessionPersistence(wal).replay())
            logged << session.sessionId;
        for (const QString &id : std::as_const(due))
            QVERIFY2(logged.contains(id), qPrintable(id + QStringLiteral(" is missing from the log")));
    }

private:
    // A batch waits at most a second; the rest is slack for a loaded machine
    // (the child's timer and its writing thread run late there), scaled as
    // every wait of the suite. A batch put off by each new event is never
    // written under this traffic, however much slack there is.
    static qint64 maxLoggingDelayMs()
    {
        return 1000 + qint64(halcyra::testing::scaledWaitMs(300)) * timeScale();
    }
};

QTEST_GUILESS_MAIN(TstSessionCrash)
#include "tst_sessioncrash.moc"
