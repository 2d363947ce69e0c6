// A first launch from the outside: the real halcyra executable on a private X
// server with an empty home runs the walkthrough with real key presses (the
// Control double-tap, arrows, Return) through to its end; afterwards a
// recorded permission request opens the notch as on any later launch.
#include "appprocess.h"
#include "cardkeypress.h"
#include "privatedesktop.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <X11/keysym.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
using halcyra::testing::installedCommand;

// The recorded PermissionRequest of a Bash call, run through the installed
// hook command as Claude Code runs it (without the recording's process id).
std::unique_ptr<QProcess> askForPermission(const QString &home, QProcessEnvironment env)
{
    QFile file(QStringLiteral(HALCYRA_TEST_DATA "/ui/sequences/approve.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value(u"event").toString() != u"PermissionRequest")
            continue;
        const QJsonObject recordedEnv = record.value(u"env").toObject();
        for (auto it = recordedEnv.begin(); it != recordedEnv.end(); ++it)
            if (it.key() != u"CLAUDE_PID")
                env.insert(it.key(), it.value().toString());
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), installedCommand(home, QStringLiteral("PermissionRequest"))});
        process->waitForStarted(5000);
        process->write(QJsonDocument(record.value(u"payload").toObject()).toJson(QJsonDocument::Compact));
        process->waitForBytesWritten(5000);
        process->closeWriteChannel();
        return process;
    }
    return nullptr;
}

// The titles of the managed windows from bottom to top, as the window
// manager stacks them (_NET_CLIENT_LIST_STACKING, read with xprop), or the
// title of the window `only`.
QStringList stackingTitles(const QString &display, quint64 only = 0)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    const auto xprop = [&env](const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("xprop"), arguments);
        process.waitForFinished(5000);
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    static const QRegularExpression id(QStringLiteral("0x[0-9a-f]+"));
    static const QRegularExpression title(QStringLiteral("= \"(.*)\""));
    QStringList titles;
    const QString stacking =
        only ? QStringLiteral("0x%1").arg(only, 0, 16)
             : xprop({QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")}).section(u'#', 1);
    for (auto it = id.globalMatch(stacking); it.hasNext();)
        titles << title
                      .match(xprop(
                          {QStringLiteral("-id"), it.next().captured(0), QStringLiteral("_NET_WM_NAME")}))
                      .captured(1);
    return titles;
}

void shoot(const halcyra::testing::PrivateDesktop &desktop, const char *name)
{
    desktop.shootIfAsked(QStringLiteral("first-launch-") + QLatin1String(name));
}

} // namespace

class TstFirstLaunch : public QObject
{
    Q_OBJECT

private slots:
    void walkthroughToSkipThenCardsOpenTheNotch()
    {
        halcyra::testing::PrivateDesktop x;
        START_PRIVATE_DESKTOP(x);
        QTemporaryDir root;
        // The walkthrough's own progress (debug lines: no key is ever named).
        qputenv("HALCYRA_ACCEPTANCE_LOG_RULES", "halcyra.NotchRoot.debug=true;halcyra.Onboarding.debug=true;"
                                                "halcyra.InputRequest.debug=true");
        halcyra::testing::AppProcess app(QStringLiteral(HALCYRA_APP_PATH), root.path(), x.displayName());
        app.start();
        auto step = [&](const char *what, const QString &pattern, std::chrono::milliseconds timeout = 20s) {
            const auto match = app.waitForLog(pattern, timeout);
            if (!match)
                qWarning().noquote() << "Step failed:" << what << "\n--- last log lines ---\n" << app.tail();
            return match.has_value();
        };
        QVERIFY(step("the walkthrough starts", QStringLiteral("Walkthrough started with its overlay")));
        shoot(x, "entrance");

        // Return counts only once the entrance has played (2.5 s).
        QVERIFY(step("the entrance plays", QStringLiteral("Entrance complete: true")));
        shoot(x, "intro");
        QVERIFY(x.pressKey(XK_Return));
        QVERIFY(step("Return leaves the intro", QStringLiteral("Advanced to step: 1")));
        // "Your sessions live up here" points at the notch: the panel stays
        // stacked above the overlay once the window manager has handled the
        // overlay's activation.
        (void)QTest::qWaitFor(
            [&] {
                return stackingTitles(x.displayName(), x.activeWindow()).value(0) ==
                       u"Halcyra walkthrough"_qs;
            },
            10000);
        QStringList stacking;
        const bool stacked = QTest::qWaitFor(
            [&] {
                stacking = stackingTitles(x.displayName());
                return stacking.contains(u"Halcyra walkthrough"_qs) && stacking.contains(u"Halcyra"_qs) &&
                       stacking.lastIndexOf(u"Halcyra"_qs) > stacking.indexOf(u"Halcyra walkthrough"_qs);
            },
            30000);
        QVERIFY2(stacked, qPrintable(stacking.join(u", ")));
        shoot(x, "notch-step");

        // Control double-tap opens the notch, a single tap closes it.
        QTest::qWait(500);
        QVERIFY(x.pressKey(XK_Control_L));
        QTest::qWait(100);
        QVERIFY(x.pressKey(XK_Control_L));
        QVERIFY(step("the double tap opens the notch", QStringLiteral("Panel opened on instances")));
        QVERIFY(step("the step asks for a single tap", QStringLiteral("Sub-step: 1")));
        shoot(x, "notch-open");
        QVERIFY(x.pressKey(XK_Control_L));
        QVERIFY(step("the single tap closes it", QStringLiteral("Panel closed")));
        QVERIFY(step("the step asks for Return", QStringLiteral("Sub-step: 2")));
        QVERIFY(x.pressKey(XK_Return));
        QVERIFY(step("Return moves on to the demo card", QStringLiteral("Advanced to step: 2")));

        // The demo card waits for the keys as a real card does: an arrow
        // before the double tap moves nothing; the double tap gives them, then an arrow,
        // then Return.
        QVERIFY(step("the demo card opens the notch", QStringLiteral("Panel opened on inputRequest")));
        QTest::qWait(600);
        shoot(x, "demo-card");
        QVERIFY(x.pressKey(XK_Down));
        QVERIFY(halcyra::testing::tapControl(x));
        QVERIFY(step("the double tap gives the card the keys", QStringLiteral("Sub-step: 3")));
        QVERIFY(x.pressKey(XK_Down));
        QVERIFY(step("the step asks for Return", QStringLiteral("Sub-step: 4")));
        // Up moves the highlight back to the first option; Return approves it.
        QVERIFY(x.pressKey(XK_Up));
        QVERIFY(x.pressKey(XK_Return));
        const auto answered = app.waitForLog(QStringLiteral("Answering demo-app with option (\\d+)"));
        QVERIFY(answered);
        QCOMPARE(answered->captured(1), QStringLiteral("1"));
        QVERIFY(step("Return approves and moves on", QStringLiteral("Advanced to step: 3")));

        // Two cards: the answer spent the keys; a double tap, then Right, then Left.
        QTest::qWait(800);
        shoot(x, "two-cards");
        QVERIFY(halcyra::testing::tapControl(x));
        QVERIFY(step("the double tap gives the cards the keys again", QStringLiteral("Sub-step: 5")));
        QVERIFY(x.pressKey(XK_Right));
        QVERIFY(step("the step asks for Left", QStringLiteral("Sub-step: 6")));
        QVERIFY(x.pressKey(XK_Left));
        QVERIFY(step("Left moves on to the sign-in step", QStringLiteral("Advanced to step: 4")));
        QTest::qWait(800);
        shoot(x, "sign-in");

        // This build has no sign-in settings: no sign-in buttons, "Continue"
        // under the analytics box (the step stands at 0.55 of the height).
        const QSize screen = x.size();
        QVERIFY(x.click(QPoint(screen.width() / 2, int(screen.height() * 0.55) + 78)));
        QVERIFY(step("Continue ends the walkthrough", QStringLiteral("Walkthrough complete")));
        QTest::qWait(800);
        shoot(x, "after-skip");
        {
            QSettings stored(app.path(QStringLiteral("config/Halcyra/Halcyra.conf")), QSettings::IniFormat);
            QVERIFY(stored.value(QStringLiteral("hasCompletedOnboarding")).toBool());
            QVERIFY(stored.value(QStringLiteral("telemetryFirstLaunchPromptShown")).toBool());
            QVERIFY(stored.value(QStringLiteral("telemetryOptIn")).toBool());
        }

        // A real request now opens the notch on its card by itself.
        app.rewind();
        QVERIFY(step("the hook server listens", QStringLiteral("Listening on ")));
        auto hook = askForPermission(app.path(QStringLiteral("home")), app.userEnvironment());
        QVERIFY(hook);
        QVERIFY(step("the card opens the notch",
                     QStringLiteral("Panel opened on inputRequest \\(notification\\)")));
        shoot(x, "real-card");
        hook->kill();
        hook->waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TstFirstLaunch)
#include "tst_firstlaunch.moc"
