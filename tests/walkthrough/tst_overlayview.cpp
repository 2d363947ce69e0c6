/*
 * Drives the walkthrough overlay QML with a real coordinator from the test rig and checks what it
 * shows and how it behaves. showOverlay loads the overlay into a near-black view, passing the
 * coordinator and the motion setting as initial properties. Each test then pushes the coordinator
 * through steps, card input, quit questions or sign-in clicks. It reads the result back from the
 * item tree, the coordinator state or the rig's journal. Visual tests grab frames, measure label
 * contrast and watch the frame clock behind the edge glow and the radar ring, saving named shots.
 */
#include "fakes.h"

#include "viewinspection.h"

#include "ui/panel/frameclock.h"
#include "walkthrough/qml/radarring.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>

// The QML modules are linked statically, so their plugins are imported here for the qrc source and
// its imports to resolve.
Q_IMPORT_QML_PLUGIN(Halcyra_WalkthroughPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)

using namespace halcyra::walkthrough;
using namespace halcyra::walkthrough::testing;
using halcyra::approvals::KeyAction;
using halcyra::testing::contrastOnBlack;
using halcyra::testing::saveShot;
using halcyra::testing::shownTexts;
using halcyra::testing::textsShowing;

Q_DECLARE_METATYPE(halcyra::walkthrough::Step)

namespace {
// Entries in more are passed through, but the coordinator and reduceMotion keys are always set
// from the arguments, overriding any in more. The root follows the view's size, which starts at
// 1280 by 800 and can be resized by the caller afterwards.
std::unique_ptr<QQuickView> showOverlay(Coordinator &coordinator, bool reduceMotion, QVariantMap more = {})
{
    auto view = std::make_unique<QQuickView>();
    view->setColor(QColor::fromRgbF(0.03f, 0.03f, 0.03f));
    more.insert(QStringLiteral("coordinator"), QVariant::fromValue(&coordinator));
    more.insert(QStringLiteral("reduceMotion"), reduceMotion);
    view->setInitialProperties(more);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Halcyra/Walkthrough/OverlayView.qml")));
    view->resize(1280, 800);
    view->show();
    return view;
}

// Searches depth-first for the first visible text item whose text equals the string exactly and
// returns null when none matches, so tests also use it to check that a text is absent.
QQuickItem *findText(QQuickItem *item, const QString &text)
{
    if (item->inherits("QQuickText") && item->property("text").toString() == text && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findText(child, text))
            return found;
    return nullptr;
}

// Clicks the item's centre mapped into scene coordinates; a null item records a failure and
// returns before any click.
void click(QQuickView &view, QQuickItem *item)
{
    QVERIFY(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
}
} // namespace

class TestOverlayView : public QObject
{
    Q_OBJECT

    int m_glowChanges = 0;

public slots:
    // Counts into m_glowChanges. It is a slot so that glowOnTheFrameClock can connect a QML signal
    // known only by its name to it through meta-method indices.
    void noteGlowChange() { ++m_glowChanges; }

private slots:
    // What each step shows (and a picture of it).
    void steps_data()
    {
        // Each row's script is a space-separated list of words played on the coordinator. Once the
        // overlay settles, all shown texts must be visible and none of the absent ones.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("absent");
        auto list = [](std::initializer_list<const char *> texts) {
            QStringList out;
            for (const char *t : texts)
                out << QString::fromUtf8(t);
            return out;
        };
        // An empty script leaves the overlay on the intro.
        QTest::newRow("intro") << ""
                               << list({"Halcyra", "Your remote control for Claude Code.", "Press", "⏎",
                                        "to begin"})
                               << list({"Your sessions live up here"});
        QTest::newRow("hotkey") << "hotkey"
                                << list({"Your sessions live up here",
                                         "The notch is always a double-tap away.", "Double-tap", "⌃", "ctrl",
                                         "to open the notch"})
                                << list({"Running", "Halcyra"});
        QTest::newRow("hotkey-legend")
            << "hotkey opened" << list({"Running", "Needs you", "Idle", "Now single-tap", "to close it"})
            << list({"Double-tap"});
        // A demo card waits for the tap as every card does, each answer its own.
        QTest::newRow("approve-tap") << "approve"
                                     << list({"Claude needs your permission. Cards never take your "
                                              "keyboard: double-tap Control or click one to answer by key.",
                                              "Double-tap", "⌃", "ctrl", "alone to give the card your keys"})
                                     << list({"Your sessions live up here", "↑"});
        QTest::newRow("approve-arrows")
            << "approve given"
            << list({"Claude needs your permission. Cards never take your "
                     "keyboard: double-tap Control or click one to answer by key.",
                     "↑", "↓", "to pick an option"})
            << list({"Your sessions live up here", "Tap"});
        // "down select" moves the highlight by one and selects option 0, which must leave the
        // approve instruction and the acknowledgement on screen.
        QTest::newRow("approve-ack") << "approve given down select"
                                     << list({"Press", "⏎", "to approve", "Got it."}) << list({"↑"});
        QTest::newRow("navigate-tap") << "navigate"
                                      << list({"Multiple approvals can queue up.",
                                               "Each answer takes its own gesture: double-tap", "⌃", "again"})
                                      << list({"→"});
        QTest::newRow("navigate") << "navigate given"
                                  << list({"Multiple approvals can queue up.", "→", "for the next card"})
                                  << list({"again"});
        QTest::newRow("sign-in") << "auth"
                                 << list({"One last thing", "Halcyra gets better when it knows you.", "G",
                                          "Sign in with Google", "Sign in with GitHub",
                                          "Anonymous usage data", "Skip for now"})
                                 << list({"Press"});
    }
    void steps()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, absent);
        // Reduced motion ends the entrance at once, which the check below relies on before any
        // word is played.
        Rig rig;
        rig.coordinator.start();
        auto view = showOverlay(rig.coordinator, true);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(rig.coordinator.entranceComplete());
        // Each word maps to one coordinator call; a word not listed calls nothing but still
        // advances the rig. After a select the rig advances by 100, after any other word by 1000.
        for (const QString &word : script.split(u' ', Qt::SkipEmptyParts)) {
            if (word == u"hotkey")
                rig.coordinator.advance(Step::NotchAndHotkey);
            else if (word == u"opened")
                rig.coordinator.handleNotchStatusChange(halcyra::ui::panel::NotchStatus::Opened);
            else if (word == u"approve")
                rig.coordinator.advance(Step::ApproveATool);
            else if (word == u"given")
                rig.coordinator.cardKeysGiven();
            else if (word == u"down")
                rig.coordinator.handleCardInput(KeyAction::moveHighlight(1));
            else if (word == u"select")
                rig.coordinator.handleCardInput(KeyAction::select(0));
            else if (word == u"navigate")
                rig.coordinator.advance(Step::NavigateCards);
            else if (word == u"auth")
                rig.coordinator.advance(Step::Auth);
            rig.advance(word == u"select" ? 100 : 1000);
        }
        // Once the step's views have come and the last step's have gone.
        const auto settled = [&] {
            const QStringList texts = shownTexts(view->rootObject());
            return std::all_of(shown.cbegin(), shown.cend(),
                               [&](const QString &t) { return texts.contains(t); }) &&
                   std::none_of(absent.cbegin(), absent.cend(),
                                [&](const QString &t) { return texts.contains(t); });
        };
        (void)QTest::qWaitFor(settled, 20000);
        const QStringList texts = shownTexts(view->rootObject());
        for (const QString &text : shown)
            QVERIFY2(texts.contains(text), qPrintable(text + u" not in " + texts.join(u" | ")));
        for (const QString &text : absent)
            QVERIFY2(!texts.contains(text), qPrintable(text + u" in " + texts.join(u" | ")));
        // The analytics box, the subtitles, a step's lead-in and the legend
        // of the session dots say what they say readably (4.5:1 at least).
        for (const QString &readable :
             {QStringLiteral("Anonymous usage data"), QStringLiteral("Your remote control for Claude Code."),
              QStringLiteral("Halcyra gets better when it knows you."),
              QStringLiteral(
                  "Claude needs your permission. Cards never take your keyboard: double-tap Control "
                  "or click one to answer by key."),
              QStringLiteral("Multiple approvals can queue up."), QStringLiteral("Running"),
              QStringLiteral("Needs you"), QStringLiteral("Idle")})
            for (QQuickItem *label : textsShowing(view->rootObject(), readable))
                if (label->isVisible() && label->property("text").toString() == readable)
                    QTRY_VERIFY2(contrastOnBlack(label) >= 4.5, qPrintable(readable));
        // The shot is named after the data row, e.g. walkthrough-approve-ack.
        saveShot(*view, QStringLiteral("walkthrough-") + QString::fromLatin1(QTest::currentDataTag()));
    }

    // The entrance keeps every key back until it ends; with reduced motion it
    // is over at once.
    void entrance()
    {
        Rig rig;
        rig.coordinator.start();
        // With full motion the entrance is still running right after exposure, so the title is not
        // shown yet. The entrance must end within 4000 ms, and the title must appear after it.
        auto view = showOverlay(rig.coordinator, false);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QVERIFY(!rig.coordinator.entranceComplete());
        QVERIFY(!shownTexts(view->rootObject()).contains(QStringLiteral("Halcyra")));
        saveShot(*view, QStringLiteral("walkthrough-entrance"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.coordinator.entranceComplete(), 4000);
        QTRY_VERIFY(shownTexts(view->rootObject()).contains(QStringLiteral("Halcyra")));
        saveShot(*view, QStringLiteral("walkthrough-intro-glow"));
    }

    // Nothing in the overlay moves on an animation of its own that never
    // ends: the glow breathes on the one frame clock (a new opacity on each
    // of its beats, never between two), and where it is held still (the
    // software scene graph, which repaints what changes) nothing ticks for it.
    void glowOnTheFrameClock_data()
    {
        QTest::addColumn<bool>("heldStill");
        QTest::newRow("breathing") << false;
        QTest::newRow("held still") << true;
    }
    void glowOnTheFrameClock()
    {
        QFETCH(bool, heldStill);
        Rig rig;
        rig.coordinator.start();
        // glowHeldStill joins the initial properties beside the coordinator and reduceMotion.
        auto view = showOverlay(rig.coordinator, false, {{QStringLiteral("glowHeldStill"), heldStill}});
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QObject *root = view->rootObject();
        QTRY_VERIFY_WITH_TIMEOUT(rig.coordinator.entranceComplete(), 4000);
        // When the glow is held still the disjunction passes at once; when it breathes, the check
        // waits for the opacity to leave zero.
        QTRY_VERIFY(root->property("edgeGlowOpacity").toReal() != 0.0 || heldStill);

        // Lists the class names of running animations that loop forever, meaning a negative loops
        // count such as QML's Animation.Infinite. None may exist before or after the counting.
        const auto endless = [&] {
            QStringList running;
            for (QObject *object : root->findChildren<QObject *>()) {
                if (object->inherits("QQuickAbstractAnimation") && object->property("loops").toInt() < 0 &&
                    object->property("running").toBool())
                    running << QString::fromLatin1(object->metaObject()->className());
            }
            return running;
        };
        QCOMPARE(endless(), QStringList());

        // The last running frame clock found is taken as the glow's. Held still, none may run;
        // breathing, at least one must.
        halcyra::ui::panel::FrameClock *glowClock = nullptr;
        for (auto *clock : root->findChildren<halcyra::ui::panel::FrameClock *>()) {
            if (clock->isRunning())
                glowClock = clock;
        }
        QCOMPARE(glowClock != nullptr, !heldStill);
        int beats = 0, changes = 0;
        // Beats are counted from this connection, but glow changes only from the reset a few lines
        // below, so beats can lead by one.
        if (glowClock)
            connect(glowClock, &halcyra::ui::panel::FrameClock::msChanged, this, [&] { ++beats; });
        // edgeGlowOpacityChanged is declared by the QML root, so it is found by signature and
        // connected through meta-methods rather than a member pointer.
        const int glowChanged = root->metaObject()->indexOfSignal("edgeGlowOpacityChanged()");
        QVERIFY(glowChanged >= 0);
        connect(root, root->metaObject()->method(glowChanged), this,
                this->metaObject()->method(this->metaObject()->indexOfSlot("noteGlowChange()")));
        m_glowChanges = 0;
        // About 18 beats of the clock; held still, as long for a change to show.
        if (glowClock)
            QTRY_VERIFY(beats >= 18);
        else
            QTest::qWait(600);
        changes = m_glowChanges;
        // Held still, the opacity must stay at 0.2 with no change signal in 600 ms. Breathing,
        // each beat gives at most one change, and the count may trail by one, so 19 beats allow 18
        // or 19 changes.
        if (heldStill) {
            QCOMPARE(changes, 0);
            QCOMPARE(root->property("edgeGlowOpacity").toReal(), 0.2);
        } else {
            QVERIFY(beats > 2);
            QVERIFY2(changes <= beats && changes >= beats - 1,
                     qPrintable(QStringLiteral("%1 changes on %2 beats").arg(changes).arg(beats)));
        }
        QCOMPARE(endless(), QStringList());
    }

    // A radar ring goes while it animates (its item deleted in a shown
    // window, and a window closed under it) and the frame clock beats on for
    // the clocks that remain.
    void radarRingGoesWhileItAnimates()
    {
        // This clock, outside any window, must keep beating while the rings are deleted and their
        // window destroyed.
        halcyra::ui::panel::FrameClock remaining;
        int ticks = 0;
        connect(&remaining, &halcyra::ui::panel::FrameClock::msChanged, this, [&] { ++ticks; });
        remaining.setRunning(true);
        // Three rounds repeat the whole create, delete and close sequence.
        for (int round = 0; round < 3; ++round) {
            auto window = std::make_unique<QQuickWindow>();
            window->resize(200, 200);
            auto *kept = new RadarRing;
            auto *deleted = new RadarRing;
            for (RadarRing *ring : {kept, deleted}) {
                ring->setSize(QSizeF(200, 200));
                ring->setParentItem(window->contentItem());
                // The visual parent alone does not delete its child items; the QObject parent
                // makes window.reset() delete the kept ring with the window.
                ring->setParent(window->contentItem()); // goes with the window
            }
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // Both rings must be animating before one is deleted, so the deletion happens
            // mid-animation.
            QTRY_VERIFY(kept->isAnimating() && deleted->isAnimating());
            delete deleted;
            const int before = ticks;
            // After each removal, first of the item and then of the whole window, the remaining
            // clock must tick more than twice more.
            QTRY_VERIFY(ticks > before + 2);
            window.reset();
            const int after = ticks;
            QTRY_VERIFY(ticks > after + 2);
        }
    }

    // The notch radar's ring on the whole overlay, at two screen sizes: the
    // pixels that change from a frame without a ring to one with it lie on
    // the lower half of a circle about the notch (below the screen's top
    // centre), for the first ring and for the next after the first has ended.
    void radarRingAtTheNotch_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::newRow("1920x1080") << QSize(1920, 1080);
        QTest::newRow("1440x900") << QSize(1440, 900);
    }
    void radarRingAtTheNotch()
    {
        QFETCH(QSize, screen);
        Rig rig;
        rig.coordinator.start();
        auto view = showOverlay(rig.coordinator, false, {{QStringLiteral("glowHeldStill"), true}});
        // The view is resized after loading, and the width wait below makes sure the new size has
        // taken effect before any frame is grabbed.
        view->resize(screen);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_VERIFY_WITH_TIMEOUT(rig.coordinator.entranceComplete(), 20000);
        const QList<RadarRing *> rings = view->rootObject()->findChildren<RadarRing *>();
        // The overlay holds exactly one radar ring, and it is used only once it animates and its
        // parent is fully opaque.
        QCOMPARE(rings.size(), 1);
        RadarRing *radar = rings.first();
        QTRY_VERIFY(radar->isAnimating() && radar->parentItem()->opacity() == 1.0);
        QTRY_COMPARE(view->width(), screen.width());

        // The rings come every 1.5 s, three to a 4.5 s round, each growing
        // from the notch's half size (40) to 0.4 of the radar's 500 and
        // fading out; a ring is at half its way 0.75 s after it starts.
        halcyra::testing::ManualClock clock(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
        radar->setClock(clock);
        // The ring's centre is the screen's top centre, 40 down. Its radius at half way is 40 +
        // 0.5 × (200 − 40) = 120, where 200 is 0.4 of the radar's 500.
        const QPointF centre(screen.width() / 2.0, 40);
        const double radius = 40 + 0.5 * (200 - 40);
        // The argument is a target reading of the clock, not a step: frameAt advances by its
        // difference from monotonicMs, then grabs the window as RGB32 so pixels compare directly.
        const auto frameAt = [&](int ms) {
            clock.advance(std::chrono::milliseconds(ms - clock.monotonicMs()));
            radar->setClock(clock); // its frame of the clock's time, drawn with the next
            return view->grabWindow().convertToFormat(QImage::Format_RGB32);
        };
        // The glow reaches 90 from the centre; the ring at half its way, 120.
        // The step's words, from the screen's middle down, are not looked at.
        const auto checkRing = [&](const QImage &without, const QImage &with, const QString &which) {
            // Only the top third of the image is scanned. Pixels whose grey differs by less than 8
            // count as unchanged, and those within 95 of the centre, which covers the glow's 90,
            // are left out.
            int changed = 0, astray = 0;
            QPoint farthest;
            // The grab is in device pixels, so lengths in view coordinates are multiplied by
            // scale; with two device pixels per view pixel, the expected radius becomes 240.
            const double scale = double(with.width()) / view->width(); // device pixels to one
            for (int y = 0; y < with.height() / 3; ++y) {
                for (int x = 0; x < with.width(); ++x) {
                    if (std::abs(qGray(with.pixel(x, y)) - qGray(without.pixel(x, y))) < 8)
                        continue;
                    const double d = std::hypot(x + 0.5 - centre.x() * scale, y + 0.5 - centre.y() * scale);
                    if (d <= 95 * scale)
                        continue;
                    ++changed;
                    // A changed pixel is astray when it lies more than 3 off the circle or more
                    // than 2 above the centre's row, so only the lower half of the ring passes.
                    // The last astray pixel found is the one reported.
                    if (std::abs(d - radius * scale) > 3 * scale || y + 0.5 < (centre.y() - 2) * scale) {
                        ++astray;
                        farthest = QPoint(x, y);
                    }
                }
            }
            // More than 200 changed pixels show that a ring was drawn at all.
            QVERIFY2(changed > 200, qPrintable(QStringLiteral("%1 ring: %2 pixels").arg(which).arg(changed)));
            QVERIFY2(astray == 0,
                     qPrintable(QStringLiteral("%1 ring: %2 of %3 pixels off the circle, as (%4, %5)")
                                    .arg(which)
                                    .arg(astray)
                                    .arg(changed)
                                    .arg(farthest.x())
                                    .arg(farthest.y())));
        };
        // Following the timing above, 750 is half of the first ring's way and 1490 falls just
        // before the second ring starts at 1500. 2250 is 1500 + 750, half of the second ring's
        // way. Both ring frames are compared with the empty one.
        const QImage first = frameAt(750);    // the first ring, half grown
        const QImage between = frameAt(1490); // it has faded out; no ring
        checkRing(between, first, QStringLiteral("first"));
        const QImage second = frameAt(2250); // the next ring, half grown
        checkRing(between, second, QStringLiteral("second"));
        // The second frame is saved only when the screenshot directory variable is set and
        // non-empty.
        if (const QString dir = qEnvironmentVariable("HALCYRA_SCREENSHOT_DIR"); !dir.isEmpty())
            QVERIFY(second.save(dir + QStringLiteral("/walkthrough-radar-") +
                                QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png")));
    }

    // The quit question: Keep Exploring keeps the walkthrough, Quit answers yes.
    void quitQuestion()
    {
        Rig rig;
        rig.coordinator.start();
        auto view = showOverlay(rig.coordinator, true);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QList<bool> answers;
        // askToLeave hands its answer to the callback, and answers collects each call so the order
        // can be compared.
        rig.coordinator.askToLeave([&](bool leave) { answers << leave; });
        QTRY_VERIFY(shownTexts(view->rootObject()).contains(QStringLiteral("Leave the walkthrough?")));
        saveShot(*view, QStringLiteral("walkthrough-quit-question"));
        click(*view, findText(view->rootObject(), QStringLiteral("Keep Exploring")));
        QCOMPARE(answers, QList<bool>{false});
        // The second question is asked only after the first has left the screen.
        QTRY_VERIFY(!shownTexts(view->rootObject()).contains(QStringLiteral("Leave the walkthrough?")));
        rig.coordinator.askToLeave([&](bool leave) { answers << leave; });
        QTRY_VERIFY(findText(view->rootObject(), QStringLiteral("Quit")));
        click(*view, findText(view->rootObject(), QStringLiteral("Quit")));
        QCOMPARE(answers, QList<bool>({false, true}));
    }

    // The sign-in step's buttons: the analytics box is recorded first (through
    // the consent setter), then the sign-in or the skip; only the box toggles.
    void signInStep_data()
    {
        QTest::addColumn<bool>("available"); // the build has the sign-in service
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("expected");
        auto list = [](std::initializer_list<const char *> texts) {
            QStringList out;
            for (const char *t : texts)
                out << QString::fromUtf8(t);
            return out;
        };
        // Each expected string lists the kept journal kinds in order. The opt-in value is true
        // unless the box was clicked an odd number of times, so "box twice" gives optin:true.
        QTest::newRow("Google") << true << list({"Sign in with Google"})
                                << "optin:true signin:handover content:auth "
                                   "open:notification signin:google promptShown";
        QTest::newRow("GitHub, box off") << true << list({"box", "Sign in with GitHub"})
                                         << "optin:false signin:handover content:auth open:notification "
                                            "signin:github promptShown";
        QTest::newRow("the text does not toggle")
            << true << list({"Anonymous usage data", "Skip for now"}) << "optin:true promptShown";
        QTest::newRow("skip, box off") << true << list({"box", "Skip for now"}) << "optin:false promptShown";
        QTest::newRow("box twice") << true << list({"box", "box", "Skip for now"})
                                   << "optin:true promptShown";
        // Without the service nothing offers a sign-in: the choice and Continue.
        QTest::newRow("no sign-in: continue") << false << list({"Continue"}) << "optin:true promptShown";
        QTest::newRow("no sign-in: box off")
            << false << list({"box", "Continue"}) << "optin:false promptShown";
    }
    void signInStep()
    {
        QFETCH(bool, available);
        QFETCH(QStringList, clicks);
        QFETCH(QString, expected);
        Rig rig;
        // The sign-in fake's availability is set before the coordinator starts.
        rig.signIn.available = available;
        rig.coordinator.start();
        // The coordinator is on Auth before the view loads. journal.take() then discards the
        // entries written so far, so only the entries from the clicks are compared.
        rig.coordinator.advance(Step::Auth);
        auto view = showOverlay(rig.coordinator, true);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        rig.journal.take();
        // The three sign-in offers must show exactly when the service is available, and Continue
        // exactly when it is not.
        for (const char *offer : {"Sign in with Google", "Sign in with GitHub", "Skip for now"})
            QCOMPARE(findText(view->rootObject(), QString::fromUtf8(offer)) != nullptr, available);
        QCOMPARE(findText(view->rootObject(), QStringLiteral("Continue")) != nullptr, !available);
        if (!available) {
            // Nor does a sign-in asked for another way start one.
            rig.coordinator.startSignIn(Provider::GitHub, true);
            QVERIFY(rig.journal.take().isEmpty());
            QVERIFY(rig.coordinator.isActive());
        }
        for (const QString &what : clicks) {
            if (what == u"box") {
                // The box is found by its object name, since clicking its label text does not
                // toggle it, as one row shows.
                click(*view, view->rootObject()->findChild<QQuickItem *>(QStringLiteral("telemetryBox")));
                QVERIFY(rig.journal.lines.isEmpty()); // toggling alone writes nothing
            } else {
                click(*view, findText(view->rootObject(), what));
            }
        }
        QStringList kinds;
        // A line's kind is its text before the first '@'. Demo, onboarding and overlay kinds are
        // dropped, so only the consent, sign-in, content, open and prompt entries are compared.
        for (const QString &line : rig.journal.take()) {
            const QString kind = line.section(u'@', 0, 0);
            if (!kind.startsWith(u"demo:") && !kind.startsWith(u"onboarding-") &&
                !kind.startsWith(u"overlay:"))
                kinds << kind;
        }
        QCOMPARE(kinds.join(u' '), expected);
        // Every row must leave the walkthrough inactive, whether it ends by a sign-in, a skip or
        // Continue.
        QVERIFY(!rig.coordinator.isActive());
    }
};

// QTEST_MAIN builds a GUI application, which the views and windows here need.
QTEST_MAIN(TestOverlayView)
#include "tst_overlayview.moc"
