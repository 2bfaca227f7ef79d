#pragma once
// A private session bus for one test binary: its own dbus-daemon with no service
// folders (nothing gets activated), DBUS_SESSION_BUS_ADDRESS pointing at it for this
// process and the programs it starts, stopped when the object goes.
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zt::test {

class DbusSession {
public:
    // Throws std::runtime_error when the daemon does not come up.
    DbusSession();
    ~DbusSession();

    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
    std::unique_ptr<ScopedEnv> env_;
};

}  // namespace zt::test
