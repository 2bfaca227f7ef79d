/*
 * Runs a private dbus-daemon that listens on a socket in its own temporary folder, with a policy
 * allowing every destination, eavesdropping and owning any name. Once the daemon prints its
 * address, that address is exported as DBUS_SESSION_BUS_ADDRESS for as long as the object lives.
 */
#include "support/dbus_session.h"

#include <chrono>
#include <stdexcept>

namespace zt::test {

DbusSession::DbusSession() {
    write_file(dir_ / "bus.conf",
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir=" +
                   dir_.path().string() +
                   "</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n");
    // --print-address=1 writes the address to descriptor 1, which is the child's captured standard
    // output.
    daemon_ =
        std::make_unique<ChildProcess>(ChildOptions{{"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(),
                                                     "--nofork", "--nopidfile", "--print-address=1"},
                                                    {},
                                                    std::nullopt});
    // The address is printed once the daemon accepts connections.
    if (!daemon_->wait_for_stdout("\n", std::chrono::seconds(15))) {
        throw std::runtime_error("dbus-daemon did not start: " + daemon_->stderr_text());
    }
    const std::string out = daemon_->stdout_text();
    // Everything before the first newline is the address.
    address_ = out.substr(0, out.find('\n'));
    env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
}

// The variable is restored before the daemon stops; dir_, declared first, is removed only after
// both.
DbusSession::~DbusSession() {
    env_.reset();
    daemon_.reset();
}

}  // namespace zt::test
