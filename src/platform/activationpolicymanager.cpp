/*
 * Keeps the target on the Regular policy while any named requestor holds it, and drops back to
 * Accessory once every hold is released. Switching to Accessory waits kDeactivateDelay, and a new
 * hold in that time keeps the target Regular.
 */
#include "activationpolicymanager.h"

#include "platform/logging.h"

HALCYRA_DEFINE_LOG(lcActivation, "Activation")

namespace halcyra::platform {

ActivationPolicyManager::ActivationPolicyManager(Clock &clock, ActivationTarget &target, QObject *parent)
    : QObject(parent), m_clock(clock), m_target(target)
{
}

void ActivationPolicyManager::acquire(const QString &requestor)
{
    m_requestors.insert(requestor);
    // Cancelling the pending switch means a hold arriving within the delay keeps Regular without a
    // flicker through Accessory.
    m_deactivate.cancel();
    m_deactivate = {};
    if (m_target.policy() != ActivationPolicy::Regular) {
        qCDebug(lcActivation) << "Regular policy for" << requestor;
        m_target.setPolicy(ActivationPolicy::Regular);
    }
}

void ActivationPolicyManager::release(const QString &requestor)
{
    // Releasing a name that is not held still counts, so the switch is scheduled if no holds
    // remain.
    m_requestors.remove(requestor);
    if (!m_requestors.isEmpty())
        return;
    m_deactivate.cancel();
    m_deactivate = m_clock.schedule(kDeactivateDelay, this, [this] {
        // Checked again when the task fires, in case a hold arrived and the cancelled task still
        // ran.
        if (m_requestors.isEmpty())
            m_target.setPolicy(ActivationPolicy::Accessory);
    });
}

void ActivationPolicyManager::reset()
{
    m_requestors.clear();
    m_deactivate.cancel();
    m_deactivate = {};
    m_target.setPolicy(ActivationPolicy::Accessory);
}

} // namespace halcyra::platform
