#pragma once

#include "app/activitycoordinator.h"
#include "app/notchwindow.h"
#include "platform/activationpolicymanager.h"

namespace halcyra::app {

// What keeps the panel in front and says what it shows closed: the
// activation holds over the panel of the moment and the activity
// coordinator. Built before the panel's content and the delegate, which
// both hold on to it.
struct PanelPresence
{
    explicit PanelPresence(platform::Clock &clock) : activation(clock, target), activity(clock) {}

    PanelActivationTarget target;
    platform::ActivationPolicyManager activation;
    NotchActivityCoordinator activity;
};

} // namespace halcyra::app
