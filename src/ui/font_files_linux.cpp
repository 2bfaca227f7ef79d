// Where the fonts are on Debian-like systems.
#include "ui/fonts.h"

namespace zt::ui {

FontFiles default_font_files() {
    return FontFiles{
        .text = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                 "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
        .icons = {"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
                  "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"},
    };
}

}  // namespace zt::ui
