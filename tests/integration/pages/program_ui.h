#pragma once
// The program under a private X server, seen the way a user sees it: widgets
// found by the names the program reports for them, clicked and typed into with
// xdotool, text put into fields through the clipboard (a paste cannot lose
// characters the way synthetic key presses can under load).
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x_windows.h"

namespace zt::test {

struct Widget {
    int x = 0, y = 0, w = 0, h = 0;  // in the window
    bool visible = false;
    bool active = false;  // held, or being edited
    std::string text;
};

// Every "Widget" report in `log`, the last one per name.
std::map<std::string, Widget> parse_widgets(const std::string& log);

class ProgramUi {
public:
    // Starts the program with its own folders and waits for its window.
    ProgramUi(const std::string& display, const std::filesystem::path& root,
              std::map<std::string, std::optional<std::string>> extra_env = {});
    ~ProgramUi();

    ChildProcess& process() { return *app_; }
    std::string output() const { return app_->stdout_text() + app_->stderr_text(); }

    std::optional<Widget> widget(const std::string& name) const;
    // Waits until `name` is reported and `pred` holds for it.
    bool wait_widget(
        const std::string& name, std::chrono::milliseconds timeout,
        const std::function<bool(const Widget&)>& pred = [](const Widget&) { return true; });
    // Scrolls the page under the pointer until the widget is in view.
    bool scroll_into_view(const std::string& name);
    // `stays_active`: a field that stays in editing after the click.
    void click(const std::string& name, const std::vector<std::string>& modifiers = {}, bool stays_active = false);
    // Replaces a text field's (or, with ctrl held, a slider's) content with `text`.
    void paste_into(const std::string& name, const std::string& text, bool ctrl_click = false);
    void key(const std::string& keys);
    void open_tab(const std::string& tab);
    // Starts the program a second time, which asks the running one to show its window.
    void show_window();  // "home", "editor", "history", "settings"
    // `zorvik-tavolin --action <action>` with the program's own environment.
    void request_action(const std::string& action);

    // The window's pixels, RGB rows.
    struct Shot {
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgb;
    };
    Shot screenshot();
    Shot screenshot(int x, int y, int width, int height);  // a part, in window coordinates
    void save_screenshot(const std::string& file);

    std::string clipboard();

private:
    void xdo(std::vector<std::string> args);
    void set_clipboard(const std::string& text);

    std::string display_;
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> env_;
    std::unique_ptr<ChildProcess> app_;
    std::unique_ptr<XDisplay> x_;
    XWindowId window_ = 0;
    XGeometry geometry_;
};

}  // namespace zt::test
