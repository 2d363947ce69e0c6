// Cases are written as designated initialisers that leave the rest at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "fakeprocesstable.h"
#include "fakewindowsystem.h"
#include "manualclock.h"
#include "terminal/sessionfocusdetector.h"
#include "terminalfakes.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace halcyra;
using namespace halcyra::testing;
using terminal::TabIdentity;

namespace {

// The desktop of every case: a kitty window (pid 100) hosting two shells, one
// running the session's Claude Code (300), the other a second session (301).
struct LadderCase
{
    // nullopt means no window is known in front, which the first row maps to frontmost_no.
    std::optional<platform::DesktopWindow> front;
    // The tab resolver reports this identity and title for the front terminal; left unset, each is
    // nullopt.
    std::optional<TabIdentity> tabIdentity;
    std::optional<QString> tabTitle;
    // Set only when a row wants visible text; otherwise the accessibility reader keeps its default
    // answer.
    std::optional<QString> buffer;
    // Adds shell 201 on pts/7 under the terminal, with a second claude process (301) on the same
    // tty.
    bool secondSession = false;
    bool extraTab = false; // a second shell tab in the terminal, without Claude Code
    // Defaults to 300, the claude process that Rig places under the first shell.
    std::optional<qint64> pid = 300;
    std::optional<QString> tty;
    // The tty the process table lists for process 300, as opposed to tty, which is the tty stored
    // on the session itself.
    std::optional<QString> rowTty;
    // The folder that buffer rows and tab-cwd rows compare against; its last component is what the
    // strict buffer rows look for.
    QString cwd = u"/home/dana/src/proj"_s;
    std::optional<model::EnrichedFocus> enrichedFocus;
    std::optional<QString> runtimeTitle;
    std::optional<QString> summary;
    std::optional<QString> firstPrompt;
};

// The window title carries the session's title with a leading glyph, so rows without a tab title
// can still match on the window title.
const platform::DesktopWindow kKitty = desktopWindow(11, 100, u"kitty"_s, u"✳ Fix login flow"_s);
const platform::DesktopWindow kAppleTerminal = desktopWindow(12, 100, u"com.apple.Terminal"_s);
const platform::DesktopWindow kBrowser = desktopWindow(13, 700, u"firefox"_s);

// An enriched identity keyed by tty with tabIdSource l1TermSessionId; rows vary the kind to
// unknown and kitty to see which kinds are compared.
model::EnrichedFocus terminalAppIdentity(const QString &tty,
                                         model::TerminalKind kind = model::TerminalKind::terminalApp)
{
    model::EnrichedFocus f;
    f.sessionId = u"s1"_s;
    f.tty = tty;
    f.terminalKind = kind;
    f.termSessionId = tty;
    f.tabIdSource = model::IdSource::l1TermSessionId;
    return f;
}

// Copies the case's per-session fields onto a fresh SessionState with a fixed id and cwd; the tab
// and window fields stay in Rig.
model::SessionState sessionOf(const LadderCase &c)
{
    model::SessionState s =
        model::SessionState::create(u"s1-0000-aaaa"_s, c.cwd, QDateTime::currentDateTimeUtc());
    s.pid = c.pid;
    s.tty = c.tty;
    s.enrichedFocus = c.enrichedFocus;
    s.runtimeTabTitle = c.runtimeTitle;
    s.conversationInfo->summary = c.summary;
    s.conversationInfo->firstUserMessage = c.firstPrompt;
    return s;
}

// Everything a detector stands on, over fakes.
struct Rig
{
    FakeWindowSystem windows;
    FakeAccessibilityReader accessibility;
    FakeProcessTable processes;
    FakeCommandRunners runners;
    FakeTabResolver tabs{runners};
    terminal::FrontmostTabResolver resolver{tabs, windows, accessibility};
    ManualClock clock;
    terminal::SessionFocusDetector detector{resolver, windows, processes, clock};

    // Every case gets the same process tree: the terminal 100, its shell 200 on pts/6, claude 300
    // under that shell, and firefox 700 apart from them; extraTab and secondSession add sibling
    // shells under 100.
    explicit Rig(const LadderCase &c = {})
    {
        windows.setActive(c.front);
        tabs.identity = c.tabIdentity;
        tabs.title = c.tabTitle;
        if (c.buffer)
            accessibility.answer = {platform::FocusedText::Status::Text, *c.buffer};
        processes.add(100, 1, u"/usr/bin/kitty"_s);
        processes.add(200, 100, u"/bin/zsh"_s, u"pts/6"_s);
        processes.add(300, 200, u"claude"_s, c.rowTty);
        processes.add(700, 1, u"/usr/lib/firefox/firefox"_s);
        if (c.extraTab)
            processes.add(202, 100, u"/bin/zsh"_s, u"pts/8"_s);
        if (c.secondSession) {
            processes.add(201, 100, u"/bin/zsh"_s, u"pts/7"_s);
            processes.add(301, 201, u"claude --resume"_s, u"pts/7"_s);
        }
    }
};

} // namespace

Q_DECLARE_METATYPE(LadderCase)

class TstSessionFocusDetector : public QObject
{
    Q_OBJECT

private slots:
    // Each row names the layer, the step of the cascade that must decide, along with the expected
    // answer.
    void ladder_data()
    {
        QTest::addColumn<LadderCase>("input");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QString>("layer");

        const QString prompt = u"Please fix the login flow for SSO users"_s;
        auto row = [](const char *name, LadderCase c, bool focused, const char *layer) {
            QTest::newRow(name) << c << focused << QString::fromLatin1(layer);
        };

        row("no window known in front (Wayland)", {.front = std::nullopt}, false, "frontmost_no");
        row("a browser in front", {.front = kBrowser}, false, "frontmost_no");
        // The session's /dev/ttys004 and the tab's bare ttys004 count as the same tty.
        row("identity matches the tab in front",
            {.front = kAppleTerminal,
             .tabIdentity = TabIdentity::tty(u"ttys004"_s),
             .enrichedFocus = terminalAppIdentity(u"/dev/ttys004"_s)},
            true, "enriched_match_l1_term_session_id");
        row("another tab of the same terminal",
            {.front = kAppleTerminal,
             .tabIdentity = TabIdentity::tty(u"ttys009"_s),
             .enrichedFocus = terminalAppIdentity(u"/dev/ttys004"_s)},
            false, "enriched_mismatch_terminalApp");
        // With kind unknown, the tty mismatch is not held against the session, and the later
        // single-session rule decides.
        row("an identity of unknown kind never mismatches",
            {.front = kAppleTerminal,
             .tabIdentity = TabIdentity::tty(u"ttys009"_s),
             .enrichedFocus = terminalAppIdentity(u"/dev/ttys004"_s, model::TerminalKind::unknown)},
            true, "terminal_single");
        // A cwd answer yields no enriched comparison for the kitty kind, so the mismatching
        // /elsewhere does not reject the session, and the single-session rule accepts it.
        row("kitty answers a directory: no candidate, the cascade decides",
            {.front = kKitty,
             .tabIdentity = TabIdentity::cwd(u"/elsewhere"_s),
             .enrichedFocus = terminalAppIdentity(u"/dev/pts/6"_s, model::TerminalKind::kitty)},
            true, "terminal_single");
        // The leading glyph on the tab side and the trailing space and newline on the session side
        // are both ignored.
        row("tab title equals the session's title once trimmed",
            {.front = kKitty, .tabTitle = u"✳ Fix login flow"_s, .runtimeTitle = u"Fix login flow \n"_s},
            true, "title_match");
        // With no tab title, kKitty's window title is compared against the conversation summary.
        row("the window title stands in for a tab title", {.front = kKitty, .summary = u"Fix login flow"_s},
            true, "title_match");
        row("another title", {.front = kKitty, .tabTitle = u"vim notes.md"_s, .summary = u"Fix login flow"_s},
            false, "title_mismatch");
        // kKitty's window title is not compared without an expected title, and without a pid the
        // process steps cannot run.
        row("no title to expect, no pid", {.front = kKitty, .pid = std::nullopt}, false, "no_pid");
        // pid 999 is not in the table, so the session cannot be placed under the front terminal.
        row("pid no longer in the process table", {.front = kKitty, .pid = 999}, false, "terminal_mismatch");
        // The front window belongs to pid 555, which is not an ancestor of process 300.
        row("session runs in another terminal", {.front = desktopWindow(14, 555, u"XTerm"_s)}, false,
            "terminal_mismatch");
        row("only session in the terminal in front", {.front = kKitty}, true, "terminal_single");
        // pid 100 again, so the process tree places the session under this window; the row checks
        // that appInstance is enough to recognise the terminal.
        platform::DesktopWindow gnome = desktopWindow(15, 100, u"Gnome-terminal"_s);
        gnome.appInstance = u"gnome-terminal-server"_s;
        row("a terminal known by its window instance", {.front = gnome}, true, "terminal_single");
        // Two sessions in one terminal: the strict buffer check needs both the folder and the
        // first prompt in the visible text.
        row("two sessions: visible text holds folder and prompt",
            {.front = kKitty,
             .buffer = u"~/src/proj $ claude\n> " + prompt + u"\n"_s,
             .secondSession = true,
             .firstPrompt = prompt},
            true, "ax_buffer_match_strict");
        row("two sessions: visible text lacks the folder",
            {.front = kKitty,
             .buffer = u"~/src/other $ claude\n> "_s + prompt,
             .secondSession = true,
             .firstPrompt = prompt},
            false, "ax_buffer_mismatch_strict");
        // The prompt is too short to count as evidence; the tab cwd differs only in case and a
        // trailing slash and is still taken as a match.
        row("a 14-character prompt never decides; tab cwd compared loosely",
            {.front = kKitty,
             .tabIdentity = TabIdentity::cwd(u"/Home/Dana/Src/Proj/"_s),
             .buffer = u"proj fourteen chars"_s,
             .secondSession = true,
             .firstPrompt = u"fourteen chars"_s},
            true, "tab_cwd_match");
        row("tab cwd elsewhere",
            {.front = kKitty, .tabIdentity = TabIdentity::cwd(u"/tmp"_s), .secondSession = true}, false,
            "tab_cwd_mismatch");
        row("two tabs and nothing tells which is in front", {.front = kKitty, .secondSession = true}, false,
            "unknown");
        // Even with one session, a second shell (202) under the terminal means the session cannot
        // be assumed to be in the front tab.
        row("one session in a terminal with two tabs is not assumed in front",
            {.front = kKitty, .extraTab = true, .rowTty = u"pts/6"_s}, false, "unknown");
        // The tab's /dev/pts/5 equals the process row's pts/5 once the /dev/ prefix is normalised.
        row("tab tty against the process table's tty",
            {.front = kKitty,
             .tabIdentity = TabIdentity::tty(u"/dev/pts/5"_s),
             .secondSession = true,
             .rowTty = u"pts/5"_s},
            true, "tab_tty_match");
        // The process row has no tty here, so the session's pts/5 is compared with the tab's
        // pts/7.
        row("tab tty against the session's tty",
            {.front = kKitty,
             .tabIdentity = TabIdentity::tty(u"pts/7"_s),
             .secondSession = true,
             .tty = u"pts/5"_s},
            false, "tab_tty_mismatch");
        // Neither the process row nor the session has a tty, so a tty answer from the tab cannot
        // be used.
        row("tab tty but no tty for the session",
            {.front = kKitty, .tabIdentity = TabIdentity::tty(u"pts/7"_s), .secondSession = true}, false,
            "no_session_tty");
    }

    void ladder()
    {
        QFETCH(LadderCase, input);
        QFETCH(bool, focused);
        QFETCH(QString, layer);
        Rig rig(input);
        // The whole FocusAnswer is compared, so both the verdict and the deciding layer must
        // agree.
        QCOMPARE(rig.detector.check(sessionOf(input)), (terminal::FocusAnswer{focused, layer}));
    }

    void answersAreCachedForHalfASecondPerWindow()
    {
        LadderCase c{.front = kKitty};
        Rig rig(c);
        const model::SessionState s = sessionOf(c);
        QCOMPARE(rig.detector.check(s).layer, u"terminal_single"_s);
        rig.clock.advance(499ms);
        // 499 ms after a full check of the same window, the stored answer is returned with layer
        // cache_hit.
        QCOMPARE(rig.detector.check(s), (terminal::FocusAnswer{true, u"cache_hit"_s}));
        rig.clock.advance(1ms);
        // At 500 ms the entry has expired and the cascade runs again.
        QCOMPARE(rig.detector.check(s).layer, u"terminal_single"_s);

        // Another window in front (even of the same terminal) empties the cache.
        rig.windows.setActive(desktopWindow(99, 100, u"kitty"_s));
        // Window id 99 differs from kKitty's 11, so no time passes and still no cache hit occurs.
        QCOMPARE(rig.detector.check(s).layer, u"terminal_single"_s);
    }

    void windowSwitchDuringACheckAnswersFalseAndCachesNothing()
    {
        LadderCase c{.front = kKitty};
        Rig rig(c);
        // The second read of the window in front (the end of the check) sees a browser.
        rig.windows.onActiveRead([&](int read) {
            if (read == 2)
                rig.windows.setActiveUnlocked(kBrowser);
            if (read == 3)
                rig.windows.setActiveUnlocked(kKitty);
        });
        const model::SessionState s = sessionOf(c);
        // The front window changed between the reads at the start and end of the check, so the
        // answer is false with layer stale.
        QCOMPARE(rig.detector.check(s), (terminal::FocusAnswer{false, u"stale"_s}));
        // Later reads see kKitty again; a full terminal_single result shows that the stale answer
        // was not stored.
        QCOMPARE(rig.detector.check(s).layer, u"terminal_single"_s);
    }

    void sampledAnswersReachAnalytics()
    {
        LadderCase c{.front = kBrowser};
        Rig rig(c);
        QList<QHash<QString, QString>> sent;
        int draws = 0;
        rig.detector.setAnalytics(
            [&](const QString &event, const QHash<QString, QString> &props) {
                QCOMPARE(event, u"focus_detection.check"_s);
                sent << props;
            },
            [&] { return draws++ % 10; });
        for (int i = 0; i < 10; ++i)
            rig.detector.check(sessionOf(c));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].value(u"layer_resolved"_s), u"frontmost_no"_s);
        QCOMPARE(sent[0].value(u"result"_s), u"not_focused"_s);
        // The sampled event carries the layer, the result as text and the front app class.
        QCOMPARE(sent[0].value(u"frontmost_app"_s), u"firefox"_s);
    }

    void asynchronousAnswersArriveOnTheCallersThread()
    {
        LadderCase c{.front = kKitty, .secondSession = true};
        Rig rig(c);
        // The tab's cwd equals mine's cwd and not other's, which sits in a different folder.
        rig.tabs.identity = TabIdentity::cwd(c.cwd);
        model::SessionState mine = sessionOf(c);
        model::SessionState other = mine;
        other.sessionId = u"s2"_s;
        other.pid = 301;
        other.cwd = u"/home/dana/other"_s;

        std::optional<bool> single, both, none;
        QObject context;
        rig.detector.isFocused(mine, &context, [&](bool f) { single = f; });
        // A key list naming both sessions is expected to answer false, since other does not match
        // the tab.
        rig.detector.focusedSessions({mine, other}, {mine.id(), other.id()}, &context,
                                     [&](bool f) { both = f; });
        // A key list that names no known session is expected to answer true.
        rig.detector.focusedSessions({mine, other}, {u"no such key"_s}, &context, [&](bool f) { none = f; });
        // QTRY_VERIFY spins the event loop, because the answers are delivered as events to
        // context's thread rather than returned inline.
        QTRY_VERIFY(single && both && none);
        QCOMPARE(*single, true);
        QCOMPARE(*both, false);
        QCOMPARE(*none, true);
    }
};

QTEST_GUILESS_MAIN(TstSessionFocusDetector)
#include "tst_sessionfocusdetector.moc"
