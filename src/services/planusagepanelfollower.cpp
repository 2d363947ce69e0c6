/*
 * Forwards each change of the panel's open state to the service once, ignoring reports that repeat
 * it.
 */
#include "planusagepanelfollower.h"

#include "services/planusageservice.h"

namespace halcyra::services {

void PlanUsagePanelFollower::statusChanged(bool open)
{
    if (open == m_wasOpen)
        return;
    m_wasOpen = open;
    if (open)
        m_service.notchDidOpen();
    else
        m_service.notchDidClose();
}

} // namespace halcyra::services
