/*
 * Provokes a BadWindow error under the program's own error trap, to check that its connection
 * still receives its own errors.
 */
#include "x11_error_probe.h"

#include "platform/linux/x11_connection.h"

namespace zt::test {

static_assert(kBadWindow == BadWindow);

int trapped_error_mapping_a_missing_window(const std::string& display) {
    auto connection = platform::x11::Connection::open(display.c_str());
    if (!connection) return -1;
    platform::x11::ErrorTrap trap(connection->get());
    XMapWindow(connection->get(), 0x7ffffff);
    const int code = trap.sync_and_take();
    // A broken connection reports -1 so it is not mistaken for a trapped error code.
    return connection->broken() ? -1 : code;
}

}  // namespace zt::test
