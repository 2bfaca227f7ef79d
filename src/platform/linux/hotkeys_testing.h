#pragma once
// Tests only: a call made inside wait_for_input between its look at the event queues
// and its sleep, the one moment another thread's round trip can hide an event from it.
#include <functional>

namespace zt::platform::testing {

void set_hotkey_wait_gap(std::function<void()> call);  // empty: none

}  // namespace zt::platform::testing
