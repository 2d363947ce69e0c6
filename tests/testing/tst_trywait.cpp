// Every QTRY_* check of the suite waits through trywait.h (force-included by
// halcyra_add_test): a condition that holds later than the written time on a
// loaded machine still passes, one that never holds still fails and says what
// it waited for, and no wait runs past the test's own ctest limit.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>

namespace {

constexpr char kProbeVariable[] = "HALCYRA_TRYWAIT_PROBE";

// Run in a child process: checks that fail, for the parent to read.
class TryWaitProbe : public QObject
{
    Q_OBJECT

private slots:
    void neverHolds()
    {
        bool neverTrue = false;
        QTRY_VERIFY_WITH_TIMEOUT(neverTrue, 300);
    }

    void neverEqual()
    {
        int count = 1;
        QTRY_COMPARE(count, 2);
    }
};

struct ProbeRun
{
    QString output;
    int exitCode = -1;
};

ProbeRun runProbe(const QString &function, const QProcessEnvironment &extra)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kProbeVariable), QStringLiteral("1"));
    // A short limit of its own keeps a check that never holds short on a
    // loaded machine too.
    env.insert(QStringLiteral("HALCYRA_TEST_TIMEOUT_S"), QStringLiteral("14"));
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {function});
    ProbeRun run;
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
    }
    run.output = QString::fromUtf8(child.readAll());
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return run;
}

int waitedMs(const QString &output)
{
    static const QRegularExpression waited(QStringLiteral("Waited (\\d+) ms"));
    const QRegularExpressionMatch match = waited.match(output);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

class TstTryWait : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { qunsetenv("HALCYRA_TEST_WAIT_FACTOR"); }

    // A condition that holds after the written time, within the scaled one.
    void conditionLaterThanWrittenPasses()
    {
        qputenv("HALCYRA_TEST_WAIT_FACTOR", "20");
        bool done = false;
        QTimer::singleShot(400, this, [&done] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 200);

        int count = 0;
        QTimer::singleShot(400, this, [&count] { count = 3; });
        QTRY_COMPARE_WITH_TIMEOUT(count, 3, 200);
    }

    void scaledByTheFactorAndBoundedByTheLimit()
    {
        qputenv("HALCYRA_TEST_WAIT_FACTOR", "2.5");
        QVERIFY(halcyra::testing::waitScale() >= 2.5);
        QVERIFY(halcyra::testing::scaledWaitMs(1000) >= 2500);
        // Never shorter than written, however little is left of the limit.
        qputenv("HALCYRA_TEST_WAIT_FACTOR", "0.1");
        QVERIFY(halcyra::testing::scaledWaitMs(1000) >= 1000);
    }

    // One that never holds fails with Qt's own message for the check (the
    // expression, the values), after a line saying what was waited for.
    void conditionThatNeverHoldsFailsSayingWhatItWaitedFor_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("verify") << QStringLiteral("neverHolds")
                                << QStringList{QStringLiteral("FAIL!  : TryWaitProbe::neverHolds()"),
                                               QStringLiteral("'neverTrue' returned FALSE"),
                                               QStringLiteral("(300 ms written, scaled by"),
                                               QStringLiteral("for: neverTrue")};
        QTest::newRow("compare") << QStringLiteral("neverEqual")
                                 << QStringList{QStringLiteral("FAIL!  : TryWaitProbe::neverEqual()"),
                                                QStringLiteral("Actual   (count): 1"),
                                                QStringLiteral("Expected (2)    : 2"),
                                                QStringLiteral("(5000 ms written, scaled by"),
                                                QStringLiteral("for: (count) == (2)")};
    }

    void conditionThatNeverHoldsFailsSayingWhatItWaitedFor()
    {
        QFETCH(QString, function);
        QFETCH(QStringList, said);
        QProcessEnvironment env;
        env.insert(QStringLiteral("HALCYRA_TEST_WAIT_FACTOR"), QStringLiteral("1"));
        const ProbeRun run = runProbe(function, env);
        QVERIFY2(run.exitCode > 0, qPrintable(run.output));
        for (const QString &text : said)
            QVERIFY2(run.output.contains(text), qPrintable(text + u" is not in:\n" + run.output));
        QVERIFY2(waitedMs(run.output) >= (function == u"neverHolds" ? 300 : 5000), qPrintable(run.output));
    }

    // A test whose ctest limit is near: the wait ends early enough for the
    // failure to be written, not at the scaled time.
    void waitEndsBeforeTheTestsLimit()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("HALCYRA_TEST_WAIT_FACTOR"), QStringLiteral("100"));
        // 14 s, less the margin of 5 s: about 9 s left at the start.
        const ProbeRun run = runProbe(QStringLiteral("neverEqual"), env);
        QVERIFY2(run.exitCode > 0, qPrintable(run.output));
        const int waited = waitedMs(run.output);
        QVERIFY2(waited >= 5000 && waited <= 9000, qPrintable(run.output));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kProbeVariable)) {
        TryWaitProbe probe;
        return QTest::qExec(&probe, argc, argv);
    }
    TstTryWait test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trywait.moc"
