// zorvik-tavolin.exe itself under Wine, on the private X and sound server of
// run-on-desktop.sh: its window as the X server shows it, its tray, a full-screen shot
// through --action, the end through the tray menu, and a recording of a changing screen
// checked with ffprobe and dav1d.
#include <windows.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/api/folders.h"
#include "support/png.h"
#include "support/temp_dir.h"
#include "wine/support/unix_command.h"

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
    std::map<uint32_t, std::size_t> histogram() const {
        std::map<uint32_t, std::size_t> seen;
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) ++seen[rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]];
        return seen;
    }
    std::size_t pixels() const { return rgba.size() / 4; }
};

// The window's inside as the X server shows it. Wine draws OpenGL windows straight on
// the X server, past the GDI screen that the program's own grab reads (there the window
// is black), so the picture comes from the X side, through ImageMagick's `import`.
Picture x_picture(HWND w, const char* name) {
    Picture p;
    RECT client{};
    GetClientRect(w, &client);
    MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&client), 2);
    // The part on the screen: a window taller than the screen goes past its bottom.
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (!IntersectRect(&p.rect, &client, &screen)) return p;
    const fs::path file = fs::path(ZT_ARTIFACT_DIR) / name;
    fs::remove(file);
    const auto unix_file = test::unix_path(file);
    if (!unix_file) return p;
    const auto r =
        test::run_unix(fmt::format("import -window root -crop {}x{}+{}+{} +repage '{}'", p.rect.right - p.rect.left,
                                   p.rect.bottom - p.rect.top, p.rect.left, p.rect.top, *unix_file),
                       60s);
    if (!r || r->status != 0) {
        ADD_FAILURE() << "import: " << (r ? r->output : std::string("did not end"));
        return p;
    }
    if (auto png = test::read_png(file)) p.rgba = std::move(png->rgba);
    return p;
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

// A top-most square that changes every 20 ms (a bar moving over it, its colour
// stepping), so every tick of a recording finds a new picture. Its timer runs while the
// test pumps messages.
LRESULT CALLBACK changing_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    static int step = 0;
    if (msg == WM_TIMER) {
        ++step;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    }
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        HBRUSH back = CreateSolidBrush(RGB(step * 7 % 256, 40, 90));
        FillRect(dc, &r, back);
        DeleteObject(back);
        const int x = step * 6 % std::max<int>(r.right - 20, 1);
        RECT bar{x, 0, x + 20, r.bottom};
        FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND changing_square() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = changing_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZtTestChanging";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 40, 40,
                             320, 240, nullptr, nullptr, wc.hInstance, nullptr);
    SetTimer(w, 1, 20, nullptr);
    return w;
}

// Pumps this thread's messages (the windows above keep drawing) for `span`.
void pump_for(std::chrono::milliseconds span) {
    wait_until(span, [] { return false; });
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The number after `key` in the last line of `text` that has it ("frames=97 ..."), if any.
std::optional<long> last_number_after(const std::string& text, const std::string& key) {
    const auto at = text.rfind(key);
    if (at == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const char* digits = text.c_str() + at + key.size();
    const long n = std::strtol(digits, &end, 10);
    if (end == digits) return std::nullopt;
    return n;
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
    if (auto roaming = platform::roaming_config_dir()) fs::remove_all(*roaming / "Zorvik");
    const fs::path out = fs::path(ZT_ARTIFACT_DIR) / "program-output.txt";
    HWND backdrop = magenta_backdrop();
    ASSERT_NE(backdrop, nullptr);

    Program app(L"", out);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(wait_until(kStartLimit, [] { return main_window() != nullptr; })) << app.output();
    HWND w = main_window();

    RECT rect{};
    GetWindowRect(w, &rect);
    EXPECT_GE(rect.right - rect.left, 840);

    // The tray icon's window answers the shell's notifications; it comes after the first frame.
    HWND tray = nullptr;
    ASSERT_TRUE(wait_until(30s, [&] { return (tray = FindWindowW(L"ZorvikTavolinTray", nullptr)) != nullptr; }))
        << app.output();
    EXPECT_EQ(app.output().find("No tray icon"), std::string::npos) << app.output();

    // The first frame is on screen: the window shows the home page, not black, not the
    // backdrop through a window that never drew. The page has text, cards and glows.
    const Picture shown = x_picture(w, "program-window.png");
    ASSERT_EQ(shown.pixels(), static_cast<std::size_t>(shown.rect.right - shown.rect.left) *
                                  static_cast<std::size_t>(shown.rect.bottom - shown.rect.top));
    const auto colours = shown.histogram();
    EXPECT_GE(colours.size(), 200u);
    std::size_t largest = 0;
    for (const auto& [colour, n] : colours) largest = std::max(largest, n);
    EXPECT_LT(largest, shown.pixels() * 4 / 5) << "one colour fills the window";
    EXPECT_LT(shown.count([](const uint8_t* p) { return p[0] == 255 && p[1] == 0 && p[2] == 255; }),
              shown.pixels() / 100);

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

// Five seconds of the whole screen, started and stopped by two more starts with
// `--action video_full`, while a square on it changes all the time. The file is
// judged by ffprobe and dav1d against the wall time and the program's own count.
TEST(Win32Program, FiveSecondsOfAChangingScreenRecordAndDecode) {
    install_stand_in_fonts();
    test::TempDir videos;
    if (auto roaming = platform::roaming_config_dir()) {
        const fs::path config = *roaming / "Zorvik" / "Zorvik_Tavolin" / "config" / "config.toml";
        fs::remove_all(config.parent_path());
        fs::create_directories(config.parent_path());
        // A TOML literal string: the backslashes of the Windows path stay as they are.
        std::ofstream(config) << "save_videos_dir = '" << videos.path().string() << "'\nrecord_fps = 20\n";
    }
    constexpr int kFps = 20;
    HWND square = changing_square();
    ASSERT_NE(square, nullptr);
    const fs::path out = fs::path(ZT_ARTIFACT_DIR) / "recording-output.txt";
    const fs::path action_out = fs::path(ZT_ARTIFACT_DIR) / "recording-action.txt";
    Program app(L"", out);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(wait_until(kStartLimit, [] { return main_window() != nullptr; })) << app.output();
    ASSERT_TRUE(app.wait_for_output("Started", kStartLimit)) << app.output();

    using Clock = std::chrono::steady_clock;
    const auto asked = Clock::now();
    ASSERT_EQ(run(L"--action video_full", action_out, 60s), std::optional<DWORD>(0)) << read_all(action_out);
    ASSERT_TRUE(app.wait_for_output("Recording started", 30s)) << app.output();
    const auto seen_started = Clock::now();
    pump_for(5s);
    const auto asked_stop = Clock::now();
    ASSERT_EQ(run(L"--action video_full", action_out, 60s), std::optional<DWORD>(0)) << read_all(action_out);
    ASSERT_TRUE(app.wait_for_output("Recording finished", 60s)) << app.output();
    const auto seen_finished = Clock::now();
    DestroyWindow(square);
    // The recording began between the first ask and its log line, and ended between the
    // second ask and the last line.
    const double shortest = seconds(asked_stop - seen_started);
    const double longest = seconds(seen_finished - asked);

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(videos.path())) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << app.output();
    ASSERT_EQ(files[0].extension(), ".webm");
    const auto file = test::unix_path(files[0]);
    ASSERT_TRUE(file);

    const auto streams = test::run_unix(
        fmt::format("ffprobe -v error -show_entries stream=codec_name -of default=noprint_wrappers=1 '{}'", *file),
        60s);
    ASSERT_TRUE(streams && streams->status == 0) << (streams ? streams->output : "ffprobe did not end");
    EXPECT_EQ(streams->output, "codec_name=av1\ncodec_name=opus\n");
    // The file carries no duration of its own (it is written as it goes): its last video
    // packet tells how long it runs.
    const auto last = test::run_unix(fmt::format("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time "
                                                 "-of csv=p=0 '{}' | sort -g | tail -n 1",
                                                 *file),
                                     60s);
    ASSERT_TRUE(last && last->status == 0) << (last ? last->output : "ffprobe did not end");
    const double duration = std::strtod(last->output.c_str(), nullptr);
    // A frame interval of slack either way: the last frame is taken at the stop.
    EXPECT_GE(duration, shortest - 1.0 / kFps) << last->output;
    EXPECT_LE(duration, longest + 1.0 / kFps) << last->output;

    const auto decode = test::run_unix(fmt::format("ffmpeg -v error -y -i '{0}' -map 0:v:0 -c copy -f ivf video.ivf && "
                                                   "dav1d -i video.ivf --muxer null -o /dev/null 2>&1 | tr '\\r' '\\n'",
                                                   *file),
                                       120s);
    ASSERT_TRUE(decode && decode->status == 0) << (decode ? decode->output : "dav1d did not end");
    const auto decoded = last_number_after(decode->output, "Decoded ");
    ASSERT_TRUE(decoded) << decode->output;
    // Every frame the program encoded decodes. The loop kept to its rate: ticks that found
    // the screen unchanged count too, since the square changes only when this process
    // gets to paint (a loaded machine starves it), and Wine shows its paint on the next idle.
    const auto sent = last_number_after(app.output(), "video thread finished frames=");
    const auto unchanged = last_number_after(app.output(), " unchanged=");
    ASSERT_TRUE(sent && unchanged) << app.output();
    EXPECT_EQ(*decoded, *sent) << app.output();
    const long ticks = *sent + *unchanged;
    EXPECT_GE(ticks, static_cast<long>(0.8 * kFps * shortest)) << app.output();
    EXPECT_LE(ticks, static_cast<long>(kFps * longest) + 2) << app.output();
    EXPECT_GE(*sent, ticks / 4) << "the changing square was hardly recorded\n" << app.output();

    ASSERT_EQ(run(L"--action quit", action_out, 30s), std::optional<DWORD>(0)) << read_all(action_out);
    EXPECT_EQ(app.wait(30s), std::optional<DWORD>(0)) << app.output();
}

}  // namespace
}  // namespace zt
