#pragma once

#include "updates/updaterdelegate.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace halcyra::updates {

// What the menu's update row shows and does, worked out from the update
// delegate at every change: checking, then a held update, then the last
// error, else idle; Off when this build or install cannot update.
class UpdateRowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by start-up")
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString readyVersion READ readyVersion NOTIFY changed)
    Q_PROPERTY(QString appVersionLabel READ appVersionLabel CONSTANT)
    Q_PROPERTY(QString offReason READ offReason CONSTANT)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)

public:
    // Where the update pipeline stands, as the row shows it.
    enum class State { Idle, Checking, Ready, Failed, Off };
    Q_ENUM(State)

    // `checkNow` starts a check the user asked for (null: no updater).
    // A non-empty `offReason` keeps the row Off.
    UpdateRowModel(UpdaterDelegate *delegate, std::function<void()> checkNow, const QString &appVersion,
                   const QString &offReason, QObject *parent = nullptr);

    State state() const;
    QString text() const;
    QString readyVersion() const;
    QString appVersionLabel() const { return m_appVersionLabel; }
    QString offReason() const { return m_offReason; }
    bool enabled() const { return state() != State::Checking && state() != State::Off; }

    // The row's click, by the state at the moment.
    Q_INVOKABLE void performAction();

signals:
    void changed();

private:
    QPointer<UpdaterDelegate> m_delegate;
    std::function<void()> m_checkNow;
    QString m_appVersionLabel;
    QString m_offReason;
};

} // namespace halcyra::updates
