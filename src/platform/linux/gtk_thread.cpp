#include "platform/linux/gtk_thread.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <future>
#include <thread>

#include "common/logging.h"
#include "platform/linux/gtk_library.h"

namespace zt::platform::gtk {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::platform::gtk";

// GDK installs process-wide Xlib handlers that ignore errors on displays it did
// not open and end the process on any lost connection. The other X connections
// of this program (grabs, overlays, hotkeys) trap their own errors, so errors
// are routed by display: GDK's display to GDK, every other one to whatever was
// installed before GTK started.
Display* g_gdk_display = nullptr;
XErrorHandler g_gdk_error = nullptr;
XErrorHandler g_other_error = nullptr;  // nullptr: Xlib's default, which exits
XIOErrorHandler g_gdk_io_error = nullptr;
XIOErrorHandler g_other_io_error = nullptr;

int route_error(Display* display, XErrorEvent* event) {
    if (display == g_gdk_display && g_gdk_error != nullptr) return g_gdk_error(display, event);
    if (g_other_error != nullptr) return g_other_error(display, event);
    log::warn(kLog, "X protocol error", {{"code", std::to_string(event->error_code)}});
    return 0;
}

int route_io_error(Display* display) {
    if (display == g_gdk_display && g_gdk_io_error != nullptr) return g_gdk_io_error(display);
    if (g_other_io_error != nullptr) return g_other_io_error(display);
    return 0;  // Xlib then runs the display's exit handler
}

// Handlers as they were before gtk_init (nullptr stands for Xlib's default).
struct SavedHandlers {
    XErrorHandler error;
    XIOErrorHandler io;
};

SavedHandlers save_handlers() {
    XErrorHandler previous = XSetErrorHandler(nullptr);
    XErrorHandler xlib_default = XSetErrorHandler(previous);
    XIOErrorHandler previous_io = XSetIOErrorHandler(nullptr);
    XIOErrorHandler xlib_default_io = XSetIOErrorHandler(previous_io);
    return {previous == xlib_default ? nullptr : previous, previous_io == xlib_default_io ? nullptr : previous_io};
}

void install_routes(const SavedHandlers& before) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    g_gdk_display = gdk_x11_display_get_xdisplay(display);
    g_other_error = before.error;
    g_other_io_error = before.io;
    g_gdk_error = XSetErrorHandler(route_error);
    g_gdk_io_error = XSetIOErrorHandler(route_io_error);
}

class GtkThread {
public:
    GtkThread() {
        std::promise<Result<>> started;
        auto outcome = started.get_future();
        thread_ = std::thread([this, promise = std::move(started)]() mutable { run(promise); });
        started_ = outcome.get();
        if (!started_) thread_.join();
    }

    ~GtkThread() { stop(); }

    void stop() {
        std::lock_guard lock(stop_mutex_);
        if (!thread_.joinable()) return;
        stopped_ = true;
        g_idle_add(
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        thread_.join();
    }

    Result<> started() const {
        if (stopped_) return fail("GTK thread has stopped");
        return started_;
    }
    std::thread::id id() const { return id_; }

private:
    void run(std::promise<Result<>>& started) {
        id_ = std::this_thread::get_id();
        // The accessibility bridge wants a session bus and is of no use for a
        // tray menu and a file dialog; without it GTK starts faster and quieter.
        setenv("NO_AT_BRIDGE", "1", 0);
        if (auto loaded = load_gtk(); !loaded) {
            started.set_value(std::unexpected(std::move(loaded.error())));
            return;
        }
        SavedHandlers before = save_handlers();
        int argc = 0;
        char** argv = nullptr;
        if (!gtk_init_check(&argc, &argv)) {
            started.set_value(fail("cannot open the display for GTK"));
            return;
        }
        install_routes(before);
        log::debug(kLog, "GTK thread started");
        started.set_value({});
        gtk_main();
    }

    std::thread thread_;
    std::thread::id id_;
    Result<> started_;
    std::mutex stop_mutex_;
    std::atomic<bool> stopped_{false};
};

GtkThread& instance() {
    static GtkThread thread;
    return thread;
}

// Tasks travel through our own queue; GLib's idle source only says "one more".
// GLib's locks are invisible to the thread sanitizer, ours are not, so a task's
// captures are seen handed over rather than raced on. Never destroyed: a task left
// after GTK stopped may hold widgets that must not go away off GTK's thread.
struct TaskQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};
TaskQueue& task_queue() {
    static auto* queue = new TaskQueue;
    return *queue;
}

gboolean run_task(gpointer) {
    std::function<void()> task;
    {
        auto& q = task_queue();
        std::lock_guard lock(q.mutex);
        if (q.tasks.empty()) return G_SOURCE_REMOVE;
        task = std::move(q.tasks.front());
        q.tasks.pop_front();
    }
    task();
    return G_SOURCE_REMOVE;
}

}  // namespace

Result<> ensure_gtk_thread() { return instance().started(); }

void shutdown_gtk_thread() { instance().stop(); }

bool on_gtk_thread() { return ensure_gtk_thread() && std::this_thread::get_id() == instance().id(); }

void run_on_gtk_thread(std::function<void()> task) {
    if (!ensure_gtk_thread()) {
        log::warn(kLog, "GTK is not running; task dropped");
        return;
    }
    {
        auto& q = task_queue();
        std::lock_guard lock(q.mutex);
        q.tasks.push_back(std::move(task));
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, nullptr, nullptr);
}

}  // namespace zt::platform::gtk
