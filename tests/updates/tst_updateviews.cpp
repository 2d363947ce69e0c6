/*
 * Renders the update row and the post-update toast in QQuickView and checks their states, shown
 * texts, clicks and timing, saving screenshots along the way, and tests firstNonBlankLine on its
 * own. RowFixture builds on the shared rig: show() creates an UpdateRowModel over the rig's
 * delegate with a check callback that counts calls, loads UpdateRow.qml and hands it the model.
 * The toast test chains presenter, controller and a ToastHolder property into the QML item's info,
 * sends the item's dismissed signal back to the controller, and drives dismissal timing with a
 * manual clock.
 */
#include "manualclock.h"
#include "texts.h"
#include "updatefakes.h"
#include "updates/qml/updaterowmodel.h"
#include "updates/qml/updatetoastcontroller.h"
#include "updates/updaterdelegate.h"
#include "updates/updatetoastpresenter.h"
#include "viewinspection.h"

#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Registers the statically linked QML modules so the qrc sources below can load.
Q_IMPORT_QML_PLUGIN(Halcyra_UpdatesPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)

using namespace halcyra;
using namespace std::chrono_literals;
using Kind = model::SessionPhase::Kind;

using halcyra::testing::strings;
using State = updates::UpdateRowModel::State;

namespace {

// Stands in for the panel's view model: only the toast's property.
class ToastHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant postUpdateToast MEMBER m_toast NOTIFY postUpdateToastChanged)
public:
    // An invalid variant means no toast is shown; the tests read and write it directly.
    QVariant m_toast;
signals:
    void postUpdateToastChanged();
};

struct RowFixture : testing::UpdateDelegateRig
{
    int checks = 0;
    // Made in show(), since the app version and off reason vary per row.
    std::unique_ptr<updates::UpdateRowModel> model;
    QQuickView view;

    void show(const QString &appVersion = QStringLiteral("0.1.0"), const QString &offReason = QString())
    {
        model = std::make_unique<updates::UpdateRowModel>(
            &delegate, [this] { ++checks; }, appVersion, offReason);
        // Set before setSource so the QML finds rowModel when it loads; the root's model property
        // is set after loading.
        view.rootContext()->setContextProperty(QStringLiteral("rowModel"), model.get());
        view.setColor(QColor(0x1c, 0x1c, 0x1e));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(320, 52);
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Halcyra/Updates/UpdateRow.qml")));
        // The failure message carries the first QML load error, if any.
        QVERIFY2(view.rootObject(),
                 qPrintable(view.errors().isEmpty() ? QString() : view.errors()[0].toString()));
        view.rootObject()->setProperty("model", QVariant::fromValue(model.get()));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    // Holds with a no-op callback; it stays held only while a session is busy, so callers set
    // sessions first.
    void hold(const QString &version)
    {
        updates::UpdateItem item;
        item.version = item.displayVersion = version;
        delegate.willInstallUpdateOnQuit(item, [] {});
        QCoreApplication::sendPostedEvents();
    }
    QStringList texts() { return testing::shownTexts(view.rootObject()); }
    // Point (150, 26) lies near the middle of the 320x52 row.
    void click() { QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(150, 26)); }
};

} // namespace

class TestUpdateViews : public QObject
{
    Q_OBJECT

private slots:
    void rowStates_data();
    void rowStates();
    void rowClicks();
    void firstNonBlankLine_data();
    void firstNonBlankLine();
    void toastShowsAndGoes();
};

// Rows show the precedence of states: checking beats a held update, a held update beats an error,
// and an error beats idle; an empty app version shows as "v1.0", and an off reason shows the
// reason text.
void TestUpdateViews::rowStates_data()
{
    QTest::addColumn<bool>("checking");
    QTest::addColumn<QString>("pending");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("appVersion");
    QTest::addColumn<QString>("offReason");
    QTest::addColumn<State>("state");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("idle") << false << ""
                          << ""
                          << "0.1.0"
                          << "" << State::Idle << strings({"\u2193", "Check for Updates", "v0.1.0"});
    QTest::newRow("idle without a version")
        << false << ""
        << ""
        << ""
        << "" << State::Idle << strings({"\u2193", "Check for Updates", "v1.0"});
    QTest::newRow("checking beats everything") << true << "1.2.0"
                                               << "boom"
                                               << "0.1.0"
                                               << "" << State::Checking << strings({"\u2193", "Checking…"});
    QTest::newRow("ready beats an error")
        << false << "1.2.0"
        << "boom"
        << "0.1.0"
        << "" << State::Ready << strings({"\u2713", "Update ready · installs when idle", "v1.2.0"});
    QTest::newRow("failed") << false << ""
                            << "The feed could not be read."
                            << "0.1.0"
                            << "" << State::Failed << strings({"!", "Update failed", "Retry"});
    QTest::newRow("off") << false << ""
                         << ""
                         << "0.1.0"
                         << "development build: no update feed is configured" << State::Off
                         << strings({"\u2193", "Updates off",
                                     "development build: no update feed is configured", "v0.1.0"});
}

void TestUpdateViews::rowStates()
{
    QFETCH(bool, checking);
    QFETCH(QString, pending);
    QFETCH(QString, error);
    QFETCH(QString, appVersion);
    QFETCH(QString, offReason);
    QFETCH(State, state);
    QFETCH(QStringList, texts);

    RowFixture f;
    f.sessions.set({Kind::processing}); // a held update stays held
    if (!pending.isEmpty())
        f.hold(pending);
    if (!error.isEmpty())
        f.delegate.setLastError(error);
    f.delegate.setIsChecking(checking);
    f.show(appVersion, offReason);
    QCOMPARE(f.model->state(), state);
    QCOMPARE(f.texts(), texts);
    // Screenshot names take the data tag with spaces turned into dashes.
    testing::saveShot(f.view, QStringLiteral("updaterow-") +
                                  QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    if (state == State::Idle) { // brightens under the pointer
        // Starting at a corner means the move to the middle enters the row, so hover turns on.
        QTest::mouseMove(&f.view, QPoint(1, 1));
        QTest::mouseMove(&f.view, QPoint(150, 26));
        QTRY_VERIFY(f.view.rootObject()->property("hovered").toBool());
        testing::saveShot(f.view, QStringLiteral("updaterow-idle-hovered"));
    }
}

// A click in the failed state clears the error at once and starts one check; clicks while checking
// do nothing; a click on a ready row with a busy session only records an install_blocked event and
// leaves the row ready.
void TestUpdateViews::rowClicks()
{
    RowFixture f;
    f.delegate.setLastError(QStringLiteral("The feed could not be read."));
    f.show();
    f.click(); // "Update failed": the error goes at once, a check starts
    QCOMPARE(f.checks, 1);
    QVERIFY(!f.delegate.hasLastError());
    QCOMPARE(f.texts(), (strings({"\u2193", "Check for Updates", "v0.1.0"})));

    f.delegate.setIsChecking(true);
    f.click(); // takes no clicks while checking
    QCOMPARE(f.checks, 1);

    f.delegate.setIsChecking(false);
    f.sessions.set({Kind::waitingForApproval});
    f.hold(QStringLiteral("1.2.0"));
    f.events.clear();
    f.click(); // busy: the attempt is recorded, the row stays ready
    QCOMPARE(f.eventNames(), strings({"update.install_blocked"}));
    QCOMPARE(f.model->state(), State::Ready);
    QCOMPARE(f.checks, 1);
}

// The first line holding non-whitespace is returned with its own indentation; text with no such
// line comes back unchanged.
void TestUpdateViews::firstNonBlankLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("first line") << "Faster\nFixes"
                                << "Faster";
    QTest::newRow("blank lines first, kept as written") << " \t\n\n  Indented\nNext"
                                                        << "  Indented";
    QTest::newRow("all blank") << " \n\t\n"
                               << " \n\t\n";
}

void TestUpdateViews::firstNonBlankLine()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(updates::firstNonBlankLine(text), line);
}

// Null, empty and whitespace-only notes show only the version line; otherwise the first non-blank
// line is shown as its text stands.
void TestUpdateViews::toastShowsAndGoes()
{
    testing::ManualClock clock;
    updates::UpdateToastPresenter presenter(clock);
    ToastHolder holder;
    updates::UpdateToastController controller(presenter, &holder);
    QQuickView view;
    view.setColor(QColor(0x1c, 0x1c, 0x1e));
    view.resize(340, 80);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Halcyra/Updates/PostUpdateToast.qml")));
    QVERIFY(view.rootObject());
    QQuickItem *toast = view.rootObject();
    // Each change of the holder's property is copied into the QML item's info.
    QObject::connect(&holder, &ToastHolder::postUpdateToastChanged, toast,
                     [&] { toast->setProperty("info", holder.m_toast); });
    // The string-based form connects to a signal declared in QML.
    QObject::connect(toast, SIGNAL(dismissed()), &controller, SLOT(dismiss()));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    struct Case
    {
        std::optional<QString> notes;
        QStringList texts;
    };
    const QList<Case> cases{
        {std::nullopt, strings({"\u2726", "Updated to v1.4.2", "\u2715"})},
        {QString(), strings({"\u2726", "Updated to v1.4.2", "\u2715"})},
        {QStringLiteral(" \n\n\t\n"), strings({"\u2726", "Updated to v1.4.2", "\u2715"})},
        {QStringLiteral("\n\n   <b>Faster</b> start\nSecond line"),
         strings({"\u2726", "Updated to v1.4.2", "<b>Faster</b> start", "\u2715"})},
    };
    for (const Case &c : cases) {
        presenter.present(&holder, QStringLiteral("1.4.2"), c.notes);
        QTRY_COMPARE(testing::shownTexts(toast), c.texts);
    }
    // Lets the view run for 300 ms before the screenshot.
    QTest::qWait(300);
    testing::saveShot(view, QStringLiteral("posttoast"));

    // A second toast within 5 s: gone 5 s after the second, not the first.
    clock.advance(3s);
    presenter.present(&holder, QStringLiteral("1.5.0"), QStringLiteral("Newer"));
    clock.advance(3s);
    QVERIFY(holder.m_toast.isValid());
    clock.advance(2s);
    QVERIFY(!holder.m_toast.isValid());

    // The close button one second in: hidden at once; the cancelled dismissal does nothing later.
    presenter.present(&holder, QStringLiteral("1.6.0"), std::nullopt);
    clock.advance(1s);
    QTRY_COMPARE(testing::shownTexts(toast), strings({"\u2726", "Updated to v1.6.0", "\u2715"}));
    // The card has come down into place.
    QQuickItem *card = toast->childItems().first();
    // Waits up to 20 s for the card to finish coming in: at y 0 and fully opaque.
    QTRY_VERIFY_WITH_TIMEOUT(card->y() == 0 && card->opacity() == 1.0, 20000);
    // x is 340 - 12 - 9 = 319, 21 px from the right edge, at the card's vertical middle, where the
    // close button is.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(340 - 12 - 9, int(card->height() / 2)));
    QVERIFY(!holder.m_toast.isValid());
    QTRY_VERIFY(!card->isVisible());
    // Something else shown there meanwhile is not taken away by the cancelled dismissal.
    holder.m_toast = QVariant(QVariantMap{{QStringLiteral("version"), QStringLiteral("other")}});
    clock.advance(10s);
    QVERIFY(holder.m_toast.isValid());
}

QTEST_MAIN(TestUpdateViews)
#include "tst_updateviews.moc"
