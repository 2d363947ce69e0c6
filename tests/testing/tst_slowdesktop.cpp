// A private desktop slow to come up is waited for, and one that never comes
// fails the test function with what it waited for: neither skips it. Only a
// desktop program missing from the machine skips, tagged as absent. Xvfb is
// stood in for by a wrapper on PATH that delays the real one, or never starts
// it; the same rule holds for the real-CLI rig (BRING_UP).
#include "claudecoderig.h"
#include "privatedesktop.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr char kProbeVariable[] = "HALCYRA_SLOWDESKTOP_PROBE";

// Run in a child process with a PATH whose Xvfb never names a display, or
// has none: what each way of starting a desktop makes of it.
class SlowDesktopProbe : public QObject
{
    Q_OBJECT

    std::unique_ptr<halcyra::testing::claudecode::Rig> m_rig;

private slots:
    void startPrivateDesktop()
    {
        halcyra::testing::PrivateDesktop x;
        START_PRIVATE_DESKTOP(x);
        QFAIL("the desktop came up");
    }

    void bringUpTheRig()
    {
        BRING_UP(m_rig);
        QFAIL("the rig came up");
    }
};

// A folder with an executable `Xvfb` running `script` (/bin/sh).
bool writeXvfb(const QTemporaryDir &dir, const QByteArray &script)
{
    QFile file(dir.filePath(QStringLiteral("Xvfb")));
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + script + '\n') < 0)
        return false;
    file.close();
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

QString runProbe(const QString &function, const QString &path)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kProbeVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("PATH"), path);
    // The written waits, no more, and a short limit of the child's own: the
    // display's wait (10 s written) is what runs out.
    env.insert(QStringLiteral("HALCYRA_TEST_WAIT_FACTOR"), QStringLiteral("1"));
    env.insert(QStringLiteral("HALCYRA_TEST_TIMEOUT_S"), QStringLiteral("20"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {function});
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished();
    }
    return QString::fromUtf8(child.readAll());
}

} // namespace

class TstSlowDesktop : public QObject
{
    Q_OBJECT

    QString m_xvfb;

private slots:
    void initTestCase()
    {
        m_xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (m_xvfb.isEmpty())
            QSKIP_ABSENT("Xvfb is not installed (scripts/install-deps)");
    }

    // Xvfb 12 s late, past the 10 s the display's wait is written with: the
    // desktop comes up.
    void slowDesktopIsWaitedFor()
    {
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        QVERIFY(writeXvfb(bin, "sleep 12; exec " + m_xvfb.toUtf8() + " \"$@\""));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8() + ':' + path);
        auto restore = qScopeGuard([&] { qputenv("PATH", path); });
        qputenv("HALCYRA_TEST_WAIT_FACTOR", "3");
        auto factor = qScopeGuard([] { qunsetenv("HALCYRA_TEST_WAIT_FACTOR"); });
        halcyra::testing::PrivateDesktop x;
        START_PRIVATE_DESKTOP(x);
        QVERIFY(!x.displayName().isEmpty());
        QVERIFY(!x.windowManagerName().isEmpty());
    }

    // An Xvfb that never names a display: the function fails and says what
    // it waited for, never skips; the same through the real-CLI rig.
    void desktopThatNeverComesFails_data()
    {
        QTest::addColumn<QString>("function");
        QTest::newRow("START_PRIVATE_DESKTOP") << QStringLiteral("startPrivateDesktop");
        QTest::newRow("BRING_UP") << QStringLiteral("bringUpTheRig");
    }
    void desktopThatNeverComesFails()
    {
        QFETCH(QString, function);
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        QVERIFY(writeXvfb(bin, "exec sleep 600"));
        const QString said = runProbe(function, bin.path() + u':' + qEnvironmentVariable("PATH"));
        QVERIFY2(said.contains(QStringLiteral("FAIL!  : SlowDesktopProbe::%1()").arg(function)),
                 qPrintable(said));
        QVERIFY2(said.contains(
                     QStringLiteral("the private desktop did not come up: Xvfb named no display within")),
                 qPrintable(said));
        QVERIFY2(!said.contains(u"SKIP"), qPrintable(said));
    }

    // No Xvfb at all: skipped, and tagged as a need absent here.
    void missingXvfbSkipsAsAbsent_data() { desktopThatNeverComesFails_data(); }
    void missingXvfbSkipsAsAbsent()
    {
        QFETCH(QString, function);
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString said = runProbe(function, bin.path());
        QVERIFY2(
            said.contains(QStringLiteral("SKIP   : SlowDesktopProbe::%1() [absent] Xvfb is not installed")
                              .arg(function)),
            qPrintable(said));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kProbeVariable)) {
        SlowDesktopProbe probe;
        return QTest::qExec(&probe, argc, argv);
    }
    TstSlowDesktop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_slowdesktop.moc"
