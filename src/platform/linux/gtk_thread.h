#pragma once
// One process-wide GTK thread: the tray, the clipboard and the file dialogs all
// live there, because GTK must only ever be called from a single thread. The
// thread starts on first use (gtk_init_check + gtk_main) and runs until exit.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/error.h"

namespace zt::platform::gtk {

// Starts the thread if needed and reports whether GTK came up (it fails without
// a display). Later calls return the first outcome.
Result<> ensure_gtk_thread();

// Ends gtk_main and joins the thread; later tasks are dropped and calls fail.
// For an orderly end before the display goes away (GDK ends the whole process
// when its display connection breaks while its loop runs). Also runs at exit.
void shutdown_gtk_thread();

// True on the GTK thread itself.
bool on_gtk_thread();

// Queues `task` to run on the GTK thread (g_idle_add) and returns at once. The
// task is dropped when GTK could not start.
void run_on_gtk_thread(std::function<void()> task);

// Runs `task` on the GTK thread and waits up to `timeout` for its result. On the
// GTK thread itself the task runs inline. After a time-out the task may still
// run later; its result is then discarded.
template <typename T>
Result<T> call_on_gtk_thread(std::function<Result<T>()> task, std::chrono::milliseconds timeout);

namespace detail {
template <typename T>
struct CallSlot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> result;
};
}  // namespace detail

template <typename T>
Result<T> call_on_gtk_thread(std::function<Result<T>()> task, std::chrono::milliseconds timeout) {
    if (auto started = ensure_gtk_thread(); !started) {
        return std::unexpected(std::move(started.error()).context("start GTK thread"));
    }
    if (on_gtk_thread()) return task();
    // Shared so a late task still has somewhere to put its result.
    auto slot = std::make_shared<detail::CallSlot<T>>();
    run_on_gtk_thread([slot, task = std::move(task)] {
        Result<T> r = task();
        std::lock_guard lock(slot->mutex);
        slot->result.emplace(std::move(r));
        slot->done.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    if (!slot->done.wait_for(lock, timeout, [&] { return slot->result.has_value(); })) {
        return fail("GTK thread did not answer in time");
    }
    return std::move(*slot->result);
}

}  // namespace zt::platform::gtk
