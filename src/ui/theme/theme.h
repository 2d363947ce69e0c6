/*
 * Exposes the palette.h values to QML as one singleton object. Each colour getter forwards to the
 * free function of the same name, and the four status getters call statusColor with a fixed
 * SessionStatus. Type sizes and radii are copied into members that MEMBER properties can read.
 * Every property is CONSTANT, so QML reads each value once and is never told of a change. white
 * and withOpacity are the only calls that take arguments from QML.
 */
#pragma once

#include "ui/theme/palette.h"

#include <QColor>
#include <QGuiApplication>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace halcyra::ui::theme {

// The palette, type sizes and metrics as QML reads them: `Theme.green`,
// `Theme.white(0.5)`, `Theme.monoFamily`, `Theme.statusAttention`. Constant
// for the life of the app.
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor statusAttention READ statusAttention CONSTANT)
    Q_PROPERTY(QColor statusWorking READ statusWorking CONSTANT)
    Q_PROPERTY(QColor statusIdle READ statusIdle CONSTANT)
    Q_PROPERTY(QColor statusEnded READ statusEnded CONSTANT)
    Q_PROPERTY(QColor green READ green CONSTANT)
    Q_PROPERTY(QColor amber READ amber CONSTANT)
    Q_PROPERTY(QColor orange READ orange CONSTANT)
    Q_PROPERTY(QColor red READ red CONSTANT)
    Q_PROPERTY(QColor destructiveRed READ destructiveRed CONSTANT)
    Q_PROPERTY(QColor blue READ blue CONSTANT)
    Q_PROPERTY(QColor linkBlue READ linkBlue CONSTANT)
    Q_PROPERTY(QColor purple READ purple CONSTANT)
    Q_PROPERTY(QColor cyan READ cyan CONSTANT)
    Q_PROPERTY(QColor terracotta READ terracotta CONSTANT)
    Q_PROPERTY(QColor diffAdded READ diffAdded CONSTANT)
    Q_PROPERTY(QColor diffAddedTint READ diffAddedTint CONSTANT)
    Q_PROPERTY(QColor diffRemoved READ diffRemoved CONSTANT)
    Q_PROPERTY(QColor diffRemovedTint READ diffRemovedTint CONSTANT)
    Q_PROPERTY(QColor diffContext READ diffContext CONSTANT)
    Q_PROPERTY(QColor secondaryText READ secondaryText CONSTANT)
    Q_PROPERTY(QColor faintText READ faintText CONSTANT)
    Q_PROPERTY(QColor attentionText READ attentionText CONSTANT)
    Q_PROPERTY(QColor panelBackground READ panelBackground CONSTANT)
    Q_PROPERTY(QColor cardGrey READ cardGrey CONSTANT)
    Q_PROPERTY(QColor codeBackground READ codeBackground CONSTANT)
    Q_PROPERTY(QColor hoverHighlight READ hoverHighlight CONSTANT)
    Q_PROPERTY(QColor separator READ separator CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(int leadingAlignment READ leadingAlignment CONSTANT)
    Q_PROPERTY(int captionSize MEMBER m_captionSize CONSTANT)
    Q_PROPERTY(int smallSize MEMBER m_smallSize CONSTANT)
    Q_PROPERTY(int bodySmallSize MEMBER m_bodySmallSize CONSTANT)
    Q_PROPERTY(int labelSize MEMBER m_labelSize CONSTANT)
    Q_PROPERTY(int bodySize MEMBER m_bodySize CONSTANT)
    Q_PROPERTY(int titleSize MEMBER m_titleSize CONSTANT)
    Q_PROPERTY(qreal cardRadius MEMBER m_cardRadius CONSTANT)
    Q_PROPERTY(qreal buttonRadius MEMBER m_buttonRadius CONSTANT)
    Q_PROPERTY(qreal rowRadius MEMBER m_rowRadius CONSTANT)

public:
    // QML_SINGLETON has the QML engine build the one instance through this constructor, so it must
    // stay callable with no arguments.
    explicit Theme(QObject *parent = nullptr) : QObject(parent) {}

    // statusColor is not invokable from QML, so each SessionStatus a view colours by needs its own
    // property like these four.
    QColor statusAttention() const { return statusColor(model::SessionStatus::attention); }
    QColor statusWorking() const { return statusColor(model::SessionStatus::working); }
    QColor statusIdle() const { return statusColor(model::SessionStatus::idle); }
    QColor statusEnded() const { return statusColor(model::SessionStatus::ended); }
    // The theme:: qualifier is required in every forwarding getter: unqualified, the call would
    // find this member of the same name and call itself forever.
    QColor green() const { return theme::green(); }
    QColor amber() const { return theme::amber(); }
    QColor orange() const { return theme::orange(); }
    QColor red() const { return theme::red(); }
    QColor destructiveRed() const { return theme::destructiveRed(); }
    QColor blue() const { return theme::blue(); }
    QColor linkBlue() const { return theme::linkBlue(); }
    QColor purple() const { return theme::purple(); }
    QColor cyan() const { return theme::cyan(); }
    QColor terracotta() const { return theme::terracotta(); }
    QColor diffAdded() const { return theme::diffAdded(); }
    QColor diffAddedTint() const { return theme::diffAddedTint(); }
    QColor diffRemoved() const { return theme::diffRemoved(); }
    QColor diffRemovedTint() const { return theme::diffRemovedTint(); }
    QColor diffContext() const { return theme::diffContext(); }
    QColor secondaryText() const { return theme::secondaryText(); }
    QColor faintText() const { return theme::faintText(); }
    QColor attentionText() const { return theme::attentionText(); }
    QColor panelBackground() const { return theme::panelBackground(); }
    QColor cardGrey() const { return theme::cardGrey(); }
    QColor codeBackground() const { return theme::codeBackground(); }
    QColor hoverHighlight() const { return theme::hoverHighlight(); }
    QColor separator() const { return theme::separator(); }
    QString monoFamily() const { return theme::monoFamily(); }
    // The side a row's texts start from: the application's layout direction,
    // never a title's own (a right-to-left title beside a left-to-right
    // status line would flip to the other edge).
    int leadingAlignment() const
    {
        // Read at each call, but the property is CONSTANT, so QML keeps the first value it read
        // even if the application's layout direction changes later. Qt::AlignRight or
        // Qt::AlignLeft is returned as a plain int to match the property's type.
        return QGuiApplication::layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    }

    // Q_INVOKABLE lets QML call these as Theme.white(0.5); the opacity goes to the free functions
    // unchanged.
    Q_INVOKABLE QColor white(qreal opacity) const { return theme::white(opacity); }
    Q_INVOKABLE QColor withOpacity(const QColor &colour, qreal opacity) const
    {
        return theme::withOpacity(colour, opacity);
    }

private:
    // MEMBER properties need data members of the object, so the namespace constants are copied in
    // at construction and never written again, which keeps the CONSTANT promise true.
    int m_captionSize = captionSize;
    int m_smallSize = smallSize;
    int m_bodySmallSize = bodySmallSize;
    int m_labelSize = labelSize;
    int m_bodySize = bodySize;
    int m_titleSize = titleSize;
    // qreal, matching the palette's double radii and the properties above.
    qreal m_cardRadius = cardRadius;
    qreal m_buttonRadius = buttonRadius;
    qreal m_rowRadius = rowRadius;
};

} // namespace halcyra::ui::theme
