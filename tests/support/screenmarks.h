#pragma once

// Finding the panel's marks in screenshots of a private desktop: the
// acceptance tests click what the real app draws.
#include "privatedesktop.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QTest>

#include <chrono>
#include <optional>

namespace halcyra::testing {

// Where the app's notch sits on a desktop's screen: at its top centre.
inline QPoint notchOn(const PrivateDesktop &desktop)
{
    return {desktop.size().width() / 2, 12};
}
// The first row of the session list in the panel opened under the notch.
inline QPoint firstListRowOn(const PrivateDesktop &desktop)
{
    return {desktop.size().width() / 2, 64};
}

// Where the opened panel's menu button sits on the private 1440-wide screen:
// at the header's right end.
inline constexpr QPoint kPanelMenuButton(935, 19);

// The centre of the pixels of `image` inside `area` that `picked` chooses,
// when there are at least `fewest` of them.
template <typename Picked>
std::optional<QPoint> centreOf(const QImage &image, const QRect &area, Picked picked, int fewest)
{
    qint64 sumX = 0, sumY = 0, count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (picked(image.pixelColor(x, y))) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    }
    if (count < fewest)
        return std::nullopt;
    return QPoint(int(sumX / count), int(sumY / count));
}

// The menu's Quit inside `area`: the middle of its red (destructive) text.
inline std::optional<QPoint> findQuitIn(const QImage &screen, const QRect &area)
{
    return centreOf(
        screen, area,
        [](const QColor &c) {
            return c.red() > 230 && c.green() > 70 && c.green() < 140 && qAbs(c.green() - c.blue()) < 20;
        },
        20);
}

// The opened panel's menu button near its place: its grey glyph (white at
// 40 %) on the panel's black, with nothing brighter around it (the desktop
// beside a panel not yet opened out).
inline std::optional<QPoint> findMenuButton(const QImage &screen)
{
    const QRect around(kPanelMenuButton - QPoint(16, 16), QSize(33, 33));
    const auto bright = [](const QColor &c) { return c.lightness() >= 120; };
    if (centreOf(screen, around, bright, 1))
        return std::nullopt;
    return centreOf(
        screen, around,
        [](const QColor &c) {
            return c.red() >= 50 && qAbs(c.red() - c.green()) < 12 && qAbs(c.red() - c.blue()) < 12;
        },
        8);
}

// Where `find` sees its mark once the screen stands still: the same place in
// three screenshots in a row. None when that does not happen within a minute.
template <typename Find>
std::optional<QPoint> settledMark(const PrivateDesktop &desktop, const QString &folder, Find find)
{
    const QString path = folder + QStringLiteral("/screen.png");
    std::optional<QPoint> last;
    int same = 0;
    for (QDeadlineTimer deadline(std::chrono::minutes(1)); !deadline.hasExpired();) {
        const std::optional<QPoint> seen =
            desktop.screenshot(path) ? find(QImage(path)) : std::optional<QPoint>();
        same = seen && seen == last ? same + 1 : 0;
        if (same == 2)
            return seen;
        last = seen;
        QTest::qWait(100);
    }
    return std::nullopt;
}

} // namespace halcyra::testing
