// The frame-number strip: its code (Gray code, CRC-8 check), how the
// renderer draws it and how a strip's cell levels are read back. Check
// values were computed by long division of the message times x^8 by
// x^8 + x^2 + x + 1 (the same division gives 0xF4 for "123456789", the
// published check value of this CRC).
#include "picture/frame_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "picture/render.h"

namespace {

TEST(FrameIdCode, CheckValues)
{
    struct row {
        uint32_t gray;
        uint8_t check;
    };
    const row rows[] = {
        {0x00000000u, 0x00}, {0x00000001u, 0x07}, {0x1B2E7D44u, 0x12},
        {0x40000000u, 0x9B}, {0x00000732u, 0xF5},
    };
    for (const row& r : rows) EXPECT_EQ(frame_id_check(r.gray), r.check) << std::hex << r.gray;
}

TEST(FrameIdCode, GrayCodeStepsOneBitAndRoundTrips)
{
    EXPECT_EQ(frame_id_gray(0x12345678u), 0x1B2E7D44u);
    EXPECT_EQ(frame_id_gray(0x7FFFFFFFu), 0x40000000u);
    for (uint32_t n : {0u, 1u, 2u, 3u, 255u, 1023u, 65535u, 0x12345678u, 0x7FFFFFFEu}) {
        const uint32_t step = frame_id_gray(n) ^ frame_id_gray(n + 1);
        EXPECT_EQ(step & (step - 1), 0u) << n;  // one bit
        EXPECT_NE(step, 0u) << n;
        EXPECT_EQ(frame_id_from_gray(frame_id_gray(n)), n);
    }
}

TEST(FrameIdCode, CellsHoldGuardsNumberAndCheck)
{
    // Frame 1500: Gray code 0x732, check 0xF5.
    const auto cells = frame_id_cells_of(1500);
    EXPECT_EQ(cells[0], 0);
    EXPECT_EQ(cells[1], 1);
    EXPECT_EQ(cells[41], 0);
    EXPECT_EQ(cells[42], 1);
    EXPECT_EQ(cells[43], 0);
    uint32_t gray = 0;
    for (int i = 0; i < 31; ++i) gray = (gray << 1) | cells[static_cast<size_t>(2 + i)];
    EXPECT_EQ(gray, 0x732u);
    uint32_t check = 0;
    for (int i = 0; i < 8; ++i) check = (check << 1) | cells[static_cast<size_t>(33 + i)];
    EXPECT_EQ(check, 0xF5u);
}

// The strip takes rows 0 .. H/24 - 1 with grey black and white cells at the
// range's black and nominal white; below it the band is exactly as without
// the strip.
TEST(FrameIdRender, StripRowsOnlyAndLevelsOfTheRange)
{
    struct row {
        int32_t full_range;
        int32_t black;
        int32_t white;
    };
    // 10 bits: limited black 16 * 4 and white 235 * 4; full range 0 and 1023.
    for (const row& r : {row{0, 64, 940}, row{1, 0, 1023}}) {
        pattern_settings s{440, 96, 10, r.full_range, {0, 40, 40, 40}, {0, 8, -8, 16}};
        picture* plain = render_pattern(s, 1500, nullptr);
        s.frame_id = 1;
        picture* strip = render_pattern(s, 1500, nullptr);
        const auto cells = frame_id_cells_of(1500);
        const int32_t strip_rows = 96 / 24;
        for (int plane = 0; plane < 3; ++plane) {
            for (int32_t y = 0; y < 96; ++y) {
                for (int32_t x = 0; x < 440; ++x) {
                    const int32_t got = strip->planes[plane][y][x];
                    if (y < strip_rows) {
                        // 440 / 44: cells of 10 columns.
                        const int32_t want =
                            cells[static_cast<size_t>(x / 10)] != 0 ? r.white : r.black;
                        ASSERT_EQ(got, want) << "plane " << plane << " row " << y << " col " << x;
                    } else {
                        ASSERT_EQ(got, plain->planes[plane][y][x])
                            << "plane " << plane << " row " << y << " col " << x;
                    }
                }
            }
        }
        pdestroy(plain);
        pdestroy(strip);
    }
}

TEST(FrameIdRender, NoRoomNoStrip)
{
    // Fewer than 24 rows: the strip has no row.
    pattern_settings s{120, 23, 10, 0, {0, 12, 12, 12}, {0, 4, 4, 4}};
    picture* plain = render_pattern(s, 7, nullptr);
    s.frame_id = 1;
    picture* strip = render_pattern(s, 7, nullptr);
    for (int plane = 0; plane < 3; ++plane)
        for (int32_t y = 0; y < 23; ++y)
            for (int32_t x = 0; x < 120; ++x)
                ASSERT_EQ(strip->planes[plane][y][x], plain->planes[plane][y][x]);
    pdestroy(plain);
    pdestroy(strip);
}

// Cell levels of frame n's strip with black at 100 and white at 600.
std::vector<double> strip_levels(uint32_t n)
{
    std::vector<double> v;
    for (uint8_t c : frame_id_cells_of(n)) v.push_back(c != 0 ? 600.0 : 100.0);
    return v;
}

TEST(StripDecode, SingleBlendAndMisreads)
{
    const strip_reading one = strip_decode(strip_levels(1500), 100);
    EXPECT_TRUE(one.ok);
    EXPECT_EQ(one.frame, 1500);
    EXPECT_EQ(one.second, -1);

    // 1023 and 1024 differ in one Gray cell; their checks differ in several,
    // which read as mid levels and match either value.
    std::vector<double> a = strip_levels(1023);
    const std::vector<double> b = strip_levels(1024);
    for (size_t i = 0; i < a.size(); ++i) a[i] = 0.6 * a[i] + 0.4 * b[i];
    const strip_reading both = strip_decode(a, 100);
    ASSERT_TRUE(both.ok);
    EXPECT_EQ(std::min(both.frame, both.second), 1023);
    EXPECT_EQ(std::max(both.frame, both.second), 1024);
    const double w1024 = both.second == 1024 ? both.second_weight : 1 - both.second_weight;
    EXPECT_NEAR(w1024, 0.4, 1e-9);

    // Frames 1 and 3 differ in two Gray cells: not a readable pair.
    std::vector<double> c = strip_levels(1);
    const std::vector<double> d = strip_levels(3);
    for (size_t i = 0; i < c.size(); ++i) c[i] = (c[i] + d[i]) / 2;
    const strip_reading two = strip_decode(c, 100);
    EXPECT_TRUE(two.present);
    EXPECT_FALSE(two.ok);

    // A flipped check cell is rejected, not read as another frame.
    std::vector<double> bad = strip_levels(1500);
    bad[frame_id_check_cell] = bad[frame_id_check_cell] > 300 ? 100 : 600;
    const strip_reading misread = strip_decode(bad, 100);
    EXPECT_TRUE(misread.present);
    EXPECT_FALSE(misread.ok);

    // No guards (a flat band), or too little contrast: no strip.
    EXPECT_FALSE(strip_decode(std::vector<double>(frame_id_cells, 150.0), 100).present);
    EXPECT_FALSE(strip_decode(strip_levels(1500), 600).present);
}

}  // namespace
