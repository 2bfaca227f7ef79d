#pragma once
// The main window by its title, for code that runs without the toolkit (a second
// instance, other threads).
#include <windows.h>

namespace zt::platform::win32 {

inline constexpr const wchar_t* kMainWindowTitle = L"Zorvik Tavolin";

// FindWindowW by title only; null when no such top-level window exists.
inline HWND find_main_window() { return FindWindowW(nullptr, kMainWindowTitle); }

// Show, restore, then focus: the window may sit hidden in the tray.
inline void bring_forward(HWND w) {
    ShowWindow(w, SW_SHOW);
    ShowWindow(w, SW_RESTORE);
    SetForegroundWindow(w);
}

}  // namespace zt::platform::win32
