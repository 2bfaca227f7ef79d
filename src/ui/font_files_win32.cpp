// The Windows fonts folder: Segoe UI for text (Arial, then Tahoma on systems
// without it), then Segoe UI Symbol, whose line drawings read well in one colour,
// and Segoe UI Emoji for the pictures it lacks.
#include <cstdlib>

#include "ui/fonts.h"

namespace zt::ui {

FontFiles default_font_files() {
    // The system may live elsewhere than C:\Windows.
    const wchar_t* windir = _wgetenv(L"WINDIR");
    const std::filesystem::path fonts =
        std::filesystem::path(windir != nullptr && *windir != L'\0' ? windir : L"C:\\Windows") / L"Fonts";
    return FontFiles{
        .text = {fonts / L"segoeui.ttf", fonts / L"arial.ttf", fonts / L"tahoma.ttf"},
        .icons = {fonts / L"seguisym.ttf", fonts / L"seguiemj.ttf"},
    };
}

}  // namespace zt::ui
