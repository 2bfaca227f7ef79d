// The program itself under a private X server: a screenshot taken from the
// editor's empty page, every kind of mark drawn with the pointer, then copied.
// A picture of the window is written to the build folder to be looked at.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/png_encoder.h"
#include "capture/screen_grabber.h"
#include "input_sync.h"
#include "support/child_process.h"
#include "support/png.h"
#include "support/program_home.h"
#include "support/temp_dir.h"
#include "support/x_windows.h"
#include "support/headless_desktop.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Colour {
    uint8_t r, g, b;
};

const auto& desktop = test::install_headless_desktop();

class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        x_ = std::make_unique<test::XDisplay>(desktop.display());
        sync_ = std::make_unique<test::InputSync>(desktop.display());
    }

    std::map<std::string, std::optional<std::string>> env() const { return root_.env(); }

    void xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        auto r = test::run_process({std::move(args)}, 10s);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Dear ImGui reads the pointer's position when a frame starts, not from the
    // event: input sent while the program is still busy with the previous one
    // lands wherever the pointer is by then. So each input waits until the
    // program has read it and drawn two frames (press, then release or hold).
    // A minute per answer: a program under a sanitizer on a busy machine is slow.
    void settled() { ASSERT_TRUE(sync_->pings(window_, 3, 60s)) << "the program stopped answering"; }
    // Window-relative points.
    void click(int x, int y) {
        xdo({"mousemove", std::to_string(win_.x + x), std::to_string(win_.y + y), "click", "1"});
        settled();
    }
    void move(int x, int y) { xdo({"mousemove", std::to_string(win_.x + x), std::to_string(win_.y + y)}); }
    void drag(std::vector<std::pair<int, int>> path, bool release = true) {
        move(path[0].first, path[0].second);
        xdo({"mousedown", "1"});
        settled();
        for (std::size_t i = 1; i < path.size(); ++i) {
            move(path[i].first, path[i].second);
            settled();
        }
        if (release) {
            xdo({"mouseup", "1"});
            settled();
        }
    }

    CapturedImage grab_window() {
        auto img = grab_screen_rect({win_.x, win_.y, win_.width, win_.height});
        EXPECT_TRUE(img.has_value());
        return img ? std::move(*img) : CapturedImage{};
    }
    static Colour at(const CapturedImage& img, int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 4;
        return {img.rgba[i], img.rgba[i + 1], img.rgba[i + 2]};
    }
    static void save(const CapturedImage& img, const std::string& name) {
        auto png = encode_png(img.width, img.height, img.rgba);
        ASSERT_TRUE(png.has_value());
        test::write_file(fs::path(ZT_BINARY_DIR) / name, std::string(png->begin(), png->end()));
    }

    test::ProgramHome root_;
    std::unique_ptr<test::XDisplay> x_;
    std::unique_ptr<test::InputSync> sync_;
    test::XWindowId window_ = 0;
    test::XGeometry win_;
};

bool near(Colour c, Colour want, int tolerance = 40) {
    return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
           std::abs(c.b - want.b) <= tolerance;
}
std::string show(Colour c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }

// Where the default 1060 x 720 window puts things (fonts of the program, no window manager).
constexpr std::pair<int, int> kEditorTab{292, 25}, kSelectArea{145, 285};
constexpr int kToolY = 77;
const std::map<std::string, int> kToolX = {{"crop", 46},    {"arrow", 113}, {"rect", 175},   {"line", 232},
                                           {"marker", 293}, {"blur", 362},  {"number", 430}, {"text", 485}};
constexpr int kSwatchY = 77;
constexpr int kYellowX = 558, kGreenX = 584, kBlueX = 610, kWhiteX = 636;
constexpr std::pair<int, int> kCopy{200, 107};  // the arrow tool's layout, after the crop

TEST_F(EditorWindow, MarksDrawnWithThePointerShowAndCopy) {
    test::ChildProcess app({{ZT_PROGRAM}, env(), root_.path()});
    auto w = x_->wait_for_window("Zorvik Tavolin", 30s, app.pid());
    ASSERT_TRUE(w.has_value()) << app.stdout_text() << app.stderr_text();
    ASSERT_TRUE(x_->wait_viewable(*w, true, 10s));
    window_ = *w;
    win_ = x_->geometry(*w);
    settled();

    // Empty page, its button, and a selection of most of the window.
    click(kEditorTab.first, kEditorTab.second);
    click(kSelectArea.first, kSelectArea.second);
    // The overlay opens over the frozen screen and takes the pointer; it reads
    // positions from the events, so the drag needs no waits of its own.
    ASSERT_TRUE(x_->wait_for_window("PelorinFastOverlayWnd", 20s)) << "no selection overlay";
    ASSERT_TRUE(sync_->wait_pointer_grabbed_elsewhere(20s)) << "the overlay never took the pointer";
    ASSERT_TRUE(x_->wait_viewable(*w, false, 20s)) << "the window hides while the overlay is up";
    for (auto [x, y] : {std::pair{20, 20}, {300, 200}, {900, 650}}) {
        move(x, y);
        if (x == 20) xdo({"mousedown", "1"});
    }
    xdo({"mouseup", "1"});
    ASSERT_TRUE(x_->wait_viewable(*w, true, 20s)) << "the editor opens in the shown window";
    settled();

    click(kToolX.at("arrow"), kToolY);
    drag({{60, 180}, {150, 220}, {250, 260}});
    click(kToolX.at("rect"), kToolY);
    click(kYellowX, kSwatchY);
    drag({{300, 170}, {380, 230}, {450, 280}});
    click(kToolX.at("line"), kToolY);
    click(kGreenX, kSwatchY);
    drag({{60, 320}, {180, 325}, {300, 330}});
    click(kToolX.at("marker"), kToolY);
    click(kBlueX, kSwatchY);
    drag({{350, 350}, {400, 400}, {450, 420}, {520, 360}});
    click(kToolX.at("blur"), kToolY);
    drag({{550, 180}, {620, 240}, {700, 300}});
    click(kToolX.at("number"), kToolY);
    click(100, 450);
    click(160, 450);
    click(kToolX.at("text"), kToolY);
    click(kWhiteX, kSwatchY);
    click(300, 500);
    // A crop held mid-drag shows its preview.
    click(kToolX.at("crop"), kToolY);
    drag({{560, 420}, {620, 480}, {700, 560}}, false);

    const CapturedImage shown = grab_window();
    save(shown, "desktop_editor_window.png");
    xdo({"mouseup", "1"});  // a crop of 140 x 140: at least 9 pixels, so it happens
    settled();
    save(grab_window(), "desktop_editor_window_cropped.png");

    // Spots on each mark (window points, with the crop hint shown above the canvas).
    struct Spot {
        const char* what;
        int x, y;
        Colour want;
    };
    const Spot spots[] = {
        {"arrow", 150, 239, {239, 68, 68}},  {"rect top edge", 370, 191, {250, 204, 21}},
        {"line", 180, 340, {34, 197, 94}},   {"blur box", 600, 300, {40, 44, 52}},
        {"badge", 100, 460, {59, 130, 246}}, {"crop outline", 560, 470, {96, 165, 250}},
    };
    for (const Spot& s : spots) {
        bool found = false;
        // A few pixels of slack: strokes are thin and anti-aliased.
        for (int dy = -3; dy <= 3 && !found; ++dy) {
            for (int dx = -3; dx <= 3 && !found; ++dx) found = near(at(shown, s.x + dx, s.y + dy), s.want);
        }
        EXPECT_TRUE(found) << s.what << " not seen near " << s.x << "," << s.y << ": " << show(at(shown, s.x, s.y));
    }

    // The cropped picture still copies: the clipboard holds a PNG of the crop's size.
    click(kCopy.first, kCopy.second);
    EXPECT_TRUE(x_->wait_viewable(*w, false, 10s)) << "a successful copy closes the editor and hides the window";
    auto png = test::run_process({{"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}}, 10s);
    ASSERT_EQ(png.status, 0) << png.err;
    auto decoded = test::decode_png(png.out);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_GT(decoded->width, 9u);
    EXPECT_GT(decoded->height, 9u);
    EXPECT_LT(decoded->width, 300u) << "the copy is of the cropped picture";
}

}  // namespace
}  // namespace zt
