// The editor canvas's arithmetic: fit-to-area scale, pointer to image mapping,
// which gesture step a frame's pointer state becomes, and texture shrinking.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/canvas_texture.h"
#include "ui/editor_canvas_layout.h"

namespace zt::ui {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(CanvasScale, FitsNeverEnlargesNeverBelowMinimum) {
    struct Case {
        float avail_w, avail_h;
        uint32_t w, h;
        float want;
    };
    const Case cases[] = {
        {1000, 600, 3840, 2160, 1000.0f / 3840.0f},  // width decides
        {1000, 300, 1920, 1080, 300.0f / 1080.0f},   // height decides
        {1000, 600, 400, 300, 1.0f},                 // small picture: never enlarged
        {1000, 600, 1000, 600, 1.0f},                // exact fit
        {1000, 600, 40000, 100, 0.05f},              // would be 0.025: overflows at the minimum
        {0, 0, 400, 300, 0.05f},                     // collapsed area
        {-20, 600, 400, 300, 0.05f},                 // negative space left
        {0, 0, 0, 0, 1.0f},                          // 0/0 twice: not a number gives 1
        {kNaN, 600, 1200, 1200, 0.5f},               // one NaN ratio: the other decides
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(canvas_scale(c.avail_w, c.avail_h, c.w, c.h), c.want)
            << c.avail_w << "x" << c.avail_h << " for " << c.w << "x" << c.h;
    }
}

TEST(ScreenToImage, MapsThroughTransformAndClampsToImage) {
    struct Case {
        Pos screen;
        CanvasTransform t;
        Pos want;
    };
    const CanvasTransform half{{100, 50}, 0.5f};
    const Case cases[] = {
        {{100, 50}, half, {0, 0}},                        // origin
        {{150, 75}, half, {100, 50}},                     // inside, scaled up by 1/scale
        {{300, 200}, half, {400, 300}},                   // bottom-right corner exactly
        {{90, 40}, half, {0, 0}},                         // left of and above the picture
        {{1000, 1000}, half, {400, 300}},                 // dragged far outside: pinned to the edges
        {{1000, 60}, half, {400, 20}},                    // one axis outside, the other kept
        {{10.5f, 20.25f}, {{0, 0}, 1}, {10.5f, 20.25f}},  // fractions survive at scale 1
    };
    for (const Case& c : cases) {
        const Pos got = screen_to_image(c.screen, c.t, 400, 300);
        EXPECT_FLOAT_EQ(got.x, c.want.x) << c.screen.x << "," << c.screen.y;
        EXPECT_FLOAT_EQ(got.y, c.want.y) << c.screen.x << "," << c.screen.y;
    }
}

TEST(RoutePointer, FirstThatHoldsWins) {
    struct Case {
        PointerInput in;
        PointerStep want;
    };
    // drag_started, dragging, drag_stopped, clicked, pointer_known
    const Case cases[] = {
        {{true, true, true, true, true}, PointerStep::BeginDrag},
        {{true, false, false, false, false}, PointerStep::None},  // start without a position: nothing, not a later rule
        {{false, true, true, true, true}, PointerStep::UpdateDrag},
        {{false, true, false, false, false}, PointerStep::None},
        {{false, false, true, true, true}, PointerStep::EndDrag},
        {{false, false, true, false, false}, PointerStep::EndDrag},  // ending needs no position
        {{false, false, false, true, true}, PointerStep::Click},
        {{false, false, false, true, false}, PointerStep::None},
        {{false, false, false, false, true}, PointerStep::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(route_pointer(c.in), c.want)
            << c.in.drag_started << c.in.dragging << c.in.drag_stopped << c.in.clicked << c.in.pointer_known;
    }
}

TEST(TextureStep, ShrinksOnlyWhatDoesNotFit) {
    struct Case {
        uint32_t size, max;
        uint32_t want;
    };
    const Case cases[] = {
        {3840, 16384, 1}, {16384, 16384, 1}, {16385, 16384, 2}, {40000, 16384, 3}, {100, 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(texture_step(c.size, c.max), c.want) << c.size << " in " << c.max;
}

}  // namespace
}  // namespace zt::ui
