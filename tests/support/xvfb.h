#pragma once
// A private X server for a test: Xvfb on the first free display, found through
// -displayfd, stopped (SIGTERM, then SIGKILL) when the object goes.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace zt::test {

class Xvfb {
public:
    // `extra` goes on the server's command line (e.g. "-extension", "MIT-SHM" to switch it off).
    // Throws std::runtime_error when the server does not come up.
    explicit Xvfb(int width = 1920, int height = 1080, int depth = 24, std::vector<std::string> extra = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }
    pid_t pid() const { return server_->pid(); }
    // Ends the server at once, as a crash would.
    void kill() { server_->kill(); }

private:
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

}  // namespace zt::test
