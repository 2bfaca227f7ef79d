#include "ui/fonts.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/logging.h"
#include "ui/glyphs.h"

namespace zt::ui {

namespace {

constexpr const char* kLogTarget = "Zorvik_Tavolin::ui::fonts";

// Default body size first: ImGui uses the atlas's first font as the default.
constexpr float kSizes[] = {12.5f, 10.0f, 11.0f, 11.5f, 12.0f, 13.0f, 13.5f, 14.0f, 14.5f, 16.0f, 16.5f, 17.0f, 18.0f};

// ImGui reads font bytes lazily at build time and may rebuild later, so the
// bytes stay alive for the whole process; a second load reuses them.
const std::vector<char>* font_bytes(const std::filesystem::path& path) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::vector<char>> cache;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(path); it != cache.end()) return &it->second;

    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || bytes.empty()) return nullptr;
    return &cache.emplace(path, std::move(bytes)).first->second;
}

void add_font(ImFontAtlas* atlas, const std::vector<char>& bytes, float size, const ImWchar* ranges, bool merge,
              const char* name) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.MergeMode = merge;
    config.PixelSnapH = true;
    std::snprintf(config.Name, sizeof(config.Name), "%s, %.1fpx", name, size);
    atlas->AddFontFromMemoryTTF(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), size, &config,
                                ranges);
}

}  // namespace

std::span<const float> font_sizes() { return kSizes; }

FontFiles default_font_files() {
    return FontFiles{
        .text = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
        .icons = {"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
                  "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"},
    };
}

void load_fonts() { load_fonts(default_font_files()); }

void load_fonts(const FontFiles& files) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->Clear();
    // Only the rows actually used; a power-of-two height wastes up to half.
    atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;

    const std::vector<char>* text = nullptr;
    std::string text_name;
    for (const auto& path : files.text) {
        text = font_bytes(path);
        if (text) {
            text_name = path.filename().string();
            break;
        }
        log::warn(kLogTarget, "text font not readable", {{"path", path.string()}});
    }
    if (!text) {
        log::warn(kLogTarget, "no text font found, using the built-in font");
        atlas->AddFontDefault();
        return;
    }

    std::vector<std::pair<const std::vector<char>*, std::string>> icons;
    for (const auto& path : files.icons) {
        if (const auto* bytes = font_bytes(path)) {
            icons.emplace_back(bytes, path.filename().string());
        } else {
            log::warn(kLogTarget, "icon font not readable", {{"path", path.string()}});
        }
    }

    for (float size : kSizes) {
        add_font(atlas, *text, size, text_glyph_ranges(), false, text_name.c_str());
        for (const auto& [bytes, name] : icons) add_font(atlas, *bytes, size, icon_glyph_ranges(), true, name.c_str());
    }
}

ImFont* font(float size_points) {
    if (ImGui::GetCurrentContext() == nullptr) return nullptr;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImFont* best = nullptr;
    float best_gap = 0.0f;
    for (ImFont* f : atlas->Fonts) {
        // ConfigData is set when the font is added, FontSize only after a build.
        const float size = f->ConfigData != nullptr ? f->ConfigData->SizePixels : f->FontSize;
        const float gap = std::abs(size - size_points);
        if (best == nullptr || gap < best_gap) {
            best = f;
            best_gap = gap;
        }
    }
    return best;
}

}  // namespace zt::ui
