// parse_hotkey on any text: never crashes, and a hotkey it accepts is one of the
// modifier bits and keys that exist.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/hotkey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto hotkey = zt::parse_hotkey(text);
    if (hotkey) {
        if ((hotkey->modifiers & ~(zt::kModAlt | zt::kModCtrl | zt::kModShift | zt::kModWin)) != 0) std::abort();
        if (hotkey->key > zt::Key::PrintScreen) std::abort();
    }
    return 0;
}
