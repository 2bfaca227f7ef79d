#include "platform/api/clipboard.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/linux/gtk_thread.h"
#include "platform/linux/gtk_library.h"

namespace zt::platform {
namespace {

// Generous: the GTK thread may be busy opening a dialog, and a slow answer is
// better than a copy reported as failed that then happens anyway.
constexpr std::chrono::seconds kTimeout{5};

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

}  // namespace

Result<> set_clipboard_text(std::string text) {
    auto r = gtk::call_on_gtk_thread<void>(
        [text = std::move(text)]() -> Result<> {
            GtkClipboard* cb = clipboard();
            if (cb == nullptr) return fail("no clipboard on this display");
            gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
            return {};
        },
        kTimeout);
    return with_context(std::move(r), "set clipboard text");
}

Result<> set_clipboard_image(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
    if (width == 0 || height == 0) return with_context<void>(fail("empty image"), "set clipboard image");
    // GdkPixbuf takes int sizes and an int row stride.
    constexpr uint64_t kMaxInt = std::numeric_limits<int>::max();
    if (width > kMaxInt / 4 || height > kMaxInt) {
        return with_context<void>(fail("image too large"), "set clipboard image");
    }
    const uint64_t size = uint64_t{width} * height * 4;
    if (rgba.size() < size)
        return with_context<void>(fail("pixel buffer shorter than the image"), "set clipboard image");

    // The clipboard keeps its own copy: the caller's buffer may be gone by the
    // time another program asks for the picture.
    using Pixels = std::shared_ptr<std::vector<uint8_t>>;
    auto pixels =
        std::make_shared<std::vector<uint8_t>>(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(size));
    auto r = gtk::call_on_gtk_thread<void>(
        [pixels, width, height]() -> Result<> {
            auto* keep = new Pixels(pixels);  // released by the pixbuf
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
                pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width), static_cast<int>(height),
                static_cast<int>(width * 4), [](guchar*, gpointer k) { delete static_cast<Pixels*>(k); }, keep);
            if (pixbuf == nullptr) {
                delete keep;
                return fail("cannot make a picture of the pixels");
            }
            GtkClipboard* cb = clipboard();
            if (cb == nullptr) {
                g_object_unref(pixbuf);
                return fail("no clipboard on this display");
            }
            gtk_clipboard_set_image(cb, pixbuf);  // holds its own reference
            g_object_unref(pixbuf);
            return {};
        },
        kTimeout);
    return with_context(std::move(r), "set clipboard image");
}

}  // namespace zt::platform
