/*
 * Opens the GTK library once and fills gtk_functions from it, one lookup for each name in
 * ZT_GTK_FUNCTIONS. Every caller, on any thread, gets the cached result of that first attempt.
 */
#include "platform/linux/gtk_library.h"

#include <mutex>

#include "platform/linux/shared_library.h"

namespace zt::platform::gtk {

GtkFunctions gtk_functions;

Result<> load_gtk() {
    static std::once_flag once;
    static Result<> loaded;
    std::call_once(once, [] {
        loaded = [&]() -> Result<> {
            // libgtk-3 needs libgdk-3, so symbols of both are found through it.
            auto library = open_shared_library("libgtk-3.so.0");
            if (!library) return std::unexpected(std::move(library.error()));
#define ZT_GTK_FIND(name) \
    if (auto found = find_function(*library, #name, gtk_functions.fn_##name); !found) return found;
            ZT_GTK_FUNCTIONS(ZT_GTK_FIND)
#undef ZT_GTK_FIND
            return {};
        }();
    });
    return loaded;
}

}  // namespace zt::platform::gtk
