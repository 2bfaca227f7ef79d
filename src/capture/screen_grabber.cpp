/*
 * Wraps a platform screen reader: grab checks the rectangle, allocates a zero-filled RGBA buffer
 * and has the reader fill it, wrapping each failure in one of the step texts below. The free
 * functions either reuse a per-thread grabber, reopened after it reports broken, or open one for a
 * single call, as platform::screen_reader_worth_keeping decides.
 */
#include "capture/screen_grabber.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace zt {
namespace {

constexpr const char* kEmpty = "Empty capture rectangle";
constexpr const char* kOpenFailed = "GetDC(None) failed";
constexpr const char* kAllocFailed = "CreateCompatibleBitmap failed";
constexpr const char* kCopyFailed = "Screen capture BitBlt/GetDIBits failed";

}  // namespace

Result<ScreenGrabber> ScreenGrabber::open() {
    auto reader = platform::ScreenReader::open();
    if (!reader) return std::unexpected(std::move(reader.error()).context(kOpenFailed));
    return ScreenGrabber(std::move(*reader));
}

Result<CapturedImage> ScreenGrabber::grab(const CaptureRect& rect) {
    if (rect.width == 0 || rect.height == 0) return fail(kEmpty);
    // Far beyond any screen; zero-filling such a buffer would exhaust memory before failing.
    constexpr uint64_t kMaxBytes = uint64_t{1} << 30;
    // Multiplied in 64 bits so large sides cannot wrap; 16384 × 16384 × 4 is exactly 2^30 bytes
    // and still passes.
    if (uint64_t{rect.width} * rect.height * 4 > kMaxBytes)
        return std::unexpected(
            Error(fmt::format("{}x{} is too large to grab", rect.width, rect.height)).context(kAllocFailed));
    CapturedImage image;
    try {
        // An allocation failure comes back as an Error instead of an exception.
        image.rgba.resize(size_t{rect.width} * rect.height * 4);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error("out of memory").context(kAllocFailed));
    } catch (const std::length_error&) {
        return std::unexpected(Error("rectangle too large").context(kAllocFailed));
    }
    auto done = reader_.read_rgba(rect.x, rect.y, rect.width, rect.height, image.rgba);
    if (!done) return std::unexpected(std::move(done.error()).context(kCopyFailed));
    // Position and size are set only after a successful read.
    image.x = rect.x;
    image.y = rect.y;
    image.width = rect.width;
    image.height = rect.height;
    return image;
}

CaptureRect ScreenGrabber::full_screen_rect() const {
    auto size = reader_.primary_size();
    // Sides of at least 1 keep grab from refusing the full-screen rectangle as empty.
    return {0, 0, std::max(size.width, 1u), std::max(size.height, 1u)};
}

namespace {

// This thread's grabber, opened on first use and again after its display went away.
// Only where a reader is worth keeping: see screen_reader_worth_keeping.
Result<ScreenGrabber*> thread_grabber() {
    thread_local std::optional<ScreenGrabber> grabber;
    // A broken grabber is dropped and a new one opened on this call; a failed open leaves none, so
    // the next call tries again.
    if (grabber && grabber->broken()) grabber.reset();
    if (!grabber) {
        auto opened = ScreenGrabber::open();
        if (!opened) return std::unexpected(opened.error());
        grabber.emplace(std::move(*opened));
    }
    return &*grabber;
}

// Runs `grab` with this thread's grabber, or with one of its own where none is kept.
template <typename Grab>
Result<CapturedImage> with_grabber(const Grab& grab) {
    if (!platform::screen_reader_worth_keeping()) {
        auto own = ScreenGrabber::open();
        if (!own) return std::unexpected(own.error());
        return grab(*own);
    }
    auto grabber = thread_grabber();
    if (!grabber) return std::unexpected(grabber.error());
    return grab(**grabber);
}

}  // namespace

Result<CapturedImage> grab_screen_rect(const CaptureRect& rect) {
    // Refused here too, before any display connection is opened.
    if (rect.width == 0 || rect.height == 0) return fail(kEmpty);
    return with_grabber([&](ScreenGrabber& g) { return g.grab(rect); });
}

Result<CapturedImage> grab_full_screen() {
    return with_grabber([](ScreenGrabber& g) { return g.grab(g.full_screen_rect()); });
}

Result<CaptureRect> full_screen_rect() {
    auto size = platform::primary_screen_size();
    if (!size) return std::unexpected(std::move(size.error()).context(kOpenFailed));
    // Asks the platform for the size directly, without opening a grabber.
    return CaptureRect{0, 0, std::max(size->width, 1u), std::max(size->height, 1u)};
}

}  // namespace zt
