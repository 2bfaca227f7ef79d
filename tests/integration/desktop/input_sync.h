#pragma once
// Readiness signals for driving another program with xdotool, read from the X
// server instead of guessed with sleeps. Kept apart from the tests: Xlib's
// macros clash with the program's names.
#include <chrono>
#include <string>

struct _XDisplay;

namespace zt::test {

class InputSync {
public:
    // Throws std::runtime_error when the display cannot be opened.
    explicit InputSync(const std::string& display);
    ~InputSync();
    InputSync(const InputSync&) = delete;
    InputSync& operator=(const InputSync&) = delete;

    // Sends _NET_WM_PING to the window and waits for its client to send it back
    // to the root window, as window managers do: the client has then read every
    // event the server queued for it before the ping.
    bool ping(unsigned long window, std::chrono::milliseconds timeout);
    // `rounds` pings, each sent after the answer to the one before. A program
    // that reads its events once per frame has drawn rounds - 1 frames since.
    bool pings(unsigned long window, int rounds, std::chrono::milliseconds timeout);

    // True while some other client holds the pointer grab (found by trying to
    // grab it, and letting go at once when that works).
    bool pointer_grabbed_elsewhere();
    bool wait_pointer_grabbed_elsewhere(std::chrono::milliseconds timeout);

private:
    ::_XDisplay* display_;
    unsigned long serial_ = 0;
};

}  // namespace zt::test
