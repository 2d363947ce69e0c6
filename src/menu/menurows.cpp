/*
 * Turns a MenuState snapshot into the flat, ordered list of MenuRow values the menu shows, plus
 * the helper texts some rows carry. menuRows reads only its argument, so the same state always
 * gives the same rows. Each row's key is fixed, so the view model can merge a new list into the
 * old one by key. The stored switches come from one static table, which both the row builder and
 * the key lookup read.
 */
#include "menu/menurows.h"

namespace halcyra::menu {

// Presence is tested, not content: a user whose email is "" and whose name is "x" gets an empty
// account line.
QString accountText(const std::optional<AccountUser> &user)
{
    if (user && user->email)
        return *user->email;
    if (user && user->name)
        return *user->name;
    return QStringLiteral("Account");
}

const QList<SettingToggle> &settingToggles()
{
    // The function-local static is built once, on the first call. The pointers settingToggle
    // returns into it stay valid for the rest of the run.
    static const QList<SettingToggle> toggles{
        {QStringLiteral("hoverAutoClose"), glyphs::autoClose, QStringLiteral("Auto-close on hover leave"),
         "hoverAutoCloseEnabled", QStringLiteral("hover_auto_close_enabled")},
    };
    return toggles;
}

// A linear search of the table. Keys such as "hooks" or "quit" are not in it and give null.
const SettingToggle *settingToggle(const QString &key)
{
    for (const SettingToggle &toggle : settingToggles()) {
        if (toggle.key == key)
            return &toggle;
    }
    return nullptr;
}

QString hooksOffDetail()
{
    return QStringLiteral("Off: each session shows its last state, no longer updated");
}

// The three texts match the three actions menuRows gives this row: off offers Enable, on through
// this menu offers Turn off, and on from the desktop offers nothing.
QString accessibilityDetail(bool enabled, bool switchedOnHere)
{
    if (!enabled)
        return QStringLiteral("Enable: on for every program, at every login");
    if (switchedOnHere)
        return QStringLiteral("On for every program since Enable; Turn off undoes it");
    return QStringLiteral("On in your desktop's settings");
}

// Back is always first and Quit always last. The account and update sections appear only when
// their flags in the state are set.
QList<MenuRow> menuRows(const MenuState &s)
{
    QList<MenuRow> rows;
    // A divider is keyed by the group below it, so it keeps its key while
    // other groups come and go.
    const auto divider = [&](const char *group) {
        // For example, the group "toggles" gives the key "divider-toggles".
        rows.append({.kind = RowKind::Divider, .key = QStringLiteral("divider-") + QLatin1String(group)});
    };
    const auto toggle = [&](const char *key, const QString &icon, const char *label, bool on,
                            MenuAction action) {
        rows.append({.kind = RowKind::Toggle,
                     .key = QLatin1String(key),
                     .icon = icon,
                     .label = QLatin1String(label),
                     .on = on,
                     .action = action});
    };

    rows.append({.kind = RowKind::Back,
                 .key = QStringLiteral("back"),
                 .icon = glyphs::chevronLeft,
                 .label = QStringLiteral("Back"),
                 .action = MenuAction::ToggleMenu});
    divider("pickers");
    rows.append({.kind = RowKind::ScreenPicker, .key = QStringLiteral("screen")});
    rows.append({.kind = RowKind::SoundPicker, .key = QStringLiteral("sound")});
    divider("toggles");
    toggle("launchAtLogin", glyphs::power, "Launch at Login", s.launchAtLogin,
           MenuAction::ToggleLaunchAtLogin);
    // The detail stays empty while launchAtLoginProblem is empty, so the row shows a single line.
    rows.last().detail = s.launchAtLoginProblem;
    toggle("hooks", glyphs::hooks, "Hooks", s.hooksInstalled, MenuAction::ToggleHooks);
    rows.last().busy = s.hooksBusy;
    // A problem text wins. The "off" text fills the line only when there is no problem, no job is
    // running and the hooks are not installed.
    rows.last().detail = s.hooksProblem;
    // Without the hooks nothing tells the app what Claude Code does: the
    // states the list shows are the last ones it heard.
    if (s.hooksProblem.isEmpty() && !s.hooksInstalled && !s.hooksBusy)
        rows.last().detail = hooksOffDetail();
    // A key missing from s.settings reads as false through QMap::value's default.
    for (const SettingToggle &setting : settingToggles()) {
        rows.append({.kind = RowKind::Toggle,
                     .key = setting.key,
                     .icon = setting.icon,
                     .label = setting.label,
                     .on = s.settings.value(setting.key),
                     .action = MenuAction::ToggleSetting});
    }
    toggle("analytics", glyphs::chart, "Analytics", s.telemetry, MenuAction::ToggleAnalytics);
    // The action follows accessibilityDetail's three cases. When the feature was turned on from
    // the desktop, the action is None, so the model reports the row as not actionable.
    rows.append({.kind = RowKind::Accessibility,
                 .key = QStringLiteral("accessibility"),
                 .icon = glyphs::accessibility,
                 .label = QStringLiteral("Accessibility"),
                 .on = s.accessibilityEnabled,
                 .detail = accessibilityDetail(s.accessibilityEnabled, s.accessibilitySwitchedOnHere),
                 .action = !s.accessibilityEnabled         ? MenuAction::EnableAccessibility
                           : s.accessibilitySwitchedOnHere ? MenuAction::DisableAccessibility
                                                           : MenuAction::None});
    if (s.claudeAccountShown) {
        divider("planUsage");
        rows.append({.kind = RowKind::ClaudeAccount, .key = QStringLiteral("claudeAccount")});
    }
    // Only one account row is chosen. A signed-in user beats a failed sign-in, which beats the
    // plain Sign In row.
    if (s.hasAccountService) {
        divider("account");
        if (s.user) {
            rows.append({.kind = RowKind::SignedIn,
                         .key = QStringLiteral("signedIn"),
                         .icon = glyphs::person,
                         .label = QStringLiteral("Signed in"),
                         .detail = accountText(s.user),
                         .action = MenuAction::SignOut});
        } else if (s.signInFailed) {
            rows.append({.kind = RowKind::SignInRetry,
                         .key = QStringLiteral("signInRetry"),
                         .icon = glyphs::exclamation,
                         .label = QStringLiteral("Sign-in didn't finish \u00B7 Retry"),
                         .attention = true,
                         .action = MenuAction::ToggleMenu});
        } else {
            rows.append({.kind = RowKind::SignIn,
                         .key = QStringLiteral("signIn"),
                         .icon = glyphs::personPlus,
                         .label = QStringLiteral("Sign In"),
                         .action = MenuAction::SignIn});
        }
    }
    // The quit divider is always added, and the optional update row sits between it and Quit.
    divider("quit");
    if (s.hasUpdateRow)
        rows.append({.kind = RowKind::Update, .key = QStringLiteral("update")});
    rows.append({.kind = RowKind::Quit,
                 .key = QStringLiteral("quit"),
                 .icon = glyphs::quit,
                 .label = QStringLiteral("Quit"),
                 .destructive = true,
                 .action = MenuAction::Quit});
    return rows;
}

} // namespace halcyra::menu
