// The main window on GLFW, for both systems; what differs between them (window
// hints, and showing, hiding and raising the native window) is in native_window.h.
#include "platform/api/main_window.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/glfw/key_taps.h"
#include "platform/glfw/native_window.h"

#ifdef ZT_KEEP_GL_DRIVER_LOADED
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#endif

namespace zt::platform {
namespace {

enum class Request { Show, Hide, Raise };

// Shared with other threads: the queued requests and whether a window exists to
// wake. glfwPostEmptyEvent is only legal between glfwInit and glfwTerminate, so it
// is called under the same lock that the window's teardown takes.
struct Shared {
    std::mutex mutex;
    bool alive = false;
    std::vector<Request> requests;
    std::atomic<bool> visible{false};
    // Hides asked for and hides carried out, for those who wait for theirs.
    std::uint64_t hides_asked = 0;
    std::uint64_t hides_done = 0;
    std::condition_variable hidden;
};
Shared g_shared;
// Set from the toolkit's refresh callback, read on the GUI thread only.
bool g_damaged = false;
void on_refresh(GLFWwindow*) { g_damaged = true; }

std::string g_last_glfw_error;
void remember_glfw_error(int code, const char* text) {
    g_last_glfw_error = fmt::format("{} (GLFW error {:#x})", text, code);
}

Error glfw_error(std::string_view step) {
    return Error(g_last_glfw_error.empty() ? std::string("unknown error") : g_last_glfw_error)
        .context(std::string(step));
}

#ifdef ZT_KEEP_GL_DRIVER_LOADED
// Sanitizer builds only. Mesa unloads its DRI driver when GLFW closes the display,
// and with it the only pointers to what the driver allocates once per load: LeakSanitizer
// then reports those blocks with stacks it cannot name. Kept loaded, they stay reachable.
void keep_gl_driver_loaded() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/dri/") != nullptr) {
                static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
            }
            return 0;
        },
        &drivers);
    // Outside the iteration, which holds the loader's lock.
    for (const auto& d : drivers) dlopen(d.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#endif

void queue(Request r) {
    std::lock_guard lock(g_shared.mutex);
    if (!g_shared.alive) return;
    g_shared.requests.push_back(r);
    if (r == Request::Hide) ++g_shared.hides_asked;
    glfwPostEmptyEvent();
}

class GlfwMainWindow final : public MainWindow {
public:
    GlfwMainWindow(GLFWwindow* w, BackgroundColour background) : window_(w), background_(background) {
        std::lock_guard lock(g_shared.mutex);
        g_shared.alive = true;
        g_shared.requests.clear();
        g_shared.visible = glfw::native_visible(window_);
        glfw::native_window_created(window_);
    }

    ~GlfwMainWindow() override {
        stop_gui();
        {
            std::lock_guard lock(g_shared.mutex);
            g_shared.alive = false;
            g_shared.requests.clear();
            g_shared.visible = false;
            g_shared.hides_done = g_shared.hides_asked;  // no window, nothing left on screen
            glfw::native_window_gone();
        }
        g_shared.hidden.notify_all();
        glfwDestroyWindow(window_);
        glfwTerminate();
    }

    Result<void> start_gui() override {
        if (gui_started_) return {};
        if (!ImGui_ImplGlfw_InitForOpenGL(window_, true)) return fail("set up ImGui's GLFW back end");
        glfw::hold_short_key_taps(window_);
        if (!ImGui_ImplOpenGL3_Init("#version 130")) {
            ImGui_ImplGlfw_Shutdown();
            return fail("set up ImGui's OpenGL 3 back end");
        }
        gui_started_ = true;
        return {};
    }

    void stop_gui() override {
        if (!gui_started_) return;
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        gui_started_ = false;
    }

    void begin_frame() override {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
    }

    void present() override {
        int width = 0, height = 0;
        glfwGetFramebufferSize(window_, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(background_.r / 255.0f, background_.g / 255.0f, background_.b / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        if (gui_started_) {
            if (ImDrawData* data = ImGui::GetDrawData()) ImGui_ImplOpenGL3_RenderDrawData(data);
        }
        glfwSwapBuffers(window_);
    }

    void wait_events(std::chrono::milliseconds timeout) override {
        // The frame before this wait saw the short taps' keys down; the next sees them up.
        glfw::release_held_key_taps();
        glfwWaitEventsTimeout(static_cast<double>(timeout.count()) / 1000.0);
        std::vector<Request> todo;
        {
            std::lock_guard lock(g_shared.mutex);
            todo.swap(g_shared.requests);
        }
        for (Request r : todo) apply(r);
        g_shared.visible = glfw::native_visible(window_);
        const auto hides = static_cast<std::uint64_t>(std::count(todo.begin(), todo.end(), Request::Hide));
        if (hides > 0) {
            {
                std::lock_guard lock(g_shared.mutex);
                g_shared.hides_done += hides;
            }
            g_shared.hidden.notify_all();
        }
    }

    bool close_requested() const override { return glfwWindowShouldClose(window_) != 0; }
    void cancel_close() override { glfwSetWindowShouldClose(window_, GLFW_FALSE); }
    bool visible() const override { return glfw::native_visible(window_); }
    bool take_damage() override { return std::exchange(g_damaged, false); }

private:
    void apply(Request r) {
        switch (r) {
            case Request::Show: glfw::native_show(window_); break;
            case Request::Hide: glfw::native_hide(window_); break;
            case Request::Raise: glfw::native_raise(window_); break;
        }
    }

    GLFWwindow* window_;
    BackgroundColour background_;
    bool gui_started_ = false;
};

}  // namespace

Result<std::unique_ptr<MainWindow>> MainWindow::create(const MainWindowOptions& o) {
    glfwSetErrorCallback(remember_glfw_error);
    if (!glfwInit()) return std::unexpected(glfw_error("initialize GLFW"));
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    // Shown only once icon and size limits are set, so nobody sees it without them.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfw::set_native_hints();
    GLFWwindow* w = glfwCreateWindow(o.width, o.height, o.title.c_str(), nullptr, nullptr);
    if (!w) {
        auto err = glfw_error("create main window");
        glfwTerminate();
        return std::unexpected(err);
    }
#ifdef ZT_KEEP_GL_DRIVER_LOADED
    keep_gl_driver_loaded();
#endif
    glfwSetWindowRefreshCallback(w, on_refresh);
    g_damaged = true;
    glfwSetWindowSizeLimits(w, o.min_width, o.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (o.icon.width > 0 && o.icon.rgba.size() == static_cast<std::size_t>(o.icon.width) * o.icon.height * 4) {
        GLFWimage image{static_cast<int>(o.icon.width), static_cast<int>(o.icon.height),
                        const_cast<unsigned char*>(o.icon.rgba.data())};
        glfwSetWindowIcon(w, 1, &image);
    }
    glfwShowWindow(w);
    glfwMakeContextCurrent(w);
    glfwSwapInterval(1);
    return std::unique_ptr<MainWindow>(std::make_unique<GlfwMainWindow>(w, o.background));
}

void show_main_window() { queue(Request::Show); }
void hide_main_window() { queue(Request::Hide); }

bool hide_main_window_and_wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_shared.mutex);
    if (!g_shared.alive) return true;
    g_shared.requests.push_back(Request::Hide);
    const std::uint64_t mine = ++g_shared.hides_asked;
    glfwPostEmptyEvent();
    return g_shared.hidden.wait_for(lock, limit, [mine] { return g_shared.hides_done >= mine; });
}
void raise_main_window() { queue(Request::Raise); }
bool main_window_visible() { return g_shared.visible.load(); }

void request_repaint() {
    std::lock_guard lock(g_shared.mutex);
    if (g_shared.alive) glfwPostEmptyEvent();
}

}  // namespace zt::platform
