/*
 * Asks terminal applications which tab is selected and brings a given tab forward. It uses
 * AppleScript for Terminal, iTerm2 and Ghostty, and the kitten and wezterm command-line tools,
 * whose JSON output is parsed here. Focusing scripts are built as a head, an escaped or checked
 * value and a tail; they walk every window and tab and return "ok" only when they selected
 * something, which the callers compare against. Single queries run under m_limits.query, window
 * walks under m_limits.walk and tool calls under m_limits.tool, and tool calls try each path from
 * toolCandidates in turn.
 */
#include "terminal/tabresolver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace halcyra::terminal {
namespace {

using namespace Qt::StringLiterals;

// Queries of the selected tab.
const QString kTerminalTty =
    u"tell application \"Terminal\"\n    return tty of selected tab of front window\nend tell"_s;
// Each query returns one value from the front window; selectedTabIdentity strips a leading "/dev/"
// from the tty answers.
const QString kITermTty =
    u"tell application \"iTerm2\"\n    return tty of current session of current window\nend tell"_s;
// Ghostty has only this title query; selectedTabIdentity gives nothing for it.
const QString kGhosttyTitle =
    u"tell application \"Ghostty\"\n    return name of focused terminal of selected tab of front window\nend tell"_s;
// Asked first by selectedTabTitle, which falls back to the tab name when this query fails.
const QString kTerminalCustomTitle =
    u"tell application \"Terminal\"\n    return custom title of selected tab of front window\nend tell"_s;
const QString kTerminalTitle =
    u"tell application \"Terminal\"\n    return name of selected tab of front window\nend tell"_s;
const QString kITermTitle =
    u"tell application \"iTerm2\"\n    return name of current session of current window\nend tell"_s;

// Pieces of the focusing scripts; a value goes between a head and a tail.
const QString kGhosttyIdHead = u"tell application \"Ghostty\"\n    focus terminal id \""_s;
// Activates Ghostty after focusing and returns nothing, so focusTabById cannot tell whether an id
// matched.
const QString kGhosttyIdTail = u"\"\n    activate\nend tell"_s;
// Activates iTerm2, then opens three nested loops over windows, tabs and sessions; every head
// built on it must be closed by kITermTail.
const QString kITermWalk =
    u"tell application \"iTerm2\"\n    activate\n    repeat with w in windows\n        repeat with t in tabs of w\n            repeat with s in sessions of t\n"_s;
// Compared with each session's unique id; focusTabById passes only the part after the last colon.
const QString kITermIdHead = kITermWalk + u"                if unique id of s is equal to \""_s;
// Selects the matching tab and session and returns "ok" from inside the loops; falling out of all
// three returns an empty string.
const QString kITermTail =
    u"\" then\n                    select t\n                    tell t to select s\n                    return \"ok\"\n                end if\n            end repeat\n        end repeat\n    end repeat\n    return \"\"\nend tell"_s;
// Matches a terminal whose name ends with the value; the first match in window order is focused.
const QString kGhosttyTitleHead =
    u"tell application \"Ghostty\"\n    activate\n    repeat with w in windows\n        repeat with t in tabs of w\n            repeat with surf in terminals of t\n                if name of surf ends with \""_s;
const QString kGhosttyTitleTail =
    u"\" then\n                    focus surf\n                    return \"ok\"\n                end if\n            end repeat\n        end repeat\n    end repeat\n    return \"\"\nend tell"_s;
// Two loops over windows and tabs, closed by kTerminalTail, which selects the tab, sets its window
// to index 1 and then activates.
const QString kTerminalWalk =
    u"tell application \"Terminal\"\n    repeat with w in windows\n        repeat with tb in tabs of w\n"_s;
const QString kTerminalTitleHead = kTerminalWalk + u"            if name of tb ends with \""_s;
const QString kTerminalTail =
    u"\" then\n                set selected tab of w to tb\n                set index of w to 1\n                activate\n                return \"ok\"\n            end if\n        end repeat\n    end repeat\n    return \"\"\nend tell"_s;
// Reuses kITermTail, so a title match selects the tab and session just as an id match does.
const QString kITermTitleHead = kITermWalk + u"                if name of s ends with \""_s;
// Compares each tab's tty with two values joined by kTtyMiddle: the full path and the path without
// "/dev/", for example "/dev/ttys004" or "ttys004".
const QString kTerminalTtyHead =
    kTerminalWalk + u"            set tt to tty of tb\n            if tt is equal to \""_s;
const QString kITermTtyHead =
    kITermWalk + u"                set tt to tty of s\n                if tt is equal to \""_s;
const QString kTtyMiddle = u"\" or tt is equal to \""_s;

QString stripDev(const QString &tty)
{
    // Only a leading "/dev/" is removed: "/dev/ttys004" gives "ttys004", and anything else is
    // returned unchanged.
    return tty.startsWith(u"/dev/"_s) ? tty.mid(5) : tty;
}

std::optional<QJsonArray> jsonArray(const QString &text)
{
    // Invalid JSON and a top-level object both give nullopt, so callers treat every parse failure
    // alike.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isArray())
        return std::nullopt;
    return doc.array();
}

// The idle time of a WezTerm client in seconds, for picking the one in use.
double idleSeconds(const QJsonObject &client)
{
    const QJsonObject idle = client.value(u"idle_time"_s).toObject();
    // A client without secs counts as idle for 1e18 seconds and loses to any client that reports
    // them; secs 2 with nanos 500000000 gives 2.5.
    return idle.value(u"secs"_s).toDouble(1e18) + idle.value(u"nanos"_s).toDouble() / 1e9;
}

// The first element of `list` whose `flag` is true.
std::optional<QJsonObject> flagged(const QJsonArray &list, const QString &flag)
{
    for (const QJsonValue &v : list) {
        // Only a JSON boolean true matches; 1 or the string "true" does not.
        if (v.toObject().value(flag) == QJsonValue(true))
            return v.toObject();
    }
    return std::nullopt;
}

// A non-negative whole number of a JSON value, as digits.
std::optional<QString> idText(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Rejects negatives, fractions such as 3.5, and values above 2^53 − 1, the largest whole
    // number a double holds exactly; 42.0 gives "42".
    if (d < 0 || d > 9007199254740991.0 || d != double(qint64(d)))
        return std::nullopt;
    return QString::number(qint64(d));
}

// The client the user typed into last: the one idle for the shortest time.
std::optional<QJsonObject> mostRecentClient(const QJsonArray &clients)
{
    std::optional<QJsonObject> client;
    for (const QJsonValue &c : clients) {
        const QJsonObject o = c.toObject();
        // Clients without a numeric focused pane are ignored; on equal idle times the earlier
        // client stays, because the test is strict.
        if (o.value(u"focused_pane_id"_s).isDouble() && (!client || idleSeconds(o) < idleSeconds(*client)))
            client = o;
    }
    return client;
}

} // namespace

QString TabResolver::escapeForAppleScript(const QString &text)
{
    QString escaped = text;
    // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are
    // not doubled again: a"b becomes a\"b.
    escaped.replace(u"\\"_s, u"\\\\"_s);
    escaped.replace(u"\""_s, u"\\\""_s);
    return escaped;
}

std::optional<QString> TabResolver::askTool(const QString &tool, const QStringList &arguments)
{
    // The first path that yields any answer, even an empty string, wins; a failure moves on to the
    // next candidate.
    for (const QString &path : toolCandidates(tool)) {
        if (auto answer = m_runners.runCLI(path, arguments, m_limits.tool))
            return answer;
    }
    return std::nullopt;
}

std::optional<QString> TabResolver::weztermFocused(const QString &key)
{
    for (const QString &path : toolCandidates(u"wezterm"_s)) {
        const auto list =
            m_runners.runCLI(path, {u"cli"_s, u"list"_s, u"--format"_s, u"json"_s}, m_limits.tool);
        if (!list)
            continue;
        // A failed client list becomes an empty string, which parseWeztermFocused rejects, so this
        // path returns nullopt without trying the next candidate.
        const auto clients =
            m_runners.runCLI(path, {u"cli"_s, u"list-clients"_s, u"--format"_s, u"json"_s}, m_limits.tool);
        return parseWeztermFocused(*list, clients.value_or(QString()), key);
    }
    return std::nullopt;
}

std::optional<TabIdentity> TabResolver::selectedTabIdentity(const QString &appId)
{
    if (appId == apps::Terminal || appId == apps::ITerm2) {
        const auto tty = runAppleScript(appId == apps::Terminal ? kTerminalTty : kITermTty, m_limits.query);
        if (!tty)
            return std::nullopt;
        // Stored without a leading "/dev/", the same form the focusing scripts also match.
        return TabIdentity::tty(stripDev(*tty));
    }
    if (appId == apps::Kitty) {
        const auto ls = askTool(u"kitten"_s, {u"@"_s, u"ls"_s});
        // A failed tool call, or a reply without a focused window's cwd, gives nullopt rather than
        // an empty identity.
        const auto cwd = ls ? parseKittyFocusedCwd(*ls) : std::nullopt;
        return cwd ? std::optional(TabIdentity::cwd(*cwd)) : std::nullopt;
    }
    if (appId == apps::WezTerm) {
        const auto cwd = weztermFocused(u"cwd"_s);
        return cwd ? std::optional(TabIdentity::cwd(*cwd)) : std::nullopt;
    }
    return std::nullopt; // Ghostty and every other terminal have no such query
}

std::optional<QString> TabResolver::selectedTabTitle(const QString &appId)
{
    if (appId == apps::Ghostty)
        return runAppleScript(kGhosttyTitle, m_limits.query);
    if (appId == apps::Terminal) {
        // Any answer to the custom-title query, empty or not, is returned; only a failed query
        // falls back to the tab name.
        if (auto custom = runAppleScript(kTerminalCustomTitle, m_limits.query))
            return custom;
        return runAppleScript(kTerminalTitle, m_limits.query);
    }
    if (appId == apps::ITerm2)
        return runAppleScript(kITermTitle, m_limits.query);
    if (appId == apps::Kitty) {
        const auto ls = askTool(u"kitten"_s, {u"@"_s, u"ls"_s});
        return ls ? parseKittyFocused(*ls, u"title"_s) : std::nullopt;
    }
    if (appId == apps::WezTerm)
        return weztermFocused(u"title"_s);
    return std::nullopt;
}

std::optional<FrontTab> TabResolver::frontTab(const QString &appId, quint64 windowId)
{
    // For kitten, windowId picks the OS window; for WezTerm it is ignored and the most recent
    // client decides.
    if (appId == apps::Kitty) {
        const auto ls = askTool(u"kitten"_s, {u"@"_s, u"ls"_s});
        return ls ? parseKittyFrontWindow(*ls, windowId) : std::nullopt;
    }
    if (appId != apps::WezTerm)
        return std::nullopt;
    for (const QString &path : toolCandidates(u"wezterm"_s)) {
        const auto clients =
            m_runners.runCLI(path, {u"cli"_s, u"list-clients"_s, u"--format"_s, u"json"_s}, m_limits.tool);
        // Without a client list no pane can be named, so the next candidate path is tried.
        if (!clients)
            continue;
        // The pane list only adds the tty; the pane id stands without it.
        const auto list =
            m_runners.runCLI(path, {u"cli"_s, u"list"_s, u"--format"_s, u"json"_s}, m_limits.tool);
        return parseWeztermFrontPane(*clients, list.value_or(QString()));
    }
    return std::nullopt;
}

bool TabResolver::focusTabById(const QString &appId, const QString &id)
{
    if (appId == apps::Ghostty) {
        // Ghostty does not answer this script; once it has run, the surface is
        // in front. Without AppleScript nothing ran, and nothing is in front.
        if (!m_runners.appleScriptAvailable())
            return false;
        // The script's result is ignored; escaping keeps a quote in the id from ending the string
        // literal.
        runAppleScript(kGhosttyIdHead + escapeForAppleScript(id) + kGhosttyIdTail, m_limits.query);
        return true;
    }
    if (appId == apps::ITerm2) {
        // Only the text after the last colon is used: "a:b:c" gives "c", and an id without a colon
        // is used whole.
        const QString key = id.section(u':', -1);
        // Success means the walk found the session and returned "ok".
        return runAppleScript(kITermIdHead + escapeForAppleScript(key) + kITermTail, m_limits.walk) ==
               u"ok"_s;
    }
    // Ids from a hook message reach the tools only when they are plain numbers.
    if (appId == apps::Kitty)
        return isDigitsOnly(id) &&
               askTool(u"kitten"_s, {u"@"_s, u"focus-window"_s, u"--match"_s, u"id:"_s + id}).has_value();
    // As with kitten, a failed digit check skips the tool, and any answer from it counts as
    // success.
    if (appId == apps::WezTerm)
        return isDigitsOnly(id) &&
               askTool(u"wezterm"_s, {u"cli"_s, u"activate-pane"_s, u"--pane-id"_s, id}).has_value();
    return false;
}

bool TabResolver::focusTabByTitleSuffix(const QString &appId, const QString &titleSuffix)
{
    const QString suffix = titleSuffix.trimmed();
    // An empty or all-blank suffix fails before any script runs.
    if (suffix.isEmpty())
        return false;
    const QString escaped = escapeForAppleScript(suffix);
    QString script;
    if (appId == apps::Ghostty)
        script = kGhosttyTitleHead + escaped + kGhosttyTitleTail;
    else if (appId == apps::Terminal)
        script = kTerminalTitleHead + escaped + kTerminalTail;
    else if (appId == apps::ITerm2)
        script = kITermTitleHead + escaped + kITermTail;
    else
        return false;
    // Only Ghostty, Terminal and iTerm2 reach this point; a walk that found no tab returns an
    // empty string and so gives false.
    return runAppleScript(script, m_limits.walk) == u"ok"_s;
}

bool TabResolver::focusTabByTty(const QString &appId, const QString &tty)
{
    if (appId != apps::Terminal && appId != apps::ITerm2)
        return false;
    // A tty that sanitizedTtyPath rejects is never placed into a script.
    const std::optional<QString> full = sanitizedTtyPath(tty);
    if (!full)
        return false;
    const QString head = appId == apps::Terminal ? kTerminalTtyHead : kITermTtyHead;
    const QString tail = appId == apps::Terminal ? kTerminalTail : kITermTail;
    // Both spellings of the tty are matched, so a tab reporting either form is selected.
    return runAppleScript(head + *full + kTtyMiddle + stripDev(*full) + tail, m_limits.walk) == u"ok"_s;
}

std::optional<QString> TabResolver::parseKittyFocused(const QString &lsJson, const QString &key)
{
    const auto osWindows = jsonArray(lsJson);
    if (!osWindows)
        return std::nullopt;
    for (const QJsonValue &osWindow : *osWindows) {
        for (const QJsonValue &tab : osWindow.toObject().value(u"tabs"_s).toArray()) {
            for (const QJsonValue &window : tab.toObject().value(u"windows"_s).toArray()) {
                const QJsonObject w = window.toObject();
                const QJsonValue value = w.value(key);
                // A focused window whose value for `key` is not a string is passed over; the first
                // match in document order wins.
                if (w.value(u"is_focused"_s) == QJsonValue(true) && value.isString())
                    return value.toString();
            }
        }
    }
    return std::nullopt;
}

std::optional<FrontTab> TabResolver::parseKittyFrontWindow(const QString &lsJson, quint64 windowId)
{
    const auto osWindows = jsonArray(lsJson);
    if (!osWindows)
        return std::nullopt;
    std::optional<QJsonObject> osWindow;
    // A nonzero windowId selects the OS window with that platform_window_id, the last one if
    // several match; zero goes straight to the flags.
    if (windowId != 0) {
        for (const QJsonValue &v : *osWindows) {
            if (idText(v.toObject().value(u"platform_window_id"_s)) == QString::number(windowId))
                osWindow = v.toObject();
        }
    }
    // Fallbacks: is_focused, then last_focused for the OS window; is_focused, then is_active for
    // the tab and for the window inside it.
    if (!osWindow)
        osWindow = flagged(*osWindows, u"is_focused"_s);
    if (!osWindow)
        osWindow = flagged(*osWindows, u"last_focused"_s);
    if (!osWindow)
        return std::nullopt;
    const QJsonArray tabs = osWindow->value(u"tabs"_s).toArray();
    std::optional<QJsonObject> tab = flagged(tabs, u"is_focused"_s);
    if (!tab)
        tab = flagged(tabs, u"is_active"_s);
    if (!tab)
        return std::nullopt;
    const QJsonArray windows = tab->value(u"windows"_s).toArray();
    std::optional<QJsonObject> window = flagged(windows, u"is_focused"_s);
    if (!window)
        window = flagged(windows, u"is_active"_s);
    if (!window)
        return std::nullopt;
    // The window id is required; a missing or malformed pid becomes 0 instead of failing.
    const std::optional<QString> id = idText(window->value(u"id"_s));
    if (!id)
        return std::nullopt;
    const std::optional<QString> pid = idText(window->value(u"pid"_s));
    return FrontTab{*id, std::nullopt, pid ? pid->toLongLong() : 0};
}

std::optional<FrontTab> TabResolver::parseWeztermFrontPane(const QString &clientsJson,
                                                           const QString &listJson)
{
    const auto clients = jsonArray(clientsJson);
    if (!clients)
        return std::nullopt;
    const std::optional<QJsonObject> client = mostRecentClient(*clients);
    const std::optional<QString> id = client ? idText(client->value(u"focused_pane_id"_s)) : std::nullopt;
    if (!id)
        return std::nullopt;
    // The pane id alone makes a result. The tty is added only from a pane with the same id whose
    // tty_name passes sanitizedTtyPath, and an unparsable list leaves it unset.
    FrontTab tab{*id, std::nullopt, 0};
    for (const QJsonValue &p : jsonArray(listJson).value_or(QJsonArray())) {
        const QJsonObject pane = p.toObject();
        if (idText(pane.value(u"pane_id"_s)) != *id)
            continue;
        const QString tty = pane.value(u"tty_name"_s).toString();
        if (const std::optional<QString> checked = sanitizedTtyPath(tty))
            tab.tty = checked;
        // Stops at the first pane with the id, whether or not its tty was usable.
        break;
    }
    return tab;
}

std::optional<QString> TabResolver::parseWeztermFocused(const QString &listJson, const QString &clientsJson,
                                                        const QString &key)
{
    const auto panes = jsonArray(listJson);
    const auto clients = jsonArray(clientsJson);
    if (!panes || !clients)
        return std::nullopt;
    // Several tabs each have an active pane; the one in front is the pane that
    // the client the user last typed into has focused.
    const std::optional<QJsonObject> client = mostRecentClient(*clients);
    if (!client)
        return std::nullopt;
    // The defaults -1 and -2 differ, so a pane lacking an id could never equal a client lacking
    // one; the isDouble test skips such panes anyway.
    const qint64 paneId = client->value(u"focused_pane_id"_s).toInteger(-1);
    for (const QJsonValue &p : *panes) {
        const QJsonObject pane = p.toObject();
        if (!pane.value(u"pane_id"_s).isDouble() || pane.value(u"pane_id"_s).toInteger(-2) != paneId)
            continue;
        const QJsonValue value = pane.value(key);
        // The matching pane decides: a non-string value gives nullopt without looking further.
        if (!value.isString())
            return std::nullopt;
        if (key != u"cwd"_s)
            return value.toString();
        // WezTerm reports a file URL, with the host name when the shell sent one.
        // The host part is dropped: the panes listed are this machine's.
        const QUrl url(value.toString());
        if (url.isValid() && url.scheme() == u"file"_s)
            return url.path(QUrl::FullyDecoded);
        return value.toString();
    }
    return std::nullopt;
}

} // namespace halcyra::terminal
