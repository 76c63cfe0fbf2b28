// Pixel checks of the test pattern: levels, top band, lane rows, bars,
// ruler ticks and digit labels, clipping, and fill_rect on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "picture/render.h"

namespace {

using pic_ptr = std::unique_ptr<picture, int (*)(picture*)>;

struct rgb {
    int32_t r, g, b;
    bool operator==(const rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const rgb& v)
{
    return os << "(" << v.r << ", " << v.g << ", " << v.b << ")";
}

rgb at(const picture* p, int32_t x, int32_t y)
{
    return {p->planes[0][y][x], p->planes[1][y][x], p->planes[2][y][x]};
}

rgb grey(int32_t v) { return {v, v, v}; }

// Glyph rows 4 to 13 and widths of the ten digits, typed in from the
// glyph definition independently of the renderer's own table.
struct glyph_def {
    int32_t width;
    std::array<uint16_t, 10> rows;
};
const std::array<glyph_def, 10> glyphs = {{
    {10, {0x3E, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x31, 0x1F}},  // 0
    {10, {0x18, 0x16, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xFE}},  // 1
    {11, {0x7F, 0x61, 0x41, 0x40, 0x20, 0x00, 0x08, 0x04, 0x43, 0x7F}},  // 2
    {11, {0x7E, 0x63, 0x40, 0x40, 0x38, 0x60, 0x60, 0x40, 0x63, 0x7E}},  // 3
    {10, {0x30, 0x30, 0x28, 0x2C, 0x26, 0x22, 0x7E, 0x20, 0x20, 0x78}},  // 4
    {11, {0x3E, 0x02, 0x02, 0x02, 0x7E, 0x40, 0x40, 0x40, 0x63, 0x3E}},  // 5
    {10, {0xF8, 0x0C, 0x06, 0x02, 0xFA, 0x8E, 0x87, 0x83, 0x83, 0xFE}},  // 6
    {11, {0x7F, 0x41, 0x60, 0x20, 0x20, 0x30, 0x10, 0x18, 0x18, 0x08}},  // 7
    {10, {0x3F, 0x21, 0x21, 0x33, 0x1E, 0x33, 0x21, 0x21, 0x21, 0x3F}},  // 8
    {10, {0x3F, 0x23, 0x21, 0x21, 0x33, 0x2F, 0x20, 0x30, 0x18, 0x0F}},  // 9
}};

// 10-bit limited-range levels.
constexpr int32_t BG = 152;
constexpr int32_t RULER = 414;
constexpr int32_t BAR = 590;

struct label {
    int32_t digit;
    int32_t left;  // first column of the glyph
};

// Compares the rows top..top+19 of columns [x_begin, x_end) with the
// background plus the given glyphs in the ruler level.
testing::AssertionResult labels_match(const picture* p, int32_t top, int32_t x_begin, int32_t x_end,
                                      const std::vector<label>& labels)
{
    const int32_t cols = x_end - x_begin;
    std::vector<int32_t> expect(static_cast<size_t>(cols) * 20, BG);
    for (const label& l : labels) {
        const glyph_def& g = glyphs[static_cast<size_t>(l.digit)];
        for (int32_t r = 0; r < 10; ++r)
            for (int32_t c = 0; c < g.width; ++c) {
                const int32_t x = l.left + c;
                if (((g.rows[static_cast<size_t>(r)] >> c) & 1) && x >= x_begin && x < x_end)
                    expect[static_cast<size_t>((4 + r) * cols + (x - x_begin))] = RULER;
            }
    }
    for (int32_t r = 0; r < 20; ++r)
        for (int32_t x = x_begin; x < x_end; ++x) {
            const rgb want = grey(expect[static_cast<size_t>(r * cols + (x - x_begin))]);
            const rgb got = at(p, x, top + r);
            if (!(got == want))
                return testing::AssertionFailure() << "label pixel x " << x << " y " << top + r
                                                   << ": got " << got << ", want " << want;
        }
    return testing::AssertionSuccess();
}

// Compares the tick rows top+21..top+29 (and the free row top+20) of
// columns [x_begin, x_end) with white marks at columns G-1 and G of every
// tick position G.
testing::AssertionResult ticks_match(const picture* p, int32_t top, int32_t x_begin, int32_t x_end,
                                     const std::vector<int32_t>& ticks)
{
    for (int32_t x = x_begin; x < x_end; ++x) {
        bool lit = false;
        for (int32_t g : ticks) lit = lit || x == g || x == g - 1;
        for (int32_t y = top + 20; y < top + 30; ++y) {
            const rgb want = grey(lit && y > top + 20 ? RULER : BG);
            const rgb got = at(p, x, y);
            if (!(got == want))
                return testing::AssertionFailure() << "tick pixel x " << x << " y " << y << ": got "
                                                   << got << ", want " << want;
        }
    }
    return testing::AssertionSuccess();
}

class render_test : public testing::Test {
protected:
    // 1920 x 1080, 10 bits, limited range; bars and motion come per call.
    pattern_settings settings{1920, 1080, 10, 0, {}, {}};

    pic_ptr render(int32_t frame, std::array<int32_t, 4> bars, std::array<int32_t, 4> motion) const
    {
        pattern_settings s = settings;
        for (size_t i = 0; i < 4; ++i) {
            s.bar_px[i] = bars[i];
            s.motion_px[i] = motion[i];
        }
        return pic_ptr(render_pattern(s, frame, nullptr), &pdestroy);
    }
    // First row of lane i for the current height.
    int32_t lane_top(int32_t i) const { return i * settings.height / 4; }
};

// Levels for both ranges and both depths, read from the background, the lit
// band block, a tick, a digit and the three bars; plus the range tag.
TEST_F(render_test, levels_for_each_range_and_depth)
{
    struct level_case {
        int32_t bits;
        int32_t full;
        int32_t offset, background, band, ruler, bar;
        int32_t limited_tag;
    };
    const level_case cases[] = {
        {10, 0, 64, 152, 438, 414, 590, 1},
        {10, 1, 0, 102, 512, 409, 614, 0},
        {12, 0, 256, 606, 1752, 1658, 2358, 1},
        {12, 1, 0, 410, 2048, 1638, 2457, 0},
    };
    for (const level_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " full " << c.full);
        settings.bits = c.bits;
        settings.full_range = c.full;
        pic_ptr p = render(0, {0, 100, 100, 100}, {0, 20, 20, 20});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->bits, c.bits);
        EXPECT_EQ(p->width, 1920);
        EXPECT_EQ(p->height, 1080);
        EXPECT_EQ(p->limited_range, c.limited_tag);
        EXPECT_EQ(p->color_type, 0);
        EXPECT_EQ(p->chroma_format, 2);
        EXPECT_EQ(at(p.get(), 1000, 1079), grey(c.background));
        EXPECT_EQ(at(p.get(), 1000, 100), grey(c.background));  // band, unlit block
        EXPECT_EQ(at(p.get(), 0, 0), (rgb{c.offset + c.band, c.offset, c.offset}));
        EXPECT_EQ(at(p.get(), 20, 291), grey(c.ruler));  // lane 1 tick at 20
        EXPECT_EQ(at(p.get(), 16, 283), grey(c.ruler));  // digit 1, row 13, column 1
        EXPECT_EQ(at(p.get(), 50, 300), (rgb{0, c.bar, 0}));
        EXPECT_EQ(at(p.get(), 50, 570), (rgb{c.bar, 0, c.bar}));
        EXPECT_EQ(at(p.get(), 50, 840), grey(c.bar));
        // A rendered frame carries no alpha plane.
        EXPECT_EQ(p->planes[3], nullptr);
        EXPECT_EQ(p->has_alpha, 0);
    }
}

// The lit band block per frame: every band column of rows 0, 135 and the
// last band row, and the first row below the band.
TEST_F(render_test, band_block_position_and_colour)
{
    struct band_case {
        int32_t width;
        int32_t frame;
        int32_t first, last;  // lit columns, inclusive
        rgb first_colour;     // colour of column `first`
        rgb colour;           // colour of the other lit columns
    };
    const rgb red{502, 64, 64}, green{64, 502, 64}, yellow{502, 502, 64}, cyan{64, 502, 502};
    const band_case cases[] = {
        {1920, 0, 0, 319, red, red},
        {1920, 1, 320, 639, green, green},
        {1920, 3, 960, 1279, yellow, yellow},
        {1920, 7, 320, 639, green, green},
        {1920, 11, 1600, 1919, cyan, cyan},
        // 1280/6 is not whole: the block's first column takes the previous colour.
        {1280, 1, 213, 425, red, green},
        {1280, 5, 1066, 1279, {502, 64, 502}, cyan},  // 5*1280/6 = 1066.67
    };
    for (const band_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " frame " << c.frame);
        settings.width = c.width;
        // Motion of the full width: no rulers; no bars.
        pic_ptr p = render(c.frame, {0, 0, 0, 0}, {0, c.width, c.width, c.width});
        for (int32_t y : {0, 135, 269}) {
            for (int32_t x = 0; x < c.width; ++x) {
                rgb want = grey(BG);
                if (x == c.first) want = c.first_colour;
                else if (x > c.first && x <= c.last) want = c.colour;
                ASSERT_EQ(at(p.get(), x, y), want) << "x " << x << " y " << y;
            }
        }
        for (int32_t x = 0; x < c.width; ++x) ASSERT_EQ(at(p.get(), x, 270), grey(BG)) << x;
    }
}

// Row layout of the three lanes at H 1080, motion 20 and bars of 100 at
// column 0 (frame 0).
TEST_F(render_test, lane_rows_at_height_1080)
{
    struct lane_case {
        int32_t lane;
        int32_t label_top, label_bottom, tick_top, tick_bottom, bar_top, bar_bottom;
        rgb bar;
    };
    const lane_case cases[] = {
        {1, 270, 289, 291, 299, 300, 538, {0, BAR, 0}},
        {2, 540, 559, 561, 569, 570, 808, {BAR, 0, BAR}},
        {3, 810, 829, 831, 839, 840, 1078, {BAR, BAR, BAR}},
    };
    pic_ptr p = render(0, {0, 100, 100, 100}, {0, 20, 20, 20});
    for (const lane_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lane " << c.lane);
        // Column 50: neither a tick nor a glyph, inside the bar.
        for (int32_t y = c.label_top; y <= c.tick_bottom; ++y)
            EXPECT_EQ(at(p.get(), 50, y), grey(BG)) << y;
        for (int32_t y = c.bar_top; y <= c.bar_bottom; ++y)
            EXPECT_EQ(at(p.get(), 50, y), c.bar) << y;
        EXPECT_EQ(at(p.get(), 50, c.bar_bottom + 1), grey(BG));
        // Column 40 and 39: the tick at 40; column 41 is not part of it.
        for (int32_t x : {39, 40}) {
            EXPECT_EQ(at(p.get(), x, c.tick_top - 1), grey(BG));
            for (int32_t y = c.tick_top; y <= c.tick_bottom; ++y)
                EXPECT_EQ(at(p.get(), x, y), grey(RULER)) << x << " " << y;
            EXPECT_EQ(at(p.get(), x, c.tick_bottom + 1), c.bar);
        }
        EXPECT_EQ(at(p.get(), 41, c.tick_top), grey(BG));
        EXPECT_EQ(at(p.get(), 38, c.tick_top), grey(BG));
        // Labels 1 (tick 20, from column 15) and 2 (tick 40, from column 35).
        EXPECT_TRUE(labels_match(p.get(), c.label_top, 0, 50, {{1, 15}, {2, 35}}));
        EXPECT_EQ(c.label_bottom, c.label_top + 19);
    }
    // Rows between labels and ticks, and below each bar, hold only background.
    for (int32_t y : {290, 560, 830, 539, 809, 1079})
        for (int32_t x = 0; x < 1920; ++x) ASSERT_EQ(at(p.get(), x, y), grey(BG)) << x << " " << y;
}

// Bar positions: the non-negative remainder of motion x frame modulo the
// width, cut off at the right edge. Checked over every column of the first
// and last bar row of lane 2.
TEST_F(render_test, bar_position_and_cut_off)
{
    struct bar_case {
        int32_t motion, bar_width, frame;
        int32_t first, last;  // covered columns, inclusive; first > last: none
    };
    const bar_case cases[] = {
        {20, 100, 0, 0, 99},
        {20, 100, 100, 80, 179},
        {-20, 100, 1, 1900, 1919},           // cut off, no wrap to the left edge
        {20, 100, 2000000000, 640, 739},     // 4e10 mod 1920 = 640
        {-20, 100, 2000000000, 1280, 1379},  // -4e10 mod 1920 = 1280
        {0, 100, 12345, 0, 99},              // no motion: always at 0
        {1920, 100, 3, 0, 99},               // motion of the full width
        {1930, 50, 1, 10, 59},
        {2147483647, 2147483647, 2147483647, 769, 1919},  // (2^31-1)^2 mod 1920 = 769
        {-2147483647 - 1, 100, 2147483647, 1024, 1123},   // -2^31 (2^31-1) mod 1920 = 1024
        {20, 0, 5, 1, 0},                                 // zero width: no bar
        {20, -30, 5, 1, 0},                               // negative width: no bar
    };
    for (const bar_case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "motion " << c.motion << " width " << c.bar_width << " frame " << c.frame);
        pic_ptr p = render(c.frame, {0, 0, c.bar_width, 0}, {0, 1920, c.motion, 1920});
        for (int32_t y : {570, 808})
            for (int32_t x = 0; x < 1920; ++x) {
                const rgb want = x >= c.first && x <= c.last ? rgb{BAR, 0, BAR} : grey(BG);
                ASSERT_EQ(at(p.get(), x, y), want) << "x " << x << " y " << y;
            }
    }
}

// Ruler labels and ticks of lane 1 for several motions.
TEST_F(render_test, ruler_labels_and_ticks)
{
    struct ruler_case {
        int32_t motion;
        int32_t x_end;  // columns [0, x_end) are checked
        std::vector<label> labels;
    };
    const ruler_case cases[] = {
        // Ticks 5, 10, ...; attempts at 5, 20, 35, ... (12-column rule).
        {5, 100, {{1, 0}, {4, 15}, {7, 30}, {0, 45}, {3, 60}, {6, 75}, {9, 90}}},
        // Tick -5 draws nothing but counts; ticks 0, 5, 10, ...
        {-5, 110, {{2, 5}, {5, 20}, {8, 35}, {1, 50}, {4, 65}, {7, 80}, {0, 95}}},
        // First attempt at tick 4 would start at column -1.
        {4, 107, {{4, 11}, {7, 23}, {0, 35}, {3, 47}, {6, 59}, {9, 71}, {2, 83}, {5, 95}}},
        // Spacing 12: every tick is labelled.
        {12,
         127,
         {{1, 7},
          {2, 19},
          {3, 31},
          {4, 43},
          {5, 55},
          {6, 67},
          {7, 79},
          {8, 91},
          {9, 103},
          {0, 115}}},
        // Spacing 11: every second tick.
        {11, 116, {{1, 6}, {3, 28}, {5, 50}, {7, 72}, {9, 94}}},
        // Tick -100 is not 12 columns right of -99: no attempt; tick 0 never fits.
        {-100, 295, {{1, 95}, {2, 195}}},
        // Tick -87 is exactly 12 right of -99: an attempt that draws nothing.
        {-87, 256, {{1, 82}, {2, 169}}},
    };
    for (const ruler_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "motion " << c.motion);
        pic_ptr p = render(0, {0, 0, 0, 0}, {0, c.motion, 1920, 1920});
        const int32_t step = c.motion < 0 ? -c.motion : c.motion;
        std::vector<int32_t> ticks;
        for (int32_t g = c.motion < 0 ? 0 : step; g < 1920; g += step) ticks.push_back(g);
        EXPECT_TRUE(labels_match(p.get(), 270, 0, c.x_end, c.labels));
        EXPECT_TRUE(ticks_match(p.get(), 270, 0, 1920, ticks));
    }
}

// Motion of the width or more, and motion 0: no ruler at all, the bar is
// still drawn. Motion W-1 still gives its single tick (label does not fit).
TEST_F(render_test, lanes_without_ruler)
{
    struct no_ruler_case {
        int32_t motion;
        int32_t frame;
        int32_t bar_first;
        std::vector<int32_t> ticks;
    };
    const no_ruler_case cases[] = {
        {1920, 1, 0, {}}, {5000, 1, 1160, {}},  // 5000 mod 1920
        {0, 0, 0, {}},    {0, 77, 0, {}},      {1919, 1, 1919, {1919}},
    };
    for (const no_ruler_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "motion " << c.motion << " frame " << c.frame);
        pic_ptr p = render(c.frame, {0, 0, 0, 40}, {0, 1920, 1920, c.motion});
        EXPECT_TRUE(labels_match(p.get(), 810, 0, 1920, {}));
        EXPECT_TRUE(ticks_match(p.get(), 810, 0, 1920, c.ticks));
        for (int32_t x = 0; x < 1920; ++x) {
            const bool in_bar = x >= c.bar_first && x < c.bar_first + 40;
            ASSERT_EQ(at(p.get(), x, 840), in_bar ? grey(BAR) : grey(BG)) << x;
        }
    }
}

// A glyph is drawn whole or not at all: it needs one spare column at the
// right edge and one spare row at the bottom.
TEST_F(render_test, glyph_clipping_at_edges)
{
    struct clip_case {
        int32_t width, height, lane, motion;
        int32_t tick, digit;
        bool drawn;
    };
    const clip_case cases[] = {
        {206, 1080, 1, 100, 100, 1, true},
        {206, 1080, 1, 100, 200, 2, false},  // would end on column 205, the last
        {207, 1080, 1, 100, 200, 2, true},
        {80, 80, 3, 20, 20, 1, false},  // lane 3 top 60: would end on row 79
        {80, 81, 3, 20, 20, 1, true},
        {80, 80, 2, 20, 20, 1, true},
    };
    for (const clip_case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "W " << c.width << " H " << c.height << " tick " << c.tick);
        settings.width = c.width;
        settings.height = c.height;
        std::array<int32_t, 4> motion{0, c.width, c.width, c.width};
        motion[static_cast<size_t>(c.lane)] = c.motion;
        pic_ptr p = render(0, {0, 0, 0, 0}, motion);
        const int32_t left = c.tick - 5;
        const int32_t w = glyphs[static_cast<size_t>(c.digit)].width;
        std::vector<label> labels;
        if (c.drawn) labels.push_back({c.digit, left});
        EXPECT_TRUE(labels_match(p.get(), lane_top(c.lane), left, left + w, labels));
    }
}

// Degenerate sizes cannot reach the renderer through the driver; they give
// an empty picture instead of a division by zero.
TEST_F(render_test, empty_picture_sizes)
{
    struct size_case {
        int32_t width, height;
    };
    const size_case cases[] = {{0, 1080}, {1920, 0}, {0, 0}};
    for (const size_case& c : cases) {
        settings.width = c.width;
        settings.height = c.height;
        pic_ptr p = render(5, {0, 100, 100, 100}, {0, 20, -20, 20});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->width, c.width);
        EXPECT_EQ(p->height, c.height);
    }
}

// Tiny pictures: nothing may be drawn outside, and small heights leave no
// band rows.
TEST_F(render_test, tiny_pictures_stay_inside)
{
    struct size_case {
        int32_t width, height;
    };
    const size_case cases[] = {{1, 1}, {3, 3}, {7, 5}, {1, 200}, {200, 1}};
    for (const size_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        settings.width = c.width;
        settings.height = c.height;
        pic_ptr p = render(3, {0, 100, 100, 100}, {0, 1, -1, 2});
        ASSERT_NE(p, nullptr);
        // The bottom row is below every lane's bar (or is the band-free row 0).
        if (c.height >= 4) {
            for (int32_t x = 0; x < c.width; ++x) EXPECT_EQ(at(p.get(), x, c.height - 1), grey(BG));
        }
    }
}

// ---------------------------------------------------------------------------
// The renderer against a straightforward one

// The pattern drawn sample by sample, layer over layer, into a picture with
// distinct rows, as the pattern is defined: background, the band's lit
// block, then per lane its labels and ticks (tick by tick) and its bar.
struct reference_renderer {
    const pattern_settings& s;
    picture* p = nullptr;

    void put(int64_t x, int64_t y, rgb v)
    {
        if (x < 0 || y < 0 || x >= s.width || y >= s.height) return;
        p->planes[0][y][x] = v.r;
        p->planes[1][y][x] = v.g;
        p->planes[2][y][x] = v.b;
    }
    // Positions outside the picture are skipped one by one; the loops only
    // start at the picture's edges so that huge rectangles stay cheap.
    void fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1, rgb v)
    {
        for (int64_t y = std::max<int64_t>(y0, 0); y < std::min<int64_t>(y1, s.height); ++y)
            for (int64_t x = std::max<int64_t>(x0, 0); x < std::min<int64_t>(x1, s.width); ++x)
                put(x, y, v);
    }

    picture* render(int32_t frame)
    {
        const int64_t W = s.width;
        const int64_t H = s.height;
        const double step = std::pow(2.0, s.bits - 8);
        const double R = s.full_range ? std::pow(2.0, s.bits) - 1 : 219 * step;
        const int32_t O = s.full_range ? 0 : static_cast<int32_t>(16 * step);
        const auto level = [&](double f) { return static_cast<int32_t>(std::floor(f * R + 0.5)); };
        const int32_t background = O + level(0.1), band = level(0.5), ruler = O + level(0.4),
                      bar = O + level(0.6);
        p = pcreate_rgb(s.width, s.height, s.bits);
        if (s.full_range) p->limited_range = 0;
        if (W <= 0 || H <= 0) return p;

        fill(0, 0, W, H, grey(background));
        const rgb band_colours[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                     {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
        const int64_t k = frame % 6;
        for (int64_t y = 0; y < H / 4; ++y)
            for (int64_t x = k * W / 6; x < (k + 1) * W / 6; ++x) {
                const rgb u = band_colours[static_cast<int>(static_cast<float>(x) /
                                                            static_cast<float>(W) * 6.0f)];
                put(x, y, {O + u.r * band, O + u.g * band, O + u.b * band});
            }

        const rgb lane_colours[4] = {{1, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}};
        for (int32_t i = 1; i <= 3; ++i) {
            const int64_t D = i * H / 4;
            const int64_t B = s.motion_px[i];
            const int64_t P = s.bar_px[i];
            if (B != 0 && B < W) {
                const int64_t step_b = B < 0 ? -B : B;
                int64_t G = B;
                int64_t E = -99;
                for (;;) {
                    if (G - E > 11) {
                        const int64_t d = (G / step_b) % 10;
                        if (d >= 0 && d <= 9) {
                            const glyph_def& g = glyphs[static_cast<size_t>(d)];
                            if (G - 5 >= 0 && G - 5 + g.width < W && D >= 0 && D + 20 < H) {
                                for (int32_t r = 0; r < 20; ++r) {
                                    const uint32_t row =
                                        r >= 4 && r < 14 ? g.rows[static_cast<size_t>(r - 4)] : 0;
                                    for (int32_t c = 0; c < g.width; ++c)
                                        if ((row >> c) & 1) put(G - 5 + c, D + r, grey(ruler));
                                }
                            }
                        }
                        E = G;
                    }
                    fill(G - 1, D + 21, G + 1, D + 30, grey(ruler));
                    G += step_b;
                    if (G >= W) break;
                }
            }
            int64_t pos = (B * frame) % W;
            if (pos < 0) pos += W;
            const rgb u = lane_colours[i];
            fill(pos, D + 30, pos + P, (i + 1) * H / 4 - 1, {bar * u.r, bar * u.g, bar * u.b});
        }
        return p;
    }
};

struct cross_case {
    const char* name;
    pattern_settings settings;
};

// Sizes from one pixel up, odd and even; both depths and ranges; bars that
// run off the edge, negative and zero motion, spacings below the label
// distance, rulers that cross into the next lane on short pictures.
const cross_case cross_cases[] = {
    {"hd_10bit_limited", {1920, 1080, 10, 0, {0, 192, 384, 480}, {0, 19, 38, 48}}},
    {"hd_12bit_full", {1920, 1080, 12, 1, {0, 100, 100, 100}, {0, 20, -20, 5}}},
    {"odd_641x359", {641, 359, 10, 1, {0, 64, 700, 1}, {0, 4, 11, -7}}},
    {"tiny_1x1", {1, 1, 10, 0, {0, 1, 1, 1}, {0, 1, -1, 0}}},
    {"tiny_3x3", {3, 3, 12, 0, {0, 2, 2, 2}, {0, 1, 2, -1}}},
    {"tiny_7x5", {7, 5, 10, 1, {0, 3, 5, 7}, {0, 2, -3, 1}}},
    {"column_1x200", {1, 200, 10, 0, {0, 1, 1, 1}, {0, 1, -1, 2}}},
    {"line_200x1", {200, 1, 12, 1, {0, 50, 50, 50}, {0, 3, 5, 7}}},
    {"short_lanes_80x40", {80, 40, 10, 0, {0, 30, 30, 30}, {0, 12, 13, 14}}},
    {"label_edges_207x81", {207, 81, 10, 0, {0, 20, 20, 20}, {0, 100, 20, 20}}},
    {"spacing_1_33x120", {33, 120, 12, 0, {0, -5, 40, 33}, {0, 1, -1, 32}}},
    {"wide_motion_320x96",
     {320, 96, 10, 1, {0, 2147483647, 64, 0}, {0, 2147483647, -2147483647 - 1, 319}}},
};

void PrintTo(const cross_case& c, std::ostream* os) { *os << c.name; }

class render_cross : public testing::TestWithParam<cross_case> {};

TEST_P(render_cross, matches_the_sample_by_sample_renderer)
{
    const pattern_settings& s = GetParam().settings;
    picture_pool* pool = picture_pool_create();
    for (int32_t frame : {0, 1, 5, 7, 100, 123457}) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        reference_renderer ref{s};
        pic_ptr want(ref.render(frame), &pdestroy);
        pic_ptr got(render_pattern(s, frame, pool), &pdestroy);
        ASSERT_EQ(got->width, s.width);
        ASSERT_EQ(got->height, s.height);
        ASSERT_EQ(got->bits, s.bits);
        ASSERT_EQ(got->limited_range, want->limited_range);
        ASSERT_EQ(got->planes[3], nullptr);
        for (int plane = 0; plane < 3; ++plane)
            for (int32_t y = 0; y < s.height; ++y)
                for (int32_t x = 0; x < s.width; ++x)
                    ASSERT_EQ(got->planes[plane][y][x], want->planes[plane][y][x])
                        << "plane " << plane << " x " << x << " y " << y;
    }
    EXPECT_EQ(picture_pool_usage_of(pool).rows_in_use, 0);
    picture_pool_destroy(pool);
}

INSTANTIATE_TEST_SUITE_P(cases, render_cross, testing::ValuesIn(cross_cases),
                         [](const testing::TestParamInfo<cross_case>& i) {
                             return std::string(i.param.name);
                         });

// A frame at 1920 x 1080 shows a few dozen distinct rows per plane, grey
// rows once for all three planes, and fits in a few MB of rows.
TEST(render_rows, distinct_rows_and_memory_of_a_frame)
{
    const pattern_settings s{1920, 1080, 10, 0, {0, 192, 384, 480}, {0, 19, 38, 48}};
    picture_pool* pool = picture_pool_create();
    {
        pic_ptr p(render_pattern(s, 3, pool), &pdestroy);
        // Band, background, 10 glyph rows, tick and bar row per lane.
        EXPECT_EQ(pplane_distinct_rows(p.get(), 0), 2 + 3 * 12);
        EXPECT_EQ(p->planes[3], nullptr);                   // no alpha plane
        EXPECT_EQ(p->planes[0][1079], p->planes[1][1079]);  // background: grey
        EXPECT_EQ(p->planes[0][850], p->planes[2][850]);    // lane 3 bar: white
        EXPECT_NE(p->planes[0][300], p->planes[1][300]);    // lane 1 bar: green
        EXPECT_EQ(p->planes[0][0], p->planes[0][269]);      // band rows
        EXPECT_NE(p->planes[0][0], p->planes[2][0]);        // yellow block: R = G, not B
    }
    EXPECT_LE(picture_pool_usage_of(pool).peak_bytes_in_use, 4 << 20);
    picture_pool_destroy(pool);
}

struct fill_case {
    int32_t x0, y0, x1, y1, level, colour;
    int32_t fx0, fy0, fx1, fy1;  // expected filled area [fx0, fx1) x [fy0, fy1)
    rgb value;
};

// fill_rect on a zeroed 10x8 picture.
TEST(fill_rect_test, clips_and_colours)
{
    const fill_case cases[] = {
        {2, 1, 5, 4, 100, 1, 2, 1, 5, 4, {0, 100, 0}},
        {-5, -5, 3, 2, 100, 2, 0, 0, 3, 2, {100, 0, 100}},
        {8, 6, 20, 20, 7, 3, 8, 6, 10, 8, {7, 7, 7}},
        {0, 0, 10, 8, 9, 0, 0, 0, 10, 8, {9, 9, 9}},
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 9, 3, 0, 0, 10, 8, {9, 9, 9}},
        {5, 5, 5, 9, 1, 3, 0, 0, 0, 0, {}},    // empty
        {6, 2, 3, 4, 1, 3, 0, 0, 0, 0, {}},    // inverted
        {10, 0, 12, 8, 5, 3, 0, 0, 0, 0, {}},  // right of the picture
        {0, -3, 10, 0, 5, 3, 0, 0, 0, 0, {}},  // above the picture
    };
    for (const fill_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rect " << c.x0 << "," << c.y0 << " " << c.x1 << ","
                                        << c.y1 << " colour " << c.colour);
        pic_ptr p(pcreate_rgb(10, 8, 10), &pdestroy);
        fill_rect(p.get(), c.x0, c.y0, c.x1, c.y1, c.level, c.colour);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 10; ++x) {
                const bool in = x >= c.fx0 && x < c.fx1 && y >= c.fy0 && y < c.fy1;
                EXPECT_EQ(at(p.get(), x, y), (in ? c.value : rgb{0, 0, 0})) << x << " " << y;
                EXPECT_EQ(p->planes[3][y][x], 0);
            }
    }
}

// fill_rect on a picture with shared rows writes only the rows of the
// rectangle: rows it covers that showed one row before show one filled row
// after, and every other slot keeps its row.
TEST(fill_rect_test, unshares_the_rows_it_writes)
{
    const pattern_settings s{64, 40, 10, 0, {0, 10, 10, 10}, {0, 8, 8, 8}};
    picture_pool* pool = picture_pool_create();
    {
        pic_ptr p(render_pattern(s, 2, pool), &pdestroy);
        pic_ptr copy(pcreate_rgb(64, 40, 10), &pdestroy);
        for (int plane = 0; plane < 3; ++plane)
            for (int32_t y = 0; y < 40; ++y)
                for (int32_t x = 0; x < 64; ++x) copy->planes[plane][y][x] = p->planes[plane][y][x];
        std::vector<const int32_t*> before(p->planes[0], p->planes[0] + 40);
        fill_rect(p.get(), 5, 2, 9, 30, 777, 2);
        fill_rect(copy.get(), 5, 2, 9, 30, 777, 2);
        for (int plane = 0; plane < 3; ++plane)
            for (int32_t y = 0; y < 40; ++y)
                for (int32_t x = 0; x < 64; ++x)
                    ASSERT_EQ(p->planes[plane][y][x], copy->planes[plane][y][x])
                        << plane << " " << x << " " << y;
        for (int32_t y = 0; y < 40; ++y) {
            if (y < 2 || y >= 30) {
                EXPECT_EQ(p->planes[0][y], before[static_cast<size_t>(y)]) << y;
            }
            if (y > 2 && y < 30 &&
                before[static_cast<size_t>(y)] == before[static_cast<size_t>(y - 1)]) {
                EXPECT_EQ(p->planes[0][y], p->planes[0][y - 1]) << y;
            }
        }
    }
    EXPECT_EQ(picture_pool_usage_of(pool).rows_in_use, 0);
    picture_pool_destroy(pool);
}

}  // namespace
