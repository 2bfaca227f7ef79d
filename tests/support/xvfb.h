#pragma once
// A private X server for one test binary: Xvfb on the first free display,
// found through -displayfd, stopped when the object goes.
#include <sys/types.h>

#include <string>

namespace zt::test {

class Xvfb {
public:
    // Throws std::runtime_error when the server does not come up within a few seconds.
    explicit Xvfb(int width = 1920, int height = 1080, int depth = 24);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace zt::test
