#pragma once
// One running copy per user session. The first start holds the instance lock and,
// once it is ready, answers requests of later starts: "show" from a plain second
// start, or an action named on the command line ("screenshot_full", "quit", ...).
//
//     auto claim = claim_single_instance();
//     if (claim && holds<AlreadyRunning>) { ask_running_instance_to_show(); return; }
//     ... build the program ...
//     lock->serve([](std::string_view request) { return handle(request); });
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>

#include "common/error.h"

namespace zt::platform {

// Held by the running instance for its whole life; stops answering when destroyed.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;

    // Starts answering later starts. `on_request` runs on a listener thread, once per
    // request, and says whether it understood it; the asker waits for that answer, so
    // it must only hand the work on. Askers that came earlier wait until then.
    virtual Result<> serve(std::function<bool(std::string_view request)> on_request) = 0;
};

struct AlreadyRunning {};

// Either this process is the first (it now holds the lock) or another instance runs
// or is starting. An error means the lock could not be set up at all.
using InstanceClaim = std::variant<std::unique_ptr<InstanceLock>, AlreadyRunning>;
Result<InstanceClaim> claim_single_instance();

enum class RequestOutcome : std::uint8_t {
    Taken,          // the running instance took the request
    NotUnderstood,  // it answered, but does not know the request
    NobodyAnswers,  // no instance runs, or it did not answer in time
};

// Hands a one-word request to the running instance and waits for its answer (an
// instance still starting answers once it serves).
RequestOutcome send_to_running_instance(std::string_view request);

// The same, but when nobody answers, starts this program (no arguments, detached, in a
// session of its own) and keeps asking until it answers or `patience` has passed.
// Fails when the started copy cannot be started or ends before it answered.
Result<RequestOutcome> send_starting_instance(std::string_view request, std::chrono::milliseconds patience);

// Asks the running instance to show, restore and raise its main window.
inline bool ask_running_instance_to_show() { return send_to_running_instance("show") == RequestOutcome::Taken; }

}  // namespace zt::platform
