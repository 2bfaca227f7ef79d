// The Windows backend on a desktop: Wine on a private X server with a private sound
// server whose microphone speaks (see run-on-desktop.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "capture/area_overlay.h"
#include "capture/screen_grabber.h"
#include "platform/api/audio_capture.h"
#include "platform/api/clipboard.h"
#include "platform/api/corner_overlay.h"
#include "platform/api/dialogs.h"
#include "platform/api/hotkeys.h"
#include "platform/api/main_window.h"
#include "platform/api/screen.h"
#include "platform/api/single_instance.h"
#include "platform/api/tray.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

void pump_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Pumps this thread's messages until `done` holds or the time runs out.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump_messages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

// A top-most window of four known colours, one per quarter.
constexpr COLORREF kQuarters[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(250, 200, 10)};

LRESULT CALLBACK quarters_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        const int w = r.right / 2, h = r.bottom / 2;
        for (int i = 0; i < 4; ++i) {
            RECT q{(i % 2) * w, (i / 2) * h, (i % 2) * w + w, (i / 2) * h + h};
            HBRUSH b = CreateSolidBrush(kQuarters[i]);
            FillRect(dc, &q, b);
            DeleteObject(b);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND make_window(const wchar_t* title, int x, int y, int w, int h, DWORD style) {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = quarters_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZtTestQuarters";
        return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExW(WS_EX_TOPMOST, L"ZtTestQuarters", title, style, x, y, w, h, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// Waits until a GDI read of the screen shows a quarters window's first and last quarter.
bool quarters_on_screen(int x, int y, int w, int h) {
    HDC screen = GetDC(nullptr);
    const bool shown = pump_until([&] {
        return GetPixel(screen, x, y) == kQuarters[0] && GetPixel(screen, x + w - 1, y + h - 1) == kQuarters[3];
    });
    ReleaseDC(nullptr, screen);
    return shown;
}

TEST(Win32Screen, GdiGrabOfAKnownWindowIsPixelExactWithOpaqueAlpha) {
    HWND w = make_window(L"quarters", 100, 80, 64, 48, WS_POPUP | WS_VISIBLE);
    ASSERT_NE(w, nullptr);
    UpdateWindow(w);
    auto reader = platform::ScreenReader::open();
    ASSERT_TRUE(reader.has_value());
    std::vector<uint8_t> rgba(64 * 48 * 4);
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &rgba[(static_cast<std::size_t>(y) * 64 + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    auto expected = [](int i) {
        return std::array<int, 4>{GetRValue(kQuarters[i]), GetGValue(kQuarters[i]), GetBValue(kQuarters[i]), 255};
    };
    // The X server shows the window a moment after it is painted.
    const bool shown = pump_until([&] {
        if (!reader->read_rgba(100, 80, 64, 48, rgba)) return false;
        return pixel(0, 0) == expected(0) && pixel(63, 47) == expected(3);
    });
    ASSERT_TRUE(shown);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(pixel(x, y), expected((y / 24) * 2 + x / 32)) << x << "," << y;
        }
    }
    EXPECT_FALSE(reader->read_rgba(0, 0, 0, 10, rgba));
    DestroyWindow(w);
}

// The video thread's reader: GDI reports no drawing, so the reader compares each new
// picture with the one before and names only the rows that differ.
TEST(Win32Screen, RefreshNamesOnlyTheRowsThatChanged) {
    HWND w = make_window(L"quarters", 100, 80, 64, 48, WS_POPUP | WS_VISIBLE);
    ASSERT_NE(w, nullptr);
    UpdateWindow(w);
    auto reader = platform::ScreenReader::open();
    ASSERT_TRUE(reader.has_value());
    platform::BgraRows picture;
    auto bgr_at = [&](int x, int y) {
        const uint8_t* p = picture.data + static_cast<std::size_t>(y) * picture.stride + x * 4;
        return RGB(p[2], p[1], p[0]);
    };
    std::optional<platform::ChangedRows> changed;
    auto refresh = [&](int32_t x) {
        auto r = reader->refresh_bgra(x, 80, 64, 48, picture);
        EXPECT_TRUE(r.has_value());
        changed = r ? *r : std::nullopt;
        return r.has_value();
    };
    // The first refresh reads everything; the X server shows the window a moment after it is painted.
    ASSERT_TRUE(refresh(100));
    EXPECT_EQ(changed, (platform::ChangedRows{0, 48}));
    ASSERT_TRUE(
        pump_until([&] { return refresh(100) && bgr_at(63, 47) == kQuarters[3] && bgr_at(0, 0) == kQuarters[0]; }));
    EXPECT_EQ(picture.width, 64u);
    EXPECT_EQ(picture.height, 48u);
    ASSERT_TRUE(pump_until([&] { return refresh(100) && !changed; })) << "a still window keeps changing";

    // A white band over rows 20 to 29 of the window.
    HDC dc = GetDC(w);
    RECT band{0, 20, 64, 30};
    FillRect(dc, &band, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ReleaseDC(w, dc);
    ASSERT_TRUE(pump_until([&] { return refresh(100) && changed.has_value(); }));
    EXPECT_EQ(changed, (platform::ChangedRows{20, 30}));
    EXPECT_EQ(bgr_at(5, 25), RGB(255, 255, 255));
    EXPECT_EQ(bgr_at(5, 19), kQuarters[0]);
    ASSERT_TRUE(refresh(100));
    EXPECT_FALSE(changed);

    // Another rectangle: nothing to compare with, every row counts.
    ASSERT_TRUE(refresh(90));
    EXPECT_EQ(changed, (platform::ChangedRows{0, 48}));
    EXPECT_EQ(bgr_at(10, 0), kQuarters[0]);
    DestroyWindow(w);
}

// Screenshots are taken on threads that end (the dispatcher at exit, one thread per
// area selection). Nothing the grab leaves with a thread may outlive the thread's own
// storage: the Windows build's thread-local objects are freed before their destructors run.
TEST(Win32Screen, GrabsOnThreadsThatEndLeaveTheHeapWhole) {
    for (int i = 0; i < 20; ++i) {
        std::thread([] {
            EXPECT_TRUE(grab_screen_rect({0, 0, 64, 48}).has_value());
            EXPECT_TRUE(grab_full_screen().has_value());
        }).join();
    }
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

TEST(Win32Screen, PrimaryScreenIsTheXServersScreen) {
    auto size = platform::primary_screen_size();
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 1280u);
    EXPECT_EQ(size->height, 720u);
}

TEST(Win32SingleInstance, ASecondStartShowsRestoresAndRaisesTheHiddenMainWindow) {
    HWND main = make_window(L"Zorvik Tavolin", 200, 200, 300, 200, WS_OVERLAPPEDWINDOW);
    ASSERT_NE(main, nullptr);
    for (int hide : {SW_HIDE, SW_MINIMIZE}) {
        ShowWindow(main, hide);
        pump_messages();
        // No instance serves requests here: the window is brought forward directly.
        EXPECT_TRUE(platform::ask_running_instance_to_show());
        EXPECT_TRUE(pump_until([&] { return IsWindowVisible(main) && !IsIconic(main); })) << hide;
    }
    DestroyWindow(main);
    // With no window to show and nobody answering, nobody took the request.
    EXPECT_FALSE(platform::ask_running_instance_to_show());
}

TEST(Win32Clipboard, TextAndPictureComeBackAsUnicodeTextAndDib) {
    ASSERT_TRUE(platform::set_clipboard_text("ссылка 🟢 https://example.test/a"));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE text = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(text))),
              L"\u0441\u0441\u044b\u043b\u043a\u0430 \U0001F7E2 https://example.test/a");
    GlobalUnlock(text);
    CloseClipboard();

    // 3 × 2: top row red, green, blue; bottom row white, black, half-transparent grey.
    const std::vector<uint8_t> rgba = {255, 0,   0,   255, 0, 255, 0, 255, 0,   0,   255, 255,
                                       255, 255, 255, 255, 0, 0,   0, 255, 128, 128, 128, 128};
    ASSERT_TRUE(platform::set_clipboard_image(3, 2, rgba));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE dib = GetClipboardData(CF_DIB);
    ASSERT_NE(dib, nullptr);
    const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
    EXPECT_EQ(h->biWidth, 3);
    EXPECT_EQ(h->biHeight, 2);  // bottom-up
    EXPECT_EQ(h->biBitCount, 32);
    const auto* px = reinterpret_cast<const uint8_t*>(h) + h->biSize;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const uint8_t* got = px + ((1 - y) * 3 + x) * 4;  // BGRA
            const uint8_t* want = &rgba[(y * 3 + x) * 4];
            EXPECT_EQ((std::array<int, 4>{got[2], got[1], got[0], got[3]}),
                      (std::array<int, 4>{want[0], want[1], want[2], want[3]}))
                << x << "," << y;
        }
    }
    GlobalUnlock(dib);
    CloseClipboard();
}

TEST(Win32CornerOverlay, SitsInTheCornerWithoutFocusAndItsStopButtonStops) {
    std::atomic<int> stops = 0;
    platform::CornerOverlayParams p;
    p.mode = platform::CornerOverlayMode::Transcription;
    p.read_cells = [] { return platform::CornerOverlayCells{}; };
    p.on_stop = [&] { ++stops; };
    // The user's window has the focus and keeps it.
    HWND user = make_window(L"user", 10, 10, 200, 100, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    SetForegroundWindow(user);
    ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == user; }));
    auto overlay = platform::CornerOverlay::open(std::move(p));
    auto hwnd = reinterpret_cast<HWND>(overlay->wait_shown(10s));
    ASSERT_NE(hwnd, nullptr);
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 1280 - 480);  // 20 px from the right edge
    EXPECT_EQ(r.top, 720 - 168);    // 64 px from the bottom
    EXPECT_EQ(r.right - r.left, 460);
    EXPECT_EQ(r.bottom - r.top, 104);
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    EXPECT_STREQ(cls, L"PelorinCornerHudWnd");
    EXPECT_TRUE(IsWindowVisible(hwnd));
    const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    EXPECT_EQ(ex & 0x08000088, 0x08000088);  // top-most, tool window, never activated
    pump_messages();
    EXPECT_EQ(GetForegroundWindow(), user);

    // Just right of the button: nothing. Its bottom-right corner: stop.
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(449, 20));
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(448, 34));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!overlay->ended() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(overlay->ended());
    EXPECT_EQ(stops.load(), 1);
    EXPECT_FALSE(IsWindow(hwnd));
    DestroyWindow(user);
}

TEST(Win32CornerOverlay, ClosingRightAfterOpeningLeavesNoWindow) {
    platform::CornerOverlayParams p;
    p.read_cells = [] { return platform::CornerOverlayCells{}; };
    for (int i = 0; i < 5; ++i) {
        platform::CornerOverlay::open(p).reset();
        EXPECT_EQ(FindWindowW(L"PelorinCornerHudWnd", nullptr), nullptr);
    }
}

TEST(Win32CornerOverlay, PaintedFrameShowsMetersAndTheRunningLinePanel) {
    platform::CornerOverlayFrame f;
    f.mode = platform::CornerOverlayMode::Recording;
    f.cells.mic_level = 500;
    f.cells.sys_level = 0;
    const auto px = platform::paint_corner_overlay(f);
    ASSERT_EQ(px.size(), 460u * 104u);
    auto at = [&](int x, int y) { return px[static_cast<std::size_t>(y) * 460 + x] & 0xFFFFFF; };
    EXPECT_EQ(at(6, 50), 0x0E0E10u);    // background
    EXPECT_EQ(at(268, 16), 0x00D0FFu);  // MIC bar start
    EXPECT_EQ(at(318, 16), 0x00D0FFu);  // level 500: 51 px, 268..318
    EXPECT_EQ(at(319, 16), 0x222224u);  // then the track
    EXPECT_EQ(at(269, 28), 0x7EFF6Fu);  // a silent source still shows 2 px
    EXPECT_EQ(at(270, 28), 0x222224u);
    EXPECT_EQ(at(14, 90), 0x161618u);  // running-line panel
    EXPECT_EQ(at(14, 96), 0x0E0E10u);  // below it, background again
    EXPECT_EQ(at(1, 50), 0xFF5C5Cu);   // recording border
}

// Absolute pointer input through the X server, as a user's hand would give it.
void mouse(DWORD flags, int x, int y) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = x * 65535 / (1280 - 1);
    in.mi.dy = y * 65535 / (720 - 1);
    in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    SendInput(1, &in, sizeof(in));
}

TEST(Win32AreaOverlay, ADragReturnsTheRectangleAndTheFrozenPixels) {
    HWND w = make_window(L"quarters", 100, 100, 200, 150, WS_POPUP | WS_VISIBLE);
    UpdateWindow(w);
    // The overlay freezes what the X server shows, which takes the window a moment.
    ASSERT_TRUE(quarters_on_screen(100, 100, 200, 150));
    std::optional<AreaSelection> result;
    // A lost click ends the test as a failure, not a hang: leaving asks the overlay to stop.
    std::atomic<bool> ended = false;
    std::jthread overlay([&](std::stop_token stop) {
        result = run_area_overlay(false, platform::MainWindowAtFreeze::Leave, stop);
        ended = true;
    });
    HWND ow = nullptr;
    ASSERT_TRUE(
        pump_until([&] { return (ow = FindWindowW(L"PelorinFastOverlayWnd", nullptr)) && IsWindowVisible(ow); }));
    mouse(0, 100, 100);
    mouse(MOUSEEVENTF_LEFTDOWN, 100, 100);
    mouse(0, 200, 180);
    mouse(0, 300, 250);
    mouse(MOUSEEVENTF_LEFTUP, 300, 250);
    ASSERT_TRUE(pump_until([&] { return ended.load(); }));
    overlay.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->rect.x, 100);
    EXPECT_EQ(result->rect.y, 100);
    EXPECT_EQ(result->rect.width, 200u);
    EXPECT_EQ(result->rect.height, 150u);
    ASSERT_EQ(result->image.rgba.size(), 200u * 150u * 4u);
    auto frozen = [&](std::size_t x, std::size_t y) {
        const uint8_t* p = &result->image.rgba[(y * 200 + x) * 4];
        return RGB(p[0], p[1], p[2]);
    };
    EXPECT_EQ(frozen(0, 0), kQuarters[0]);  // at full brightness, not the dimmed overlay
    EXPECT_EQ(frozen(199, 149), kQuarters[3]);
    DestroyWindow(w);
}

TEST(Win32Hotkeys, ACombinationIsHeldOnceAndItsPressArrives) {
    auto a = platform::HotkeyRegistry::create();
    auto b = platform::HotkeyRegistry::create();
    ASSERT_TRUE(a && b);
    const HotKey k = *parse_hotkey("Ctrl+Shift+F9");
    ASSERT_TRUE((*a)->register_hotkey(k));
    auto again = (*a)->register_hotkey(k);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), platform::kHotkeyRegisteredText);
    auto taken = (*b)->register_hotkey(k);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(), platform::kHotkeyTakenText);

    platform::poll_hotkey_events();
    auto key = [](WORD vk, bool up) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        SendInput(1, &in, sizeof(in));
    };
    key(VK_CONTROL, false), key(VK_SHIFT, false), key(VK_F9, false);
    key(VK_F9, true), key(VK_SHIFT, true), key(VK_CONTROL, true);
    std::vector<platform::HotkeyEvent> events;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (events.empty() && std::chrono::steady_clock::now() < end) {
        platform::wait_for_input(100ms);
        events = platform::poll_hotkey_events();
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (platform::HotkeyEvent{k.id(), platform::HotkeyState::Pressed}));

    (*a)->unregister_hotkey(k);
    EXPECT_TRUE((*b)->register_hotkey(k));  // free again
    // A registry that goes away frees what it held, and its thread with it.
    b->reset();
    EXPECT_TRUE((*a)->register_hotkey(k));
}

TEST(Win32Tray, IconTakesPictureAndTooltipChanges) {
    platform::TrayIconOptions o;
    o.title = "Zorvik Tavolin";
    o.tooltip = "Zorvik Tavolin — кликните, чтобы открыть";
    o.picture = {32, 32, std::vector<uint8_t>(32 * 32 * 4, 200)};
    o.menu = {{1, "Открыть Zorvik Tavolin", true}, {7, "Выход", true}};
    auto tray = platform::TrayIcon::create(o);
    ASSERT_TRUE(tray.has_value()) << tray.error().chain();
    EXPECT_TRUE((*tray)->set_picture({32, 32, std::vector<uint8_t>(32 * 32 * 4, 90)}));
    EXPECT_TRUE((*tray)->set_tooltip("🔴 Zorvik Tavolin — ИДЁТ ЗАПИСЬ WebM"));
    EXPECT_FALSE((*tray)->set_picture({32, 32, std::vector<uint8_t>(10)}));
    // The untitled helper window must never be taken for the main window.
    EXPECT_EQ(FindWindowW(nullptr, L"Zorvik Tavolin"), nullptr);
}

// Clicks as the shell reports them to the icon's window (a right click, a left one...).
void click_tray_icon(LPARAM click) { PostMessageW(FindWindowW(L"ZorvikTavolinTray", nullptr), WM_APP + 1, 0, click); }

// The tray's popup menu once it shows, or null.
HMENU open_tray_menu() {
    HWND menu = nullptr;
    if (!pump_until([&] { return (menu = FindWindowW(L"#32768", nullptr)) != nullptr && IsWindowVisible(menu); }))
        return nullptr;
    return reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
}

void press_in_menu(WORD vk) { PostMessageW(FindWindowW(L"#32768", nullptr), WM_KEYDOWN, vk, 0); }

std::vector<uint32_t> wait_for_menu_picks() {
    std::vector<uint32_t> picks;
    pump_until([&] { return !(picks = platform::poll_tray_menu_events()).empty(); });
    return picks;
}

TEST(Win32Tray, MenuPicksAndIconClicksArrive) {
    using platform::ClickKind, platform::MouseButton, platform::TrayIconEvent;
    platform::TrayIconOptions o;
    o.title = "Zorvik Tavolin";
    o.tooltip = "Zorvik Tavolin";
    o.picture = {32, 32, std::vector<uint8_t>(32 * 32 * 4, 200)};
    o.menu = {{1, "Открыть Zorvik Tavolin", true}, {4, "Недоступно", false}, {7, "Выход", true}};
    auto tray = platform::TrayIcon::create(o);
    ASSERT_TRUE(tray.has_value()) << tray.error().chain();
    ASSERT_TRUE(pump_until([] { return FindWindowW(L"ZorvikTavolinTray", nullptr) != nullptr; }));
    platform::poll_tray_menu_events();
    platform::poll_tray_icon_events();

    // A right click and the pointer on the last item.
    click_tray_icon(WM_RBUTTONUP);
    HMENU menu = open_tray_menu();
    ASSERT_NE(menu, nullptr);
    RECT item{};
    ASSERT_TRUE(GetMenuItemRect(nullptr, menu, 2, &item));
    const int x = (item.left + item.right) / 2, y = (item.top + item.bottom) / 2;
    mouse(0, x, y);
    mouse(MOUSEEVENTF_LEFTDOWN, x, y);
    mouse(MOUSEEVENTF_LEFTUP, x, y);
    EXPECT_EQ(wait_for_menu_picks(), std::vector<uint32_t>{7});

    // A left click opens it too; Escape picks nothing, so only the next pick (the first
    // item, by keyboard) arrives.
    click_tray_icon(WM_LBUTTONUP);
    ASSERT_NE(open_tray_menu(), nullptr);
    press_in_menu(VK_ESCAPE);
    ASSERT_TRUE(pump_until([] {
        HWND m = FindWindowW(L"#32768", nullptr);
        return m == nullptr || !IsWindowVisible(m);
    }));
    click_tray_icon(WM_RBUTTONUP);
    ASSERT_NE(open_tray_menu(), nullptr);
    press_in_menu(VK_DOWN);
    press_in_menu(VK_RETURN);
    EXPECT_EQ(wait_for_menu_picks(), std::vector<uint32_t>{1});

    // Clicks that open no menu are reported as they are.
    click_tray_icon(WM_LBUTTONDBLCLK);
    click_tray_icon(WM_MBUTTONUP);
    std::vector<TrayIconEvent> clicks;
    pump_until([&] {
        for (auto e : platform::poll_tray_icon_events()) clicks.push_back(e);
        return clicks.size() >= 5;
    });
    EXPECT_EQ(clicks, (std::vector<TrayIconEvent>{{ClickKind::Click, MouseButton::Right},
                                                  {ClickKind::Click, MouseButton::Left},
                                                  {ClickKind::Click, MouseButton::Right},
                                                  {ClickKind::DoubleClick, MouseButton::Left},
                                                  {ClickKind::Click, MouseButton::Middle}}));
    EXPECT_TRUE(platform::poll_tray_menu_events().empty());
}

// The main window's hide as the area overlay asks for it from its own thread.
TEST(Win32MainWindow, HideAndWaitReturnsOnlyOnceTheGuiThreadHidTheWindow) {
    auto window = platform::MainWindow::create(
        {.title = "hide test", .width = 300, .height = 200, .min_width = 100, .min_height = 100});
    ASSERT_TRUE(window.has_value()) << window.error().chain();
    auto& main = **window;
    HWND hwnd = FindWindowW(nullptr, L"hide test");
    ASSERT_TRUE(hwnd != nullptr && IsWindowVisible(hwnd));

    // Nobody runs the GUI thread's loop: the wait gives up at its limit.
    EXPECT_FALSE(std::async(std::launch::async, [] { return platform::hide_main_window_and_wait(200ms); }).get());
    main.wait_events(10ms);  // carries out that hide late
    EXPECT_FALSE(IsWindowVisible(hwnd));
    platform::show_main_window();
    main.wait_events(10ms);
    ASSERT_TRUE(IsWindowVisible(hwnd));

    // A GUI thread busy with a slow frame: the waiter returns once the window is gone.
    std::atomic<bool> visible_at_return{true};
    auto waiter = std::async(std::launch::async, [&] {
        const bool hidden = platform::hide_main_window_and_wait(10s);
        visible_at_return = IsWindowVisible(hwnd) != 0;
        return hidden;
    });
    std::this_thread::sleep_for(150ms);  // the slow frame (the time is the point)
    while (waiter.wait_for(0ms) != std::future_status::ready) main.wait_events(10ms);
    EXPECT_TRUE(waiter.get());
    EXPECT_FALSE(visible_at_return);

    // The area overlay takes the window off the screen before its picture freezes.
    platform::show_main_window();
    main.wait_events(10ms);
    ASSERT_TRUE(IsWindowVisible(hwnd));
    std::optional<AreaSelection> result;
    std::jthread overlay([&] { result = run_area_overlay(false, platform::MainWindowAtFreeze::Hide); });
    HWND ow = nullptr;
    ASSERT_TRUE(pump_until([&] {
        main.wait_events(10ms);
        return (ow = FindWindowW(L"PelorinFastOverlayWnd", nullptr)) && IsWindowVisible(ow);
    }));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    PostMessageW(ow, WM_KEYDOWN, VK_ESCAPE, 0);
    overlay.join();
    EXPECT_FALSE(result.has_value());
}

TEST(Win32AudioCapture, TheMicrophoneDeliversTheSpeechFedIntoIt) {
    auto stream = platform::AudioCaptureStream::open(platform::AudioSource::Microphone);
    ASSERT_TRUE(stream.has_value()) << stream.error().chain();
    const auto f = stream->format();
    ASSERT_GT(f.sample_rate, 0u);
    ASSERT_GE(f.channels, 1);
    ASSERT_EQ(f.bits_per_sample, 32);  // Wine's mix format: float
    ASSERT_EQ(f.kind, platform::SampleKind::Float);
    std::vector<uint8_t> bytes;
    const auto end = std::chrono::steady_clock::now() + 15s;
    double peak_rms = 0;
    // Two seconds of sound, or the time-out.
    while (bytes.size() < 2ull * f.sample_rate * f.channels * 4 && std::chrono::steady_clock::now() < end) {
        stream->wait(25ms);
        while (stream->read_packet(bytes)) {
        }
    }
    ASSERT_FALSE(stream->failure().has_value());
    const std::size_t n = bytes.size() / 4;
    ASSERT_GT(n, 0u);
    std::vector<float> samples(n);
    std::memcpy(samples.data(), bytes.data(), n * 4);
    // RMS over 100 ms windows: speech reaches well above the silence between phrases.
    const std::size_t win = f.sample_rate * f.channels / 10;
    for (std::size_t at = 0; at + win <= n; at += win) {
        double sum = 0;
        for (std::size_t i = at; i < at + win; ++i) sum += double(samples[i]) * samples[i];
        peak_rms = std::max(peak_rms, std::sqrt(sum / win));
    }
    EXPECT_GT(peak_rms, 0.02);
}

// Wine cannot capture loopback (GetService fails with 0x88890003); whatever step
// fails, the text names it the way the recording reports it.
TEST(Win32AudioCapture, SystemSoundEitherOpensOrNamesTheFailingStep) {
    auto stream = platform::AudioCaptureStream::open(platform::AudioSource::SystemSound);
    if (stream) {
        EXPECT_GT(stream->format().sample_rate, 0u);
        return;
    }
    const std::string text = stream.error().chain();
    bool named = false;
    for (const char* step : {"default render device for loopback: ", "get_iaudioclient: ", "initialize_client: ",
                             "event handle: ", "get_audiocaptureclient: ", "start_stream: "}) {
        named = named || text.rfind(step, 0) == 0;
    }
    EXPECT_TRUE(named) << text;
}

// A visible top-level dialog window (class #32770) of this process: the title given, or
// one owned by `owner`.
HWND find_dialog(const wchar_t* title, HWND owner = nullptr) {
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w;
         w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
        if (!IsWindowVisible(w)) continue;
        wchar_t text[128] = {};
        InternalGetWindowText(w, text, 128);  // never waits on a busy thread
        if (owner ? GetWindow(w, GW_OWNER) == owner : std::wcscmp(text, title) == 0) return w;
    }
    return nullptr;
}

struct DialogFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() / L"zt-dialog-test";
    DialogFolder() {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~DialogFolder() { std::filesystem::remove_all(path); }
};

TEST(Win32FileDialogs, SaveTakesTheProposedNameInTheFolderWithTheFirstFiltersExtension) {
    DialogFolder folder;
    auto dialog = platform::open_save_dialog(
        {"Сохранить снимок", {{"PNG", {"png"}}, {"JPEG", {"jpg", "jpeg"}}}, "снимок", folder.path});
    HWND w = nullptr;
    ASSERT_TRUE(pump_until([&] { return (w = find_dialog(L"Сохранить снимок")) != nullptr; }));
    PostMessageW(w, WM_COMMAND, IDOK, 0);  // the Save button
    std::optional<Result<platform::DialogChoice>> got;
    ASSERT_TRUE(pump_until([&] { return (got = dialog.poll()).has_value(); }));
    ASSERT_TRUE(got->has_value()) << got->error().chain();
    ASSERT_TRUE(got->value().has_value());
    EXPECT_EQ(*got->value(), folder.path / L"снимок.png");
    auto again = dialog.poll();  // the same outcome from now on
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ(again->value(), got->value());
}

// Dropping a dialog that is still open cancels it, whatever it shows at the time, and
// leaves none of its windows behind.
TEST(Win32FileDialogs, DroppingAnOpenDialogClosesIt) {
    enum class Stage { BeforeItsWindow, Shown, AskingToReplace };
    struct Case {
        const char* name;
        bool folder_picker;
        Stage stage;
    };
    const Case cases[] = {
        {"save, dropped at once", false, Stage::BeforeItsWindow},
        {"save, shown", false, Stage::Shown},
        {"folder picker, shown", true, Stage::Shown},
        {"save, asking whether to replace the file", false, Stage::AskingToReplace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogFolder folder;
        std::ofstream(folder.path / L"taken.png") << "x";
        std::optional<platform::PendingDialog> dialog;
        if (c.folder_picker) {
            dialog.emplace(platform::open_folder_dialog({"Папка", folder.path}));
        } else {
            dialog.emplace(platform::open_save_dialog({"Папка", {{"PNG", {"png"}}}, "taken.png", folder.path}));
        }
        HWND w = nullptr;
        if (c.stage != Stage::BeforeItsWindow) {
            ASSERT_TRUE(pump_until([&] { return (w = find_dialog(L"Папка")) != nullptr; }));
        }
        if (c.stage == Stage::AskingToReplace) {
            PostMessageW(w, WM_COMMAND, IDOK, 0);
            ASSERT_TRUE(pump_until([&] { return find_dialog(nullptr, w) != nullptr; }));
        }
        dialog.reset();
        EXPECT_TRUE(pump_until([] { return FindWindowW(L"#32770", nullptr) == nullptr; }));
        EXPECT_FALSE(w && IsWindow(w));
    }
}

}  // namespace
}  // namespace zt
