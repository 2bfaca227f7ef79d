#pragma once
// The settings page's connection check: one GET /health on a worker thread,
// reported back as the text the user sees.
#include "app/app_state.h"

namespace zt {

// Sets the server state to checking, then asks the server on a thread of its own.
void start_health_check(AppState& state);

// The message for a check's outcome: the connected text, or the error's outermost text.
HealthChecked health_checked(const Result<HealthResponse>& outcome);

}  // namespace zt
