/*
 * Runs real child programs through the process runner, comparing the asynchronous runWithResult
 * path with the blocking runSync path row by row. It then checks repeated-failure logging,
 * draining of both pipes, standard input, time limits and dropping a callback whose context is
 * gone. Async time limits follow a ManualClock handed to the runner, so the test moves time
 * itself. runAsync turns the callback API into a blocking helper that most slots share, and every
 * async call takes a QObject context for its callback.
 */
#include "manualclock.h"
#include "platform/processrunner.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace halcyra;
using platform::ProcessExecutorError;
using platform::ProcessOutcome;

class TestProcessRunner : public QObject
{
    Q_OBJECT

    static std::optional<ProcessOutcome> runAsync(platform::ProcessExecuting &runner, const QString &program,
                                                  const QStringList &args, QObject *context)
    {
        // Stays empty until the callback fires, so the wait below can tell "not delivered yet"
        // apart from a delivered error outcome.
        std::optional<ProcessOutcome> outcome;
        runner.runWithResult(program, args, context, [&](ProcessOutcome o) { outcome = std::move(o); });
        // QTRY_VERIFY returns from the enclosing function on failure, which would not compile in a
        // function returning std::optional. The immediately invoked void lambda keeps that return
        // local, and a timeout leaves outcome empty so the caller's QVERIFY(async) fails.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10000); }();
        return outcome;
    }

private slots:
    void outcomes_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("asyncStderr"); // "<absent>" when not valid UTF-8
        // The expected error text, compared only on rows where ok is false.
        QTest::addColumn<QString>("description");

        const QString sh = QStringLiteral("/bin/sh");
        // In outcomes() stdout reaches both results, but only the async result carries stderr; the
        // sync stderrText is checked to be nullopt.
        QTest::newRow("success keeps stderr only in the async result")
            << sh << QStringList{QStringLiteral("-c"), QStringLiteral("printf out; printf err >&2")} << true
            << QStringLiteral("out") << QStringLiteral("err") << QString();
        // printf repeats the "%s|" format for each remaining argument, so the four arguments come
        // back joined by '|'. The leading "-R", the "$(...)" text, the quotes and the double space
        // are all unchanged, so no shell parses them.
        QTest::newRow("arguments reach the child verbatim")
            << QStringLiteral("/usr/bin/printf")
            << QStringList{QStringLiteral("%s|"), QStringLiteral("-R"), QStringLiteral("$(touch /tmp/x)"),
                           QStringLiteral("a  \"b' c"), QStringLiteral("Enter")}
            << true << QStringLiteral("-R|$(touch /tmp/x)|a  \"b' c|Enter|") << QString() << QString();
        // Even with nothing on stderr, the description still ends in "stderr: " with nothing after
        // it.
        QTest::newRow("exit 1 with empty stderr keeps a present stderr")
            << sh << QStringList{QStringLiteral("-c"), QStringLiteral("exit 1")} << false << QString()
            << QString() << QStringLiteral("Command '/bin/sh' failed with exit code 1, stderr: ");
        // Only the program path appears in the description, not "-c" or the script, while the
        // stderr text is kept, trailing newline included.
        QTest::newRow("failure names the path, never the arguments")
            << sh << QStringList{QStringLiteral("-c"), QStringLiteral("echo secret-typed-text >&2; exit 3")}
            << false << QString() << QString()
            << QStringLiteral("Command '/bin/sh' failed with exit code 3, stderr: secret-typed-text\n");
        // These bytes are not valid UTF-8. The run still succeeds, output becomes an empty string
        // and the async stderrText is nullopt.
        QTest::newRow("invalid UTF-8 output is empty, not an error")
            << sh
            << QStringList{QStringLiteral("-c"), QStringLiteral("printf '\\377\\376'; printf '\\377' >&2")}
            << true << QString() << QStringLiteral("<absent>") << QString();
        QTest::newRow("missing executable")
            << QStringLiteral("/nonexistent/tool") << QStringList{} << false << QString() << QString()
            << QStringLiteral("Command not found: /nonexistent/tool");
        // "sh" exists as /bin/sh, yet a name without a directory is reported as not found.
        QTest::newRow("a bare name is not searched on PATH")
            << QStringLiteral("sh") << QStringList{} << false << QString() << QString()
            << QStringLiteral("Command not found: sh");
    }

    void outcomes()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        QFETCH(QString, output);
        QFETCH(QString, asyncStderr);
        QFETCH(QString, description);

        testing::ManualClock clock;
        platform::ProcessRunner runner(clock);
        QObject context;
        // The async run finishes before runSync starts, so the two children never overlap.
        const auto async = runAsync(runner, program, args, &context);
        QVERIFY(async);
        const ProcessOutcome sync = runner.runSync(program, args);

        // async is an optional around a ProcessOutcome, which has its own has_value() and error().
        // One dereference reaches the outcome, and (*async)-> reaches its success value.
        QCOMPARE(async->has_value(), ok);
        QCOMPARE(sync.has_value(), ok);
        if (ok) {
            QCOMPARE((*async)->output, output);
            QCOMPARE(sync->output, output);
            QCOMPARE((*async)->exitCode, 0);
            // The "<absent>" marker maps to nullopt; any other text, the empty one included, is
            // expected as a present stderr.
            const std::optional<QString> expectedStderr =
                asyncStderr == QStringLiteral("<absent>") ? std::nullopt : std::optional(asyncStderr);
            QCOMPARE((*async)->stderrText, expectedStderr);
            QCOMPARE(sync->stderrText, std::nullopt);
        } else {
            QCOMPARE(async->error().description(), description);
            QCOMPARE(sync.error().description(), description);
        }
    }

    // A command that keeps failing the same way (tmux asked every second
    // once its server has gone) is a warning once, not one a second; it is
    // one again after it has worked or when it fails another way.
    void aRepeatedFailureIsLoggedOnce()
    {
        platform::ProcessRunner runner;
        QObject context;
        const QString sh = QStringLiteral("/bin/sh");
        auto runWith = [&](int code, bool async) {
            const QStringList args{QStringLiteral("-c"), QStringLiteral("exit %1").arg(code),
                                   QStringLiteral("repeated-failure")};
            // The sync result is wrapped in an optional so both branches return the same type;
            // callers dereference it with *.
            return async ? runAsync(runner, sh, args, &context) : std::optional(runner.runSync(sh, args));
        };
        const QRegularExpression warning(QStringLiteral("command failed: /bin/sh -c - exit code"),
                                         QRegularExpression::CaseInsensitiveOption);
        // The first exit-1 failure must log exactly one warning matching this pattern.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("exit code 1 ")));
        QVERIFY(!*runWith(1, false));
        // From here any matching warning fails the test. The six repeats of the exit-1 failure, on
        // both the sync and the async path, must stay silent, so the two paths share what was last
        // reported.
        QTest::failOnWarning(warning);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!*runWith(1, false));
            QVERIFY(!*runWith(1, true));
        }
        // A different exit code counts as a new failure and logs once again.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("exit code 2 ")));
        QVERIFY(!*runWith(2, true));
        // A success clears the remembered failure, so the same exit-2 failure below warns again.
        QVERIFY(*runWith(0, false));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("exit code 2 ")));
        QVERIFY(!*runWith(2, false));
    }

    void runUnwrapsOutput()
    {
        platform::ProcessRunner runner;
        QObject context;
        std::optional<platform::ProcessOutput> out;
        runner.run(QStringLiteral("/bin/echo"), {QStringLiteral("hello")}, &context,
                   [&](platform::ProcessOutput o) { out = std::move(o); });
        // The callback never runs inside run() itself; it waits for the event loop, which
        // QTRY_VERIFY spins.
        QVERIFY(!out); // never delivered from inside the call
        QTRY_VERIFY(out.has_value());
        // echo's trailing newline is kept in the value.
        QCOMPARE(out->value(), QStringLiteral("hello\n"));
    }

    void drainsLargeOutputOnBothPipes()
    {
        // 2 MB on each pipe: a runner that reads one pipe only would deadlock.
        const QStringList args{QStringLiteral("-c"),
                               QStringLiteral("head -c 2000000 /dev/zero | tr '\\0' a; "
                                              "head -c 2000000 /dev/zero | tr '\\0' b >&2")};
        platform::ProcessRunner runner;
        const auto sync = runner.runSync(QStringLiteral("/bin/sh"), args);
        QVERIFY(sync);
        QCOMPARE(sync->output.size(), 2000000);
        QObject context;
        const auto async = runAsync(runner, QStringLiteral("/bin/sh"), args, &context);
        QVERIFY(async && async->has_value());
        QCOMPARE((*async)->stderrText->size(), 2000000);
    }

    // Standard input fed while the output is drained: 2 MB in and out through
    // cat cannot stall on either pipe. Without input the child reads nothing.
    void feedsStandardInput()
    {
        platform::ProcessRunner runner;
        // 2000000 'x' bytes plus "\nend" make 2000004 bytes with no final newline, compared byte
        // for byte below.
        const QByteArray input = QByteArray(2000000, 'x') + "\nend";
        const auto fed = runner.runSyncWithInput(QStringLiteral("/bin/cat"), {}, input);
        QVERIFY(fed);
        QCOMPARE(fed->output.toUtf8(), input);
        const auto unfed = runner.runSync(QStringLiteral("/bin/cat"), {});
        QVERIFY(unfed);
        QCOMPARE(unfed->output, QString());
    }

    void asyncTimeLimitKillsAndReaps()
    {
        testing::ManualClock clock;
        platform::ProcessRunner runner(clock);
        QObject context;
        std::optional<ProcessOutcome> outcome;
        QElapsedTimer elapsed;
        elapsed.start();
        runner.runWithResult(
            QStringLiteral("/bin/sleep"), {QStringLiteral("3600")}, &context,
            [&](ProcessOutcome o) { outcome = std::move(o); }, std::chrono::milliseconds(1500));
        // qWait processes events for 50 ms of real time; the ManualClock is not moved, so the
        // limit cannot fire yet.
        QTest::qWait(50); // let the child start
        QVERIFY(!outcome);
        // Advancing by exactly the 1500 ms limit is enough to trigger the kill.
        clock.advance(std::chrono::milliseconds(1500));
        // Killed at the limit, long before the child would end (an hour).
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 60000);
        // The two-minute bound is loose; it only shows the hour-long sleep was not waited out.
        QVERIFY(elapsed.elapsed() < 120000);
        QCOMPARE(outcome->error().kind, ProcessExecutorError::Kind::TimedOut);
        // The description reports the configured limit in milliseconds.
        QCOMPARE(outcome->error().description(),
                 QStringLiteral("Command '/bin/sleep' timed out after 1500 ms"));
    }

    void syncTimeLimitKills()
    {
        platform::ProcessRunner runner;
        QElapsedTimer elapsed;
        elapsed.start();
        const auto outcome = runner.runSync(QStringLiteral("/bin/sleep"), {QStringLiteral("3600")},
                                            std::chrono::milliseconds(200));
        // Killed at the limit, long before the child would end (an hour).
        QVERIFY(elapsed.elapsed() < 120000);
        QVERIFY(!outcome);
        QCOMPARE(outcome.error().kind, ProcessExecutorError::Kind::TimedOut);
    }

    // One limit for the whole run: a child that keeps writing is still
    // stopped at the limit, and its output is not answered.
    void runForOutputLimitsTheWholeRun()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        const auto chatty = platform::runForOutput(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("while :; do echo x; sleep 0.01; done")},
            std::chrono::milliseconds(200));
        // Output was produced before the limit, yet the result is nullopt, not partial text.
        QCOMPARE(chatty, std::nullopt);
        QVERIFY(elapsed.elapsed() < 120000); // it never stops by itself
        QCOMPARE(platform::runForOutput(QStringLiteral("/bin/echo"), {QStringLiteral("done")},
                                        std::chrono::seconds(10)),
                 std::optional(QStringLiteral("done\n")));
    }

    void contextGoneDropsTheCallback()
    {
        platform::ProcessRunner runner;
        bool called = false;
        {
            QObject context;
            runner.runWithResult(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, &context,
                                 [&](ProcessOutcome) { called = true; });
        } // the child is killed with its context
        // 100 ms of event processing gives any pending delivery a chance to run; called must stay
        // false.
        QTest::qWait(100);
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_processrunner.moc"
