/*
 * Checks make_action, which turns an editor button press into an action. Upload and Save carry a
 * PNG of the flattened picture, Copy carries the flattened RGBA with its size, and Close carries
 * nothing. If encoding fails, the press yields no action at all.
 */
#include "editor/editor_action.h"

#include <gtest/gtest.h>

#include "editor/flatten.h"
#include "support/png.h"

namespace zt {
namespace {

// Returns empty pixels when decoding fails, so the caller's comparison fails instead of reading a
// missing value.
std::vector<uint8_t> decode_rgba(const std::vector<uint8_t>& png, uint32_t& w, uint32_t& h) {
    auto d = test::decode_png(std::span<const uint8_t>(png));
    EXPECT_TRUE(d.has_value());
    if (!d) return {};
    w = d->width;
    h = d->height;
    return std::move(d->rgba);
}

// A 16 × 9 opaque grey image at screen position (3, 4) with one line on it. The line makes the
// flattened pixels differ from the raw capture.
EditorState marked_state() {
    CapturedImage img{{16, 9, std::vector<uint8_t>(16 * 9 * 4, 200)}, 3, 4};
    for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    EditorState s = open_editor(std::move(img));
    s.annotations.push_back(Line{{0, 0}, {15, 8}, {10, 20, 30, 255}, 2});
    return s;
}

TEST(MakeAction, PngActionsCarryTheFlattenedPicture) {
    const EditorState s = marked_state();
    const auto expected = flatten(s);
    // Without this difference, the test could not tell a flattened PNG from one of the raw
    // capture.
    ASSERT_NE(expected, s.image.rgba);
    for (auto button : {EditorButton::Upload, EditorButton::Save}) {
        auto action = make_action(button, s);
        ASSERT_TRUE(action);
        const std::vector<uint8_t>& png =
            button == EditorButton::Upload ? std::get<UploadAction>(*action).png : std::get<SaveAction>(*action).png;
        uint32_t w = 0, h = 0;
        EXPECT_EQ(decode_rgba(png, w, h), expected);
        EXPECT_EQ(w, 16u);
        EXPECT_EQ(h, 9u);
    }
}

TEST(MakeAction, CopyCarriesRgbaAndSize) {
    const EditorState s = marked_state();
    auto action = make_action(EditorButton::Copy, s);
    ASSERT_TRUE(action);
    const auto& copy = std::get<CopyAction>(*action);
    EXPECT_EQ(copy.image.rgba, flatten(s));
    EXPECT_EQ(copy.image.width, 16u);
    EXPECT_EQ(copy.image.height, 9u);
    EXPECT_TRUE(std::holds_alternative<CloseAction>(*make_action(EditorButton::Close, s)));
}

TEST(MakeAction, EncodingFailureDropsThePress) {
    EditorState s = marked_state();
    // Ten bytes fall far short of 16 × 9 × 4, so PNG encoding fails for both buttons that need it.
    s.image.rgba.resize(10);  // not a whole picture
    EXPECT_FALSE(make_action(EditorButton::Upload, s));
    EXPECT_FALSE(make_action(EditorButton::Save, s));
}

}  // namespace
}  // namespace zt
