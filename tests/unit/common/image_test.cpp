/*
 * Checks crop_image with an image whose pixels record their own source column and row. Going by
 * the cases, the crop rectangle is clipped to the image, a zero width or height still gives one
 * column or row, an origin past the edge is pulled back to the last pixel, and the result's x and
 * y are the source offset plus the first copied column and row.
 */
#include "common/image.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

// Every pixel encodes its own column and row, so a wrong offset or stride shows.
CapturedImage numbered_image(uint32_t w, uint32_t h, int32_t x = 0, int32_t y = 0) {
    CapturedImage img{{w, h, std::vector<uint8_t>(size_t{w} * h * 4)}, x, y};
    for (uint32_t row = 0; row < h; ++row)
        for (uint32_t col = 0; col < w; ++col) {
            uint8_t* p = img.rgba.data() + (size_t{row} * w + col) * 4;
            // The red byte holds the low byte of the column, green holds the row, and blue holds
            // the high byte of the column, so columns above 255 stay distinct.
            p[0] = static_cast<uint8_t>(col);
            p[1] = static_cast<uint8_t>(row);
            p[2] = static_cast<uint8_t>(col >> 8);
            p[3] = 255;
        }
    return img;
}

struct CropCase {
    const char* name;
    uint32_t x, y, w, h;
    uint32_t out_w, out_h;
    uint32_t first_col, first_row;  // source pixel expected at the result's top-left
};

class CropImage : public testing::TestWithParam<CropCase> {};

TEST_P(CropImage, SizePositionAndPixels) {
    const CropCase& c = GetParam();
    // The 300 × 100 source is placed at (40, -20) to show that the crop's position is offset from
    // the source's position and not from zero.
    const CapturedImage src = numbered_image(300, 100, 40, -20);
    const CapturedImage out = crop_image(src, c.x, c.y, c.w, c.h);
    ASSERT_EQ(out.width, c.out_w);
    ASSERT_EQ(out.height, c.out_h);
    ASSERT_EQ(out.rgba.size(), size_t{c.out_w} * c.out_h * 4);
    EXPECT_EQ(out.x, 40 + static_cast<int32_t>(c.first_col));
    EXPECT_EQ(out.y, -20 + static_cast<int32_t>(c.first_row));
    for (uint32_t row = 0; row < out.height; ++row)
        for (uint32_t col = 0; col < out.width; ++col) {
            const uint8_t* p = out.rgba.data() + (size_t{row} * out.width + col) * 4;
            // This rebuilds the full source column from the red and blue bytes so it can be
            // compared with the expected column.
            const uint32_t src_col = p[0] | (uint32_t{p[2]} << 8);
            ASSERT_EQ(src_col, c.first_col + col) << "at " << col << "," << row;
            ASSERT_EQ(p[1], c.first_row + row) << "at " << col << "," << row;
        }
}

// For example, cut_at_right_and_bottom starts at column 150 and asks for 200 columns, but only 150
// remain; it starts at row 10 and asks for 200 rows, but only 90 remain.
INSTANTIATE_TEST_SUITE_P(Cases, CropImage,
                         testing::Values(CropCase{"inside", 10, 20, 30, 40, 30, 40, 10, 20},
                                         CropCase{"cut_at_right_and_bottom", 150, 10, 200, 200, 150, 90, 150, 10},
                                         CropCase{"zero_width_gives_one_column", 5, 5, 0, 10, 1, 10, 5, 5},
                                         CropCase{"zero_height_gives_one_row", 5, 5, 10, 0, 10, 1, 5, 5},
                                         CropCase{"last_pixel", 299, 99, 5, 5, 1, 1, 299, 99},
                                         CropCase{"whole_image", 0, 0, 300, 100, 300, 100, 0, 0},
                                         // Past the edge is the caller's fault; it must still stay inside the image.
                                         CropCase{"origin_past_the_edge", 500, 300, 10, 10, 1, 1, 299, 99}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 40000-column image needs both column bytes to identify a pixel. The crop at column 39990 keeps
// 10 columns and rows 1 to 2, so the last pixel must come from source (39999, 2); a wrong row
// stride would read a pixel from a different row.
TEST(CropImage, WideImageKeepsRowsApart) {
    const CapturedImage src = numbered_image(40000, 3);
    const CapturedImage out = crop_image(src, 39990, 1, 100, 100);
    ASSERT_EQ(out.width, 10u);
    ASSERT_EQ(out.height, 2u);
    const uint8_t* last = out.rgba.data() + (size_t{1} * 10 + 9) * 4;
    EXPECT_EQ(last[0] | (uint32_t{last[2]} << 8), 39999u);
    EXPECT_EQ(last[1], 2);
}

}  // namespace
}  // namespace zt
