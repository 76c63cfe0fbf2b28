// The per-row code column (SCANLINE_ID) as rendered: for each width (narrow
// ones and ones below 8 among them), depth and range, and with and without
// the frame-number strip, the column's columns and rows and the grey level
// of each of the eight codes, worked out here from the documented layout
// (columns [0, min(W, max(8, 2 ceil(W / 128)))), rows below the strip's H / 24
// or every row, level O + nearest(code x R / 7)); every other sample is the
// one the frame has without the column.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include "picture/pattern_geometry.h"
#include "picture/render.h"
#include "tests/support/picture.h"

namespace scanline_id_test {
namespace {

struct column_case {
    int32_t width;
    int32_t height;
    int32_t bits;
    int32_t full_range;
    int32_t frame_id;
};

void PrintTo(const column_case& c, std::ostream* os)
{
    *os << c.width << "x" << c.height << " " << c.bits << "-bit "
        << (c.full_range != 0 ? "full" : "limited") << (c.frame_id != 0 ? " with strip" : "");
}

pattern_settings settings_of(const column_case& c, int32_t scanline_id)
{
    pattern_settings s{c.width, c.height, c.bits, c.full_range, {0, 0, 0, 0}, {0, 0, 0, 0}};
    // Bars and motion as the program's defaults give them in proportion.
    for (int i = 1; i <= 3; ++i) {
        s.bar_px[i] = c.width / 4;
        s.motion_px[i] = 3 * i;
    }
    s.frame_id = c.frame_id;
    s.scanline_id = scanline_id;
    return s;
}

// The documented width: at least 8, about W / 64 and even, never past W.
int32_t expected_columns(int32_t width)
{
    const int32_t ceil_128 = (width + 127) / 128;
    return std::min(width, std::max(8, 2 * ceil_128));
}

// Black of the range plus the code's share of black-to-nominal-white.
int32_t expected_level(int32_t code, int32_t bits, bool full_range)
{
    const double scale = std::pow(2.0, bits - 8);
    const double range = full_range ? std::pow(2.0, bits) - 1 : 219 * scale;
    const double black = full_range ? 0 : 16 * scale;
    return static_cast<int32_t>(black + std::floor(code * range / 7 + 0.5));
}

class ScanlineColumn : public testing::TestWithParam<column_case> {};

TEST_P(ScanlineColumn, ColumnsRowsAndLevelOfEveryCode)
{
    const column_case& c = GetParam();
    const int32_t columns = expected_columns(c.width);
    const int32_t first_row = c.frame_id != 0 ? c.height / 24 : 0;
    ASSERT_EQ(pattern_scanline_columns(c.width).end, columns);
    // Codes 0..7, then 8 again as code 0 and 13 as 5.
    for (int32_t frame : {0, 1, 2, 3, 4, 5, 6, 7, 8, 13}) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        const int32_t level = expected_level(frame % 8, c.bits, c.full_range != 0);
        picture_ptr on(render_pattern(settings_of(c, 1), frame, nullptr));
        picture_ptr off(render_pattern(settings_of(c, 0), frame, nullptr));
        ASSERT_NE(on, nullptr);
        ASSERT_NE(off, nullptr);
        int wrong = 0;
        for (int32_t y = 0; y < c.height && wrong < 5; ++y) {
            for (int32_t x = 0; x < c.width && wrong < 5; ++x) {
                const bool in_column = x < columns && y >= first_row;
                for (int p = 0; p < 3; ++p) {
                    const int32_t want = in_column ? level : off->planes[p][y][x];
                    if (on->planes[p][y][x] != want) {
                        ADD_FAILURE() << "plane " << p << " at (" << x << ", " << y
                                      << "): " << on->planes[p][y][x] << ", expected " << want;
                        ++wrong;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    WidthsDepthsRanges, ScanlineColumn,
    testing::Values(column_case{1, 24, 10, 1, 0}, column_case{2, 30, 10, 0, 1},
                    column_case{5, 48, 12, 1, 1}, column_case{7, 26, 12, 0, 0},
                    column_case{8, 48, 10, 1, 1}, column_case{9, 48, 10, 0, 0},
                    column_case{127, 50, 12, 0, 1}, column_case{128, 48, 10, 1, 0},
                    column_case{129, 72, 10, 0, 1}, column_case{384, 48, 12, 1, 1},
                    column_case{513, 30, 10, 1, 0}, column_case{640, 96, 12, 0, 1},
                    column_case{1920, 24, 10, 0, 1}));

// The documented widths at a few sizes: 8 up to 512 pixels, then one more
// pair of columns per 128 pixels begun (640 -> 10, 1920 -> 30, 3840 -> 60).
TEST(ScanlineColumnWidth, DocumentedWidths)
{
    struct row {
        int64_t width;
        int64_t columns;
    };
    for (const row r : {row{0, 0}, row{3, 3}, row{8, 8}, row{100, 8}, row{512, 8}, row{513, 10},
                        row{640, 10}, row{1280, 20}, row{1920, 30}, row{3840, 60}}) {
        EXPECT_EQ(pattern_scanline_columns(r.width).begin, 0) << r.width;
        EXPECT_EQ(pattern_scanline_columns(r.width).end, r.columns) << r.width;
    }
}

}  // namespace
}  // namespace scanline_id_test
