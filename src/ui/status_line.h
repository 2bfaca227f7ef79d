#pragma once
// The bottom line: the kind's icon in its colour, then the text.
#include <cstdint>
#include <string_view>

namespace zt::ui {

enum class StatusTone : std::uint8_t { Info, Success, Error };

struct StatusLineView {
    StatusTone tone = StatusTone::Info;
    std::string_view text;
};

void show_status_line(const StatusLineView& view);

}  // namespace zt::ui
