/*
 * Exposes the free outline-size functions to QML as a singleton, turning QML-friendly arguments
 * into the forms those functions take.
 */
#pragma once

#include "ui/panel/notchgeometry.h"

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace halcyra::ui::panel {

// The notch's outline sizes for QML (see notchgeometry.h): the root view
// draws what these compute.
class PanelShapes : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE qreal closedWidth(QSizeF notchSize, qreal sideWidth, bool bouncing) const
    {
        // The panel:: qualification is needed: unqualified, the name would find this member and
        // call itself forever.
        return panel::closedWidth(notchSize, sideWidth, bouncing);
    }
    Q_INVOKABLE QSizeF shapeSize(halcyra::ui::panel::NotchStatus status, QSizeF notchSize, QSizeF openedSize,
                                 qreal closedWidth) const
    {
        return panel::shapeSize(status, notchSize, openedSize, closedWidth);
    }
    Q_INVOKABLE QSizeF drawnSize(QSizeF shape, bool toastShown, QRectF toast) const
    {
        // QML cannot pass an empty optional, so a flag decides: with toastShown false the toast
        // rectangle is ignored.
        return panel::drawnSize(shape, toastShown ? std::optional(toast) : std::nullopt);
    }
};

} // namespace halcyra::ui::panel
