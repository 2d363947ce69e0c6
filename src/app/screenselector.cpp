/*
 * Keeps track of which screen carries the notch and stores the user's pick across launches.
 * ScreenIdentifier turns a pick into compact JSON with a name and an optional display number, and
 * reads it back. ScreenSelector loads the mode and identifier from settings when it is built, then
 * reads the screen list and resolves the selection. selectScreen and selectAutomatic change the
 * mode, save at once and emit selectionChanged. refreshScreens resolves the selection again after
 * the screen list changes.
 */
#include "screenselector.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace halcyra::app {

namespace {
const QString kAutomatic = QStringLiteral("automatic");
const QString kSpecific = QStringLiteral("specificScreen");
const QString kDisplayIdField = QStringLiteral("displayID");
const QString kNameField = QStringLiteral("localizedName");
} // namespace

QByteArray ScreenIdentifier::toJson() const
{
    // The name is always written, but displayId is left out when absent, so fromJson restores it
    // as nullopt.
    QJsonObject object{{kNameField, localizedName}};
    if (displayId)
        object.insert(kDisplayIdField, static_cast<qint64>(*displayId));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Any malformed input gives nullopt rather than a partial identifier, so loadPreferences then
// keeps the saved value it already had.
std::optional<ScreenIdentifier> ScreenIdentifier::fromJson(const QByteArray &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue name = object.value(kNameField);
    if (!name.isString())
        return std::nullopt;
    ScreenIdentifier id{std::nullopt, name.toString()};
    if (object.contains(kDisplayIdField)) {
        const QJsonValue number = object.value(kDisplayIdField);
        // A non-number reads as -1 and fails the range test. The integer round trip rejects
        // fractions: 3.5 becomes qint64 3, and 3.0 != 3.5.
        const double value = number.toDouble(-1);
        if (!number.isDouble() || value < 0 || value > 4294967295.0 ||
            value != static_cast<double>(qint64(value)))
            return std::nullopt;
        id.displayId = static_cast<quint32>(value);
    }
    return id;
}

ScreenSelector::ScreenSelector(platform::ScreenProvider &screens, platform::AppSettings &settings,
                               QObject *parent)
    : QObject(parent), m_screens(screens), m_settings(settings)
{
    // Preferences are loaded before the screens, because resolveScreen reads the mode and the
    // saved identifier.
    loadPreferences();
    refreshScreens();
}

void ScreenSelector::setPickerExpanded(bool expanded)
{
    m_pickerExpanded = expanded;
    Q_EMIT pickerExpandedChanged();
}

void ScreenSelector::loadPreferences()
{
    const QString mode = m_settings.screenSelectionMode();
    // An unknown or empty stored mode leaves m_mode as it was, which is Automatic at construction.
    if (mode == kAutomatic)
        m_mode = ScreenSelectionMode::Automatic;
    else if (mode == kSpecific)
        m_mode = ScreenSelectionMode::SpecificScreen;
    const QByteArray stored = m_settings.selectedScreenIdentifier();
    if (!stored.isEmpty()) {
        if (auto id = ScreenIdentifier::fromJson(stored))
            m_saved = id;
    }
}

void ScreenSelector::savePreferences()
{
    m_settings.setScreenSelectionMode(m_mode == ScreenSelectionMode::Automatic ? kAutomatic : kSpecific);
    // In automatic mode m_saved is cleared, so an empty identifier is stored.
    m_settings.setSelectedScreenIdentifier(m_saved ? m_saved->toJson() : QByteArray());
}

void ScreenSelector::refreshScreens()
{
    m_available = m_screens.screens();
    m_mainIndex = m_screens.mainIndex();
    m_selected = resolveScreen();
    Q_EMIT selectionChanged();
}

std::optional<platform::ScreenInfo> ScreenSelector::resolveScreen() const
{
    if (m_mode == ScreenSelectionMode::SpecificScreen && m_saved) {
        for (const auto &screen : m_available) {
            // For each screen, the display number is tested before the name, and the first screen
            // matching either way wins. A name match on an earlier screen therefore beats a number
            // match on a later one.
            if (screen.displayId && m_saved->displayId && *screen.displayId == *m_saved->displayId)
                return screen;
            if (screen.displayName == m_saved->localizedName)
                return screen;
        }
    }
    // The picked screen is gone (or none was picked): the automatic choice.
    // The stored choice stays, so the screen is found again once reattached.
    if (const auto index = platform::builtinScreenIndex(m_available, m_mainIndex))
        return m_available.at(*index);
    // No screens, or no built-in or main index, leaves no selection.
    return std::nullopt;
}

void ScreenSelector::selectScreen(const platform::ScreenInfo &screen)
{
    m_mode = ScreenSelectionMode::SpecificScreen;
    m_saved = ScreenIdentifier::of(screen);
    // The given screen is taken as it is, without checking that it is in m_available.
    m_selected = screen;
    savePreferences();
    Q_EMIT selectionChanged();
}

void ScreenSelector::selectAutomatic()
{
    m_mode = ScreenSelectionMode::Automatic;
    m_saved.reset();
    m_selected = resolveScreen();
    savePreferences();
    Q_EMIT selectionChanged();
}

bool ScreenSelector::isSelected(const platform::ScreenInfo &screen) const
{
    if (!m_selected)
        return false;
    // Only display numbers are compared. When neither side has a number, any such screen counts as
    // selected, whatever its name.
    if (screen.displayId && m_selected->displayId)
        return *screen.displayId == *m_selected->displayId;
    return !screen.displayId && !m_selected->displayId;
}

} // namespace halcyra::app
