/*
 * A screen provider the test drives. setScreens replaces the list and the main index, and emits
 * screensChanged every time. screen() builds a ScreenInfo from a connector and a frame.
 */
#pragma once

#include "platform/screens.h"

namespace halcyra::testing {

// Screens the test attaches, detaches and rearranges.
class FakeScreenProvider final : public platform::ScreenProvider
{
public:
    QList<platform::ScreenInfo> screens() const override { return m_screens; }
    std::optional<qsizetype> mainIndex() const override { return m_main; }

    void setScreens(QList<platform::ScreenInfo> screens, std::optional<qsizetype> main = 0)
    {
        m_screens = std::move(screens);
        // An empty list has no main screen, whatever `main` is. A non-empty list keeps `main`
        // unchecked, so an index past the end is passed through.
        m_main = m_screens.isEmpty() ? std::nullopt : main;
        Q_EMIT screensChanged();
    }

    // A screen without housing unless `housingHeight` is given.
    static platform::ScreenInfo screen(const QString &connector, QRect frame, const QString &name = {},
                                       qreal housingHeight = 0)
    {
        platform::ScreenInfo s;
        s.connector = connector;
        s.displayName = name.isEmpty() ? connector : name;
        s.frame = frame;
        // The id comes from the connector's hash, so two screens with one connector share an id.
        s.displayId = static_cast<quint32>(qHash(connector));
        s.safeAreaTop = housingHeight;
        return s;
    }

private:
    QList<platform::ScreenInfo> m_screens;
    std::optional<qsizetype> m_main;
};

} // namespace halcyra::testing
