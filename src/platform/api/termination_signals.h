#pragma once
// Polite requests to end the program from outside (a session ending, a service
// manager, Ctrl+C in a terminal), delivered on a thread of their own.
#include <functional>
#include <memory>

#include "common/error.h"

namespace zt::platform {

class TerminationWatch {
public:
    virtual ~TerminationWatch() = default;
};

// SIGINT, SIGTERM and SIGHUP stop killing the process while the watch lives;
// `on_request` runs on the watch thread, once per signal.
Result<std::unique_ptr<TerminationWatch>> watch_termination_signals(std::function<void()> on_request);

}  // namespace zt::platform
