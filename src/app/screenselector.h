#pragma once

#include "app/apptypes.h"
#include "platform/appsettings.h"
#include "platform/screens.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace halcyra::app {

// How a picked screen is found again: by its display number, else by its name.
struct ScreenIdentifier
{
    std::optional<quint32> displayId;
    QString localizedName;

    static ScreenIdentifier of(const platform::ScreenInfo &screen)
    {
        return {screen.displayId, screen.displayName};
    }
    QByteArray toJson() const;
    static std::optional<ScreenIdentifier> fromJson(const QByteArray &json);
    friend bool operator==(const ScreenIdentifier &, const ScreenIdentifier &) = default;
};

// Which screen carries the notch: the built-in display (else the main screen),
// or the screen the user picked, remembered across launches and reconnections.
class ScreenSelector : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the application")
    Q_PROPERTY(halcyra::app::ScreenSelectionMode selectionMode READ selectionMode NOTIFY selectionChanged)
    Q_PROPERTY(
        bool isPickerExpanded READ isPickerExpanded WRITE setPickerExpanded NOTIFY pickerExpandedChanged)
public:
    ScreenSelector(platform::ScreenProvider &screens, platform::AppSettings &settings,
                   QObject *parent = nullptr);

    QList<platform::ScreenInfo> availableScreens() const { return m_available; }
    std::optional<platform::ScreenInfo> selectedScreen() const { return m_selected; }
    ScreenSelectionMode selectionMode() const { return m_mode; }
    std::optional<ScreenIdentifier> savedIdentifier() const { return m_saved; }
    bool isPickerExpanded() const { return m_pickerExpanded; }
    void setPickerExpanded(bool expanded);

    void selectScreen(const platform::ScreenInfo &screen);
    void selectAutomatic();
    bool isSelected(const platform::ScreenInfo &screen) const;
    // The screen the current mode designates among the available screens.
    std::optional<platform::ScreenInfo> resolveScreen() const;
    // Re-reads the screens and resolves the selection again.
    void refreshScreens();

    void loadPreferences();
    void savePreferences();

Q_SIGNALS:
    void selectionChanged();
    void pickerExpandedChanged();

private:
    platform::ScreenProvider &m_screens;
    platform::AppSettings &m_settings;
    QList<platform::ScreenInfo> m_available;
    std::optional<qsizetype> m_mainIndex;
    std::optional<platform::ScreenInfo> m_selected;
    ScreenSelectionMode m_mode = ScreenSelectionMode::Automatic;
    std::optional<ScreenIdentifier> m_saved;
    bool m_pickerExpanded = false;
};

} // namespace halcyra::app
