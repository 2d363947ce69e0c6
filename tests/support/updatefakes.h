#pragma once

// Fakes of the update gate's inputs, and the delegate over them.

#include "manualclock.h"
#include "updates/idlegate.h"
#include "updates/idleinputs.h"
#include "updates/updaterdelegate.h"

#include <QSettings>
#include <QTemporaryDir>

namespace halcyra::testing {

class FakeSessionPhases final : public updates::SessionPhaseSource
{
public:
    QList<model::SessionPhase::Kind> currentPhases() const override { return m_phases; }
    // Changes the list; `announce` false changes it without telling anyone
    // (what the gate misses while it is stopped).
    void set(const QList<model::SessionPhase::Kind> &phases, bool announce = true)
    {
        m_phases = phases;
        if (announce)
            emit phasesChanged(phases);
    }

private:
    QList<model::SessionPhase::Kind> m_phases;
};

class FakeHookActivity final : public updates::HookActivitySource
{
public:
    QDateTime lastActivity() const override { return m_last; }
    void record(const QDateTime &at)
    {
        m_last = at;
        emit activityRecorded();
    }

private:
    QDateTime m_last = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
};

class FakeBusy final : public updates::BusyState
{
public:
    bool isBusy() const override { return m_busy; }
    void set(bool busy)
    {
        m_busy = busy;
        emit busyChanged();
    }

private:
    bool m_busy = false;
};

// The update delegate over a real idle gate whose inputs are fakes, its
// settings in a temporary folder and its analytics events recorded.
struct UpdateDelegateRig
{
    QTemporaryDir dir;
    QSettings defaults{dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat};
    halcyra::platform::AppSettings appSettings{dir.filePath(QStringLiteral("defaults.ini"))};
    ManualClock clock;
    FakeSessionPhases sessions;
    FakeHookActivity hooks;
    updates::IdleGate gate{clock, sessions, hooks};
    QList<QPair<QString, QVariantMap>> events;
    updates::UpdaterDelegate delegate{appSettings, gate, [this](const QString &e, const QVariantMap &p) {
                                          events.append({e, p});
                                      }};

    QStringList eventNames() const
    {
        QStringList names;
        for (const auto &e : events)
            names << e.first;
        return names;
    }
};

} // namespace halcyra::testing
