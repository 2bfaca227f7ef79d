#pragma once
// The top row of the main window: logo, brand, the four page tabs and "В трей".
#include <cstdint>
#include <optional>

namespace zt::ui {

enum class Tab : std::uint8_t { Home = 0, Editor = 1, History = 2, Settings = 3 };

struct HeaderView {
    Tab current = Tab::Home;
    bool active = false;  // a recording or transcription runs: the logo moves
    double time_s = 0;
};

struct HeaderResult {
    std::optional<Tab> select;
    bool to_tray = false;
};

// Draws into the current window and leaves the cursor below the row.
HeaderResult show_header(const HeaderView& view);

}  // namespace zt::ui
