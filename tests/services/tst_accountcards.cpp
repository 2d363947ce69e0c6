/*
 * Drives the QML sign-in and telemetry opt-in cards in a real QQuickView, clicking named buttons
 * and pressing keys, then checks the texts shown, the auth phase and the settings written. Account
 * extends the sign-in rig and its loopback identity provider with the card's presence object and
 * SignInCardModel. It also turns off the browser's redirect, so each test decides when and whether
 * the sign-in reaches the app. show() loads a card from the QML resources with its model and waits
 * for the window to be active so keys arrive; click() clicks a named item at its centre. Several
 * tests save a screenshot of each face.
 */
#include "services/crashreporter.h"
#include "services/qml/accountcards.h"
#include "signinrig.h"
#include "viewinspection.h"

#include <QNetworkAccessManager>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Importing these static QML plugins registers the Halcyra/Services and theme modules in this test
// binary, so the card files can resolve their imports.
Q_IMPORT_QML_PLUGIN(Halcyra_ServicesPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)

using namespace halcyra;
using namespace halcyra::services;

// Registers the failure kind with the meta-type system so it can be carried in a QVariant.
Q_DECLARE_METATYPE(halcyra::services::AuthFailure::Kind)

namespace {

// The sign-in rig with the card's presence and view model; the browser stays
// on the sign-in page unless a test lets it follow.
struct Account : testing::SignInRig
{
    AuthCardPresence presence;
    SignInCardModel model{&service, &flow, &presence};

    explicit Account(bool configured = true) : SignInRig(configured)
    {
        // The rig starts with a window class in front. Clearing it makes the flow's front-window
        // function return an empty list.
        frontClass.clear();
        flow.setCardPresence(&presence);
        // With `follow` false, open() only records the authorize address. A test must set it back
        // to true before signIn, or call run() itself, for the code to reach the app.
        browser.follow = false;
    }
};

std::unique_ptr<QQuickView> show(const char *file, QObject *model)
{
    auto view = std::make_unique<QQuickView>();
    view->setColor(QColor(0, 0, 0));
    // The model is given as an initial property, so it is set while the root object is created
    // rather than afterwards.
    view->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model)}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml")); // as the panel window does
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Halcyra/Services/") + QLatin1String(file)));
    // With SizeRootObjectToView the root item takes the view's size, so the card is laid out, and
    // shot, at 480×200.
    view->resize(480, 200);
    view->show();
    view->requestActivate();
    // Failing to activate only warns. Key clicks sent later may then miss the card.
    if (!QTest::qWaitForWindowActive(view.get()))
        qWarning("The card's window did not become active");
    return view;
}

void click(QQuickView &view, const char *objectName)
{
    auto *item = view.rootObject()->findChild<QQuickItem *>(QLatin1String(objectName));
    // The object name is used as the failure message, so a missing or hidden button is named in
    // the test log.
    QVERIFY2(item && item->isVisible(), objectName);
    // The item's centre is mapped to scene coordinates, which in a QQuickView are the window's
    // coordinates that mouseClick expects.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
}

} // namespace

class TstAccountCards : public QObject
{
    Q_OBJECT

private slots:
    // Each face of the sign-in card shows what the attempt stands at, and names
    // the attempt's provider throughout (also after success).
    void signInFaces_data()
    {
        // `provider` is a provider key (empty for idle), `step` picks how far the attempt goes,
        // and `texts` is every text the card shows, in order.
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("idle") << QString() << u"idle"_qs
                              << QStringList{u"G"_qs, u"Google"_qs, u"GitHub"_qs, u"Skip"_qs};
        QTest::newRow("github in progress")
            << u"github"_qs << u"progress"_qs
            << QStringList{u"Signing in with GitHub\u2026"_qs, u"Complete sign-in in your browser"_qs,
                           u"Cancel"_qs};
        QTest::newRow("google succeeded")
            << u"google"_qs << u"succeeded"_qs
            << QStringList{u"G"_qs, u"Signed in with Google"_qs, u"ada@example.com"_qs, u"\u2713"_qs};
        QTest::newRow("google cancelled")
            << u"google"_qs << u"cancelled"_qs
            << QStringList{u"G"_qs,          u"Sign-in with Google didn't finish"_qs,
                           u"Cancelled."_qs, u"!"_qs,
                           u"G"_qs,          u"Try again with Google"_qs,
                           u"Use GitHub"_qs, u"Dismiss"_qs};
        // Here the identity provider redirects with error=access_denied in place of a code.
        QTest::newRow("github denied") << u"github"_qs << u"denied"_qs
                                       << QStringList{u"Sign-in with GitHub didn't finish"_qs,
                                                      u"Provider denied sign-in."_qs,
                                                      u"!"_qs,
                                                      u"Try again with GitHub"_qs,
                                                      u"Use Google"_qs,
                                                      u"Dismiss"_qs};
        // Here the authorize step succeeds, but the token exchange answers 503 after marking the
        // code used.
        QTest::newRow("github service down") << u"github"_qs << u"503"_qs
                                             << QStringList{u"Sign-in with GitHub didn't finish"_qs,
                                                            u"Auth service is down."_qs,
                                                            u"!"_qs,
                                                            u"Try again with GitHub"_qs,
                                                            u"Use Google"_qs,
                                                            u"Dismiss"_qs};
        // Here the browser never returns, and the manual clock is moved 90 s.
        QTest::newRow("timed out") << u"google"_qs << u"timeout"_qs
                                   << QStringList{u"G"_qs,
                                                  u"Sign-in with Google didn't finish"_qs,
                                                  u"Sign-in timed out."_qs,
                                                  u"!"_qs,
                                                  u"G"_qs,
                                                  u"Try again with Google"_qs,
                                                  u"Use GitHub"_qs,
                                                  u"Dismiss"_qs};
    }
    void signInFaces()
    {
        QFETCH(QString, provider);
        QFETCH(QString, step);
        QFETCH(QStringList, texts);
        Account a;
        auto view = show("SignInCard.qml", &a.model);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(a.presence.rendered());
        if (step != u"idle") {
            // Only succeeded, denied and 503 need the redirect to reach the app's loopback. In the
            // other steps the page stays open, so the attempt waits for Escape, the clock, or
            // nothing.
            a.browser.follow = step != u"progress" && step != u"cancelled" && step != u"timeout";
            if (step == u"denied")
                a.idp.authorizeError = u"access_denied"_qs;
            if (step == u"503")
                a.idp.tokenStatus = 503;
            a.model.signIn(*providerFromKey(provider));
            if (step == u"progress" || step == u"cancelled" || step == u"timeout")
                QTRY_VERIFY(a.browser.opened.isValid());
            if (step == u"cancelled")
                QTest::keyClick(view.get(), Qt::Key_Escape);
            // The whole 90 s pass at once on the manual clock; this row expects that to end the
            // attempt as timed out.
            if (step == u"timeout")
                a.clock.advance(std::chrono::seconds(90));
            if (step == u"succeeded")
                QTRY_VERIFY(a.model.succeeded());
            else if (step != u"progress")
                QTRY_COMPARE(a.model.face(), SignInCardModel::Face::Failure);
        }
        // The card follows the model's face on its next frames.
        QTRY_COMPARE(testing::shownTexts(view->rootObject()), texts);
        // A fixed pause lets the entrance animation finish before the screenshot.
        QTest::qWait(300); // its entrance, for the picture
        // Spaces in the data tag become dashes, e.g. "github in progress" gives
        // "signin-github-in-progress".
        testing::saveShot(*view,
                          u"signin-"_qs + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    }

    // The success mark springs in, or stands at once with reduce motion.
    void successMarkFollowsReduceMotion_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("reduce motion off") << false;
        QTest::newRow("reduce motion on") << true;
    }

    void successMarkFollowsReduceMotion()
    {
        QFETCH(bool, reduceMotion);
        Account a;
        auto view = show("SignInCard.qml", &a.model);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // Reduce motion is set on the root before sign-in, so it is already in place when the
        // success face appears.
        view->rootObject()->setProperty("reduceMotion", reduceMotion);
        auto *mark = view->rootObject()->findChild<QQuickItem *>(u"successMark"_qs);
        QVERIFY(mark);
        a.browser.follow = true;
        a.model.signIn(AuthProvider::GitHub);
        QTRY_VERIFY(a.model.succeeded());
        // This is checked right after success is seen. With motion on, the mark is still springing
        // in below 0.9; with reduce motion, it already stands at 1.
        if (reduceMotion)
            QCOMPARE(mark->scale(), 1.0);
        else
            QVERIFY(mark->scale() < 0.9);
        // Both rows end with the mark at full scale.
        QTRY_COMPARE(mark->scale(), 1.0);
    }

    // The failure face's actions: Return tries again with the same provider,
    // "Use ..." with the other one, Dismiss goes back to idle; Skip asks for
    // the walkthrough's end or the session list.
    void signInActions()
    {
        Account a;
        auto view = show("SignInCard.qml", &a.model);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QSignalSpy skipped(&a.model, &SignInCardModel::skipRequested);
        click(*view, "skipButton");
        QCOMPARE(skipped.size(), 1);

        click(*view, "googleButton");
        // The phase turns to in progress as soon as the button is clicked. Opening the browser is
        // awaited separately on the next line.
        QCOMPARE(a.service.phase(), AuthPhase::inProgress(AuthProvider::Google));
        QTRY_VERIFY(a.browser.opened.isValid());
        click(*view, "cancelButton");
        QCOMPARE(a.service.phase().failure.kind, AuthFailure::Kind::Cancelled);
        // The window is activated again so the Return key goes to the card after the mouse clicks.
        view->requestActivate();
        QTest::keyClick(view.get(), Qt::Key_Return);
        QCOMPARE(a.service.phase(), AuthPhase::inProgress(AuthProvider::Google));
        // Cancelling from the flow, then the 50 ms pause, gives the card time to show the failure
        // face again. click() needs its button to be visible.
        a.flow.cancel();
        QTest::qWait(50);
        click(*view, "useOtherButton");
        QCOMPARE(a.service.phase(), AuthPhase::inProgress(AuthProvider::GitHub));
        a.flow.cancel();
        QTest::qWait(50);
        click(*view, "dismissButton");
        QCOMPARE(a.model.face(), SignInCardModel::Face::Idle);
        // Destroying the view removes the card, so the presence object no longer reports it
        // rendered.
        view.reset();
        QVERIFY(!a.presence.rendered());
    }

    // Without a sign-in service in the build, or without a keyring, the card says so.
    void signInNotes_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("keyring");
        QTest::addColumn<QString>("note");
        // An unconfigured Account gives the backend an empty issuer.
        QTest::newRow("not in this build") << false << true << u"Sign-in is not available in this build."_qs;
        QTest::newRow("no keyring") << true << false
                                    << u"No keyring found: you will be signed out when Halcyra quits."_qs;
    }
    void signInNotes()
    {
        QFETCH(bool, configured);
        QFETCH(bool, keyring);
        QFETCH(QString, note);
        Account a(configured);
        // A non-persistent store stands for a desktop without a keyring.
        a.store.persistent = keyring;
        auto view = show("SignInCard.qml", &a.model);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(testing::shownTexts(view->rootObject()).contains(note));
        // The rows differ in `configured`, so each gets its own shot name.
        testing::saveShot(*view, u"signin-note-"_qs + (configured ? u"nokeyring"_qs : u"unavailable"_qs));
        click(*view, "githubButton");
        // With no issuer, clicking GitHub leaves the phase Idle instead of starting an attempt.
        QCOMPARE(a.service.phase().kind, configured ? AuthPhase::Kind::InProgress : AuthPhase::Kind::Idle);
    }

    // Either answer goes through the one setter, marks the question answered
    // and turns to the session list; a refusal closes a running crash reporter.
    void telemetryAnswers_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("optedIn");
        QTest::newRow("yes") << u"acceptButton"_qs << true;
        QTest::newRow("not now") << u"declineButton"_qs << false;
    }
    void telemetryAnswers()
    {
        QFETCH(QString, button);
        QFETCH(bool, optedIn);
        // This test builds its own settings, analytics and crash reporter rather than using the
        // sign-in rig.
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(u"d.ini"_qs), QSettings::IniFormat);
        halcyra::platform::AppSettings appSettings(dir.filePath(u"d.ini"_qs));
        // The opt-in is written before startIfOptedIn, so the crash reporter starts configured;
        // the next check relies on that.
        defaults.setValue(u"telemetryOptIn"_qs, true); // as if switched on before
        QNetworkAccessManager network;
        AnalyticsService analytics(appSettings);
        CrashReporter crash(appSettings, network, {dir.filePath(u"reports"_qs), u"1"_qs});
        const QString dsn = u"https://0123456789abcdef0123456789abcdef@crash.invalid/1"_qs;
        crash.startIfOptedIn(dsn);
        QVERIFY(crash.isConfigured());
        ConsentState consent(analytics, crash, u"app"_qs, dsn, false);
        TelemetryOptInModel model(&consent);
        QSignalSpy toList(&model, &TelemetryOptInModel::sessionListRequested);
        auto view = show("TelemetryOptInCard.qml", &model);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(testing::shownTexts(view->rootObject()).contains(u"Help improve Halcyra?"_qs));
        testing::saveShot(*view, u"telemetry-optin"_qs);
        // The button's object name comes from the data row.
        click(*view, button.toLatin1().constData());
        QCOMPARE(toList.size(), 1);
        // Accepting keeps every setting and service on. Declining turns the opt-in off and leaves
        // both the crash reporter and analytics unconfigured.
        QCOMPARE(defaults.value(u"telemetryOptIn"_qs).toBool(), optedIn);
        QCOMPARE(defaults.value(u"telemetryFirstLaunchPromptShown"_qs).toBool(), true);
        QCOMPARE(crash.isConfigured(), optedIn);
        QCOMPARE(analytics.isConfigured(), optedIn);
    }
};

// QTEST_MAIN makes a GUI application object, which the QQuickView windows need.
QTEST_MAIN(TstAccountCards)
#include "tst_accountcards.moc"
