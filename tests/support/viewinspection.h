#pragma once

// What a rendered QML view shows, for view tests (header-only: only tests
// that already link Qt Quick include it).

#include "ui/theme/palette.h"

#include <QQuickItem>
#include <QQuickView>
#include <QStringList>
#include <QTest>

namespace halcyra::testing {

// Every non-blank text shown by the visible items below `item`, in item order.
inline QStringList shownTexts(QQuickItem *item)
{
    QStringList out;
    if (!item->isVisible())
        return out;
    if (item->inherits("QQuickText")) {
        const QString t = item->property("text").toString();
        if (!t.trimmed().isEmpty())
            out << t;
    }
    for (QQuickItem *child : item->childItems())
        out << shownTexts(child);
    return out;
}

// Every text item below `item` that shows `needle`, shown or not.
inline QList<QQuickItem *> textsShowing(QQuickItem *item, const QString &needle)
{
    QList<QQuickItem *> out;
    if (item->inherits("QQuickText") && item->property("text").toString().contains(needle))
        out << item;
    for (QQuickItem *child : item->childItems())
        out << textsShowing(child, needle);
    return out;
}

// The items below `item` (itself included) with this object name, in drawing order.
inline QList<QQuickItem *> itemsNamed(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> out;
    if (item->objectName() == name)
        out << item;
    for (QQuickItem *child : item->childItems())
        out << itemsNamed(child, name);
    return out;
}

// The contrast of a text's colour, faded by its own and its parents'
// opacities, on the panel's black.
inline double contrastOnBlack(QQuickItem *text)
{
    QColor colour = text->property("color").value<QColor>();
    for (QQuickItem *item = text; item; item = item->parentItem())
        colour.setAlphaF(colour.alphaF() * float(item->opacity()));
    return ui::theme::contrastRatio(colour, ui::theme::panelBackground());
}

// Saves a picture of the view when HALCYRA_SCREENSHOT_DIR names a folder,
// once the view's entrance has settled (a card fades in: taken at once, the
// picture was black).
inline void saveShot(QQuickView &view, const QString &name)
{
    const QString dir = qEnvironmentVariable("HALCYRA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QTest::qWait(1000);
    QVERIFY(view.grabWindow().save(dir + u'/' + name + QStringLiteral(".png")));
}

} // namespace halcyra::testing
