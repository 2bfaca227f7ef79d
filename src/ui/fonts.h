#pragma once

#include <imgui.h>

#include <filesystem>
#include <span>
#include <vector>

namespace zt::ui {

// Text sizes (points) the pages use; each is baked into the atlas. The first
// is the default body size.
std::span<const float> font_sizes();

struct FontFiles {
    // The first readable one becomes the text font.
    std::vector<std::filesystem::path> text;
    // Each readable one is merged in behind the text font for the icons it lacks.
    std::vector<std::filesystem::path> icons;
};

// Linux: DejaVu Sans (Noto Sans when missing), then Symbola and Noto Sans Symbols 2.
// Windows: Segoe UI (Arial, Tahoma when missing), then Segoe UI Symbol and Segoe UI Emoji.
FontFiles default_font_files();

// Adds the program's fonts to the current ImGui context's atlas and builds it,
// before the first frame. Missing or damaged files are logged and skipped;
// without a usable text font ImGui's built-in font stays in use.
void load_fonts();
void load_fonts(const FontFiles& files);
// The same into an atlas that no ImGui context uses yet, on any thread while no
// context exists (start-up builds it while the window opens, then hands it to
// ImGui::CreateContext).
void load_fonts_into(ImFontAtlas& atlas, const FontFiles& files);

// The loaded font closest to size_points (ImGui's default font when only that
// one is loaded); null only when the atlas holds no font at all. Beyond the
// sizes above there is a 32-point font of letters without icons, for large
// text on screenshots.
ImFont* font(float size_points);

}  // namespace zt::ui
