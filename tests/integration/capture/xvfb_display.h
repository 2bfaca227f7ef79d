#pragma once
// A private X server for one test binary: Xvfb on a display number it picks itself.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zt::test {

class XvfbDisplay {
public:
    // `extra` goes on the server's command line (e.g. "-extension", "MIT-SHM" to switch it off).
    XvfbDisplay(uint32_t width, uint32_t height, std::vector<std::string> extra = {});
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }  // ":N"
    // Ends the server at once, as a crash would.
    void kill_server();

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Fills the root window of `display` with an RGBA picture of the screen's size (the way
// xsetroot sets a background), so the screen shows known pixels.
bool set_root_picture(const std::string& display, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// True once a top-level window of this WM_CLASS class is viewable.
bool window_class_viewable(const std::string& display, const std::string& window_class);

// Runs a command line with DISPLAY set; returns its exit status.
int run_on_display(const std::string& display, const std::string& command);

}  // namespace zt::test
