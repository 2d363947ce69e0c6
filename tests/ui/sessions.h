#pragma once

#include "model/sessionstate.h"
#include "sessionbuilders.h"

#include <QDateTime>
#include <QTimeZone>

// Small session values for the panel's tests.
namespace halcyra::testing {

inline QDateTime at(int minute)
{
    return QDateTime(QDate(2026, 1, 1), QTime(12, minute), Qt::UTC);
}

// "approval" (a request held since minute 0; "approval@N": since minute N),
// "input", "processing", "compacting", "ended", anything else idle.
inline model::SessionPhase phaseNamed(const QString &name)
{
    if (name == u"approval")
        return approvalPhase(QStringLiteral("tu-1"), QStringLiteral("Bash"), nullptr, at(0));
    if (name.startsWith(u"approval@"))
        return approvalPhase(QStringLiteral("tu-") + name.mid(9), QStringLiteral("Bash"), nullptr,
                             at(name.mid(9).toInt()));
    if (name == u"input")
        return model::SessionPhase::waitingForInput();
    if (name == u"processing")
        return model::SessionPhase::processing();
    if (name == u"compacting")
        return model::SessionPhase::compacting();
    if (name == u"ended")
        return model::SessionPhase::ended();
    return model::SessionPhase::idle();
}

// A session "<id>" in the phase named, last active at minute `activeMinute`.
inline model::SessionState session(const QString &id, const QString &phase, int activeMinute = 0)
{
    model::SessionState s = model::SessionState::create(id, u"/work/" + id, at(activeMinute));
    s.phase = phaseNamed(phase);
    s.tty = QStringLiteral("pts/3");
    return s;
}

} // namespace halcyra::testing
