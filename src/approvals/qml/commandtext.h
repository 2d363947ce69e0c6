#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace halcyra::approvals {

// A command as the card and the queue show it, for QML: coloured and broken
// into rows of the text item's width (styledCommand). Keeps no state.
class CommandText : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // `shown` is commandExcerpt's text; the text item draws it in the
    // fixed-pitch font at `pixelSize`, `width` wide, without wrapping.
    Q_INVOKABLE QString styled(const QString &shown, int pixelSize, qreal width) const;
};

} // namespace halcyra::approvals
