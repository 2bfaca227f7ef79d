// Writes the logo as the hicolor theme's PNG icons: OUT/<n>x<n>/apps/<name>.png for
// each size given. Runs at build time, so the icons are the drawing the program uses.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/png_encoder.h"
#include "ui/logo.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_icons OUT_DIR NAME SIZE...\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const std::string name = argv[2];
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const auto pixels = zt::ui::logo_pixels(size);
        if (pixels.empty()) {
            std::fprintf(stderr, "make_icons: bad size %s\n", argv[i]);
            return 1;
        }
        auto png = zt::encode_png(size, size, pixels);
        if (!png) {
            std::fprintf(stderr, "make_icons: %s\n", png.error().chain().c_str());
            return 1;
        }
        const auto dir = out / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::filesystem::create_directories(dir);
        std::ofstream file(dir / (name + ".png"), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
        if (!file) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", (dir / (name + ".png")).c_str());
            return 1;
        }
    }
    return 0;
}
