#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace halcyra::ui::notch {

// The geometry and motion helpers, as QML calls them (colours: Halcyra.Theme).
class NotchVisuals : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit NotchVisuals(QObject *parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE QString shapePath(qreal width, qreal height, qreal top, qreal bottom) const;
    Q_INVOKABLE QString dotLabel(int count) const;
    Q_INVOKABLE qreal throb(qreal msSinceEpoch) const;
    Q_INVOKABLE qreal heatmapBrightness(int cell, qreal intensity, qreal msSinceEpoch) const;
    Q_INVOKABLE qreal authDotOpacity(int index, qreal msSinceEpoch) const;
    Q_INVOKABLE qreal signInBreath(qreal msSinceAppearance) const;
    Q_INVOKABLE qreal meterGradientStop(qreal width) const;
    // SpringAnimation's spring and damping for a spring given by its response
    // (seconds) and damping fraction.
    Q_INVOKABLE qreal spring(qreal response) const;
    Q_INVOKABLE qreal damping(qreal response, qreal dampingFraction) const;
};

} // namespace halcyra::ui::notch
