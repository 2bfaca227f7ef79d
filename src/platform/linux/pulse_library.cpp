/*
 * Fills the PulseAudio function table from libpulse once per process and caches the outcome for
 * every later call.
 */
#include "platform/linux/pulse_library.h"

#include <mutex>

#include "platform/linux/shared_library.h"

namespace zt::platform::pulse {

PulseFunctions pulse_functions;

Result<> load_pulse() {
    static std::once_flag once;
    static Result<> loaded;
    std::call_once(once, [] {
        loaded = [&]() -> Result<> {
            auto library = open_shared_library("libpulse.so.0");
            if (!library) return std::unexpected(std::move(library.error()));
// The first failed lookup becomes the cached result; names after it are not looked up.
#define ZT_PULSE_FIND(name) \
    if (auto found = find_function(*library, #name, pulse_functions.fn_##name); !found) return found;
            ZT_PULSE_FUNCTIONS(ZT_PULSE_FIND)
#undef ZT_PULSE_FIND
            return {};
        }();
    });
    return loaded;
}

}  // namespace zt::platform::pulse
