#pragma once

// What a rendered QML view shows, for view tests (header-only: only tests
// that already link Qt Quick include it).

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

// Saves a picture of the view when HALCYRA_SCREENSHOT_DIR names a folder.
inline void saveShot(QQuickView &view, const QString &name)
{
    const QString dir = qEnvironmentVariable("HALCYRA_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        QVERIFY(view.grabWindow().save(dir + u'/' + name + QStringLiteral(".png")));
}

} // namespace halcyra::testing
