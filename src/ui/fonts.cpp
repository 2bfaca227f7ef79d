#include "ui/fonts.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "common/logging.h"
#include "common/path_text.h"
#include "ui/glyphs.h"

namespace zt::ui {

namespace {

constexpr const char* kLogTarget = "Zorvik_Tavolin::ui::fonts";

// ImGui takes the size as an int; real font files are a few megabytes.
constexpr std::uintmax_t kMaxFontFileBytes = 64u << 20;

// Every size a page, the header or the status line asks for. Default body size
// first: ImGui uses the atlas's first font as the default.
constexpr float kSizes[] = {12.5f, 10.0f, 11.0f, 11.5f, 12.0f, 13.0f, 13.5f, 14.0f, 14.5f, 16.0f, 16.5f, 17.0f};

// Text typed onto screenshots is shown up to 48 points; scaled up from 17 it
// would blur, so one large size of letters alone (no icons) keeps it sharp
// enough for a few milliseconds more.
constexpr float kLargeTextSize = 32.0f;

// ImGui reads the font bytes at build time and may rebuild later, so they stay
// alive for the whole process; a second load reuses them.
const std::vector<char>* font_bytes(const std::filesystem::path& path) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::vector<char>> cache;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(path); it != cache.end()) return &it->second;

    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > kMaxFontFileBytes) return nullptr;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return nullptr;
    return &cache.emplace(path, std::move(bytes)).first->second;
}

// FreeType accepts it as a font. ImGui only finds out at build time, and then
// loses every font at once, so a damaged file is weeded out here.
bool is_font(const std::vector<char>& bytes) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = nullptr;
    const bool ok = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                       static_cast<FT_Long>(bytes.size()), 0, &face) == 0;
    if (ok) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}

const std::vector<char>* usable_font(const std::filesystem::path& path, const char* role) {
    const std::vector<char>* bytes = font_bytes(path);
    if (bytes != nullptr && is_font(*bytes)) return bytes;
    log::warn(kLogTarget, bytes ? "not a font file" : "font file not readable",
              {{"path", utf8_from_path(path)}, {"role", role}});
    return nullptr;
}

void add_font(ImFontAtlas* atlas, const std::vector<char>& bytes, float size, const ImWchar* ranges, bool merge,
              const char* name) {
    ImFontConfig config;
    config.FontData = const_cast<char*>(bytes.data());
    config.FontDataSize = static_cast<int>(bytes.size());
    config.SizePixels = size;
    config.GlyphRanges = ranges;
    config.MergeMode = merge;
    config.PixelSnapH = true;
    std::snprintf(config.Name, sizeof(config.Name), "%s, %.1fpx", name, size);
    // ImGui copies the file for every size it does not own (13 x 3 MB for
    // Symbola, most of the start-up cost). Claim ownership so it shares our
    // bytes, then hand ownership back so it never frees them.
    config.FontDataOwnedByAtlas = true;
    atlas->AddFont(&config);
    atlas->ConfigData.back().FontDataOwnedByAtlas = false;
}

}  // namespace

std::span<const float> font_sizes() { return kSizes; }

void load_fonts() { load_fonts(default_font_files()); }

void load_fonts(const FontFiles& files) { load_fonts_into(*ImGui::GetIO().Fonts, files); }

void load_fonts_into(ImFontAtlas& into, const FontFiles& files) {
    ImFontAtlas* atlas = &into;
    atlas->Clear();
    // Only the rows actually used; a power-of-two height wastes up to half.
    atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;

    const std::vector<char>* text = nullptr;
    std::string text_name;
    for (const auto& path : files.text) {
        if ((text = usable_font(path, "text")) != nullptr) {
            text_name = utf8_from_path(path.filename());
            break;
        }
    }

    if (text != nullptr) {
        std::vector<std::pair<const std::vector<char>*, std::string>> icons;
        for (const auto& path : files.icons)
            if (const auto* bytes = usable_font(path, "icons"))
                icons.emplace_back(bytes, utf8_from_path(path.filename()));

        for (float size : kSizes) {
            add_font(atlas, *text, size, text_glyph_ranges(), false, text_name.c_str());
            for (const auto& [bytes, name] : icons)
                add_font(atlas, *bytes, size, icon_glyph_ranges(), true, name.c_str());
        }
        add_font(atlas, *text, kLargeTextSize, text_glyph_ranges(), false, text_name.c_str());
        // Built here, not lazily by the renderer, so that a failure still
        // leaves a usable atlas behind.
        if (atlas->Build()) return;
        log::error(kLogTarget, "font atlas build failed, using the built-in font");
        atlas->Clear();
    } else {
        log::warn(kLogTarget, "no text font found, using the built-in font");
    }
    atlas->AddFontDefault();
    atlas->Build();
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
