#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

namespace halcyra::menu {

// The signed-in user as the account row shows it.
struct AccountUser
{
    std::optional<QString> email;
    std::optional<QString> name;
    friend bool operator==(const AccountUser &, const AccountUser &) = default;
};

// "Signed in" row's account text: the e-mail when present (even empty), else
// the name, else "Account".
QString accountText(const std::optional<AccountUser> &user);

// A menu switch that only stores a flag: its row and the settings property
// (platform::AppSettings) it shows and changes. A new stored switch is one
// entry in settingToggles() and one property.
struct SettingToggle
{
    QString key; // the row's key
    QString icon;
    QString label;
    QByteArray property;  // a bool property of platform::AppSettings
    QString analyticsKey; // "setting_key" of the usage event a switch sends
};

// The stored switches, in menu order.
const QList<SettingToggle> &settingToggles();
// The switch of a row key, null for any other row.
const SettingToggle *settingToggle(const QString &key);

// Everything that decides which rows the menu lists and what they show.
struct MenuState
{
    bool launchAtLogin = false;
    QString launchAtLoginProblem; // why the last switch of Launch at Login failed
    bool hooksInstalled = false;
    bool hooksBusy = false;       // an install or removal is running
    QString hooksProblem;         // why the last install or removal failed
    QMap<QString, bool> settings; // the stored switches' values, by row key
    bool telemetry = false;
    bool accessibilityEnabled = false;
    bool accessibilitySwitchedOnHere = false; // on through this menu's Enable
    bool claudeAccountShown = false;          // plan usage loaded and credentials cached
    std::optional<AccountUser> user;
    bool signInFailed = false;
    bool hasAccountService = false; // without one, no account row
    bool hasUpdateRow = false;      // without an update engine, no update row
};

// What a row is; the view picks the row's delegate by it (QML: MenuRowKind.Toggle).
namespace rowkinds {
Q_NAMESPACE
enum class RowKind {
    Back,
    Divider,
    ScreenPicker,
    SoundPicker,
    Toggle,
    Accessibility,
    ClaudeAccount,
    SignedIn,
    SignInRetry,
    SignIn,
    Update,
    Quit,
};
Q_ENUM_NS(RowKind)
} // namespace rowkinds
using rowkinds::RowKind;

enum class MenuAction {
    None,
    ToggleMenu, // Back, and the failed sign-in's Retry
    ToggleLaunchAtLogin,
    ToggleHooks,
    ToggleSetting, // one of settingToggles(), by the row's key
    ToggleAnalytics,
    EnableAccessibility,
    DisableAccessibility,
    SignIn,
    SignOut,
    Quit,
};

struct MenuRow
{
    RowKind kind = RowKind::Divider;
    QString key{}; // unique in the list, stable while the row stays
    QString icon{};
    QString label{};
    bool on = false;
    bool destructive = false;
    bool attention = false; // the icon in the attention colour
    bool busy = false;
    QString detail{}; // a second line: the signed-in account, a failure
    MenuAction action = MenuAction::None;
    friend bool operator==(const MenuRow &, const MenuRow &) = default;
};

// The hooks row's second line while the hooks are off.
QString hooksOffDetail();

// The accessibility row's second line: what Enable would do, or how it is on.
QString accessibilityDetail(bool enabled, bool switchedOnHere);

// The menu's rows, top to bottom.
QList<MenuRow> menuRows(const MenuState &state);

// Glyphs standing in for the menu's symbols (DejaVu Sans).
namespace glyphs {
inline const QString chevronLeft = QStringLiteral("\u2039");
inline const QString display = QStringLiteral("\u25AD");
inline const QString speaker = QStringLiteral("\u266A");
inline const QString power = QStringLiteral("\u26A1");
inline const QString hooks = QStringLiteral("\u21BB");
inline const QString autoClose = QStringLiteral("\u21A9");
inline const QString chart = QStringLiteral("\u25A4");
inline const QString accessibility = QStringLiteral("\u267F");
inline const QString exclamation = QStringLiteral("\u26A0");
inline const QString personPlus = QStringLiteral("\u2295");
inline const QString person = QStringLiteral("\u25CF");
inline const QString quit = QStringLiteral("\u2297");
inline const QString checkmark = QStringLiteral("\u2713");
inline const QString chevronDown = QStringLiteral("\u2304");
inline const QString chevronUp = QStringLiteral("\u2303");
} // namespace glyphs

} // namespace halcyra::menu
