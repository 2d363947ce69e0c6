#pragma once

#include "platform/clock.h"

#include <QObject>
#include <QSet>
#include <QString>

namespace halcyra::platform {

// Whether the panel may take the keyboard: "regular" lets it become the focused
// window, "accessory" keeps it out of the focus chain.
enum class ActivationPolicy { Regular, Accessory };

// What the policy acts on (the panel window on Linux).
class ActivationTarget
{
public:
    virtual ~ActivationTarget() = default;
    virtual ActivationPolicy policy() const = 0;
    virtual void setPolicy(ActivationPolicy policy) = 0;
};

// Named holds on the regular policy. Regular while any name is held; accessory
// again one second after the last release unless a new hold arrives first.
// Holders in use: "onboarding", "approval-presenter", "notch-window".
class ActivationPolicyManager final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDeactivateDelay{1000};

    ActivationPolicyManager(Clock &clock, ActivationTarget &target, QObject *parent = nullptr);

    void acquire(const QString &requestor);
    void release(const QString &requestor);
    // Drops every hold and switches to accessory at once.
    void reset();

    bool isHeld(const QString &requestor) const { return m_requestors.contains(requestor); }
    QSet<QString> requestors() const { return m_requestors; }

private:
    Clock &m_clock;
    ActivationTarget &m_target;
    QSet<QString> m_requestors;
    ScheduledTask m_deactivate;
};

} // namespace halcyra::platform
