#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <optional>

class QScreen;

namespace halcyra::platform {

// One screen as the panel code sees it. Coordinates are Qt's: logical pixels,
// origin at the top-left of the virtual desktop, y growing downwards.
struct ScreenInfo
{
    QString connector;   // output name, e.g. "eDP-1", "HDMI-1"
    QString displayName; // what a user calls it (manufacturer and model, else the connector)
    QRect frame;
    // A stable number for the output; absent when the screen has no readable one.
    std::optional<quint32> displayId;
    // Height of a camera housing at the top edge; 0 when the screen has none
    // (every Linux screen, so far).
    qreal safeAreaTop = 0;
    // Widths of the usable strips left and right of the housing, when reported.
    std::optional<qreal> auxiliaryTopLeftWidth;
    std::optional<qreal> auxiliaryTopRightWidth;

    friend bool operator==(const ScreenInfo &, const ScreenInfo &) = default;
};

// Size of the screen's camera housing, or the nominal 224 x 38 on screens without one.
QSizeF notchSize(const ScreenInfo &screen);
inline bool hasHousing(const ScreenInfo &screen)
{
    return screen.safeAreaTop > 0;
}

// Laptop panels are wired to eDP, LVDS or DSI connectors.
bool isBuiltinConnector(const QString &connector);
inline bool isBuiltin(const ScreenInfo &screen)
{
    return isBuiltinConnector(screen.connector);
}

// Index of the built-in screen in `screens`, else `mainIndex` (which may be absent).
std::optional<qsizetype> builtinScreenIndex(const QList<ScreenInfo> &screens,
                                            std::optional<qsizetype> mainIndex);

// The screens of the desktop and a signal when their arrangement changes.
class ScreenProvider : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<ScreenInfo> screens() const = 0;
    // Index of the primary ("main") screen in screens(), absent without screens.
    virtual std::optional<qsizetype> mainIndex() const = 0;

Q_SIGNALS:
    // A screen was added, removed, resized, moved, or the primary screen changed.
    void screensChanged();
};

// Screens from QGuiApplication / QScreen.
class QtScreenProvider final : public ScreenProvider
{
    Q_OBJECT
public:
    explicit QtScreenProvider(QObject *parent = nullptr);
    QList<ScreenInfo> screens() const override;
    std::optional<qsizetype> mainIndex() const override;

private:
    void watch(QScreen *screen);
};

} // namespace halcyra::platform
