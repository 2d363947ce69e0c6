/*
 * Test implementations of the ports the menu reaches, each keeping its state in public fields. A
 * test sets these fields before acting and reads them afterwards, comparing recorded call lists
 * and counters. Most overrides only read or write those fields. Screen selection goes through the
 * shared builtinScreenIndex, and the accessibility status shows a new value only after refresh.
 * screen() builds ScreenInfo values whose displayId follows from the connector, which is what the
 * screen fake matches a selection on.
 */
#pragma once

// Stand-ins for what the menu reaches: the panel, the screen choice, the
// stored settings, the hooks, the accessibility bus and the sound player.

#include "menu/menuports.h"
#include "platform/accessibilitystatus.h"
#include "platform/screens.h"
#include "platform/soundplayer.h"
#include "texts.h"

#include <QHash>
#include <QMutex>
#include <QRect>
#include <QSemaphore>
#include <QStringList>

#include <atomic>

namespace halcyra::testing {

class FakeMenuPanel final : public menu::MenuPanel
{
public:
    qreal height = 600;
    // Each panel request in call order, for example "height 420" after setMenuContentHeight(420);
    // menuContentHeight reads back the last height set.
    QStringList calls;
    qreal menuContentHeight() const override { return height; }
    void setMenuContentHeight(qreal h) override
    {
        height = h;
        calls << QStringLiteral("height %1").arg(h);
    }
    void toggleMenu() override { calls << QStringLiteral("toggleMenu"); }
    void showSignIn() override { calls << QStringLiteral("showSignIn"); }
    void quit() override { calls << QStringLiteral("quit"); }
};

// Follows the selection rules of the application's screen selector: the
// built-in screen, else the main one, for Automatic; a picked screen by its
// display number.
class FakeScreenChoices final : public menu::ScreenChoices
{
public:
    QList<platform::ScreenInfo> screens;
    std::optional<qsizetype> main;
    std::optional<platform::ScreenInfo> selected;
    bool automatic = true;
    bool expanded = false;
    // Counts of refreshScreens and rebuildPanel calls; neither call changes screens or the
    // selection here.
    int rebuilds = 0;
    int refreshes = 0;
    QStringList choices;

    QList<platform::ScreenInfo> availableScreens() const override { return screens; }
    std::optional<qsizetype> mainIndex() const override { return main; }
    std::optional<platform::ScreenInfo> selectedScreen() const override { return selected; }
    bool isAutomatic() const override { return automatic; }
    // Matches on displayId alone, so a ScreenInfo built separately by screen() for the same
    // connector counts as selected.
    bool isSelected(const platform::ScreenInfo &s) const override
    {
        return selected && selected->displayId == s.displayId;
    }
    void selectAutomatic() override
    {
        automatic = true;
        const auto i = platform::builtinScreenIndex(screens, main);
        // When builtinScreenIndex finds no screen, the selection is cleared rather than left as it
        // was.
        selected = i ? std::optional(screens[*i]) : std::nullopt;
        choices << QStringLiteral("Automatic");
    }
    void selectScreen(const platform::ScreenInfo &s) override
    {
        automatic = false;
        selected = s;
        // choices records each pick in order: the connector for a picked screen, the word
        // Automatic otherwise.
        choices << s.connector;
    }
    void refreshScreens() override { ++refreshes; }
    void rebuildPanel() override { ++rebuilds; }
    bool isPickerExpanded() const override { return expanded; }
    void setPickerExpanded(bool e) override { expanded = e; }
};

class FakeMenuSettings final : public menu::MenuSettings
{
public:
    bool telemetry = false;
    QString sound;
    bool soundExpanded = false;
    // Every switched setting, telemetry change and stored sound in call order; opening or closing
    // the sound picker is not recorded.
    QStringList calls;

    void settingSwitched(const QString &analyticsKey, bool on) override
    {
        calls << QStringLiteral("switched %1 %2").arg(analyticsKey).arg(on);
    }
    bool telemetryEnabled() const override { return telemetry; }
    void setTelemetryOptIn(bool e) override
    {
        telemetry = e;
        calls << QStringLiteral("telemetry %1").arg(e);
    }
    QString storedSound() const override { return sound; }
    void storeSound(const QString &raw) override
    {
        sound = raw;
        calls << QStringLiteral("sound ") + raw;
    }
    bool isSoundPickerExpanded() const override { return soundExpanded; }
    void setSoundPickerExpanded(bool e) override { soundExpanded = e; }
};

class FakeLoginItem final : public menu::LoginItem
{
public:
    bool enabled = false;
    QString failure; // when set, enable and disable fail with it
    bool isEnabled() const override { return enabled; }
    std::expected<void, QString> enable() override { return set(true); }
    std::expected<void, QString> disable() override { return set(false); }

private:
    std::expected<void, QString> set(bool on)
    {
        // A failure returns before enabled is touched, so a failed enable or disable leaves the
        // login item as it was.
        if (!failure.isEmpty())
            return std::unexpected(failure);
        enabled = on;
        return {};
    }
};

class FakeAccessibilityStatus final : public platform::AccessibilityStatus
{
public:
    bool enabled = false; // what the next refresh reads
    int refreshes = 0;
    int enableRequests = 0;
    int disableRequests = 0;
    // Reports m_shown, not enabled: a test sets enabled, and the change only shows once refresh
    // copies it over.
    bool isEnabled() const override { return m_shown; }
    bool switchedOnHere() const override { return m_shown && m_here; }
    void refresh() override
    {
        ++refreshes;
        // enabledChanged fires only when refresh sees a new value, so two refreshes with the same
        // enabled signal at most once.
        if (m_shown != enabled) {
            m_shown = enabled;
            Q_EMIT enabledChanged();
        }
    }
    // Requests are only counted; neither changes what isEnabled or switchedOnHere report.
    void requestEnable() override { ++enableRequests; }
    void requestDisable() override { ++disableRequests; }
    // The desktop switched on by this app's Enable.
    void switchOnHere()
    {
        // Also sets what refresh reads, so a later refresh keeps it on. It signals even when
        // accessibility was already on.
        enabled = m_shown = m_here = true;
        Q_EMIT enabledChanged();
    }

private:
    bool m_shown = false;
    bool m_here = false;
};

class RecordingSoundPlayer final : public platform::SoundPlayer
{
public:
    QStringList played;
    void play(const QString &name) override { played << name; }
};

// A list of texts from literals, and a screen of the given connector and name.
inline platform::ScreenInfo screen(const QString &connector, const QString &name)
{
    // Every screen is 1920 by 1080 at the origin. displayId is hashed from the connector, so two
    // calls with the same connector give equal ids.
    platform::ScreenInfo s;
    s.connector = connector;
    s.displayName = name;
    s.frame = QRect(0, 0, 1920, 1080);
    s.displayId = quint32(qHash(connector));
    return s;
}

} // namespace halcyra::testing
