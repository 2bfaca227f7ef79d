#pragma once
// A headless desktop for the hotkey and tray tests: the kit's headless desktop with
// trayer as the tray dock, xdotool for input, and a look at the window tree.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/headless_desktop.h"

namespace zt::test {

struct WindowInfo {
    unsigned long id = 0;
    int x = 0, y = 0;  // on the root window
    unsigned width = 0, height = 0;
    bool viewable = false;
    bool override_redirect = false;
    std::string name;   // WM_NAME
    std::string klass;  // WM_CLASS class
    long pid = 0;       // _NET_WM_PID, 0 when absent
};

class Desktop {
public:
    // Throws std::runtime_error when the server or the dock does not come up.
    Desktop();
    ~Desktop();

    const std::string& display() const { return headless_.display(); }
    Display* x() const { return connection_.get(); }

    // Every window of the tree, top to bottom.
    std::vector<WindowInfo> windows();
    // Viewable windows inside trayer's panel whose WM_NAME is `name`.
    std::vector<WindowInfo> tray_icons(const std::string& name);
    // A viewable override-redirect window of a GTK menu that appeared, the largest one.
    std::optional<WindowInfo> open_menu();

    // Paints the bare screen (the root window) in one colour, 0xRRGGBB.
    void fill_root(unsigned long rgb);

    // RGBA pixels of a rectangle of the screen.
    std::vector<std::uint8_t> grab(int x, int y, unsigned width, unsigned height);

    // The message a window manager sends for [X].
    void send_delete_window(unsigned long window);

    // Runs xdotool with the arguments; its exit status.
    int xdotool(const std::vector<std::string>& args);

private:
    HeadlessDesktop headless_;
    std::unique_ptr<ChildProcess> trayer_;
    platform::x11::Connection connection_;
};

}  // namespace zt::test
