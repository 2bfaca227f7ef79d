#include "platform/api/termination_signals.h"

#include <windows.h>

#include <mutex>

#include "platform/win32/win32_text.h"

namespace zt::platform {
namespace {

std::mutex g_mutex;
std::function<void()> g_on_request;

// Runs on a thread the system starts for the console event. Returning TRUE keeps the
// process alive so the program can end in its own order; for close, log-off and
// shut-down events the system still ends it after its time-out.
BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            std::lock_guard lock(g_mutex);
            if (!g_on_request) return FALSE;
            g_on_request();
            return TRUE;
        }
        default: return FALSE;
    }
}

class ConsoleWatch final : public TerminationWatch {
public:
    ~ConsoleWatch() override {
        SetConsoleCtrlHandler(on_console_event, FALSE);
        std::lock_guard lock(g_mutex);
        g_on_request = nullptr;
    }
};

}  // namespace

Result<std::unique_ptr<TerminationWatch>> watch_termination_signals(std::function<void()> on_request) {
    {
        std::lock_guard lock(g_mutex);
        g_on_request = std::move(on_request);
    }
    if (!SetConsoleCtrlHandler(on_console_event, TRUE))
        return std::unexpected(win32::last_error("install console handler"));
    return std::unique_ptr<TerminationWatch>(std::make_unique<ConsoleWatch>());
}

}  // namespace zt::platform
