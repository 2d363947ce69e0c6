/*
 * Works out the notch panel's rectangles and sizes for one screen. forScreen builds a
 * NotchGeometry from a screen's frame and notch size. The other functions read that geometry or
 * plain sizes: they give the hover and panel areas in global coordinates, the window frame, each
 * content's opened size, the part of the panel that takes the mouse (in panel coordinates) and the
 * size of the drawn outline. None of them keeps state, so they can be called in any order.
 */
#include "notchgeometry.h"

#include <algorithm>

namespace halcyra::ui::panel {

namespace {
constexpr qreal kHoverMarginX = 10;
constexpr qreal kHoverMarginY = 5;
constexpr qreal kOpenedWidening = 52;
// The opened outline's foot below the content and its shadow's reach: the
// tallest opened content still drawn whole in the panel's window.
constexpr qreal kOpenedFoot = 12;
constexpr qreal kShadowReach = 6;
constexpr qreal kTallestOpened = NotchGeometry::kTallestOpened;
// The header spells out the same 12 and 6. Changing kOpenedFoot or kShadowReach without changing
// the header then fails to compile instead of clipping the tallest panel.
static_assert(kTallestOpened == NotchGeometry::kWindowHeight - kOpenedFoot - kShadowReach);

// Centred across the screen and flush with its top edge. For example, a screen from x 0 to 1512
// and a width of 200 give a left edge of 656.
QRectF topCentred(const QRectF &screen, QSizeF size)
{
    return {screen.center().x() - size.width() / 2, screen.top(), size.width(), size.height()};
}
} // namespace

NotchGeometry NotchGeometry::forScreen(const platform::ScreenInfo &screen)
{
    const QSizeF notch = platform::notchSize(screen);
    NotchGeometry g;
    // Panel-local: x is measured from the screen frame's left and y starts at 0, while screenRect
    // below is global.
    g.deviceNotchRect = QRectF((screen.frame.width() - notch.width()) / 2, 0, notch.width(), notch.height());
    g.screenRect = QRectF(screen.frame);
    return g;
}

QRectF NotchGeometry::notchArea() const
{
    return topCentred(screenRect, deviceNotchRect.size());
}

QRectF NotchGeometry::hoverArea() const
{
    // Grows the notch by 10 on the left and right and by 5 both above and below.
    return notchArea().adjusted(-kHoverMarginX, -kHoverMarginY, kHoverMarginX, kHoverMarginY);
}

QRectF NotchGeometry::panelArea(QSizeF openedSize) const
{
    return topCentred(screenRect, openedSize);
}

QRect NotchGeometry::panelFrame() const
{
    // toRect rounds the float edges to whole pixels for the window.
    return QRectF(screenRect.left(), screenRect.top(), screenRect.width(), windowHeight).toRect();
}

bool rectContains(const QRectF &rect, QPointF point)
{
    // Half-open, so a point on the shared edge of two touching rectangles falls in only one of
    // them.
    return point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() &&
           point.y() < rect.bottom();
}

QSizeF openedSize(const NotchContent &content, const OpenedSizeInputs &in)
{
    // For example, a screen 1512 wide gives narrow 480 and wide 600 (the caps), and a screen 1000
    // wide gives 400 and 500.
    const qreal narrow = std::min(0.4 * in.screenWidth, 480.0);
    const qreal wide = std::min(0.5 * in.screenWidth, 600.0);
    switch (content.kind) {
    case NotchContentKind::Chat:
        return {wide, 580};
    case NotchContentKind::Instances:
        return {narrow, 320};
    case NotchContentKind::Menu:
        // A taller menu scrolls inside the window.
        return {narrow, std::min(std::max(in.notchHeight, 24.0) + in.menuContentHeight + 12, kTallestOpened)};
    case NotchContentKind::ApprovalQueue:
        return {narrow, 400};
    case NotchContentKind::InputRequest:
        // An override replaces both width and height.
        return in.inputRequestOverride.value_or(QSizeF(narrow, 320));
    case NotchContentKind::TelemetryOptIn:
    case NotchContentKind::Auth:
        return {narrow, 200};
    }
    // Reached only for a value outside the enumerators.
    return {narrow, 320};
}

QRectF interactiveRect(NotchStatus status, const NotchGeometry &geometry, QSizeF opened)
{
    const qreal width = geometry.screenRect.width();
    if (status == NotchStatus::Opened) {
        const qreal w = opened.width() + kOpenedWidening;
        // The height is the content's alone: the outline's foot below it lets clicks through.
        return {(width - w) / 2, 0, w, opened.height()};
    }
    const QSizeF notch = geometry.deviceNotchRect.size();
    // In closed state y starts at -5, above the window's top.
    return {(width - notch.width()) / 2 - kHoverMarginX, -kHoverMarginY, notch.width() + 2 * kHoverMarginX,
            notch.height() + 2 * kHoverMarginY};
}

qreal closedWidth(QSizeF notchSize, qreal sideWidth, bool bouncing)
{
    constexpr qreal kHousingInset = 6;
    constexpr qreal kBounceWidening = 16;
    // For example, notch width 200 with side width 30, not bouncing, gives 200 - 6 + 60 = 254.
    return notchSize.width() - kHousingInset + (bouncing ? kBounceWidening : 0) + 2 * sideWidth;
}

QSizeF shapeSize(NotchStatus status, QSizeF notchSize, QSizeF openedSize, qreal closedWidth)
{
    constexpr qreal kClosedFlare = 14;
    constexpr qreal kOpenedFlare = 19;
    if (status == NotchStatus::Opened)
        return {openedSize.width() + 2 * kOpenedFlare, openedSize.height() + kOpenedFoot};
    // Closed and Popping both end here. For example, 254 + 28 = 282.
    return {closedWidth + 2 * kClosedFlare, notchSize.height()};
}

QSizeF drawnSize(QSizeF shape, std::optional<QRectF> toast)
{
    if (!toast)
        return shape;
    // The height becomes the toast's bottom edge, so the toast rectangle must be given from the
    // outline's top.
    return {std::max(shape.width(), toast->width()), toast->bottom()};
}

} // namespace halcyra::ui::panel
