/*
 * Exercises terminal::TabResolver and CommandRunners against FakeToolDir, which installs scripted
 * executables that answer given argument lists or script input and records every call. The JSON
 * parsers for the front tab and the working directory are tested directly on recorded and
 * hand-written output. Further tests drive the resolver end to end: which arguments or AppleScript
 * text each query or focus request produces, how answers are trimmed into TabIdentity values and
 * titles, and when later copies of a tool are tried. Other tests cover the runner's handling of
 * empty, undecodable, missing and slow answers, the one-at-a-time AppleScript queue, and
 * sanitizedTtyPath.
 */
#include "faketools.h"
#include "terminal/tabresolver.h"

#include <QElapsedTimer>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using halcyra::testing::FakeToolDir;
using halcyra::testing::readTestData;
using namespace halcyra::terminal;

// Lets QTest data columns hold std::optional values.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<halcyra::terminal::FrontTab>)

namespace {

// Limits a loaded machine cannot miss; the real ones are exercised by the
// runner tests with a deliberately slow tool.
const TabResolver::Limits kPatient{10s, 10s, 10s};

// The exact argument lists the installed tools answer to; the resolver has to pass them verbatim
// to get any output.
const QStringList kKittyLs{u"@"_s, u"ls"_s};
const QStringList kWezList{u"cli"_s, u"list"_s, u"--format"_s, u"json"_s};
const QStringList kWezClients{u"cli"_s, u"list-clients"_s, u"--format"_s, u"json"_s};

// The iTerm2 walk that selects the session with unique id `key`.
QByteArray iTermFocusById(const QByteArray &key)
{
    return "tell application \"iTerm2\"\n    activate\n    repeat with w in windows\n        repeat with t "
           "in tabs of w\n"
           "            repeat with s in sessions of t\n                if unique id of s is equal to \"" +
           key +
           "\" then\n                    select t\n                    tell t to select s\n                  "
           "  return "
           "\"ok\"\n                end if\n            end repeat\n        end repeat\n    end repeat\n    "
           "return "
           "\"\"\nend tell";
}

// Matches a tab whose tty equals either the full path or the bare name, so expected scripts are
// built from both forms.
QByteArray terminalFocusByTty(const QByteArray &full, const QByteArray &bare)
{
    return "tell application \"Terminal\"\n    repeat with w in windows\n        repeat with tb in tabs of "
           "w\n"
           "            set tt to tty of tb\n            if tt is equal to \"" +
           full + "\" or tt is equal to \"" + bare +
           "\" then\n                set selected tab of w to tb\n                set index of w to 1\n"
           "                activate\n                return \"ok\"\n            end if\n        end repeat\n"
           "    end repeat\n    return \"\"\nend tell";
}

} // namespace

class TstTabResolver : public QObject
{
    Q_OBJECT

private slots:
    void kittyAndWeztermQueriesReadRecordedOutput()
    {
        FakeToolDir tools;
        tools.install(u"kitten"_s, {{kKittyLs, readTestData(u"terminal/kitty-ls.json"_s)}});
        tools.install(u"wezterm"_s, {{kWezList, readTestData(u"terminal/wezterm-list.json"_s)},
                                     {kWezClients, readTestData(u"terminal/wezterm-list-clients.json"_s)}});
        CommandRunners runners;
        TabResolver resolver(runners, kPatient);

        // The cwd of the window that the recorded listing marks as focused.
        QCOMPARE(resolver.selectedTabIdentity(apps::Kitty), TabIdentity::cwd(u"/home/dana/src/my project"_s));
        QCOMPARE(resolver.selectedTabTitle(apps::Kitty), u"✳ Fix login flow"_s);
        // The pane in front is the one the active client has focused, not the
        // first pane marked active (that one is tab 0's), and the file URL's
        // host is not part of the directory.
        QCOMPARE(resolver.selectedTabIdentity(apps::WezTerm),
                 TabIdentity::cwd(u"/home/dana/src/my project"_s));
        QCOMPARE(resolver.selectedTabTitle(apps::WezTerm), u"✳ Fix login flow"_s);
        QCOMPARE(tools.calls(u"kitten"_s).constFirst().arguments, kKittyLs);
        QCOMPARE(tools.calls(u"wezterm"_s).size(), 4);

        // The tab in front by the terminal's own id: kitty's focused window
        // (with the process it runs), WezTerm's focused pane (with its tty).
        QCOMPARE(resolver.frontTab(apps::Kitty, 0), (FrontTab{u"4"_s, std::nullopt, 4420}));
        QCOMPARE(resolver.frontTab(apps::WezTerm, 0), (FrontTab{u"1"_s, u"/dev/pts/6"_s, 0}));
        // apps::Ghostty gets no front tab from this query.
        QCOMPARE(resolver.frontTab(apps::Ghostty, 0), std::nullopt);
    }

    // Only the kitty parser reads windowId, and only the WezTerm parser reads list.
    void parseFrontTab_data()
    {
        QTest::addColumn<bool>("kitty");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("list");
        QTest::addColumn<quint64>("windowId");
        QTest::addColumn<std::optional<FrontTab>>("tab");

        // Two OS windows: 7 says it is focused, 9 is the X window 555 in front.
        const QString twoOsWindows =
            u"[{\"platform_window_id\":444,\"is_focused\":true,\"tabs\":[{\"is_focused\":true,"
            "\"windows\":[{\"id\":7,\"is_focused\":true,\"pid\":70}]}]},"
            "{\"platform_window_id\":555,\"is_focused\":false,\"tabs\":[{\"is_focused\":false,\"is_active\":"
            "true,"
            "\"windows\":[{\"id\":8,\"is_active\":false},{\"id\":9,\"is_active\":true,\"pid\":90}]}]}]"_s;
        QTest::newRow("kitty: recorded, the focused tab's focused window")
            << true << QString::fromUtf8(readTestData(u"terminal/kitty-ls.json"_s)) << QString() << quint64(0)
            << std::optional(FrontTab{u"4"_s, std::nullopt, 4420});
        // Window id 555 selects the second OS window even though it is not focused, and within it
        // the active window 9, not the inactive 8.
        QTest::newRow("kitty: the OS window that is the X window in front")
            << true << twoOsWindows << QString() << quint64(555)
            << std::optional(FrontTab{u"9"_s, std::nullopt, 90});
        // Window id 0 means unknown, so the OS window flagged is_focused (444) is used, and within
        // it window 7.
        QTest::newRow("kitty: X window unknown, kitty's focused one")
            << true << twoOsWindows << QString() << quint64(0)
            << std::optional(FrontTab{u"7"_s, std::nullopt, 70});
        // With no focused flag, last_focused picks the OS window; a window without a pid gives
        // process 0.
        QTest::newRow("kitty: nothing focused, the last focused OS window")
            << true
            << u"[{\"last_focused\":true,\"tabs\":[{\"is_active\":true,\"windows\":[{\"id\":3,\"is_active\":true}]}]}]"_s
            << QString() << quint64(0) << std::optional(FrontTab{u"3"_s, std::nullopt, 0});
        // Without an is_focused or last_focused flag on any OS window, there is no answer, even
        // though a window is active.
        QTest::newRow("kitty: no OS window focused")
            << true << u"[{\"tabs\":[{\"is_active\":true,\"windows\":[{\"id\":3,\"is_active\":true}]}]}]"_s
            << QString() << quint64(0) << std::optional<FrontTab>();
        // A string id such as "3;x" is rejected rather than passed on.
        QTest::newRow("kitty: window id not a whole number")
            << true
            << u"[{\"is_focused\":true,\"tabs\":[{\"is_focused\":true,\"windows\":[{\"id\":\"3;x\",\"is_focused\":true}]}]}]"_s
            << QString() << quint64(0) << std::optional<FrontTab>();
        QTest::newRow("kitty: not json")
            << true << u"{"_s << QString() << quint64(0) << std::optional<FrontTab>();
        // The pane comes from the client list and its tty from the pane list.
        QTest::newRow("wezterm: recorded, the pane of the client used last")
            << false << QString::fromUtf8(readTestData(u"terminal/wezterm-list-clients.json"_s))
            << QString::fromUtf8(readTestData(u"terminal/wezterm-list.json"_s)) << quint64(0)
            << std::optional(FrontTab{u"1"_s, u"/dev/pts/6"_s, 0});
        // An empty pane list still gives the pane id, with the tty unknown.
        QTest::newRow("wezterm: no pane list, the id alone")
            << false << QString::fromUtf8(readTestData(u"terminal/wezterm-list-clients.json"_s)) << QString()
            << quint64(0) << std::optional(FrontTab{u"1"_s, std::nullopt, 0});
        // /dev/sda is not a terminal device, so the tty is dropped but the pane is kept.
        QTest::newRow("wezterm: a tty that is no terminal device is dropped")
            << false << u"[{\"focused_pane_id\":2,\"idle_time\":{\"secs\":0,\"nanos\":0}}]"_s
            << u"[{\"pane_id\":2,\"tty_name\":\"/dev/sda\"}]"_s << quint64(0)
            << std::optional(FrontTab{u"2"_s, std::nullopt, 0});
        QTest::newRow("wezterm: no client has a focused pane")
            << false << u"[{\"focused_pane_id\":null,\"idle_time\":{\"secs\":0,\"nanos\":0}}]"_s << QString()
            << quint64(0) << std::optional<FrontTab>();
    }

    void parseFrontTab()
    {
        QFETCH(bool, kitty);
        QFETCH(QString, json);
        QFETCH(QString, list);
        QFETCH(quint64, windowId);
        QFETCH(std::optional<FrontTab>, tab);
        // Static parsers: no tool runs in this test.
        QCOMPARE(kitty ? TabResolver::parseKittyFrontWindow(json, windowId)
                       : TabResolver::parseWeztermFrontPane(json, list),
                 tab);
    }

    void laterCopiesOnPathAreAskedOnlyWithoutAnAnswer()
    {
        FakeToolDir tools;
        // First copy fails: the second answers.
        tools.install(u"kitten"_s, {{kKittyLs, {}, 1}});
        tools.install(u"kitten"_s, {{kKittyLs, readTestData(u"terminal/kitty-ls.json"_s)}}, false,
                      u"second"_s);
        CommandRunners runners;
        TabResolver resolver(runners, kPatient);
        // The second copy answered.
        QCOMPARE(resolver.selectedTabIdentity(apps::Kitty), TabIdentity::cwd(u"/home/dana/src/my project"_s));

        // First copy answers without a focused window: that ends the search.
        tools.install(u"kitten"_s, {{kKittyLs, "[]"}});
        const qsizetype secondCalls = tools.calls(u"kitten"_s, u"second"_s).size();
        QCOMPARE(resolver.selectedTabIdentity(apps::Kitty), std::nullopt);
        // A successful answer with nothing focused ends the search: the second copy's call count
        // is unchanged.
        QCOMPARE(tools.calls(u"kitten"_s, u"second"_s).size(), secondCalls);
    }

    void parseFocused_data()
    {
        QTest::addColumn<bool>("kitty");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("clients");
        QTest::addColumn<std::optional<QString>>("cwd");

        QTest::newRow("kitty: not json") << true << u"{"_s << QString() << std::optional<QString>();
        QTest::newRow("kitty: object, not array") << true << u"{}"_s << QString() << std::optional<QString>();
        // The first focused window has no cwd and is skipped; the next focused one gives /b.
        QTest::newRow("kitty: focused window without cwd is passed over")
            << true
            << u"[{\"tabs\":[{\"windows\":[{\"is_focused\":true},{\"is_focused\":true,\"cwd\":\"/b\"}]}]}]"_s
            << QString() << std::optional(u"/b"_s);
        // is_focused 1 is not a JSON boolean, so the window does not count as focused.
        QTest::newRow("kitty: focus flag must be boolean")
            << true << u"[{\"tabs\":[{\"windows\":[{\"is_focused\":1,\"cwd\":\"/a\"}]}]}]"_s << QString()
            << std::optional<QString>();
        // The file URL has an empty host, and %20 is decoded into a space.
        QTest::newRow("wezterm: empty host")
            << false << u"[{\"pane_id\":3,\"is_active\":true,\"cwd\":\"file:///Users/me/my%20project\"}]"_s
            << u"[{\"focused_pane_id\":3,\"idle_time\":{\"secs\":0,\"nanos\":0}}]"_s
            << std::optional(u"/Users/me/my project"_s);
        // The focused pane 9 is not in the pane list, so there is no answer, even though pane 3 is
        // active.
        QTest::newRow("wezterm: focused pane not listed")
            << false << u"[{\"pane_id\":3,\"is_active\":true,\"cwd\":\"file:///a\"}]"_s
            << u"[{\"focused_pane_id\":9,\"idle_time\":{\"secs\":0,\"nanos\":0}}]"_s
            << std::optional<QString>();
        // Without a client list there is no answer; the pane's is_active flag alone does not
        // decide.
        QTest::newRow("wezterm: no client answer")
            << false << u"[{\"pane_id\":3,\"is_active\":true,\"cwd\":\"file:///a\"}]"_s << QString()
            << std::optional<QString>();
    }

    void parseFocused()
    {
        QFETCH(bool, kitty);
        QFETCH(QString, json);
        QFETCH(QString, clients);
        QFETCH(std::optional<QString>, cwd);
        const auto got = kitty ? TabResolver::parseKittyFocusedCwd(json)
                               : TabResolver::parseWeztermFocused(json, clients, u"cwd"_s);
        QCOMPARE(got, cwd);
    }

    void appleScriptQueriesAndTheirAnswers()
    {
        FakeToolDir tools;
        const QByteArray terminalTty =
            "tell application \"Terminal\"\n    return tty of selected tab of front window\nend tell";
        const QByteArray customTitle = "tell application \"Terminal\"\n    return custom title of selected "
                                       "tab of front window\nend tell";
        const QByteArray tabName =
            "tell application \"Terminal\"\n    return name of selected tab of front window\nend tell";
        // Each answer is tied to the script text in its fourth field, so a differing script gets
        // no answer.
        tools.install(u"osascript"_s,
                      {{{}, "/dev/ttys004\n", 0, terminalTty},
                       {{}, "  \n\n", 0, customTitle}, // an empty custom title
                       {{}, "\n✳ Fix login flow\n", 0, tabName}},
                      true);
        CommandRunners runners;
        TabResolver resolver(runners, kPatient);

        // "/dev/ttys004\n" becomes the bare ttys004.
        QCOMPARE(resolver.selectedTabIdentity(apps::Terminal), TabIdentity::tty(u"ttys004"_s));
        // A blank custom title counts as none, so the tab name is asked next and its surrounding
        // newlines are trimmed.
        QCOMPARE(resolver.selectedTabTitle(apps::Terminal), u"✳ Fix login flow"_s);
        const qsizetype scripts = tools.calls(u"osascript"_s).size();
        // Exactly three scripts ran: tty, custom title and name.
        QCOMPARE(scripts, 3);
        QCOMPARE(resolver.selectedTabIdentity(apps::Ghostty), std::nullopt);
        QCOMPARE(resolver.selectedTabIdentity(u"org.gnome.Terminal"_s), std::nullopt);
        // apps::Ghostty and an unknown app id run no script, so the count is unchanged.
        QCOMPARE(tools.calls(u"osascript"_s).size(), scripts);
    }

    void focusing_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("answer");
        // Empty arguments and an empty script mean nothing may run; focused is the expected return
        // value.
        QTest::addColumn<bool>("focused");

        QTest::newRow("kitty window") << apps::Kitty << u"id"_s << u"42"_s << u"kitten"_s
                                      << QStringList{u"@"_s, u"focus-window"_s, u"--match"_s, u"id:42"_s}
                                      << QByteArray() << QByteArray() << true;
        // A non-numeric id is refused before any tool runs, so it never reaches --match.
        QTest::newRow("kitty id that is not a number runs nothing")
            << apps::Kitty << u"id"_s << u"42 or title:x"_s << u"kitten"_s << QStringList() << QByteArray()
            << QByteArray() << false;
        QTest::newRow("wezterm pane") << apps::WezTerm << u"id"_s << u"7"_s << u"wezterm"_s
                                      << QStringList{u"cli"_s, u"activate-pane"_s, u"--pane-id"_s, u"7"_s}
                                      << QByteArray() << QByteArray() << true;
        // An id that starts like an option is refused, and wezterm is never run.
        QTest::newRow("wezterm option as pane id runs nothing")
            << apps::WezTerm << u"id"_s << u"--help"_s << u"wezterm"_s << QStringList() << QByteArray()
            << QByteArray() << false;
        // Only the text after the last colon, 9F3A-77, is used as the unique id.
        QTest::newRow("iterm2 id: part after the last colon")
            << apps::ITerm2 << u"id"_s << u"w0t1p0:9F3A-77"_s << u"osascript"_s << QStringList()
            << iTermFocusById("9F3A-77") << QByteArray("ok\n") << true;
        QTest::newRow("iterm2 id: quotes are escaped")
            << apps::ITerm2 << u"id"_s << u"x\"\\y"_s << u"osascript"_s << QStringList()
            << iTermFocusById("x\\\"\\\\y") << QByteArray("ok") << true;
        // An answer of only a newline means the walk returned an empty string, which counts as not
        // focused.
        QTest::newRow("iterm2 walk finds nothing")
            << apps::ITerm2 << u"id"_s << u"abc"_s << u"osascript"_s << QStringList() << iTermFocusById("abc")
            << QByteArray("\n") << false;
        // A bare name is also tried as /dev/ttys002.
        QTest::newRow("terminal tty given bare")
            << apps::Terminal << u"tty"_s << u"ttys002"_s << u"osascript"_s << QStringList()
            << terminalFocusByTty("/dev/ttys002", "ttys002") << QByteArray("ok") << true;
        // A path is also tried as the bare pts/3.
        QTest::newRow("terminal tty given as a path")
            << apps::Terminal << u"tty"_s << u"/dev/pts/3"_s << u"osascript"_s << QStringList()
            << terminalFocusByTty("/dev/pts/3", "pts/3") << QByteArray("ok") << true;
        // A tty carrying quotes and script text fails the tty check, and no script runs.
        QTest::newRow("tty with script text runs nothing")
            << apps::Terminal << u"tty"_s << u"ttys002\" & (do shell script \"id\") & \""_s << u"osascript"_s
            << QStringList() << QByteArray() << QByteArray() << false;
        // apps::Ghostty has no tty route, so it answers false and runs nothing.
        QTest::newRow("ghostty has no tty route")
            << apps::Ghostty << u"tty"_s << u"ttys002"_s << u"osascript"_s << QStringList() << QByteArray()
            << QByteArray() << false;
        QTest::newRow("blank title suffix runs nothing")
            << apps::Terminal << u"title"_s << u"   "_s << u"osascript"_s << QStringList() << QByteArray()
            << QByteArray() << false;
    }

    void focusing()
    {
        QFETCH(QString, app);
        QFETCH(QString, how);
        QFETCH(QString, value);
        QFETCH(QString, tool);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, answer);
        QFETCH(bool, focused);

        FakeToolDir tools;
        // Derived from the row: a run is expected whenever the row gives arguments or a script.
        const bool expectsRun = !arguments.isEmpty() || !script.isEmpty();
        // osascript is installed to answer only the row's exact script, so the return value also
        // depends on the script text being right.
        if (tool == u"osascript"_s)
            tools.install(tool, {{{}, answer, 0, script}}, true);
        else
            tools.install(tool, {{arguments, answer}});
        CommandRunners runners;
        TabResolver resolver(runners, kPatient);
        const bool got = how == u"id"_s    ? resolver.focusTabById(app, value)
                         : how == u"tty"_s ? resolver.focusTabByTty(app, value)
                                           : resolver.focusTabByTitleSuffix(app, value);
        QCOMPARE(got, focused);
        const auto calls = tools.calls(tool);
        // Exactly one run when one is expected, and none otherwise.
        QCOMPARE(calls.size(), expectsRun ? 1 : 0);
        if (expectsRun && tool == u"osascript"_s)
            QCOMPARE(calls.constFirst().input, script);
        else if (expectsRun)
            QCOMPARE(calls.constFirst().arguments, arguments);
    }

    void titleSuffixIsEscapedIntoTheWalk()
    {
        FakeToolDir tools;
        tools.install(u"osascript"_s, {{{}, "ok"}}, true);
        CommandRunners runners;
        TabResolver resolver(runners, kPatient);
        // The surrounding spaces are trimmed, and the quotes and backslash in the suffix are
        // escaped.
        QVERIFY(resolver.focusTabByTitleSuffix(apps::Ghostty, u"  say \"hi\" \\ bye  "_s));
        const QByteArray script = tools.calls(u"osascript"_s).constFirst().input;
        QVERIFY(script.contains("if name of surf ends with \"say \\\"hi\\\" \\\\ bye\" then"));
        // The script brings the app forward before it walks the surfaces.
        QVERIFY(script.startsWith("tell application \"Ghostty\"\n    activate\n"));
    }

    void ghosttyFocusByIdCountsOnceRunWhateverItAnswers()
    {
        FakeToolDir tools;
        // osascript exits with status 1 and prints nothing.
        tools.install(u"osascript"_s, {{{}, "", 1}}, true);
        CommandRunners runners;
        TabResolver resolver(runners, kPatient);
        // It still answers true: the request counts as done once the script has run, whatever its
        // answer.
        QVERIFY(resolver.focusTabById(apps::Ghostty, u"surface-1"_s));
        QCOMPARE(
            tools.calls(u"osascript"_s).constFirst().input,
            QByteArray(
                "tell application \"Ghostty\"\n    focus terminal id \"surface-1\"\n    activate\nend tell"));
    }

    void runnerAnswers()
    {
        FakeToolDir tools;
        const QString quiet = tools.install(u"quiet"_s, {{{}, ""}});
        const QString latin = tools.install(u"latin"_s, {{{}, "caf\xe9"}});
        // This tool answers only after 120 seconds.
        const QString slow = tools.install(u"slow"_s, {{{}, "late", 0, std::nullopt, 120}});
        CommandRunners runners;
        // Success with no output is an answer, not the absence of one.
        QCOMPARE(runners.runCLI(quiet, {}, 2s), std::optional(QString()));
        // Output that is not valid UTF-8 gives no answer.
        QCOMPARE(runners.runCLI(latin, {}, 2s), std::nullopt);
        // A path with no executable gives no answer.
        QCOMPARE(runners.runCLI(tools.path() + u"/missing"_s, {}, 2s), std::nullopt);
        QElapsedTimer timer;
        timer.start();
        // Stopped at its limit, long before it would answer (two minutes).
        QCOMPARE(runners.runCLI(slow, {}, 100ms), std::nullopt);
        // Finishing in well under a minute shows the run was stopped at its 100 ms limit.
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
    }

    void appleScriptWithoutOsascriptIsUnavailableAtOnce()
    {
        FakeToolDir tools; // no osascript anywhere on PATH here
        // Checks the precondition: no osascript candidate can be found.
        QVERIFY(halcyra::terminal::toolCandidates(u"osascript"_s).isEmpty());
        CommandRunners runners;
        QElapsedTimer timer;
        timer.start();
        // Answered at once, not at the end of the limit (two minutes).
        QCOMPARE(runners.runAppleScript(u"return 1"_s, 120s), std::nullopt);
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
    }

    void scriptPastItsLimitAnswersNoneAndHoldsTheQueue()
    {
        FakeToolDir tools;
        tools.install(u"osascript"_s,
                      {{{}, "slow", 0, QByteArray("slow"), 3}, {{}, "fast", 0, QByteArray("fast")}}, true);
        CommandRunners runners;
        // The slow script times out at 100 ms.
        QCOMPARE(runners.runAppleScript(u"slow"_s, 100ms), std::nullopt);
        // Scripts run one at a time: the next waits behind the slow one.
        QCOMPARE(runners.runAppleScript(u"fast"_s, 100ms), std::nullopt);
        // With a 30 s limit, the fast script runs once the slow one has finished and returns its
        // answer.
        QCOMPARE(runners.runAppleScript(u"fast"_s, 30s), u"fast"_s);
    }

    void ttyAndIdChecks_data()
    {
        QTest::addColumn<QString>("tty");
        QTest::addColumn<std::optional<QString>>("path");
        QTest::newRow("pts path") << u"/dev/pts/12"_s << std::optional(u"/dev/pts/12"_s);
        // A bare pts name gets the /dev/ prefix.
        QTest::newRow("bare pts") << u"pts/0"_s << std::optional(u"/dev/pts/0"_s);
        QTest::newRow("tty name") << u"ttys003"_s << std::optional(u"/dev/ttys003"_s);
        // A path that climbs out with .. is rejected.
        QTest::newRow("traversal") << u"/dev/pts/../sda"_s << std::optional<QString>();
        QTest::newRow("other device") << u"/dev/sda"_s << std::optional<QString>();
        QTest::newRow("newline") << u"pts/1\nrm"_s << std::optional<QString>();
        // A trailing newline is rejected, not trimmed, unlike the trimming applied to script
        // answers.
        QTest::newRow("trailing newline") << u"/dev/pts/3\n"_s << std::optional<QString>();
        QTest::newRow("tty name and newline") << u"ttys003\n"_s << std::optional<QString>();
        // An empty tty gives no path.
        QTest::newRow("empty") << QString() << std::optional<QString>();
    }

    void ttyAndIdChecks()
    {
        QFETCH(QString, tty);
        QFETCH(std::optional<QString>, path);
        QCOMPARE(sanitizedTtyPath(tty), path);
    }
};

QTEST_GUILESS_MAIN(TstTabResolver)
#include "tst_tabresolver.moc"
