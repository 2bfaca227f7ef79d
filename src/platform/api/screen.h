#pragma once
// Reading the screen: the primary monitor's size and copies of its pixels.
// Coordinates are physical pixels with (0, 0) at the primary monitor's top-left.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/error.h"

namespace zt::platform {

struct ScreenSize {
    uint32_t width = 1;
    uint32_t height = 1;
};

// Rows top (included) to bottom (excluded) of a rectangle.
struct ChangedRows {
    uint32_t top = 0;
    uint32_t bottom = 0;
    bool operator==(const ChangedRows&) const = default;
};

// A picture the reader holds: B G R x rows, top row first, `stride` bytes apart (the
// fourth byte undefined). Valid until the reader's next call.
struct BgraRows {
    const uint8_t* data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride = 0;
};

// The primary monitor's size, each side at least 1.
Result<ScreenSize> primary_screen_size();

// Whether a ScreenReader is worth keeping between grabs on one thread: true where it
// holds a display connection (X11), false where every read stands alone (GDI). Where it
// is not, callers keep none: a thread_local with a destructor is unsafe in the Windows
// build, whose emulated TLS frees the object's storage before its destructor runs.
bool screen_reader_worth_keeping();

// One connection to the display, reused across grabs: the video thread grabs every frame
// and a fresh connection per grab would cost more than the copy.
class ScreenReader {
public:
    static Result<ScreenReader> open();
    ScreenReader(ScreenReader&&) noexcept;
    ScreenReader& operator=(ScreenReader&&) noexcept;
    ~ScreenReader();

    ScreenSize primary_size() const;
    // Copies width × height pixels at (x, y) into `rgba` (width × height × 4 bytes, rows
    // top-down, R G B A, alpha 255). Pixels off the screen come back black.
    Result<> read_rgba(int32_t x, int32_t y, uint32_t width, uint32_t height, std::span<uint8_t> rgba);
    // The same in the display's own B G R x order, without the per-pixel swap (the video
    // thread converts straight to YUV). The fourth byte is undefined.
    Result<> read_bgra(int32_t x, int32_t y, uint32_t width, uint32_t height, std::span<uint8_t> bgra);
    // Brings the picture the reader holds of a rectangle up to date with the screen,
    // reading again only what was drawn on since the previous call, and says which rows
    // now differ from the picture before; nothing when no pixel did (then nothing was
    // read when nothing was drawn). The first call, and the first after a failure or a
    // change of rectangle, read everything and count every row as changed; where the
    // display cannot report drawing, every call reads everything and compares it with
    // the picture before. `picture` is set to the held picture
    // whenever the call succeeds. The video thread converts straight from it: a redraw
    // of the whole rectangle lands in a second buffer that then takes the first's place,
    // so a frame is read from the server's copy once and never copied again.
    Result<std::optional<ChangedRows>> refresh_bgra(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                    BgraRows& picture);
    // True once the display went away; the reader is of no further use.
    bool broken() const;

private:
    Result<> read(int32_t x, int32_t y, uint32_t width, uint32_t height, std::span<uint8_t> pixels, bool rgba_order);
    struct Impl;
    explicit ScreenReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zt::platform
