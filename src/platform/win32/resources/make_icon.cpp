// Writes the program's icon file: the logo at 16, 32 and 64 pixels, 32-bit colour with
// alpha, each image stored as PNG (as Windows accepts since Vista).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "common/png_encoder.h"
#include "ui/logo.h"

namespace {

// Little-endian, low byte first, as the ICO format stores its numbers. Through put32, 0x12345678
// becomes 78 56 34 12.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the output path, is accepted; anything else exits with code 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUT.ico\n");
        return 2;
    }
    const int sizes[] = {16, 32, 64};
    std::vector<std::vector<std::uint8_t>> images;
    for (int s : sizes) {
        auto png = zt::encode_png(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(s), zt::ui::logo_pixels(s));
        // An encoding failure exits with code 1 before any file is opened.
        if (!png) {
            std::fprintf(stderr, "make_icon: %s\n", png.error().chain().c_str());
            return 1;
        }
        images.push_back(std::move(*png));
    }
    std::vector<std::uint8_t> ico;
    // The 6-byte header holds a reserved word, the type and the image count.
    put16(ico, 0);  // reserved
    put16(ico, 1);  // icon
    put16(ico, static_cast<std::uint16_t>(images.size()));
    // The first image's data begins after the header and one 16-byte entry per image: with three
    // images, 6 + 48 = 54. The next one begins at 54 plus the first PNG's size.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        ico.push_back(static_cast<std::uint8_t>(sizes[i]));  // 256 would be written as 0
        ico.push_back(static_cast<std::uint8_t>(sizes[i]));
        ico.push_back(0);  // no palette
        ico.push_back(0);
        put16(ico, 1);   // planes
        put16(ico, 32);  // bits per pixel
        put32(ico, static_cast<std::uint32_t>(images[i].size()));
        put32(ico, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    // The images are appended in the order of their entries, so each stored offset matches.
    for (const auto& img : images) ico.insert(ico.end(), img.begin(), img.end());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
    // The exit code is 1 if the stream failed on opening or writing.
    return out ? 0 : 1;
}
