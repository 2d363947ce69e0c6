/*
 * Implements the Qt models behind the QML menu. MenuViewModel keeps a MenuState, and each change
 * ends in rebuild(), which recomputes every row with menuRows and hands the list to MenuRowsModel
 * to merge by key. Clicks come back through activate() as a row index and are dispatched by the
 * row's action to the injected ports. The screen and sound pickers are separate QObject models,
 * each with its own option list and changed signal. Hook install and removal run on a one-thread
 * pool, and their result is posted back to this object's thread before the state changes.
 */
#include "menu/qml/menuviewmodel.h"

#include "platform/accessibilitystatus.h"
#include "platform/logging.h"
#include "platform/soundplayer.h"
#include "services/qml/planusageviewmodels.h"
#include "updates/qml/updaterowmodel.h"

#include <QGuiApplication>
#include <QMetaProperty>

#include <cmath>

HALCYRA_DEFINE_LOG(lcNotchMenu, "NotchMenu")

namespace halcyra::menu {

namespace {

// An unknown property name gives index -1 and an invalid QMetaProperty. Its read yields an invalid
// QVariant, which converts to false, and its write returns false, which is the warning case in
// toggleSetting.
QMetaProperty settingsProperty(const SettingToggle &toggle)
{
    const QMetaObject &meta = platform::AppSettings::staticMetaObject;
    return meta.property(meta.indexOfProperty(toggle.property.constData()));
}

bool storedSwitch(const platform::AppSettings &settings, const SettingToggle &toggle)
{
    return settingsProperty(toggle).read(&settings).toBool();
}

} // namespace

// ---- rows ------------------------------------------------------------------

int MenuRowsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MenuRowsModel::data(const QModelIndex &index, int role) const
{
    // checkIndex rejects rows out of range and indexes that belong to another model.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const MenuRow &row = m_rows[index.row()];
    switch (role) {
    case Kind:
        return int(row.kind);
    case Key:
        return row.key;
    case Icon:
        return row.icon;
    case Label:
        return row.label;
    case On:
        return row.on;
    case Destructive:
        return row.destructive;
    case Attention:
        return row.attention;
    case Busy:
        return row.busy;
    case Detail:
        return row.detail;
    case Actionable:
        // This flag is derived, not stored. An accessibility row turned on from the desktop has
        // action None and reads as not actionable.
        return row.action != MenuAction::None;
    }
    return {};
}

QHash<int, QByteArray> MenuRowsModel::roleNames() const
{
    return {{Kind, "kind"},
            {Key, "key"},
            {Icon, "icon"},
            {Label, "label"},
            {On, "on"},
            {Destructive, "destructive"},
            {Attention, "attention"},
            {Busy, "busy"},
            {Detail, "detail"},
            {Actionable, "actionable"}};
}

void MenuRowsModel::setRows(const QList<MenuRow> &rows)
{
    // Rows are matched by key, which menuRows keeps unique and stable.
    mergeList(m_rows, rows, [](const MenuRow &row) { return row.key; });
}

// ---- picker options ----------------------------------------------------------

int PickerOptionsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_options.size());
}

QVariant PickerOptionsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const PickerOption &o = m_options[index.row()];
    switch (role) {
    case Label:
        return o.label;
    case Sublabel:
        return o.sublabel;
    case Selected:
        return o.selected;
    }
    return {};
}

QHash<int, QByteArray> PickerOptionsModel::roleNames() const
{
    return {{Label, "label"}, {Sublabel, "sublabel"}, {Selected, "selected"}};
}

void PickerOptionsModel::setOptions(const QList<PickerOption> &options)
{
    // Options are matched by their label.
    mergeList(m_options, options, [](const PickerOption &option) { return option.label; });
}

// ---- screen picker -----------------------------------------------------------

QString screenSublabel(const QList<platform::ScreenInfo> &screens, qsizetype index,
                       std::optional<qsizetype> mainIndex)
{
    // index must be valid in screens. The connector is added only when another screen shares the
    // display name. Two screens named "Monitor" on DP-1 and HDMI-1, with the second one main, give
    // the second the text "HDMI-1, Main".
    const platform::ScreenInfo &screen = screens[index];
    QStringList words;
    const auto sameName = std::count_if(screens.cbegin(), screens.cend(), [&](const platform::ScreenInfo &s) {
        return s.displayName == screen.displayName;
    });
    if (sameName > 1 && !screen.connector.isEmpty())
        words << screen.connector;
    if (platform::isBuiltin(screen))
        words << QStringLiteral("Built-in");
    if (mainIndex && *mainIndex == index)
        words << QStringLiteral("Main");
    return words.join(QStringLiteral(", "));
}

// Loading in the constructor fills the options before any view reads them.
ScreenPickerModel::ScreenPickerModel(ScreenChoices &choices, platform::Clock &clock, QObject *parent)
    : QObject(parent), m_choices(choices), m_clock(clock)
{
    reload();
}

QString ScreenPickerModel::currentLabel() const
{
    const auto selected = m_choices.selectedScreen();
    // The label falls back to "Auto" when the choice is automatic or no selected screen resolves.
    if (m_choices.isAutomatic() || !selected)
        return QStringLiteral("Auto");
    // The same shared-name rule as screenSublabel applies, so a duplicated name reads like
    // "Monitor (DP-1)".
    const auto sameName =
        std::count_if(m_screens.cbegin(), m_screens.cend(),
                      [&](const platform::ScreenInfo &s) { return s.displayName == selected->displayName; });
    if (sameName > 1 && !selected->connector.isEmpty())
        return selected->displayName + QStringLiteral(" (") + selected->connector + u')';
    return selected->displayName;
}

void ScreenPickerModel::reload()
{
    m_screens = m_choices.availableScreens();
    const auto main = m_choices.mainIndex();
    const bool automatic = m_choices.isAutomatic();
    // Option 0 is always Automatic, so option i+1 is screen i. choose() relies on this offset.
    QList<PickerOption> options{{QStringLiteral("Automatic"), QStringLiteral("Built-in or Main"), automatic}};
    // While Automatic is chosen, no screen is marked as selected, even if one is resolved.
    for (qsizetype i = 0; i < m_screens.size(); ++i)
        options.append({m_screens[i].displayName, screenSublabel(m_screens, i, main),
                        !automatic && m_choices.isSelected(m_screens[i])});
    m_options.setOptions(options);
    Q_EMIT changed();
}

void ScreenPickerModel::toggle()
{
    m_choices.setPickerExpanded(!m_choices.isPickerExpanded());
    Q_EMIT changed();
}

void ScreenPickerModel::choose(int index)
{
    // The valid range is 0 to size inclusive because of the Automatic slot. Index 2 with two
    // screens picks m_screens[1].
    if (index < 0 || index > m_screens.size())
        return;
    if (index == 0)
        m_choices.selectAutomatic();
    else
        m_choices.selectScreen(m_screens[index - 1]);
    // Reloading first marks the new choice in the options before the panel is rebuilt.
    reload();
    // The rebuild replaces the panel and this menu's view with it: never
    // from inside the click that is being handled.
    QMetaObject::invokeMethod(
        this, [this] { m_choices.rebuildPanel(); }, Qt::QueuedConnection);
    // The picker folds after kCollapseDelay, timed by the injected clock, so the check mark can be
    // seen first.
    m_clock.schedule(kCollapseDelay, this, [this] {
        m_choices.setPickerExpanded(false);
        Q_EMIT changed();
    });
}

// ---- sound picker --------------------------------------------------------------

SoundPickerModel::SoundPickerModel(MenuSettings &settings, platform::SoundPlayer &player,
                                   WriteSoundPreference write, QObject *parent)
    : QObject(parent), m_settings(settings), m_player(player), m_write(std::move(write))
{
    reload();
}

void SoundPickerModel::reload()
{
    // Resolves the stored raw value, which may be empty, to the selected sound.
    m_selected = hooks::notificationSoundOrDefault(m_settings.storedSound());
    updateOptions();
}

void SoundPickerModel::updateOptions()
{
    QList<PickerOption> options;
    for (hooks::NotificationSound sound : hooks::allNotificationSounds())
        options.append({hooks::rawValue(sound), {}, sound == m_selected});
    m_options.setOptions(options);
    Q_EMIT changed();
}

void SoundPickerModel::toggle()
{
    m_settings.setSoundPickerExpanded(!m_settings.isSoundPickerExpanded());
    Q_EMIT changed();
}

void SoundPickerModel::choose(int index)
{
    const auto sounds = hooks::allNotificationSounds();
    if (index < 0 || index >= sounds.size())
        return;
    const hooks::NotificationSound sound = sounds[index];
    // Picking a sound plays it as a preview. NotificationSound::none plays nothing.
    if (sound != hooks::NotificationSound::none)
        m_player.play(hooks::rawValue(sound));
    m_selected = sound;
    updateOptions();
    // The selection shown and the stored value change first, then the writer runs.
    m_settings.storeSound(hooks::rawValue(sound));
    if (m_write)
        (void)m_write(sound); // a failure is logged by the writer; the choice stays
}

// ---- menu ------------------------------------------------------------------------

MenuViewModel::MenuViewModel(MenuServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_screenPicker(m_services.screens, m_services.clock),
      m_soundPicker(m_services.settings, m_services.soundPlayer, m_services.writeSoundPreference)
{
    // One thread means an install and a removal never overlap. toggleHooks also refuses a second
    // click through hooksBusy.
    m_hookJobs.setMaxThreadCount(1);
    connect(&m_services.accessibility, &platform::AccessibilityStatus::enabledChanged, this, [this] {
        m_state.accessibilityEnabled = m_services.accessibility.isEnabled();
        m_state.accessibilitySwitchedOnHere = m_services.accessibility.switchedOnHere();
        rebuild();
    });
    // The cast fails when the application is not a QGuiApplication. In that case the status is
    // re-read only when load() runs.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Becoming active again re-reads the accessibility status, so a change made in the
        // desktop's settings meanwhile shows up.
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refreshAccessibility();
        });
    }
    m_state.accessibilityEnabled = m_services.accessibility.isEnabled();
    m_state.accessibilitySwitchedOnHere = m_services.accessibility.switchedOnHere();
    rebuild();
}

MenuViewModel::~MenuViewModel()
{
    // A running hook job captures this and posts a call back to it, so destruction waits for that
    // job to end.
    m_hookJobs.waitForDone();
}

services::ClaudeAccountModel *MenuViewModel::claudeAccount() const
{
    return m_claudeAccount.data();
}

void MenuViewModel::setClaudeAccount(services::ClaudeAccountModel *model)
{
    // Disconnecting the old model stops its changed signal from rebuilding this menu.
    if (m_claudeAccount)
        disconnect(m_claudeAccount, nullptr, this, nullptr);
    m_claudeAccount = model;
    // Each change of the model re-runs rebuild(), which recomputes claudeAccountShown.
    if (model)
        connect(model, &services::ClaudeAccountModel::changed, this, &MenuViewModel::rebuild);
    Q_EMIT extrasChanged();
    rebuild();
}

void MenuViewModel::setAccountService(std::function<void()> signOut)
{
    m_signOut = std::move(signOut);
    // hasAccountService is true only when the sign-out callback is callable.
    m_state.hasAccountService = bool(m_signOut);
    rebuild();
}

void MenuViewModel::setAccountState(std::optional<AccountUser> user, bool signInFailed)
{
    m_state.user = std::move(user);
    m_state.signInFailed = signInFailed;
    rebuild();
}

void MenuViewModel::setUpdateRow(updates::UpdateRowModel *model)
{
    m_updateRow = model;
    m_state.hasUpdateRow = model != nullptr;
    Q_EMIT extrasChanged();
    rebuild();
}

void MenuViewModel::rebuild()
{
    // The flag is computed on every rebuild, not stored by the setter, so it follows the model's
    // availability.
    m_state.claudeAccountShown = m_claudeAccount && m_claudeAccount->available();
    m_rows.setRows(menuRows(m_state));
}

void MenuViewModel::load()
{
    // While a hook job runs, its result is left to set hooksInstalled when it settles.
    if (!m_state.hooksBusy)
        m_state.hooksInstalled = m_services.hooks.areHooksInstalled();
    m_state.launchAtLogin = m_services.loginItem.isEnabled();
    m_state.telemetry = m_services.settings.telemetryEnabled();
    for (const SettingToggle &toggle : settingToggles())
        m_state.settings[toggle.key] = storedSwitch(m_services.appSettings, toggle);
    // The screens are re-read before the picker reloads, so the picker lists the current screens.
    m_services.screens.refreshScreens();
    m_screenPicker.reload();
    m_soundPicker.reload();
    // This only asks the status to refresh. Any change reaches m_state through the enabledChanged
    // connection made in the constructor.
    refreshAccessibility();
    rebuild();
}

void MenuViewModel::refreshAccessibility()
{
    m_services.accessibility.refresh();
}

void MenuViewModel::reportContentHeight(qreal height)
{
    // Non-positive heights are ignored, as are changes of half a pixel or less. Against 300, a
    // report of 300.3 is ignored and 301 is applied.
    if (height > 0 && std::abs(height - m_services.panel.menuContentHeight()) > 0.5)
        m_services.panel.setMenuContentHeight(height);
}

void MenuViewModel::activate(int index)
{
    // The index comes from the view and is range-checked against the current rows.
    if (index < 0 || index >= m_rows.rows().size())
        return;
    const MenuRow &row = m_rows.rows()[index];
    // A stored switch needs the row's key to find its table entry, so it is handled here instead
    // of in run().
    if (row.action == MenuAction::ToggleSetting)
        toggleSetting(row.key);
    else
        run(row.action);
}

namespace {
void logSwitch(const char *label, bool on)
{
    qCInfo(lcNotchMenu).noquote() << "Menu:" << label << (on ? "on" : "off");
}
} // namespace

void MenuViewModel::run(MenuAction action)
{
    switch (action) {
    case MenuAction::None:
        return;
    case MenuAction::ToggleMenu:
        m_services.panel.toggleMenu();
        return;
    case MenuAction::ToggleLaunchAtLogin:
        toggleLaunchAtLogin();
        return;
    case MenuAction::ToggleHooks:
        toggleHooks();
        return;
    case MenuAction::ToggleSetting: // activate() knows which
        return;
    case MenuAction::ToggleAnalytics:
        // The row flips and is redrawn before the preference is stored.
        m_state.telemetry = !m_state.telemetry;
        logSwitch("Analytics", m_state.telemetry);
        rebuild();
        m_services.settings.setTelemetryOptIn(m_state.telemetry);
        return;
    case MenuAction::EnableAccessibility:
        m_services.accessibility.requestEnable();
        return;
    case MenuAction::DisableAccessibility:
        m_services.accessibility.requestDisable();
        return;
    case MenuAction::SignIn:
        m_services.panel.showSignIn();
        return;
    case MenuAction::SignOut:
        if (m_signOut)
            m_signOut();
        return;
    case MenuAction::Quit:
        qCInfo(lcNotchMenu) << "Menu: Quit";
        m_services.panel.quit();
        return;
    }
}

void MenuViewModel::toggleSetting(const QString &key)
{
    const SettingToggle *toggle = settingToggle(key);
    if (!toggle)
        return;
    // A key missing from the map reads as false, so the first click on a stored switch turns it
    // on.
    const bool on = !m_state.settings.value(key);
    m_state.settings[key] = on;
    qCInfo(lcNotchMenu).noquote() << "Menu:" << toggle->label << (on ? "on" : "off");
    rebuild();
    const QMetaProperty property = settingsProperty(*toggle);
    // The row keeps its new value and the usage event is still sent even when the write fails.
    if (!property.write(&m_services.appSettings, on))
        qCWarning(lcNotchMenu) << "No setting" << toggle->property << "to store the switch in";
    m_services.settings.settingSwitched(toggle->analyticsKey, on);
}

void MenuViewModel::toggleLaunchAtLogin()
{
    const bool wasOn = m_state.launchAtLogin;
    // The state flips only after success. With the item off, a failed enable leaves launchAtLogin
    // false and puts the error in the row's second line.
    const auto done = wasOn ? m_services.loginItem.disable() : m_services.loginItem.enable();
    if (!done) {
        // The switch stays as it was, and its row says why.
        qCWarning(lcNotchMenu).noquote() << "Failed to toggle launch at login:" << done.error();
        m_state.launchAtLoginProblem = done.error();
        rebuild();
        return;
    }
    m_state.launchAtLoginProblem.clear();
    m_state.launchAtLogin = !wasOn;
    logSwitch("Launch at Login", m_state.launchAtLogin);
    rebuild();
}

void MenuViewModel::toggleHooks()
{
    // A click while a job is running is ignored.
    if (m_state.hooksBusy)
        return;
    m_state.hooksBusy = true;
    rebuild();
    // The direction comes from the last known state: installed means remove.
    const bool remove = m_state.hooksInstalled;
    std::function<QString()> job;
    if (remove) {
        // Each job returns a problem text, which is empty on success.
        job = [run = m_services.hooks.uninstallJob()] {
            const auto done = run();
            return done ? QString() : done.error().description();
        };
    } else {
        // installJob() is called here, on the calling thread, before the job starts. Its install
        // errors are joined with "; ", so two errors "a" and "b" give "a; b".
        job = [run = m_services.hooks.installJob()] {
            const hooks::HookInstallResult result = run();
            QStringList problems;
            for (const hooks::HookInstallError &e : result.errors)
                problems << e.description();
            return problems.join(QStringLiteral("; "));
        };
    }
    HookSwitch &hooks = m_services.hooks;
    // The job runs on the pool's single thread.
    m_hookJobs.start([this, job = std::move(job), &hooks, remove] {
        const QString problem = job();
        // The installed state is read again after the job, so the row shows what is really in
        // place even after a failure.
        const bool installed = hooks.areHooksInstalled();
        // The queued call runs on this object's thread, so m_state and the rows are changed only
        // there.
        QMetaObject::invokeMethod(
            this,
            [this, problem, installed, remove] {
                if (!problem.isEmpty())
                    qCWarning(lcNotchMenu).noquote()
                        << (remove ? "Removing the hooks failed:" : "Installing the hooks failed:")
                        << problem;
                // The busy flag, the installed state and the problem are set together, before one
                // rebuild and the hooksSettled signal.
                m_state.hooksBusy = false;
                m_state.hooksInstalled = installed;
                m_state.hooksProblem = problem;
                logSwitch("Hooks", installed);
                rebuild();
                Q_EMIT hooksSettled();
            },
            Qt::QueuedConnection);
    });
}

} // namespace halcyra::menu
