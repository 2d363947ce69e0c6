#pragma once

namespace halcyra::services {

class PlanUsageService;

// Plan usage refreshes only while the panel is open: the follower tells the
// service of each opening and closing of the panel of the moment. Opened to
// popping and back is one opening; a new panel (a screen change rebuilt it)
// starts from its own state without telling the service anything.
class PlanUsagePanelFollower
{
public:
    explicit PlanUsagePanelFollower(PlanUsageService &service) : m_service(service) {}

    // A new panel, open or not.
    void panelChanged(bool open) { m_wasOpen = open; }
    // The panel's status changed; `open` is false only when it closed.
    void statusChanged(bool open);

private:
    PlanUsageService &m_service;
    bool m_wasOpen = false;
};

} // namespace halcyra::services
