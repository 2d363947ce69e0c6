/*
 * Drives terminal::RuntimeTitleCapturer through a Rig that stacks a FrontmostTabResolver over
 * scripted window, accessibility, command-runner and tab objects, with a FakeSink recording what
 * the capturer writes back. The data-driven test runs one captureOnce per row and checks which
 * session, if any, gets the front tab's title, and how that title is trimmed. The two timing tests
 * advance a ManualClock. Without change reports, start() must capture once a second from a single
 * loop. With change reports, it must capture only after a change, merging a burst into one capture
 * a second later.
 */
#include "fakewindowsystem.h"
#include "manualclock.h"
#include "terminal/runtimetitlecapturer.h"
#include "terminalfakes.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace halcyra;
using namespace halcyra::testing;
using terminal::SessionTitleSink;
using terminal::TabIdentity;

namespace {

// Exact script text the capture is expected to run for the focused surface id; capture() registers
// an answer under this key only when a row gives a ghosttyId, and a row that gives none is treated
// as the script failing.
const QString kGhosttyIdScript =
    u"tell application \"Ghostty\"\n    return id of focused terminal of selected tab of front window\nend tell"_s;

// Hands the capturer a fixed session list and records every updateRuntimeTabTitle call in order,
// so a test can compare the complete list of (id, title) pairs rather than only the last one.
class FakeSink final : public SessionTitleSink
{
public:
    QList<Session> sessions;
    QList<std::pair<QString, QString>> updates;
    QList<Session> sessionsForTitles() override { return sessions; }
    void updateRuntimeTabTitle(const QString &id, const QString &title) override
    {
        updates.append({id, title});
    }
};

// The session carries a surface id, a tty, or both; a tty also sets the terminalApp kind and
// copies the tty into termSessionId, so the tab's bare ttys004 is expected to match the session's
// /dev/ttys004.
SessionTitleSink::Session withIdentity(const QString &id, std::optional<QString> surface,
                                       std::optional<QString> tty)
{
    model::EnrichedFocus f;
    f.sessionId = id;
    f.ghosttySurfaceId = std::move(surface);
    if (tty) {
        f.terminalKind = model::TerminalKind::terminalApp;
        f.tty = *tty;
        f.termSessionId = *tty;
    }
    return {id, f};
}

// Members are declared in dependency order: tabs, resolver and capturer take references to earlier
// members in their initialisers, and members are built in declaration order.
struct Rig
{
    FakeWindowSystem windows;
    FakeAccessibilityReader accessibility;
    FakeCommandRunners runners;
    FakeTabResolver tabs{runners};
    terminal::FrontmostTabResolver resolver{tabs, windows, accessibility};
    FakeSink sink;
    ManualClock clock;
    // Captures run on the calling thread, so the loop is driven by the clock alone.
    terminal::RuntimeTitleCapturer capturer{
        resolver, windows, sink, clock,
        [](QObject *, std::function<void()> work, std::function<void()> done) {
            // The runner lambda calls work and then done inline, so captureOnce has updated the
            // sink by the time it returns.
            work();
            done();
        }};
    Rig()
    {
        // Three sessions: one reachable only by surface-7, one only by its tty, and one with no
        // enriched focus at all, so each row shows the title going to at most the one session
        // whose identity matches.
        sink.sessions = {withIdentity(u"s-ghostty"_s, u"surface-7"_s, std::nullopt),
                         withIdentity(u"s-terminal"_s, std::nullopt, u"/dev/ttys004"_s),
                         {u"s-none"_s, std::nullopt}};
    }
};

} // namespace

class TstRuntimeTitleCapturer : public QObject
{
    Q_OBJECT

private slots:
    void capture_data()
    {
        QTest::addColumn<QString>("appClass");
        QTest::addColumn<QString>("tabTitle");
        QTest::addColumn<QString>("ghosttyId");
        QTest::addColumn<QString>("tty");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("title");

        // A browser in front: an empty owner means no update is expected, and capture() also
        // checks that no tab was asked and no script was run.
        QTest::newRow("browser: nothing asked")
            << u"firefox"_s << u"x"_s << QString() << QString() << QString() << QString();
        // The leading glyph and its space are stripped from the stored title: "✳ Fix login flow"
        // is written as "Fix login flow".
        QTest::newRow("ghostty surface of a session")
            << u"com.mitchellh.ghostty"_s << u"✳ Fix login flow"_s << u"surface-7"_s << QString()
            << u"s-ghostty"_s << u"Fix login flow"_s;
        // The tab also reports ttys004, which belongs to s-terminal, yet once the surface id has
        // matched no session, nothing is updated.
        QTest::newRow("ghostty surface of no session: no other session tried")
            << u"com.mitchellh.ghostty"_s << u"Fix login flow"_s << u"surface-9"_s << u"ttys004"_s
            << QString() << QString();
        QTest::newRow("ghostty id script failing: the resolver has no Ghostty candidate")
            << u"com.mitchellh.ghostty"_s << u"Fix login flow"_s << QString() << QString() << QString()
            << QString();
        QTest::newRow("terminal tab with the session's tty")
            << u"com.apple.Terminal"_s << u"Refactor"_s << QString() << u"ttys004"_s << u"s-terminal"_s
            << u"Refactor"_s;
        // A title that trims to nothing gives no update, even though the tty matches s-terminal.
        QTest::newRow("blank title") << u"com.apple.Terminal"_s << u"   "_s << QString() << u"ttys004"_s
                                     << QString() << QString();
        // " ✳ " trims to "✳" and is kept: the glyph is not stripped when nothing would follow it.
        QTest::newRow("a glyph alone is kept")
            << u"com.apple.Terminal"_s << u" ✳ "_s << QString() << u"ttys004"_s << u"s-terminal"_s << u"✳"_s;
    }

    void capture()
    {
        QFETCH(QString, appClass);
        QFETCH(QString, tabTitle);
        QFETCH(QString, ghosttyId);
        QFETCH(QString, tty);
        QFETCH(QString, owner);
        QFETCH(QString, title);
        // A fresh Rig per row, with the front window (id 1, pid 42) of the row's app class.
        Rig rig;
        rig.windows.setActive(desktopWindow(1, 42, appClass));
        rig.tabs.title = tabTitle;
        // Empty strings in the table mean "not set": no tab identity is armed and no script answer
        // is registered.
        if (!tty.isEmpty())
            rig.tabs.identity = TabIdentity::tty(tty);
        if (!ghosttyId.isEmpty())
            rig.runners.scriptAnswers.insert(kGhosttyIdScript, ghosttyId);
        rig.capturer.captureOnce();
        // Comparing against exactly one pair also proves that no second session received the
        // title.
        if (owner.isEmpty())
            QVERIFY(rig.sink.updates.isEmpty());
        else
            QCOMPARE(rig.sink.updates, (QList<std::pair<QString, QString>>{{owner, title}}));
        if (appClass == u"firefox"_s)
            QVERIFY(rig.tabs.asked.isEmpty() && rig.runners.scriptsRun.isEmpty());
    }

    void capturesOnceASecondFromOneLoop()
    {
        Rig rig;
        rig.windows.setActive(desktopWindow(1, 42, u"com.apple.Terminal"_s));
        rig.tabs.title = u"Refactor"_s;
        rig.tabs.identity = TabIdentity::tty(u"ttys004"_s);
        rig.capturer.start();
        // A second start must not begin a second loop; with two loops, each clock step below would
        // double the update count.
        rig.capturer.start();
        // start captures at once, before any clock time passes.
        QCOMPARE(rig.sink.updates.size(), 1);
        rig.clock.advance(999ms);
        QCOMPARE(rig.sink.updates.size(), 1);
        rig.clock.advance(1ms);
        QCOMPARE(rig.sink.updates.size(), 2);
        // Three more whole seconds give three more ticks (2 + 3 = 5), and exactly one timer stays
        // queued for the next tick.
        rig.clock.advance(3s);
        QCOMPARE(rig.sink.updates.size(), 5);
        QCOMPARE(rig.clock.pendingCount(), 1);
    }

    // Where the window system reports changes of the window in front, a
    // capture follows each change, at most one a second, and nothing runs
    // while nothing changes.
    void followsReportedChangesInsteadOfPolling()
    {
        Rig rig;
        rig.windows.setReportsChanges(true);
        rig.windows.setActive(desktopWindow(1, 42, u"com.apple.Terminal"_s));
        rig.tabs.title = u"Refactor"_s;
        rig.tabs.identity = TabIdentity::tty(u"ttys004"_s);
        rig.capturer.start();
        QVERIFY(rig.windows.isWatched());
        QCOMPARE(rig.sink.updates.size(), 1);
        rig.clock.advance(10s);
        QCOMPARE(rig.sink.updates.size(), 1);
        // In change-report mode, no timer is left pending once the first capture is done, so ten
        // idle seconds produce no capture.
        QCOMPARE(rig.clock.pendingCount(), 0);

        // A change long after the last capture: captured at once.
        rig.tabs.title = u"Write tests"_s;
        rig.windows.reportChange();
        // QTRY_COMPARE spins the event loop until the change report has been handled; more than a
        // second has passed since the last capture, so it runs without waiting on the clock.
        QTRY_COMPARE(rig.sink.updates.size(), 2);
        QCOMPARE(rig.sink.updates.last().second, u"Write tests"_s);

        // A burst of changes within the second: one capture when the second
        // is up, of the last title.
        for (const QString &title : {u"Write tests ⠂"_s, u"Write tests ⠐"_s, u"Ship it"_s}) {
            rig.tabs.title = title;
            rig.windows.reportChange();
        }
        // Waits until the burst has queued its single delayed capture; processEvents then drains
        // any remaining reports, and the count shows that none of them captured early.
        QTRY_COMPARE(rig.clock.pendingCount(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(rig.sink.updates.size(), 2);
        rig.clock.advance(999ms);
        QCOMPARE(rig.sink.updates.size(), 2);
        rig.clock.advance(1ms);
        // Falls due one second after the previous capture, because the clock has not moved since
        // then, and it reads the title current at that moment, the last of the burst.
        QCOMPARE(rig.sink.updates.size(), 3);
        QCOMPARE(rig.sink.updates.last().second, u"Ship it"_s);
        // No change was reported after the delayed capture, so nothing more runs and no timer is
        // re-armed.
        rig.clock.advance(10s);
        QCOMPARE(rig.sink.updates.size(), 3);
        QCOMPARE(rig.clock.pendingCount(), 0);
    }
};

// The .moc include supplies the Q_OBJECT code for a test class that is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstRuntimeTitleCapturer)
#include "tst_runtimetitlecapturer.moc"
