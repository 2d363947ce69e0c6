#pragma once

#include "platform/logging.h"

// The plan-usage service, its credentials and its endpoint: "halcyra.PlanUsage".
HALCYRA_DECLARE_LOG(lcPlanUsage)
