#pragma once

#include "platform/screens.h"
#include "ui/panel/notchtypes.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace halcyra::ui::panel {

// Geometry of one notch panel, in Qt coordinates (y grows downwards).
struct NotchGeometry
{
    static constexpr qreal kWindowHeight = 750;
    // The tallest opened panel the window draws whole: its outline's foot
    // (12) and its shadow (6) below it.
    static constexpr qreal kTallestOpened = kWindowHeight - 12 - 6;

    // The camera housing (or nominal notch) inside the panel: centred, on the top edge.
    QRectF deviceNotchRect;
    // The panel's screen, in global coordinates.
    QRectF screenRect;
    qreal windowHeight = kWindowHeight;

    static NotchGeometry forScreen(const platform::ScreenInfo &screen);

    // Global rectangles used by the hover and click rules.
    QRectF notchArea() const;
    QRectF hoverArea() const;
    QRectF panelArea(QSizeF openedSize) const;
    // The panel window's frame: the screen's full width, flush with its top.
    QRect panelFrame() const;

    friend bool operator==(const NotchGeometry &, const NotchGeometry &) = default;
};

// Containment with the right and bottom edges outside, as hit tests expect.
bool rectContains(const QRectF &rect, QPointF point);

struct OpenedSizeInputs
{
    qreal screenWidth = 0;
    qreal notchHeight = 0;
    qreal menuContentHeight = 600;
    std::optional<QSizeF> inputRequestOverride;
};
QSizeF openedSize(const NotchContent &content, const OpenedSizeInputs &in);

// The part of the panel that takes the mouse, in panel coordinates: the notch
// grown by 10 each side and 5 below when closed; the opened content widened by
// 26 each side when opened. Everything else lets clicks through.
QRectF interactiveRect(NotchStatus status, const NotchGeometry &geometry, QSizeF openedSize);

// The outline the root view draws. Closed: the housing 6 narrower, 16 wider
// while it bounces, a side area each side while the closed notch counts
// something (`closedWidth`), plus a flare of 14 each side, as tall as the
// housing. Opened: the content plus 19 each side and 12 below. Popping draws
// the closed outline.
qreal closedWidth(QSizeF notchSize, qreal sideWidth, bool bouncing);
QSizeF shapeSize(NotchStatus status, QSizeF notchSize, QSizeF openedSize, qreal closedWidth);
// What the panel draws and takes the pointer on: the outline, and the toast
// under it (its rectangle in the same coordinates) while it shows.
QSizeF drawnSize(QSizeF shape, std::optional<QRectF> toast);

} // namespace halcyra::ui::panel
