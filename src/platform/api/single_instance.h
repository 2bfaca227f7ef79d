#pragma once
// One running copy per user session. The first start holds the instance lock and
// listens for "show yourself" requests; a later start only passes that request on.
#include <functional>
#include <memory>
#include <variant>

#include "common/error.h"

namespace zt::platform {

// Held by the running instance for its whole life; stops listening when destroyed.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
};

struct AlreadyRunning {};

// Either this process is the first (it now holds the lock and calls `on_show_request`
// on a listener thread whenever a later start asks) or another instance runs.
// An error means the lock could not be set up at all.
using InstanceClaim = std::variant<std::unique_ptr<InstanceLock>, AlreadyRunning>;
Result<InstanceClaim> claim_single_instance(std::function<void()> on_show_request);

// Asks the running instance to show, restore and raise its main window; waits
// briefly for it to acknowledge.
Result<> ask_running_instance_to_show();

}  // namespace zt::platform
