// zorvik-tavolin.exe itself under Wine, on the private X and sound server of
// run-on-desktop.sh: its window, its tray, a full-screen shot through --action, and
// the end through the tray menu.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/png_encoder.h"
#include "platform/api/folders.h"
#include "platform/api/screen.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wine starts a program in seconds on an idle machine; a loaded one takes longer.
constexpr auto kStartLimit = 90s;

bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return true;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program with its standard output and error in files.
class Program {
public:
    Program(const std::wstring& args, const fs::path& out) : out_(out) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        file_ = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nullptr;
        si.hStdOutput = file_;
        si.hStdError = file_;
        std::wstring line = L"\"" + fs::path(ZT_PROGRAM).wstring() + L"\" " + args;
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &info_) != 0;
    }
    ~Program() {
        if (started_ && running()) TerminateProcess(info_.hProcess, 99);
        if (started_) {
            CloseHandle(info_.hThread);
            CloseHandle(info_.hProcess);
        }
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return started_; }
    bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
    std::optional<DWORD> wait(std::chrono::milliseconds limit) const {
        if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }
    std::string output() const { return read_all(out_); }
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) const {
        return wait_until(limit, [&] { return output().find(text) != std::string::npos || !running(); }) &&
               output().find(text) != std::string::npos;
    }

private:
    fs::path out_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

std::optional<DWORD> run(const std::wstring& args, const fs::path& out, std::chrono::milliseconds limit) {
    Program p(args, out);
    if (!p.started()) return std::nullopt;
    return p.wait(limit);
}

HWND main_window() {
    HWND w = FindWindowW(nullptr, L"Zorvik Tavolin");
    return w != nullptr && IsWindowVisible(w) ? w : nullptr;
}

struct Picture {
    RECT rect{};
    std::vector<uint8_t> rgba;
    std::size_t count(const std::function<bool(const uint8_t*)>& is) const {
        std::size_t n = 0;
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) n += is(&rgba[i]);
        return n;
    }
    std::size_t colours() const {
        std::set<uint32_t> seen;
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
            seen.insert(rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]);
        return seen.size();
    }
    std::size_t pixels() const { return rgba.size() / 4; }
};

Picture grab(HWND w) {
    Picture p;
    GetWindowRect(w, &p.rect);
    const auto width = static_cast<uint32_t>(p.rect.right - p.rect.left);
    const auto height = static_cast<uint32_t>(p.rect.bottom - p.rect.top);
    auto reader = platform::ScreenReader::open();
    if (!reader || width == 0 || height == 0) return p;
    p.rgba.resize(std::size_t{width} * height * 4);
    if (!reader->read_rgba(p.rect.left, p.rect.top, width, height, p.rgba)) p.rgba.clear();
    return p;
}

void save(const Picture& p, const char* name) {
    const auto png = encode_png(static_cast<uint32_t>(p.rect.right - p.rect.left),
                                static_cast<uint32_t>(p.rect.bottom - p.rect.top), p.rgba);
    if (!png) return;
    std::ofstream(fs::path(ZT_ARTIFACT_DIR) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

LRESULT CALLBACK magenta_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_ERASEBKGND) {
        RECT r;
        GetClientRect(hwnd, &r);
        HBRUSH b = CreateSolidBrush(RGB(255, 0, 255));
        FillRect(reinterpret_cast<HDC>(wp), &r, b);
        DeleteObject(b);
        return 1;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A magenta screen under everything, for the full-screen shot to take.
HWND magenta_backdrop() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = magenta_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZtTestMagenta";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0,
                             GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                             wc.hInstance, nullptr);
    UpdateWindow(w);
    return w;
}

// Wine brings no fonts of its own here. Debian's fonts stand in, under the names of
// the Windows ones the program looks for in the fonts folder.
void install_stand_in_fonts() {
    wchar_t windir[MAX_PATH];
    GetWindowsDirectoryW(windir, MAX_PATH);
    const fs::path fonts = fs::path(windir) / L"Fonts";
    fs::create_directories(fonts);
    const std::pair<const wchar_t*, const wchar_t*> files[] = {
        {L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf", L"segoeui.ttf"},
        {L"Z:\\usr\\share\\fonts\\truetype\\ancient-scripts\\Symbola_hint.ttf", L"seguisym.ttf"},
        {L"Z:\\usr\\share\\fonts\\truetype\\noto\\NotoSansSymbols2-Regular.ttf", L"seguiemj.ttf"},
    };
    for (const auto& [from, to] : files) {
        std::error_code ec;
        fs::copy_file(from, fonts / to, fs::copy_options::overwrite_existing, ec);
    }
}

TEST(Win32Program, WindowTrayFullScreenShotAndTheTrayMenuEnd) {
    install_stand_in_fonts();
    // A first start: no settings from an earlier run.
    if (auto roaming = platform::roaming_config_dir()) fs::remove_all(*roaming / "Zorvik_Tavolin");
    const fs::path out = fs::path(ZT_ARTIFACT_DIR) / "program-output.txt";
    HWND backdrop = magenta_backdrop();
    ASSERT_NE(backdrop, nullptr);

    Program app(L"", out);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(wait_until(kStartLimit, [] { return main_window() != nullptr; })) << app.output();
    HWND w = main_window();

    // Wine draws OpenGL windows straight on the X server, past the GDI screen that the
    // program's own grab reads: the picture of the window comes out black there, so it
    // is saved for a person but not judged here.
    save(grab(w), "program-window.png");
    RECT rect{};
    GetWindowRect(w, &rect);
    EXPECT_GE(rect.right - rect.left, 840);

    // The tray icon's window answers the shell's notifications; it comes after the first frame.
    HWND tray = nullptr;
    ASSERT_TRUE(wait_until(30s, [&] { return (tray = FindWindowW(L"ZorvikTavolinTray", nullptr)) != nullptr; }))
        << app.output();
    EXPECT_EQ(app.output().find("No tray icon"), std::string::npos) << app.output();

    // A full-screen shot asked from a second start, which hands it over and ends.
    EXPECT_EQ(run(L"--action screenshot_full", fs::path(ZT_ARTIFACT_DIR) / "program-action.txt", 30s),
              std::optional<DWORD>(0))
        << read_all(fs::path(ZT_ARTIFACT_DIR) / "program-action.txt");
    EXPECT_TRUE(app.wait_for_output("Screenshot captured width=1280 height=720", 15s)) << app.output();
    // The tray menu, opened as a right click on the icon would, and its last item: "Выход".
    PostMessageW(tray, WM_APP + 1, 0, WM_RBUTTONUP);
    HWND menu = nullptr;
    ASSERT_TRUE(wait_until(10s, [&] {
        menu = FindWindowW(L"#32768", nullptr);
        return menu != nullptr && IsWindowVisible(menu);
    }));
    PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(app.wait(20s), std::optional<DWORD>(0)) << app.output();
    DestroyWindow(backdrop);
}

}  // namespace
}  // namespace zt
