#pragma once

#include "hooks/notificationsound.h"
#include "menu/menuports.h"
#include "menu/menurows.h"
#include "platform/appsettings.h"
#include "platform/clock.h"
#include "services/qml/planusageviewmodels.h"
#include "ui/models/keyedlistmodel.h"
#include "updates/qml/updaterowmodel.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace halcyra::platform {
class AccessibilityStatus;
class SoundPlayer;
} // namespace halcyra::platform

namespace halcyra::services {
class ClaudeAccountModel;
}

namespace halcyra::menu {

// The row kinds as QML reads them (MenuRowKind.Divider, ...).
namespace rowkindsforeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(halcyra::menu::rowkinds)
QML_NAMED_ELEMENT(MenuRowKind)
} // namespace rowkindsforeign

// The menu's rows for the view: one delegate per row, chosen by `kind` (a MenuRowKind).
class MenuRowsModel : public ui::models::KeyedListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the menu")
public:
    enum Role {
        Kind = Qt::UserRole + 1,
        Key,
        Icon,
        Label,
        On,
        Destructive,
        Attention,
        Busy,
        Detail,
        Actionable
    };
    using KeyedListModel::KeyedListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<MenuRow> &rows() const { return m_rows; }
    // Merged by key: rows that come or go are inserted or removed, the others
    // stay (changed in place), never a reset.
    void setRows(const QList<MenuRow> &rows);

private:
    QList<MenuRow> m_rows;
};

// One option of a picker.
struct PickerOption
{
    QString label;
    QString sublabel;
    bool selected = false;
    friend bool operator==(const PickerOption &, const PickerOption &) = default;
};

// A picker's options, merged by label like the rows (same-named screens pair
// up in order): an option that comes or goes is inserted or removed.
class PickerOptionsModel : public ui::models::KeyedListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the menu")
public:
    enum Role { Label = Qt::UserRole + 1, Sublabel, Selected };
    using KeyedListModel::KeyedListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const QList<PickerOption> &options() const { return m_options; }
    void setOptions(const QList<PickerOption> &options);

private:
    QList<PickerOption> m_options;
};

// The screen picker: "Automatic", then one option per screen. A choice
// records the selection, has the panel rebuilt on that screen and folds the
// list 0.3 s later (even when it was unfolded again meanwhile).
class ScreenPickerModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the menu")
    Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
    Q_PROPERTY(QString currentLabel READ currentLabel NOTIFY changed)
    Q_PROPERTY(halcyra::menu::PickerOptionsModel *options READ options CONSTANT)
public:
    static constexpr std::chrono::milliseconds kCollapseDelay{300};

    ScreenPickerModel(ScreenChoices &choices, platform::Clock &clock, QObject *parent = nullptr);

    bool expanded() const { return m_choices.isPickerExpanded(); }
    QString currentLabel() const;
    PickerOptionsModel *options() { return &m_options; }

    Q_INVOKABLE void toggle();
    // 0: Automatic; n: the n-th screen.
    Q_INVOKABLE void choose(int index);
    // Reads the choices again (after the screens or the selection changed).
    void reload();

Q_SIGNALS:
    void changed();

private:
    ScreenChoices &m_choices;
    platform::Clock &m_clock;
    QList<platform::ScreenInfo> m_screens; // in option order, after Automatic
    PickerOptionsModel m_options;
};

// The second line of a screen's option: its connector when another screen has
// the same name, "Built-in", "Main"; empty when none applies.
QString screenSublabel(const QList<platform::ScreenInfo> &screens, qsizetype index,
                       std::optional<qsizetype> mainIndex);

// The notification sound picker: every sound; a choice plays it (not None),
// stores it and hands it to the hook script. The list stays open.
class SoundPickerModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the menu")
    Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
    Q_PROPERTY(QString currentLabel READ currentLabel NOTIFY changed)
    Q_PROPERTY(halcyra::menu::PickerOptionsModel *options READ options CONSTANT)
public:
    using WriteSoundPreference = std::function<std::expected<void, QString>(hooks::NotificationSound)>;

    SoundPickerModel(MenuSettings &settings, platform::SoundPlayer &player, WriteSoundPreference write,
                     QObject *parent = nullptr);

    bool expanded() const { return m_settings.isSoundPickerExpanded(); }
    QString currentLabel() const { return hooks::rawValue(m_selected); }
    hooks::NotificationSound selected() const { return m_selected; }
    PickerOptionsModel *options() { return &m_options; }

    Q_INVOKABLE void toggle();
    Q_INVOKABLE void choose(int index);
    // The stored sound, Pop when none or an unknown one is stored.
    void reload();

Q_SIGNALS:
    void changed();

private:
    void updateOptions();

    MenuSettings &m_settings;
    platform::SoundPlayer &m_player;
    WriteSoundPreference m_write;
    hooks::NotificationSound m_selected = hooks::NotificationSound::pop;
    PickerOptionsModel m_options;
};

// What the menu is built from.
struct MenuServices
{
    MenuPanel &panel;
    ScreenChoices &screens;
    MenuSettings &settings;
    // The stored switches' values (settingToggles()).
    platform::AppSettings &appSettings;
    HookSwitch &hooks;
    LoginItem &loginItem;
    platform::AccessibilityStatus &accessibility;
    platform::SoundPlayer &soundPlayer;
    platform::Clock &clock;
    SoundPickerModel::WriteSoundPreference writeSoundPreference;
};

// The panel's settings menu. It owns no setting: the toggles show copies
// loaded each time the menu is shown (load()), and change them through the
// services. Lives as long as the application; the view is built anew each time.
class MenuViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the application")
    Q_PROPERTY(halcyra::menu::MenuRowsModel *rows READ rows CONSTANT)
    Q_PROPERTY(ScreenPickerModel *screenPicker READ screenPicker CONSTANT)
    Q_PROPERTY(SoundPickerModel *soundPicker READ soundPicker CONSTANT)
    Q_PROPERTY(halcyra::services::ClaudeAccountModel *claudeAccount READ claudeAccount NOTIFY extrasChanged)
    Q_PROPERTY(halcyra::updates::UpdateRowModel *updateRow READ updateRow NOTIFY extrasChanged)
public:
    explicit MenuViewModel(MenuServices services, QObject *parent = nullptr);
    ~MenuViewModel() override;

    MenuRowsModel *rows() { return &m_rows; }
    ScreenPickerModel *screenPicker() { return &m_screenPicker; }
    SoundPickerModel *soundPicker() { return &m_soundPicker; }
    services::ClaudeAccountModel *claudeAccount() const;
    updates::UpdateRowModel *updateRow() const { return m_updateRow; }
    const MenuState &state() const { return m_state; }

    // The Claude account section, shown while its model is available.
    void setClaudeAccount(services::ClaudeAccountModel *model);
    // The account row: the signed-in user, else a failed sign-in, else Sign In.
    // Without an account service (an empty sign-out) the menu has no account row.
    void setAccountService(std::function<void()> signOut);
    void setAccountState(std::optional<AccountUser> user, bool signInFailed);
    // The update row; the menu has none without it.
    void setUpdateRow(updates::UpdateRowModel *model);

    // Reads every setting the menu shows; the view calls it each time it comes on screen.
    Q_INVOKABLE void load();
    // Runs the action of the row at `index`.
    Q_INVOKABLE void activate(int index);
    // The measured height of the menu's content, padding included.
    Q_INVOKABLE void reportContentHeight(qreal height);
    // Reads the accessibility state again (the application became active).
    Q_INVOKABLE void refreshAccessibility();

    void run(MenuAction action);

Q_SIGNALS:
    void extrasChanged();
    // A hooks install or removal finished (with the state read back).
    void hooksSettled();

private:
    void rebuild();
    void toggleLaunchAtLogin();
    void toggleSetting(const QString &key);
    void toggleHooks();

    MenuServices m_services;
    MenuState m_state;
    MenuRowsModel m_rows;
    ScreenPickerModel m_screenPicker;
    SoundPickerModel m_soundPicker;
    QPointer<services::ClaudeAccountModel> m_claudeAccount;
    std::function<void()> m_signOut;
    QPointer<updates::UpdateRowModel> m_updateRow;
    QThreadPool m_hookJobs;
};

} // namespace halcyra::menu
