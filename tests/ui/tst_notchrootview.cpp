#include "approvals/qml/approvalqueueviewmodel.h"
#include "manualanimationdriver.h"
#include "platform/motionpreference.h"
#include "requestwatcher.h"
#include "rootviewrig.h"
#include "sessions.h"
#include "ui/notch/attentioncapsule.h"
#include "ui/notch/beatclocks.h"
#include "ui/notch/frameclock.h"
#include "ui/notch/notchshapeitem.h"
#include "ui/notch/softglow.h"
#include "ui/notch/visualmetrics.h"
#include "ui/panel/panelnavigator.h"
#include "ui/panel/panelviews.h"
#include "ui/theme/palette.h"
#include "viewinspection.h"

#include <QAccessible>
#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Halcyra_NotchPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ApprovalsPlugin)

using namespace halcyra;
using namespace halcyra::ui::notch;
using halcyra::testing::itemsNamed;
using halcyra::testing::textsShowing;
using namespace Qt::StringLiterals;
using halcyra::testing::session;

namespace {

QList<model::SessionState> mixedSessions()
{
    QList<model::SessionState> list{session(u"a"_s, u"approval"_s, 5), session(u"b"_s, u"processing"_s, 4),
                                    session(u"c"_s, u"idle"_s, 3), session(u"d"_s, u"input"_s, 2),
                                    session(u"e"_s, u"compacting"_s, 1)};
    list[0].conversationInfo->summary = u"Refactor the socket server"_s;
    list[1].conversationInfo->summary = u"Write the release notes"_s;
    list[1].conversationInfo->lastAssistantUsage = model::TokenUsage{90000, 100, 0, 20000};
    list[1].conversationInfo->lastAssistantModel = u"claude-sonnet-4-5"_s;
    list[3].conversationInfo->lastMessage = u"Which database should I use?"_s;
    return list;
}

// A glow that counts its paintings.
class CountingGlow final : public SoftGlow
{
public:
    using SoftGlow::SoftGlow;
    void paint(QPainter *painter) override
    {
        ++paints;
        SoftGlow::paint(painter);
    }
    int paints = 0;
};

// Makes what is made asynchronously (a list's rows beyond those it shows) a
// few steps at a time, a frame drawn between, as on a loaded machine, where
// the window's own controller has little time between frames.
class SteppedIncubation final : public QQmlIncubationController
{
public:
    explicit SteppedIncubation(QQuickWindow &window) : m_window(window)
    {
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &m_context, [this] { step(); }, Qt::QueuedConnection);
    }

protected:
    void incubatingObjectCountChanged(int count) override
    {
        if (count > 0)
            m_window.update();
    }

private:
    void step()
    {
        for (int i = 0; i < 8 && incubatingObjectCount() > 0; ++i)
            incubateFor(0);
        if (incubatingObjectCount() > 0)
            m_window.update();
    }
    QQuickWindow &m_window;
    QObject m_context;
};

// Whether the list a row stands in has placed it: a row it is still making
// already stands in its content.
bool placedByItsList(QQuickItem *row)
{
    QQuickItem *placed = nullptr;
    QMetaObject::invokeMethod(row->parentItem()->parentItem(), "itemAtIndex",
                              Q_RETURN_ARG(QQuickItem *, placed), Q_ARG(int, row->property("index").toInt()));
    return placed == row;
}

} // namespace

// Answers for the approval queue's view model that go nowhere: the test
// only looks.
class QuietAnswers final : public halcyra::approvals::SessionAnswers
{
public:
    void answer(const halcyra::approvals::PermissionReply &, QObject *,
                std::function<void(halcyra::approvals::ReplyOutcome)>) override
    {
    }
    void typeAnswer(const QString &, const QString &) override {}
    void chooseInDialog(const QString &, const QStringList &, const QString &, bool, QObject *,
                        std::function<void(Taken)>) override
    {
    }
    void refuseInDialog(const QString &, const QStringList &, const QString &, QObject *,
                        std::function<void(Taken)>) override
    {
    }
    void focusTerminal(const QString &) override {}
};

class TestNotchRootView : public QObject, halcyra::testing::RootViewRig
{
    Q_OBJECT

    // The mixed sessions reach the header and the list.
    void showMixedSessions()
    {
        const auto sessions = mixedSessions();
        controller->sessionsChanged(sessions);
        list->setInstances(sessions);
    }
    // The same, with the panel opened on their list; null when the list
    // does not come on screen.
    QQuickItem *openMixedList()
    {
        showMixedSessions();
        root()->setProperty("status", 1);
        QQuickItem *listView = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            listView = root()->findChild<QQuickItem *>(u"sessionListView"_s);
            return listView && listView->isVisible();
        });
        return shown ? listView : nullptr;
    }
    void shoot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("HALCYRA_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            view->grabWindow().save(dir + u'/' + name + u".png");
    }

private slots:
    void init() { showRootView(QColor(60, 70, 90)); }
    void cleanup() { closeRootView(); }

    // Kinds the root view does not draw itself come from the registry: each
    // gets its own view model and the panel's navigation, and a switch
    // between two registered kinds loads the other view.
    // The approval queue as the panel opens on it: loaded into the content
    // by its registration, entering as any content does. "N more" counts
    // the requests not wholly shown, in every frame the panel draws: none
    // with three requests, all on screen; with twelve, those cut or under
    // the pill, which sits below the last whole row. The rows below are made
    // a little at a time between frames, as under load: one being made
    // stands in the list unplaced, and is not shown.
    void approvalQueueCountsTheRowsNotShown_data()
    {
        QTest::addColumn<int>("requests");
        QTest::newRow("3") << 3;
        QTest::newRow("12") << 12;
    }
    void approvalQueueCountsTheRowsNotShown()
    {
        QFETCH(int, requests);
        using halcyra::ui::panel::NotchContentKind;
        halcyra::ui::panel::PanelNavigator navigation;
        halcyra::ui::panel::PanelViews views(navigation);
        QuietAnswers answers;
        halcyra::testing::FakeNavigation queuePanel;
        halcyra::approvals::ApprovalQueueViewModel queue(answers, queuePanel, clock);
        QList<halcyra::model::SessionState> sessions;
        for (int i = 0; i < requests; ++i) {
            halcyra::model::SessionState s = session(QStringLiteral("s%1").arg(i), u"idle"_s);
            s.heldPermissions << halcyra::model::PermissionContext{QStringLiteral("t%1").arg(i), u"Bash"_s,
                                                                   std::nullopt, clock.now()};
            s.phase = halcyra::model::SessionPhase::waitingForApproval(s.heldPermissions.first());
            sessions << s;
        }
        queue.setSessions(sessions);
        views.add(NotchContentKind::ApprovalQueue,
                  QUrl(u"qrc:/qt/qml/Halcyra/Approvals/ApprovalQueueView.qml"_s), &queue);
        root()->setProperty("views", QVariant::fromValue(&views));
        SteppedIncubation stepped(*view);
        view->engine()->setIncubationController(&stepped);
        const auto release = qScopeGuard([&] {
            root()->setProperty("views", QVariant());
            view->engine()->setIncubationController(view->incubationController());
        });
        // What each frame draws, read as it is drawn (the software scene
        // graph draws on this thread), and whether a row was being made.
        QStringList frames;
        bool rowUnplaced = false;
        QObject::connect(
            view.get(), &QQuickWindow::afterSynchronizing, view.get(),
            [&] {
                QQuickItem *pill = root()->findChild<QQuickItem *>(u"moreRequests"_s);
                if (pill && pill->isVisible())
                    frames << textsShowing(pill, u" more"_s).value(0)->property("text").toString();
                else
                    frames << QString();
                for (QQuickItem *row : itemsNamed(root(), u"queueRow"_s))
                    rowUnplaced = rowUnplaced || !placedByItsList(row);
            },
            Qt::DirectConnection);
        root()->setProperty("contentKind", int(NotchContentKind::ApprovalQueue));
        root()->setProperty("status", 1);
        QTRY_VERIFY(!itemsNamed(root(), u"allowButton"_s).isEmpty());
        for (QQuickItem *button : itemsNamed(root(), u"allowButton"_s))
            QTRY_COMPARE(button->opacity(), 1.0);
        const qsizetype drawn = frames.size();
        view->update();
        QTRY_VERIFY(frames.size() > drawn); // a frame more

        QString expected;
        QQuickItem *pill = root()->findChild<QQuickItem *>(u"moreRequests"_s);
        QVERIFY(pill);
        if (pill->isVisible()) {
            const double top = pill->mapToScene(QPointF()).y();
            int whole = 0;
            double lastEnd = 0;
            for (QQuickItem *row : itemsNamed(root(), u"queueRow"_s)) {
                const double end = row->mapToScene(QPointF(0, row->height())).y();
                if (row->isVisible() && placedByItsList(row) && end <= top + 0.5) {
                    ++whole;
                    lastEnd = std::max(lastEnd, end);
                }
            }
            expected = QStringLiteral("%1 more").arg(requests - whole);
            QVERIFY2(top - lastEnd <= 4, qPrintable(QStringLiteral("%1 below %2").arg(top).arg(lastEnd)));
        }
        QCOMPARE(expected.isEmpty(), requests == 3);
        QCOMPARE(rowUnplaced, requests == 12);
        for (qsizetype i = 0; i < frames.size(); ++i)
            QVERIFY2(frames[i].isEmpty() || frames[i] == expected,
                     qPrintable(QStringLiteral("frame %1: %2, not %3").arg(i + 1).arg(frames[i], expected)));
        QCOMPARE(frames.last(), expected);
        shoot(u"approval-queue-"_s + QString::number(requests));
    }

    void registeredViewsAreLoadedByKind()
    {
        using halcyra::ui::panel::NotchContentKind;
        halcyra::ui::panel::PanelNavigator navigation;
        halcyra::ui::panel::PanelViews views(navigation);
        // Without parents, as the application's view models are.
        auto *menuModel = new QObject;
        auto *authModel = new QObject;
        const auto release = qScopeGuard([&] {
            delete menuModel;
            delete authModel;
        });
        const QPointer<QObject> menuAlive(menuModel), authAlive(authModel);
        const QUrl probe =
            QUrl::fromLocalFile(QStringLiteral(HALCYRA_TEST_DATA "/ui/panel/ContentProbe.qml"));
        views.add(NotchContentKind::Menu, probe, menuModel);
        views.add(NotchContentKind::Auth, probe, authModel);
        root()->setProperty("views", QVariant::fromValue(&views));
        root()->setProperty("navigation",
                            QVariant::fromValue(static_cast<halcyra::ui::panel::Navigation *>(&navigation)));
        root()->setProperty("status", 1);
        auto shown = [this]() -> QQuickItem * { return root()->findChild<QQuickItem *>(u"contentProbe"_s); };

        root()->setProperty("contentKind", int(NotchContentKind::Menu));
        QTRY_VERIFY(shown());
        QCOMPARE(shown()->property("viewModel").value<QObject *>(), menuModel);
        QCOMPARE(shown()->property("navigation").value<QObject *>(), &navigation);

        root()->setProperty("contentKind", int(NotchContentKind::Auth));
        QTRY_COMPARE(shown() ? shown()->property("viewModel").value<QObject *>() : nullptr, authModel);

        // The panel's one reduce-motion preference reaches the view and
        // follows the desktop while the view is on screen.
        halcyra::platform::MotionPreference motion;
        QVERIFY(!shown()->property("reduceMotion").toBool());
        views.setMotion(&motion);
        motion.setReduceMotion(true);
        QTRY_VERIFY(shown()->property("reduceMotion").toBool());
        motion.setReduceMotion(false);
        QTRY_VERIFY(!shown()->property("reduceMotion").toBool());
        views.setMotion(nullptr);

        // Closed, the view fades out; opened again before it is gone, the
        // content comes anew, whole.
        const QPointer<QQuickItem> before = shown();
        {
            // The animations move on the test's frames here: two frames into
            // the fade, however long the machine took.
            halcyra::testing::ManualAnimationDriver driver;
            root()->setProperty("status", 0);
            driver.frame();
            driver.frame();
            QVERIFY(before);
            root()->setProperty("status", 1);
        }
        QTRY_VERIFY(shown() && shown() != before.data());
        QTRY_COMPARE(root()->findChild<QQuickItem *>(u"registeredContent"_s)->opacity(), 1.0);
        // Closed for good, it goes once it has faded.
        root()->setProperty("status", 0);
        QTRY_VERIFY(!shown());
        root()->setProperty("status", 1);
        QTRY_VERIFY(shown());

        root()->setProperty("contentKind", int(NotchContentKind::Chat)); // nothing registered
        QTRY_VERIFY(!shown());

        // The views are gone; their view models stay the application's.
        view->engine()->collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(menuAlive);
        QVERIFY(authAlive);
    }

    // Closed: the centre 6 narrower than the housing, a side area each side
    // while something is counted, 16 wider while bouncing.
    void closedWidth()
    {
        auto *notch = root()->findChild<QQuickItem *>(u"notch"_s);
        QVERIFY(notch);
        QTRY_COMPARE(notch->width(), 200.0 - 6 + 28);
        showMixedSessions();
        QVERIFY(controller->isBouncing()); // a session newly waits for input
        QTRY_COMPARE(notch->width(), 200 - 6 + 16 + 2 * controller->closedSideWidth() + 28);
        clock.advance(NotchRootController::kBounce);
        const qreal expected = 200 - 6 + 2 * controller->closedSideWidth() + 28;
        QTRY_COMPARE(notch->width(), expected);
        QTest::qWait(600); // let the dots pop and the size settle for the picture
        shoot(u"closed-with-dots"_s);
    }

    void openedListTakesKeys()
    {
        QQuickItem *listView = openMixedList();
        QVERIFY(listView);
        QTRY_COMPARE(listView->property("count").toInt(), 4); // the idle one is collapsed
        QTest::keyClick(view.get(), Qt::Key_Down);
        QTest::keyClick(view.get(), Qt::Key_Down);
        QCOMPARE(list->keyboard()->focusedIndex(), 2);
        QTest::qWait(400);
        shoot(u"opened-list"_s);
        QTest::keyClick(view.get(), Qt::Key_Return);
        QCOMPARE(listNavigation.calls.value(0), u"chat b"_s);
        QTest::keyClick(view.get(), Qt::Key_Up);
        QTest::keyClick(view.get(), Qt::Key_Return);
        QCOMPARE(listNavigation.calls.value(1).section(u' ', 0, 0), u"card"_s);
    }

    // What sessions bring along (a tool name, a title, a message) is drawn as
    // it is: markup in it is neither styled nor fetched.
    void markupFromSessionsIsText()
    {
        testing::RequestWatcher watcher;
        QVERIFY(watcher.isListening());
        const QString markup = u"<b>bold</b>"_s + watcher.imageMarkup();
        auto sessions = mixedSessions();
        sessions[0].phase = model::SessionPhase::waitingForApproval({u"tu-1"_s, markup, {}, testing::at(0)});
        sessions[0].conversationInfo->summary = markup;
        sessions[1].conversationInfo->lastToolName = markup;
        sessions[3].conversationInfo->lastMessage = markup;
        controller->sessionsChanged(sessions);
        list->setInstances(sessions);
        root()->setProperty("status", 1);
        auto *listView = root()->findChild<QQuickItem *>(u"sessionListView"_s);
        QTRY_VERIFY(listView && listView->isVisible());
        QTRY_VERIFY(textsShowing(root(), u"Approve: "_s).size() == 1);
        QTest::qWait(300);
        shoot(u"opened-list-markup"_s);
        QCOMPARE(watcher.connections(), 0);
        const QList<QQuickItem *> shown = textsShowing(root(), u"<b>bold</b>"_s);
        QVERIFY(shown.size() >= 3);
        for (QQuickItem *text : shown)
            QCOMPARE(text->property("textFormat").toInt(), 0); // Text.PlainText
    }

    // Only what moves ticks: nothing while every session rests finished; the
    // attention dot and the heatmap of the header on screen while a session
    // waits; the attention dot breathes, glows and all, the other dots not.
    void onlyWhatMovesTicks()
    {
        auto running = [&] {
            int n = 0;
            for (FrameClock *clock : root()->findChildren<FrameClock *>())
                n += clock->isRunning() ? 1 : 0;
            return n;
        };
        QList<model::SessionState> finished{session(u"a"_s, u"idle"_s), session(u"b"_s, u"idle"_s)};
        controller->sessionsChanged(finished);
        list->setInstances(finished);
        QTRY_VERIFY(!root()->findChildren<QQuickItem *>(u"notch"_s).isEmpty());
        QTest::qWait(50);
        QCOMPARE(running(), 0);

        showMixedSessions();
        QTRY_COMPARE(running(), 2); // the closed header's attention dot and heatmap
        int breathing = 0;
        for (QQuickItem *item : itemsNamed(root(), u"attentionCapsule"_s))
            breathing += item->isVisible() && item->property("breathing").toBool() ? 1 : 0;
        QCOMPARE(breathing, 1); // the closed header's, glows and all

        root()->setProperty("status", 1);
        QTRY_COMPARE(running(), 1); // the opened header's attention dot; no heatmap there
        root()->setProperty("status", 0);
        QTRY_COMPARE(running(), 2);
    }

    // The attention dot's picture as it breathes: at the breath's low point
    // the capsule shows at 0.6 and the outer glow ends about 12 beyond it; at
    // the top the capsule is opaque and the glow reaches further and
    // brighter; nothing lies past the outer glow's reach, and the count is
    // drawn on the capsule.
    void attentionDotBreathes()
    {
        AttentionCapsule::Look look;
        look.text = u"20"_s;
        look.color = QColor(255, 179, 0);
        look.font.setPixelSize(10);
        look.font.setBold(true);
        const QSizeF capsule(28, 18);
        const QImage low = AttentionCapsule::render(look, capsule, 1, 0, 0.6);
        const QImage high = AttentionCapsule::render(look, capsule, 1, 1, 1);
        const int reach = AttentionCapsule::kGlowReach;
        QCOMPARE(low.size(), QSize(28 + 2 * reach, 18 + 2 * reach));
        auto alpha = [](const QImage &image, int x, int y) { return qAlpha(image.pixel(x, y)); };
        // The capsule's rounded left end, clear of the count, over the glows.
        QCOMPARE(alpha(high, reach + 4, reach + 9), 255);
        QVERIFY(alpha(low, reach + 4, reach + 9) >= 153 && alpha(low, reach + 4, reach + 9) < 255);
        // 16 above the capsule: past the outer glow's shape at the low point, inside it at the top.
        const int above = reach - 16;
        QVERIFY2(
            alpha(high, reach + 14, above) > 2 * alpha(low, reach + 14, above),
            qPrintable(u"%1 %2"_s.arg(alpha(high, reach + 14, above)).arg(alpha(low, reach + 14, above))));
        QVERIFY(alpha(high, reach + 14, 0) < 10); // the reach's edge
        QCOMPARE(alpha(high, 0, 0), 0);           // a corner
        // White strokes of the count on the amber capsule.
        int white = 0;
        for (int y = reach; y < reach + 18; ++y)
            for (int x = reach; x < reach + 28; ++x)
                white += qBlue(high.pixel(x, y)) > 200 ? 1 : 0;
        QVERIFY2(white >= 10, qPrintable(QString::number(white)));
    }

    // A row is one accessible element: its texts as the name, the context use
    // as the value.
    void rowIsOneAccessibleElement()
    {
        showMixedSessions();
        root()->setProperty("status", 1);
        QQuickItem *row = nullptr;
        QTRY_VERIFY([&] {
            for (QQuickItem *item : itemsNamed(root(), u"sessionRow"_s)) {
                if (item->property("title").toString() == u"Write the release notes")
                    row = item;
            }
            return row != nullptr;
        }());
        QAccessibleInterface *element = QAccessible::queryAccessibleInterface(row);
        QVERIFY(element);
        QCOMPARE(element->role(), QAccessible::ListItem);
        QCOMPARE(element->text(QAccessible::Name), u"Write the release notes, Processing…"_s);
        QCOMPARE(element->text(QAccessible::Description), u"context 55 percent"_s);
    }

    // A row follows its session in place: after an answer (the context's
    // use) and as the session comes to wait for the user and stops, every
    // text the row made stays and shows the new values; the card's button
    // shows only while the session waits. (The usage card's rows and the
    // buttons had been made anew at each change: objects made and thrown
    // away at every answer of every session on the list.)
    void rowFollowsItsSessionInPlace()
    {
        auto sessions = mixedSessions();
        controller->sessionsChanged(sessions);
        list->setInstances(sessions);
        root()->setProperty("status", 1);
        const auto rowTitled = [this](const QString &title) -> QQuickItem * {
            for (QQuickItem *item : itemsNamed(root(), u"sessionRow"_s)) {
                if (item->property("title").toString() == title)
                    return item;
            }
            return nullptr;
        };
        QPointer<QQuickItem> row;
        QTRY_VERIFY((row = rowTitled(u"Write the release notes"_s)));
        QList<QPointer<QQuickItem>> made;
        for (QQuickItem *text : textsShowing(row, QString())) // every text, shown or not
            made << text;
        const auto cardButtonShown = [&row] {
            const QList<QQuickItem *> flags = textsShowing(row, u"\u2691"_s);
            return std::any_of(flags.cbegin(), flags.cend(), [](QQuickItem *t) { return t->isVisible(); });
        };
        QVERIFY(!cardButtonShown());

        const QString contextBefore = row->property("tooltipContext").toString();
        const QList<std::function<void(model::SessionState &)>> changes{
            [](model::SessionState &s) {
                s.conversationInfo->lastAssistantUsage = model::TokenUsage{120000, 100, 0, 30000};
            },
            [](model::SessionState &s) { s.phase = model::SessionPhase::waitingForInput(); },
            [](model::SessionState &s) { s.phase = model::SessionPhase::processing(); },
        };
        for (qsizetype step = 0; step < changes.size(); ++step) {
            changes[step](sessions[1]);
            controller->sessionsChanged(sessions);
            list->setInstances(sessions);
            QTRY_COMPARE(row->property("needsUser").toBool(), step == 1);
            QCOMPARE(cardButtonShown(), step == 1);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY2(row, "the row itself was made again");
            for (const QPointer<QQuickItem> &text : std::as_const(made))
                QVERIFY2(text, qPrintable(u"a text of the row was made again after change %1"_s.arg(step)));
        }
        const QString contextAfter = row->property("tooltipContext").toString();
        QVERIFY(contextAfter != contextBefore);
        QCOMPARE(textsShowing(row, contextAfter).size(), 1); // the usage card's text shows the new use
    }

    // The status line takes its row's tone: the attention colour while the
    // session needs the user, the faint text colour (readable) while it
    // works, fainter white once it rests.
    void statusLineTakesItsRowsTone()
    {
        QQuickItem *listView = openMixedList();
        QVERIFY(listView);
        list->model()->setShowCompleted(true);
        QTRY_COMPARE(listView->property("count").toInt(), 5);
        const auto colourOf = [&](const QString &status) {
            QList<QRgb> colours;
            for (QQuickItem *text : textsShowing(root(), status)) {
                if (text->property("text").toString() == status)
                    colours << text->property("color").value<QColor>().rgba();
            }
            return colours;
        };
        using namespace halcyra::ui::theme;
        const QRgb attention = withOpacity(statusColor(model::SessionStatus::attention), 0.8).rgba();
        QTRY_COMPARE(colourOf(u"Approve: Bash"_s), QList<QRgb>{attention});
        QTRY_COMPARE(colourOf(u"Waiting for your input"_s), QList<QRgb>{attention});
        QTRY_COMPARE(colourOf(u"Processing…"_s), QList<QRgb>{faintText().rgba()});
        QTRY_COMPARE(colourOf(u"Compacting context…"_s), QList<QRgb>{faintText().rgba()});
        QTRY_COMPARE(colourOf(u"Idle"_s), QList<QRgb>{white(0.25).rgba()});
        QTest::qWait(300);
        shoot(u"opened-list-completed"_s);
    }

    // Each row draws the accent bar and the context meter its session calls
    // for: the attention or working colour, a bar of the context used, a
    // stub for a model of unknown window, a dashed outline without a hook.
    void rowsDrawTheirAccentAndMeter()
    {
        auto sessions = mixedSessions();
        sessions[2].tty.reset(); // "c": no hook
        sessions[4].conversationInfo->lastAssistantUsage = model::TokenUsage{45200, 10, 0, 0};
        sessions[4].conversationInfo->lastAssistantModel = u"mystery-1"_s; // "e"
        controller->sessionsChanged(sessions);
        list->setInstances(sessions);
        root()->setProperty("status", 1);
        auto *listView = root()->findChild<QQuickItem *>(u"sessionListView"_s);
        QTRY_VERIFY(listView && listView->isVisible());
        list->model()->setShowCompleted(true);
        QTRY_COMPARE(itemsNamed(root(), u"sessionRow"_s).size(), 5);

        using namespace halcyra::ui::theme;
        const QRgb attention = statusColor(model::SessionStatus::attention).rgba();
        const QRgb working = statusColor(model::SessionStatus::working).rgba();
        struct Look
        {
            QString title;
            std::optional<QRgb> accent;
            QString meter; // the one meter item shown, if any
        };
        const QList<Look> looks{{u"Refactor the socket server"_s, attention, {}},
                                {u"d"_s, attention, {}},
                                {u"Write the release notes"_s, working, u"meterBar"_s},
                                {u"e"_s, working, u"meterStub"_s},
                                {u"c"_s, std::nullopt, u"meterDashed"_s}};
        const auto shown = [](QQuickItem *row, const QString &name) {
            const QList<QQuickItem *> items = itemsNamed(row, name);
            return items.size() == 1 && items[0]->isVisible() ? items[0] : nullptr;
        };
        for (const Look &look : looks) {
            QQuickItem *row = nullptr;
            for (QQuickItem *item : itemsNamed(root(), u"sessionRow"_s)) {
                if (item->property("title").toString() == look.title)
                    row = item;
            }
            QVERIFY2(row, qPrintable(look.title));
            QQuickItem *accent = shown(row, u"accentBar"_s);
            QCOMPARE(accent != nullptr, look.accent.has_value());
            if (accent)
                QCOMPARE(accent->property("color").value<QColor>().rgba(), *look.accent);
            for (const QString &meter : {u"meterBar"_s, u"meterStub"_s, u"meterDashed"_s})
                QVERIFY2((shown(row, meter) != nullptr) == (meter == look.meter),
                         qPrintable(look.title + u' ' + meter));
        }
        QTest::qWait(300);
        shoot(u"opened-list-looks"_s);
    }

    // The walkthrough's made-up sessions have no process, terminal or reply
    // by design: the list shows them as sessions, not as hookless warnings
    // (no "no hook" badge, no dashed meter). A real session without any of
    // the three still wears both.
    void walkthroughSessionsWearNoHookBadge()
    {
        QList<model::SessionState> sessions;
        for (const auto &[id, cwd, phase] :
             {std::tuple{u"demo-running"_s, u"/Users/demo/api-refactor"_s, u"processing"_s},
              std::tuple{u"demo-attention"_s, u"/Users/demo/fix-auth-bug"_s, u"input"_s},
              std::tuple{u"demo-idle"_s, u"/Users/demo/update-docs"_s, u"idle"_s},
              std::tuple{u"real"_s, u"/work/no-hook"_s, u"idle"_s}}) {
            model::SessionState s = model::SessionState::create(id, cwd, testing::at(1));
            s.phase = testing::phaseNamed(phase);
            sessions << s;
        }
        controller->sessionsChanged(sessions);
        list->setInstances(sessions);
        list->model()->setShowCompleted(true);
        root()->setProperty("status", 1);
        QTRY_COMPARE(itemsNamed(root(), u"sessionRow"_s).size(), 4);
        for (QQuickItem *row : itemsNamed(root(), u"sessionRow"_s)) {
            const bool real = row->property("title").toString() == u"no-hook"_s;
            const QList<QQuickItem *> badges = textsShowing(row, u"no hook"_s);
            QCOMPARE(!badges.isEmpty() && badges.first()->isVisible(), real);
            QCOMPARE(itemsNamed(row, u"meterDashed"_s).first()->isVisible(), real);
        }
        QTest::qWait(300);
        shoot(u"walkthrough-list"_s);
    }

    // More sessions than the opened list holds: the rows cut at its bottom
    // edge fade out, the sign that it scrolls; scrolled to its end, the fade
    // is at the top instead.
    void listSaysWhenRowsGoOnBelow()
    {
        QList<model::SessionState> sessions;
        for (int i = 0; i < 8; ++i) {
            model::SessionState s = testing::session(u"s"_s + QString::number(i), u"processing"_s, i);
            s.conversationInfo->summary = u"Session number "_s + QString::number(i);
            sessions << s;
        }
        controller->sessionsChanged(sessions);
        list->setInstances(sessions);
        root()->setProperty("status", 1);
        QQuickItem *listView = nullptr;
        QTRY_VERIFY((listView = root()->findChild<QQuickItem *>(u"sessionListView"_s)) &&
                    listView->isVisible());
        QTRY_VERIFY(listView->property("contentHeight").toReal() > listView->height());
        const auto fade = [&](const QString &name) {
            const QList<QQuickItem *> found = itemsNamed(listView->parentItem(), name);
            return !found.isEmpty() && found.first()->isVisible();
        };
        QTRY_VERIFY(fade(u"fadeBelow"_s));
        QVERIFY(!fade(u"fadeAbove"_s));
        QTest::qWait(300);
        shoot(u"list-more-below"_s);
        QMetaObject::invokeMethod(listView, "positionViewAtEnd");
        QTRY_VERIFY(!fade(u"fadeBelow"_s));
        QVERIFY(fade(u"fadeAbove"_s));
    }

    // A right-to-left title starts where its status line starts: at the
    // application's leading edge, not at the side its own letters read from.
    void rightToLeftTitlesStartAtTheLeadingEdge()
    {
        auto sessions = mixedSessions();
        sessions[0].conversationInfo->summary = u"תיקון השרת של השקע"_s;
        sessions[1].conversationInfo->summary = u"كتابة ملاحظات الإصدار"_s;
        controller->sessionsChanged(sessions);
        list->setInstances(sessions);
        root()->setProperty("status", 1);
        QTRY_VERIFY(textsShowing(root(), u"תיקון השרת של השקע"_s).size() == 1);
        for (const QString &title : {u"תיקון השרת של השקע"_s, u"كتابة ملاحظات الإصدار"_s}) {
            QQuickItem *text = textsShowing(root(), title).first();
            QCOMPARE(text->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignLeft));
            // drawn from the row's left, as its status line below it
            QVERIFY2(text->property("contentWidth").toReal() < text->width() - 40, qPrintable(title));
        }
        QTest::qWait(300);
        shoot(u"right-to-left-titles"_s);
    }

    // The closed notch during a sign-in: 30-wide sides, the provider's badge
    // left of the housing and, right of it, the loading dots while it runs, a
    // check mark once it succeeded, the warning mark after a failure; the
    // mark breathes, and stands still at its brightest with reduce motion.
    void closedNotchShowsTheSignIn_data()
    {
        QTest::addColumn<int>("indicator");
        QTest::addColumn<bool>("gitHub");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<QString>("mark"); // the one mark shown right of the housing
        using S = NotchRootController::SignInIndicator;
        QTest::newRow("under way, GitHub") << int(S::InProgress) << true << false << u"signInLoadingDots"_s;
        QTest::newRow("succeeded, Google") << int(S::Succeeded) << false << false << u"signInCheck"_s;
        QTest::newRow("failed") << int(S::Failed) << true << false << u"signInWarning"_s;
        QTest::newRow("failed, reduce motion") << int(S::Failed) << false << true << u"signInWarning"_s;
    }

    void closedNotchShowsTheSignIn()
    {
        QFETCH(int, indicator);
        QFETCH(bool, gitHub);
        QFETCH(bool, reduceMotion);
        QFETCH(QString, mark);
        halcyra::ui::panel::PanelNavigator navigator;
        halcyra::ui::panel::PanelViews views(navigator);
        halcyra::platform::MotionPreference motion;
        motion.setReduceMotion(reduceMotion);
        views.setMotion(&motion);
        root()->setProperty("views", QVariant::fromValue(&views));

        auto *notch = root()->findChild<QQuickItem *>(u"notch"_s);
        auto *status = root()->findChild<QQuickItem *>(u"signInStatus"_s);
        QVERIFY(notch && status);
        QVERIFY(!status->isVisible());
        controller->setSignIn(NotchRootController::SignInIndicator(indicator), gitHub);
        QVERIFY(controller->isVisible());
        QVERIFY(controller->hasClosedStatus());
        QCOMPARE(controller->closedSideWidth(), 30);
        QTRY_COMPARE(notch->width(), 200.0 - 6 + 2 * 30 + 28);
        QVERIFY(status->isVisible());
        QVERIFY(!root()->findChild<QQuickItem *>(u"closedStatus"_s)->isVisible());

        auto *badge = root()->findChild<QQuickItem *>(u"signInBadge"_s);
        QVERIFY(badge && badge->isVisible());
        QCOMPARE(QSizeF(badge->width(), badge->height()), QSizeF(18, 18));
        const QList<QQuickItem *> letters = textsShowing(badge, u"G"_s);
        QCOMPARE(letters.size(), 1);
        QCOMPARE(letters[0]->isVisible(), !gitHub);
        for (const QString &name : {u"signInLoadingDots"_s, u"signInCheck"_s, u"signInWarning"_s}) {
            auto *item = root()->findChild<QQuickItem *>(name);
            QVERIFY(item);
            QCOMPARE(item->isVisible(), name == mark);
        }
        if (mark == u"signInWarning"_s) {
            auto *warning = root()->findChild<QQuickItem *>(mark);
            QCOMPARE(QAccessible::queryAccessibleInterface(warning)->text(QAccessible::Name),
                     u"Sign-in needs your attention"_s);
            QCOMPARE(QAccessible::queryAccessibleInterface(warning)->text(QAccessible::Description),
                     u"Tap the notch to see retry options"_s);
            if (reduceMotion) {
                QTest::qWait(300);
                QCOMPARE(warning->opacity(), 1.0);
            } else {
                // It breathes: bright at the top of a breath, dim again after it.
                QTRY_VERIFY_WITH_TIMEOUT(warning->opacity() > 0.95, 5000);
                QTRY_VERIFY_WITH_TIMEOUT(warning->opacity() < 0.75, 5000);
            }
        }
        QTest::qWait(300);
        shoot(u"closed-sign-in-"_s +
              QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u','));

        // The attempt's end leaves the header to the counts again.
        controller->setSignIn(NotchRootController::SignInIndicator::None, false);
        QTRY_VERIFY(!status->isVisible());
        QVERIFY(!controller->hasClosedStatus());
        root()->setProperty("views", QVariant());
    }

    // The heatmap is one picture over its clock's brightnesses; it looks
    // as the grid did when every cell was a rectangle and a glow of its own,
    // binding its brightness: drawn beside such a grid at the same moments
    // (dark, lit and glowing cells among them), every pixel is within 4 of
    // 255 on each channel (the rounded corners are antialiased a little
    // differently).
    void heatmapLooksAsItsCellsBindings()
    {
        halcyra::testing::ManualAnimationDriver driver; // no beat but the test's
        QQuickView window;
        window.setColor(QColor(20, 20, 24));
        window.resize(100, 40);
        window.engine()->addImportPath(u"qrc:/qt/qml"_s);
        QQmlComponent component(window.engine());
        component.setData(R"(
            import QtQuick
            import Halcyra.Notch
            import Halcyra.Theme
            Item {
                property real t: 0
                property alias heatmap: heatmap
                ActivityHeatmap { id: heatmap; x: 4; y: 4; intensity: 0.75 }
                Item {
                    id: reference
                    x: 50; y: 4; width: 34; height: 23; clip: true
                    Grid {
                        anchors.centerIn: parent
                        rows: 4; columns: 5; spacing: 1
                        Repeater {
                            model: 20
                            Item {
                                id: cell
                                required property int index
                                readonly property real b: NotchVisuals.heatmapBrightness(index, 0.75, reference.parent.t)
                                width: 6; height: 5
                                SoftGlow {
                                    visible: cell.b > 0.3
                                    x: -3; y: -3; width: 12; height: 11
                                    radius: 3; cornerRadius: 1
                                    color: Theme.statusWorking
                                    opacity: cell.b * 0.4
                                }
                                Rectangle {
                                    anchors.fill: parent
                                    radius: 1
                                    color: cell.b > 0.1 ? Theme.withOpacity(Theme.statusWorking, cell.b * 0.7 + 0.15)
                                                        : Theme.white(0.03)
                                }
                            }
                        }
                    }
                }
            })",
                          QUrl(u"qrc:/heatmaplook.qml"_s));
        std::unique_ptr<QQuickItem> scene(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(scene, qPrintable(component.errorString()));
        scene->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *clock =
            scene->property("heatmap").value<QQuickItem *>()->property("clock").value<HeatmapClock *>();
        QVERIFY(clock && clock->isRunning());

        bool dark = false, lit = false, glowing = false;
        for (const double t : {1.7e12, 1.7e12 + 450, 1.7e12 + 1230, 1.7e12 + 2890, 1.7e12 + 5010}) {
            clock->showAt(t);
            scene->setProperty("t", t);
            for (int i = 0; i < HeatmapClock::kCells; ++i) {
                const float b = clock->brightness(i);
                QCOMPARE(b, heatmapCellBrightness(i, 0.75, secondsSinceReferenceDate(qint64(t))));
                dark |= b <= 0.1f;
                lit |= b > 0.1f && b <= 0.3f;
                glowing |= b > 0.3f;
            }
            const QImage shot = window.grabWindow();
            const QImage drawn = shot.copy(4, 4, 34, 23);
            const QImage bound = shot.copy(50, 4, 34, 23);
            int worst = 0;
            for (int y = 0; y < drawn.height(); ++y) {
                for (int x = 0; x < drawn.width(); ++x) {
                    const QRgb a = drawn.pixel(x, y), b = bound.pixel(x, y);
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))});
                }
            }
            if (worst > 4) {
                shot.save(QDir::temp().filePath(u"heatmap-look-%1.png"_s.arg(qint64(t))));
                QFAIL(qPrintable(u"the heatmap at %1 differs from its bindings' look"_s.arg(qint64(t))));
            }
        }
        QVERIFY(dark && lit && glowing);
        if (const QString dir = qEnvironmentVariable("HALCYRA_SCREENSHOT_DIR"); !dir.isEmpty())
            window.grabWindow().scaled(400, 160).save(dir + u"/heatmap-look.png"_s);
    }

    // The scene graph builds nodes for hidden items too; a hidden glow (one
    // in a header not on screen) is not painted until it shows, and then
    // shows its colour.
    void hiddenGlowIsPaintedOnlyOnceShown()
    {
        QQuickView window;
        window.setColor(Qt::black);
        window.resize(80, 80);
        CountingGlow glow(window.contentItem());
        glow.setSize(QSizeF(40, 40));
        glow.setPosition(QPointF(20, 20));
        glow.setColor(QColor(0, 255, 0));
        glow.setVisible(false);
        int frames = 0;
        connect(&window, &QQuickWindow::frameSwapped, this, [&] { ++frames; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(frames > 0);
        glow.setColor(QColor(0, 250, 0)); // a change while hidden
        window.contentItem()->update();
        QTest::qWait(100);
        QCOMPARE(glow.paints, 0);

        glow.setVisible(true);
        QTRY_VERIFY(glow.paints > 0);
        QCOMPARE(QColor(window.grabWindow().pixel(40, 40)), QColor(0, 250, 0));
        // Hidden again, it does not paint its changes; shown, it draws the last of them.
        glow.setVisible(false);
        QTest::qWait(50);
        const int paints = glow.paints;
        glow.setColor(QColor(255, 0, 0));
        QTest::qWait(100);
        QCOMPARE(glow.paints, paints);
        glow.setVisible(true);
        QTRY_COMPARE(QColor(window.grabWindow().pixel(40, 40)), QColor(255, 0, 0));
    }

    // The outline is put together from pieces of a small picture; it draws
    // what one painting of the whole outline at its place draws, at rest
    // and at the fractions of a pixel a spring passes, after a change from
    // another size and other radii (as at every frame of an open).
    void outlineDrawsWhatOnePaintingDraws_data()
    {
        QTest::addColumn<QRectF>("geometry");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("bottom");
        QTest::newRow("closed") << QRectF(250, 0, 200, 32) << 6.0 << 14.0;
        QTest::newRow("opened") << QRectF(70, 0, 560, 380) << 19.0 << 24.0;
        QTest::newRow("mid-spring") << QRectF(183.3, 0.4, 333.45, 217.6) << 12.3 << 19.7;
        // its picture 125 by 64, made a texture a row taller
        QTest::newRow("a picture 64 high") << QRectF(200, 10, 300, 200) << 30.0 << 31.0;
        QTest::newRow("half a pixel") << QRectF(250.5, 0, 199, 33.5) << 6.0 << 14.0;
        QTest::newRow("no straight parts") << QRectF(300, 0, 38.7, 21.2) << 6.0 << 14.0;
        QTest::newRow("square") << QRectF(300, 10, 80, 40) << 0.0 << 0.0;
    }
    void outlineDrawsWhatOnePaintingDraws()
    {
        QFETCH(QRectF, geometry);
        QFETCH(double, top);
        QFETCH(double, bottom);
        const QColor background(60, 70, 90), fill(250, 200, 40);
        QQuickView window;
        window.setColor(background);
        window.resize(700, 420);
        NotchShapeItem outline(window.contentItem());
        outline.setColor(fill);
        outline.setPosition(QPointF(40.25, 3));
        outline.setSize(QSizeF(120, 50));
        int frames = 0;
        connect(&window, &QQuickWindow::frameSwapped, this, [&] { ++frames; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(frames > 0);

        // Drawn at the row's geometry, then back at the first one (the
        // rectangles of its inside, which a shape without straight parts has
        // none of, back in their places).
        const auto drawsAsPainted = [&](const QRectF &geometry, double top, double bottom) {
            outline.setPosition(geometry.topLeft());
            outline.setSize(geometry.size());
            outline.setTopRadius(top);
            outline.setBottomRadius(bottom);
            const QImage shot = window.grabWindow().convertToFormat(QImage::Format_RGB32);

            QImage painted(shot.size(), QImage::Format_RGB32);
            painted.fill(background);
            {
                QPainterPath path;
                path.setFillRule(Qt::WindingFill);
                for (const ShapeSegment &s : notchShapePath(geometry, top, bottom)) {
                    if (s.kind == ShapeSegment::Kind::move)
                        path.moveTo(s.to);
                    else if (s.kind == ShapeSegment::Kind::line)
                        path.lineTo(s.to);
                    else
                        path.quadTo(s.control, s.to);
                }
                QPainter painter(&painted);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.fillPath(path, fill);
            }
            int worst = 0;
            QPoint at;
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x) {
                    const QRgb a = shot.pixel(x, y), b = painted.pixel(x, y);
                    const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                            std::abs(qBlue(a) - qBlue(b))});
                    if (d > worst) {
                        worst = d;
                        at = QPoint(x, y);
                    }
                }
            }
            if (worst > 2) {
                shot.save(QDir::temp().filePath(u"outline-drawn.png"_s));
                painted.save(QDir::temp().filePath(u"outline-painted.png"_s));
                qWarning().noquote() << u"the outline differs by %1 at (%2, %3)"_s.arg(worst).arg(at.x()).arg(
                    at.y());
                return false;
            }
            return true;
        };
        QVERIFY(drawsAsPainted(geometry, top, bottom));
        QVERIFY(drawsAsPainted(QRectF(40.25, 3, 120, 50), 6, 14));
    }

    void emptyListShowsHint()
    {
        root()->setProperty("status", 1);
        auto *listView = root()->findChild<QQuickItem *>(u"sessionListView"_s);
        QTRY_VERIFY(listView);
        QVERIFY(!listView->isVisible());
        shoot(u"opened-empty"_s);
    }
};

QTEST_MAIN(TestNotchRootView)
#include "tst_notchrootview.moc"
