#include "program_ui.h"

// Before Xlib, whose None and Bool macros break GoogleTest's headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/png_encoder.h"

namespace zt::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTitle = "Zorvik Tavolin";

// key=value pairs after "Widget"; values may be quoted with \" and \\ inside.
std::map<std::string, std::string> fields(std::string_view line) {
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t eq = line.find('=', i);
        if (eq == std::string_view::npos) break;
        std::string key(line.substr(i, eq - i));
        i = eq + 1;
        std::string value;
        if (i < line.size() && line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                value.push_back(line[i]);
            }
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ') value.push_back(line[i++]);
        }
        out[key] = value;
    }
    return out;
}

}  // namespace

std::map<std::string, Widget> parse_widgets(const std::string& log) {
    std::map<std::string, Widget> out;
    static constexpr std::string_view kMark = "ui::widgets: Widget ";
    std::size_t pos = 0;
    while ((pos = log.find(kMark, pos)) != std::string::npos) {
        const std::size_t end = log.find('\n', pos);
        const std::string_view line(log.data() + pos + kMark.size(),
                                    (end == std::string::npos ? log.size() : end) - pos - kMark.size());
        auto f = fields(line);
        Widget w;
        w.x = std::stoi(f["x"]);
        w.y = std::stoi(f["y"]);
        w.w = std::stoi(f["w"]);
        w.h = std::stoi(f["h"]);
        w.visible = f["visible"] == "1";
        w.active = f["active"] == "1";
        w.text = f["text"];
        out[f["name"]] = w;
        pos = end == std::string::npos ? log.size() : end;
    }
    return out;
}

ProgramUi::ProgramUi(const std::string& display, const fs::path& root,
                     std::map<std::string, std::optional<std::string>> extra_env)
    : display_(display), root_(root) {
    for (const char* d : {"home", "config", "data", "run"}) fs::create_directories(root_ / d);
    ::chmod((root_ / "run").c_str(), 0700);
    std::map<std::string, std::optional<std::string>> env = {
        {"DISPLAY", display},
        {"HOME", (root_ / "home").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_RUNTIME_DIR", (root_ / "run").string()},
        {"XDG_VIDEOS_DIR", (root_ / "home" / "Videos").string()},
        {"ZORVIK_LOG", "info,Zorvik_Tavolin::ui::widgets=debug"},
        {"NO_COLOR", "1"},
    };
    for (auto& [k, v] : extra_env) env[k] = v;
    env_ = env;
    app_ = std::make_unique<ChildProcess>(ChildOptions{{ZT_PROGRAM}, env, root_});
    x_ = std::make_unique<XDisplay>(display);
    auto w = x_->wait_for_window(kTitle, 60s, app_->pid());
    if (!w || !app_->wait_for_stdout("Started", 30s) || !wait_widget("tab.home", 30s)) {
        throw std::runtime_error("the program did not come up:\n" + output());
    }
    window_ = *w;
    geometry_ = x_->geometry(window_);
}

ProgramUi::~ProgramUi() = default;

std::optional<Widget> ProgramUi::widget(const std::string& name) const {
    auto all = parse_widgets(app_->stdout_text());
    auto it = all.find(name);
    if (it == all.end()) return std::nullopt;
    return it->second;
}

bool ProgramUi::wait_widget(const std::string& name, std::chrono::milliseconds timeout,
                            const std::function<bool(const Widget&)>& pred) {
    return static_cast<bool>(test::wait_until(
        [&] {
            auto w = widget(name);
            return w && pred(*w);
        },
        timeout, name));
}

bool ProgramUi::scroll_into_view(const std::string& name) {
    if (!wait_widget(name, 20s)) return false;
    for (int step = 0; step < 80; ++step) {
        const Widget w = *widget(name);
        if (w.visible) return true;
        // The page's scrolling area fills the middle of the window.
        xdo({"mousemove", std::to_string(geometry_.x + int(geometry_.width) / 2),
             std::to_string(geometry_.y + int(geometry_.height) / 2)});
        xdo({"click", w.y > int(geometry_.height) / 2 ? "5" : "4"});
        // The report moves once the frame after the wheel is drawn.
        wait_widget(name, 2s, [&](const Widget& now) { return now.y != w.y || now.visible; });
    }
    return widget(name)->visible;
}

void ProgramUi::click(const std::string& name, const std::vector<std::string>& modifiers, bool stays_active) {
    // A press the toolkit never saw (it came while the window was being shown or
    // hidden, or merged into one frame with other input) is pressed again; a press it
    // saw shows in the report as the widget being held.
    const std::string held = "name=" + name + " ";
    auto presses = [&] {
        const std::string out = app_->stdout_text();
        std::size_t n = 0;
        for (auto p = out.find(held); p != std::string::npos; p = out.find(held, p + 1)) {
            const auto end = out.find('\n', p);
            if (out.substr(p, end - p).find(" active=1 ") != std::string::npos) ++n;
        }
        return n;
    };
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!scroll_into_view(name)) throw std::runtime_error("widget not in view: " + name + "\n" + output());
        const std::size_t before = presses();
        const Widget w = *widget(name);
        xdo({"mousemove", std::to_string(geometry_.x + w.x + w.w / 2), std::to_string(geometry_.y + w.y + w.h / 2)});
        for (const auto& m : modifiers) xdo({"keydown", m});
        xdo({"click", "1"});
        // A modifier released within the frame of the click would not count: hold it
        // until the widget reports itself held.
        const bool seen = test::wait_until([&] { return presses() > before; }, 5s);
        for (const auto& m : modifiers) xdo({"keyup", m});
        // A button acts on the release, seen a frame later: the pointer must still
        // be over it then, so the next step waits for that frame.
        if (seen && !stays_active) wait_widget(name, 5s, [](const Widget& now) { return !now.active; });
        if (seen) return;
    }
    throw std::runtime_error("clicks on " + name + " had no effect\n" + output());
}

// The toolkit reads key states once per frame, so a press and release that fall
// into one frame are lost. Each step is therefore checked against what the
// program reports, and the whole edit is repeated when a step went missing.
void ProgramUi::paste_into(const std::string& name, const std::string& text, bool ctrl_click) {
    set_clipboard(text);
    auto is_active = [](const Widget& w) { return w.active; };
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (auto w = widget(name); !w || !w->active) {
            click(name, ctrl_click ? std::vector<std::string>{"ctrl"} : std::vector<std::string>{}, true);
        }
        if (!wait_widget(name, 5s, is_active)) continue;
        key("ctrl+a");
        key("ctrl+v");
        if (!ctrl_click && !wait_widget(name, 3s, [&](const Widget& w) { return w.text == text; })) {
            key("Escape");  // gives the field back its old value
            wait_widget(name, 3s, [](const Widget& w) { return !w.active; });
            continue;
        }
        key("Return");
        if (wait_widget(name, 3s, [&](const Widget& w) { return !w.active && w.text == text; })) return;
        if (widget(name)->active) key("Escape");
        wait_widget(name, 3s, [](const Widget& w) { return !w.active; });
    }
    throw std::runtime_error("could not put \"" + text + "\" into " + name + "\n" + output());
}

void ProgramUi::key(const std::string& keys) { xdo({"key", "--clearmodifiers", keys}); }

void ProgramUi::open_tab(const std::string& tab) {
    // A click while the window is briefly hidden (a screenshot) goes nowhere: repeat
    // until the tab reports itself selected, which is also the frame its page is drawn.
    for (int attempt = 0; attempt < 5; ++attempt) {
        click("tab." + tab);
        if (wait_widget("tab." + tab, 5s, [](const Widget& w) { return w.text == "selected"; })) return;
    }
    throw std::runtime_error("tab " + tab + " did not open\n" + output());
}

void ProgramUi::show_window() {
    auto r = run_process({{ZT_PROGRAM}, env_, root_}, 30s);
    if (r.status != 0) throw std::runtime_error("second start failed: " + r.out + r.err);
    x_->wait_viewable(window_, true, 10s);
}

void ProgramUi::request_action(const std::string& action) {
    auto r = run_process({{ZT_PROGRAM, "--action", action}, env_, root_}, 30s);
    if (r.status != 0) throw std::runtime_error("--action " + action + " failed: " + r.out + r.err);
}

void ProgramUi::xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = run_process({std::move(args), {{"DISPLAY", display_}}, std::nullopt}, 10s);
    if (r.status != 0) throw std::runtime_error("xdotool failed: " + r.err);
}

void ProgramUi::set_clipboard(const std::string& text) {
    const fs::path file = root_ / "clipboard.txt";
    std::ofstream(file, std::ios::binary) << text;
    // xclip stays behind serving the selection until something else takes it.
    auto r = run_process(
        {{"xclip", "-selection", "clipboard", "-i", file.string()}, {{"DISPLAY", display_}}, std::nullopt}, 10s);
    if (r.status != 0) throw std::runtime_error("xclip failed: " + r.err);
}

std::string ProgramUi::clipboard() {
    auto r = run_process({{"xclip", "-selection", "clipboard", "-o"}, {{"DISPLAY", display_}}, std::nullopt}, 10s);
    return r.out;
}

ProgramUi::Shot ProgramUi::screenshot() { return screenshot(0, 0, int(geometry_.width), int(geometry_.height)); }

ProgramUi::Shot ProgramUi::screenshot(int x0, int y0, int width, int height) {
    Shot shot;
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) return shot;
    XImage* img = XGetImage(d, DefaultRootWindow(d), geometry_.x + x0, geometry_.y + y0, unsigned(width),
                            unsigned(height), AllPlanes, ZPixmap);
    if (img) {
        shot.width = width;
        shot.height = height;
        shot.rgb.reserve(std::size_t(shot.width) * shot.height * 3);
        for (int y = 0; y < shot.height; ++y) {
            for (int x = 0; x < shot.width; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                shot.rgb.insert(shot.rgb.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
            }
        }
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return shot;
}

void ProgramUi::save_screenshot(const std::string& file) {
    // The widget report comes while a frame is built; the picture is on screen
    // once a frame built after it has been presented.
    test::wait_until(
        [&] {
            const std::string out = app_->stdout_text();
            const auto widget_at = out.rfind("ui::widgets: Widget ");
            const auto presented_at = out.rfind("ui::widgets: Frame presented");
            return presented_at != std::string::npos && (widget_at == std::string::npos || presented_at > widget_at);
        },
        10s);
    x_->wait_viewable(window_, true, 10s);
    const Shot s = screenshot();
    std::vector<std::uint8_t> rgba;
    rgba.reserve(s.rgb.size() / 3 * 4);
    for (std::size_t i = 0; i + 2 < s.rgb.size(); i += 3)
        rgba.insert(rgba.end(), {s.rgb[i], s.rgb[i + 1], s.rgb[i + 2], 255});
    auto png = encode_png(static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height), rgba);
    if (png)
        std::ofstream(fs::path(ZT_BINARY_DIR) / file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

}  // namespace zt::test
