// The banner over the opened panel that says why an answer did not reach
// Claude Code (or what is wrong with the integration), drawn on a private X
// server's 1440 × 900 screen at the size the panel opens to there for a
// card: the longest notice the app gives about an answer in Claude Code's
// dialog is said whole, wrapped inside the panel, never cut at its edge.
#include "privatedesktop.h"
#include "rootviewrig.h"
#include "sessions/calloutcome.h"
#include "ui/panel/notchgeometry.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

// Checks that the health banner over the opened panel shows its whole text, on a private X server
// with a 1440 × 900 screen. longestNotice runs every combination of landing, outcome, tool and
// refusal through sessions::judgePick and sessions::pickNotice, and keeps the longest notice. Each
// data row puts one text through the controller: a failed answer, or an integration problem with
// its fix. The test then waits for the notch to reach its opened shape and for the banner to
// become fully opaque, and only then compares rectangles in root coordinates. main must start the
// desktop and set DISPLAY and QT_QPA_PLATFORM before the QGuiApplication is built.
Q_IMPORT_QML_PLUGIN(Halcyra_NotchPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Halcyra_ThemePlugin)

using namespace halcyra;
using namespace Qt::StringLiterals;

namespace {

// The longest of what the card says when its answer in Claude Code's
// dialog did not count.
QString longestNotice()
{
    using Where = terminal::PickLanding::Where;
    // The list starts with an empty entry, so the notice given when there is no landing at all is
    // also measured.
    QList<std::optional<terminal::PickLanding>> landings{std::nullopt};
    // 3 places × 2 prompt texts × 2 taken-back values × 3 afters gives 36 landings, and with the
    // empty entry 37 in all.
    for (const Where where : {Where::Dialog, Where::Prompt, Where::Unclear})
        for (const QString &before : {QString(), u"use the second one"_s})
            for (const bool takenBack : {false, true})
                for (const auto &after : {std::optional<QString>(), std::optional<QString>(before + u"1"_s),
                                          std::optional(u"u1se the second one"_s)}) {
                    terminal::PickLanding landing;
                    landing.where = where;
                    landing.typed = u"1"_s;
                    // The prompt counts as holding text exactly when something was typed before
                    // the pick, so a landing never contradicts itself.
                    landing.promptHeldText = !before.isEmpty();
                    landing.takenBack = takenBack;
                    landing.promptBefore = before;
                    landing.promptAfter = after;
                    landings.append(landing);
                }
    QString longest;
    // 4 outcomes × 4 tools × 2 refusal values × 37 landings gives 1184 notices, each judged and
    // then phrased from the same inputs.
    for (const auto outcome : {sessions::CallOutcome::Open, sessions::CallOutcome::Ran,
                               sessions::CallOutcome::Refused, sessions::CallOutcome::Interrupted})
        for (const QString &tool : {u"Bash"_s, u"ExitPlanMode"_s, u"AskUserQuestion"_s, u"Write"_s})
            for (const bool refuses : {false, true})
                for (const auto &landing : landings) {
                    // The empty entry becomes a null pointer, which is how judgePick and
                    // pickNotice receive "no landing".
                    const terminal::PickLanding *at = landing ? &*landing : nullptr;
                    const QString said = sessions::pickNotice(sessions::judgePick(refuses, at, outcome),
                                                              refuses, outcome, tool, at);
                    // A strictly greater size keeps the first of two equally long notices, so the
                    // chosen text is stable from run to run.
                    if (said.size() > longest.size())
                        longest = said;
                }
    return longest;
}

} // namespace

class TestNoticeBanner : public QObject, halcyra::testing::RootViewRig
{
    Q_OBJECT

private slots:
    void cleanup() { closeRootView(); }

    void longestNoticeShowsWhole_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("fix");
        // An empty fix sends this row through answerFailed rather than showHealth, and it leaves
        // healthFix with nothing to show.
        QTest::newRow("an answer that did not count") << longestNotice() << QString();
        QTest::newRow("an integration problem and its fix")
            << u"The hook script could not reach the app's socket: Claude Code's hooks run, but their "
               u"messages are lost"_s
            << u"Restart Halcyra, or check that ~/.claude/hooks/halcyra-state.py runs with python3"_s;
    }
    void longestNoticeShowsWhole()
    {
        QFETCH(QString, reason);
        QFETCH(QString, fix);
        // This size matches the screen the private desktop is started with in main.
        const QSize screen(1440, 900);
        const QSizeF opened =
            ui::panel::openedSize(ui::panel::NotchContent{ui::panel::NotchContentKind::InputRequest, {}, {}},
                                  {qreal(screen.width()), 32, 600, std::nullopt});
        // The window is 80 pixels taller than the opened panel, so anything drawn below the
        // panel's edge would still land inside the window.
        showRootView(QColor(60, 70, 90), opened, QSize(screen.width(), int(opened.height()) + 80));
        if (fix.isEmpty())
            controller->answerFailed(u"s1"_s, reason);
        else
            controller->showHealth(std::pair{reason, std::optional(fix)});
        root()->setProperty("status", 1);

        auto *notch = root()->findChild<QQuickItem *>(u"notch"_s);
        auto *banner = root()->findChild<QQuickItem *>(u"healthBanner"_s);
        QVERIFY(notch && banner);
        // QTRY_COMPARE polls until the notch's animated height reaches the opened shape, so the
        // rectangles are not measured halfway through the opening.
        QTRY_COMPARE(
            notch->height(),
            ui::panel::shapeSize(ui::panel::NotchStatus::Opened, QSizeF(200, 32), opened, 0).height());
        QTRY_COMPARE(banner->opacity(), 1.0);
        // Both rectangles are mapped into the root item, so the containment check compares them in
        // one coordinate space.
        const QRectF panel = notch->mapRectToItem(root(), QRectF(0, 0, notch->width(), notch->height()));
        const QRectF box = banner->mapRectToItem(root(), QRectF(0, 0, banner->width(), banner->height()));
        QVERIFY2(panel.contains(box), "the banner leaves the panel");
        // In the failed-answer row healthFix shows an empty string, which the comparison below
        // still checks before that item is skipped.
        for (const char *name : {"healthReason", "healthFix"}) {
            auto *text = root()->findChild<QQuickItem *>(QString::fromLatin1(name));
            QVERIFY(text);
            const QString shown = text->property("text").toString();
            QCOMPARE(shown, QString::fromLatin1(name) == u"healthReason" ? reason : fix);
            if (shown.isEmpty())
                continue;
            // Every line of it inside the banner: wrapped, never elided.
            const QRectF drawn =
                text->mapRectToItem(root(), QRectF(0, 0, text->property("contentWidth").toReal(),
                                                   text->property("contentHeight").toReal()));
            QVERIFY2(box.contains(drawn), qPrintable(u"%1 leaves the banner"_s.arg(QLatin1String(name))));
            QVERIFY(!text->property("truncated").toBool());
            QCOMPARE(text->property("elide").toInt(), int(Qt::ElideNone));
        }
        // The screenshot is taken only when the variable names a directory; without it the test
        // never waits.
        const QString dir = qEnvironmentVariable("HALCYRA_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            QTest::qWait(300); // for the picture: the panel's opening springs settle
            // Spaces in the data tag become hyphens, so "an answer that did not count" is saved as
            // notice-banner-an-answer-that-did-not-count.png.
            view->grabWindow().save(dir + u"/notice-banner-"_s +
                                    QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') +
                                    u".png"_s);
        }
    }
};

int main(int argc, char *argv[])
{
    halcyra::testing::PrivateDesktop desktop;
    // Without the private server the whole run exits with status 1 before any test slot runs.
    if (!desktop.start({QSize(1440, 900), false, false})) {
        std::fprintf(stderr, "No private X server: %s\n", qPrintable(desktop.failure()));
        return 1;
    }
    // Both variables must be set before QGuiApplication is constructed, because that is when the
    // xcb platform connects to the display.
    qputenv("DISPLAY", desktop.displayName().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestNoticeBanner test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_noticebanner.moc"
