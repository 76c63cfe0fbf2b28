// Every place the analyzer measures lies where the renderer drew what the
// analyzer expects there: each band patch, each lane's measured rows and
// each strip cell patch of pattern_model_make, for a capture the size of
// the picture, checked against the rendered RGB samples. What a place must
// show is worked out here from the pattern's documented layout and levels
// (10-bit limited range: background 152, a lit band component 64 + 438 or
// 64, bars 590 in the lane's colour, strip cells 64 or 940), so a layout
// change on one side only fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "analyze/identify.h"
#include "picture/frame_id.h"
#include "picture/render.h"

namespace {

constexpr int32_t background = 152;
constexpr int32_t black = 64;  // the range's offset
constexpr int32_t band_level = 438;
constexpr int32_t bar_level = 590;
constexpr int32_t white = 940;

using rgb = std::array<int32_t, 3>;
constexpr rgb grey_background{background, background, background};

// Band block colours left to right: red, green, blue, yellow, magenta, cyan.
constexpr std::array<rgb, 6> band_units{
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}}};
// Bar colours of lanes 1..3: green, magenta, grey.
constexpr std::array<rgb, 4> bar_units{{{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}}};

rgb lit_band(int64_t k)
{
    const rgb& u = band_units[static_cast<size_t>(k)];
    return {black + u[0] * band_level, black + u[1] * band_level, black + u[2] * band_level};
}

rgb bar_colour(int lane)
{
    const rgb& u = bar_units[static_cast<size_t>(lane)];
    return {u[0] * bar_level, u[1] * bar_level, u[2] * bar_level};
}

rgb sample(const picture* p, int64_t x, int64_t y)
{
    rgb v{};
    for (int c = 0; c < 3; ++c) v[static_cast<size_t>(c)] = p->planes[c][y][x];
    return v;
}

std::string text(const rgb& v)
{
    std::ostringstream s;
    s << "(" << v[0] << ", " << v[1] << ", " << v[2] << ")";
    return s.str();
}

// The first sample of columns [c0, c1) of `rows` that differs from what
// want(x) says, described; empty when every sample matches.
template <typename Want>
std::string first_mismatch(const picture* p, int32_t c0, int32_t c1,
                           const std::vector<int32_t>& rows, Want want)
{
    for (int32_t y : rows) {
        for (int32_t x = c0; x < c1; ++x) {
            const rgb got = sample(p, x, y);
            const rgb expected = want(x);
            if (got != expected) {
                std::ostringstream s;
                s << "column " << x << " row " << y << " holds " << text(got) << ", expected "
                  << text(expected);
                return s.str();
            }
        }
    }
    return {};
}

struct place_case {
    const char* name;
    int32_t width;
    int32_t height;
    std::array<int32_t, 4> bar;
    std::array<int32_t, 4> motion;
    int32_t frame_id;
    std::array<bool, 4> lanes_read;  // which lanes the analyzer must measure (index 0 unused)
};

// Failure messages name the case, not its bytes.
void PrintTo(const place_case& c, std::ostream* os) { *os << c.name; }

// Lane bars start (documented) at row iH/4 + 30 and end before (i+1)H/4 - 1:
// from about 130 rows on every lane has bar rows; shorter pictures have none.
const place_case place_cases[] = {
    {"hd_strip", 1280, 720, {0, 128, 64, 32}, {0, 32, -31, 7}, 1, {false, true, true, true}},
    {"hd_no_strip", 1280, 720, {0, 12, 200, 5}, {0, -3, 50, 1}, 0, {false, true, true, true}},
    {"odd_width", 321, 181, {0, 17, 9, 40}, {0, 5, -7, 13}, 1, {false, true, true, true}},
    {"still_lane", 320, 180, {0, 16, 32, 8}, {0, 0, 8, -8}, 1, {false, false, true, true}},
    {"narrow_tall", 45, 400, {0, 4, 9, 2}, {0, 1, -2, 3}, 1, {false, true, true, true}},
    {"short", 192, 108, {0, 19, 10, 5}, {0, 4, -4, 2}, 1, {false, false, false, false}},
    {"shorter", 64, 48, {0, 6, 3, 2}, {0, 2, -1, 1}, 1, {false, false, false, false}},
    {"tiny", 7, 5, {0, 1, 2, 3}, {0, 1, -1, 2}, 0, {false, false, false, false}},
    {"two", 2, 2, {0, 1, 1, 1}, {0, 1, 1, 1}, 0, {false, false, false, false}},
    {"one", 1, 1, {0, 1, 1, 1}, {0, 1, 1, 1}, 0, {false, false, false, false}},
};

// Frames 0..5 light every block once; the others let the bars wrap.
constexpr int32_t place_frames[] = {0, 1, 2, 3, 4, 5, 6, 13, 97, 1000, 123457};

class pattern_places : public ::testing::TestWithParam<place_case> {};

TEST_P(pattern_places, measured_where_drawn)
{
    const place_case& c = GetParam();
    const int64_t W = c.width;
    const int64_t H = c.height;
    pattern_settings s{c.width,
                       c.height,
                       10,
                       0,
                       {c.bar[0], c.bar[1], c.bar[2], c.bar[3]},
                       {c.motion[0], c.motion[1], c.motion[2], c.motion[3]}};
    s.frame_id = c.frame_id;
    y4m_info capture;
    capture.width = c.width;
    capture.height = c.height;
    capture.chroma = y4m_chroma::c444;
    capture.bits = 10;
    const pattern_model m = pattern_model_make(s, 0, 200000, capture, capture_region{});

    // Every place lies in the picture.
    auto rows_inside = [H](const std::vector<int32_t>& rows) {
        return std::all_of(rows.begin(), rows.end(), [H](int32_t y) { return y >= 0 && y < H; });
    };
    for (const patch& p : m.band) {
        EXPECT_TRUE(p.c0 >= 0 && p.c0 < p.c1 && p.c1 <= W) << p.c0 << ".." << p.c1;
        EXPECT_TRUE(rows_inside(p.rows));
    }
    for (const patch& p : m.strip) {
        EXPECT_TRUE(p.c0 >= 0 && p.c0 < p.c1 && p.c1 <= W) << p.c0 << ".." << p.c1;
        EXPECT_TRUE(rows_inside(p.rows));
    }
    for (int lane = 1; lane <= 3; ++lane) {
        const auto li = static_cast<size_t>(lane);
        EXPECT_EQ(m.lane_usable[li], c.lanes_read[li]) << "lane " << lane;
        EXPECT_TRUE(rows_inside(m.lane_rows[li])) << "lane " << lane;
        // Documented bar rows [iH/4 + 30, (i+1)H/4 - 1): none, nothing read.
        if ((lane * H) / 4 + 30 >= ((lane + 1) * H) / 4 - 1) {
            EXPECT_FALSE(m.lane_usable[li]) << "lane " << lane;
        }
    }
    // The band is read from 8 rows on, the strip from 24 (H/24 rows).
    EXPECT_EQ(m.band_usable, H >= 8);
    EXPECT_EQ(m.strip.empty(), H < 24);
    if (!m.strip.empty()) {
        ASSERT_EQ(m.strip.size(), static_cast<size_t>(frame_id_cells));
    }

    for (int32_t j : place_frames) {
        SCOPED_TRACE("frame " + std::to_string(j));
        picture* p = render_pattern(s, j, nullptr);
        ASSERT_NE(p, nullptr);

        // Band: block k is lit in its colour in frames j = k mod 6 and
        // background otherwise. A block whose start kW/6 is not whole shows
        // the previous colour in its first column, so a patch that took in
        // that column fails here (every block of these cases is wider).
        for (int64_t k = 0; m.band_usable && k < 6; ++k) {
            const patch& b = m.band[static_cast<size_t>(k)];
            const rgb want = j % 6 == k ? lit_band(k) : grey_background;
            EXPECT_EQ(first_mismatch(p, b.c0, b.c1, b.rows, [&](int32_t) { return want; }), "")
                << "band block " << k;
        }

        // Lanes: the measured rows are bar rows, so at the bar's columns
        // (documented: pos = motion x j mod W, non-negative, P columns cut
        // at W) they hold the bar's colour and elsewhere the background.
        for (int lane = 1; lane <= 3; ++lane) {
            const auto li = static_cast<size_t>(lane);
            if (!m.lane_usable[li]) continue;
            ASSERT_FALSE(m.lane_rows[li].empty());
            const int64_t pos = ((int64_t{c.motion[li]} * j) % W + W) % W;
            const int64_t end = std::min<int64_t>(pos + c.bar[li], W);
            const rgb in_bar = bar_colour(lane);
            EXPECT_EQ(first_mismatch(p, 0, c.width, m.lane_rows[li],
                                     [&](int32_t x) {
                                         return x >= pos && x < end ? in_bar : grey_background;
                                     }),
                      "")
                << "lane " << lane;
        }

        // Strip: each cell patch lies wholly in its cell (documented columns
        // iW/44 .. (i+1)W/44 of rows 0 .. H/24 - 1) and shows its bit.
        if (c.frame_id != 0 && !m.strip.empty()) {
            const auto cells = frame_id_cells_of(static_cast<uint32_t>(j));
            for (int i = 0; i < frame_id_cells; ++i) {
                const patch& q = m.strip[static_cast<size_t>(i)];
                EXPECT_GE(q.c0, (i * W) / frame_id_cells) << "cell " << i;
                EXPECT_LE(q.c1, ((i + 1) * W) / frame_id_cells) << "cell " << i;
                for (int32_t y : q.rows) EXPECT_LT(y, H / 24) << "cell " << i;
                const int32_t v = cells[static_cast<size_t>(i)] != 0 ? white : black;
                EXPECT_EQ(first_mismatch(p, q.c0, q.c1, q.rows,
                                         [&](int32_t) {
                                             return rgb{v, v, v};
                                         }),
                          "")
                    << "strip cell " << i;
            }
        }
        pdestroy(p);
    }
}

INSTANTIATE_TEST_SUITE_P(sizes, pattern_places, ::testing::ValuesIn(place_cases),
                         [](const ::testing::TestParamInfo<place_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
