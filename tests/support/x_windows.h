#pragma once
// A test's own connection to an X display: find windows by title, read their
// state and properties, and send what a window manager would send.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct _XDisplay;  // Xlib's Display, kept out of this header

namespace zt::test {

using XWindowId = unsigned long;

struct XGeometry {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
};

class XDisplay {
public:
    // Throws std::runtime_error when the display cannot be opened.
    explicit XDisplay(const std::string& display_name);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // A window anywhere in the tree whose _NET_WM_NAME or WM_NAME equals `title`;
    // with `pid`, only one whose _NET_WM_PID matches.
    std::optional<XWindowId> find_window(const std::string& title, std::optional<pid_t> pid = std::nullopt);
    std::optional<XWindowId> wait_for_window(const std::string& title, std::chrono::milliseconds timeout,
                                             std::optional<pid_t> pid = std::nullopt);

    bool viewable(XWindowId w);
    // Polls until the window's viewable state equals `want`.
    bool wait_viewable(XWindowId w, bool want, std::chrono::milliseconds timeout);
    XGeometry geometry(XWindowId w);
    // PMinSize of WM_NORMAL_HINTS, when set.
    std::optional<std::pair<int, int>> min_size(XWindowId w);
    // A 32-bit property as a list (CARDINAL, ATOM, ...); empty when absent.
    std::vector<unsigned long> long_property(XWindowId w, const std::string& name);
    std::string string_property(XWindowId w, const std::string& name);

    // The WM_PROTOCOLS / WM_DELETE_WINDOW message a window manager sends for [X].
    void send_delete_window(XWindowId w);

private:
    ::_XDisplay* display_;
};

// Fills the root window of `display` with an RGBA picture of the screen's size (the way
// xsetroot sets a background), so the screen shows known pixels.
bool set_root_picture(const std::string& display, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// True once a top-level window of this WM_CLASS class is viewable.
bool window_class_viewable(const std::string& display, const std::string& window_class);

// True while another client holds both the pointer and the keyboard grab (a full-screen
// overlay ready for input); probes by trying to grab them itself.
bool input_grabbed(const std::string& display);

// Runs a shell command line with DISPLAY set; returns its exit status (-1 when it hung).
int run_on_display(const std::string& display, const std::string& command);

}  // namespace zt::test
