#pragma once

#include "model/sessionphase.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <functional>

namespace halcyra::updates {

// What the idle gate watches. Each source may signal from any thread; the gate
// receives on the main thread. Start-up wires the real ones (see idlesources.h).

// The phases of every session, in list order.
class SessionPhaseSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The phases of the moment; called on the main thread.
    virtual QList<model::SessionPhase::Kind> currentPhases() const = 0;

signals:
    void phasesChanged(const QList<halcyra::model::SessionPhase::Kind> &phases);
};

// When the last hook event came in.
class HookActivitySource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Safe from any thread; the distant past before the first event.
    virtual QDateTime lastActivity() const = 0;

signals:
    void activityRecorded();
};

// Something under way that an update must not interrupt (the first-launch
// walkthrough, a sign-in).
class BusyState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isBusy() const = 0;

signals:
    // Emitted when isBusy() may have changed.
    void busyChanged();
};

// A BusyState over a question and a change notice from elsewhere, e.g.
//   FunctionBusyState walkthrough([&state] { return state.isActive(); });
//   state.observe([&walkthrough](bool) { walkthrough.notifyChanged(); });
class FunctionBusyState final : public BusyState
{
public:
    explicit FunctionBusyState(std::function<bool()> isBusy, QObject *parent = nullptr)
        : BusyState(parent), m_isBusy(std::move(isBusy))
    {
    }
    bool isBusy() const override { return m_isBusy && m_isBusy(); }
    void notifyChanged() { emit busyChanged(); }

private:
    std::function<bool()> m_isBusy;
};

} // namespace halcyra::updates
