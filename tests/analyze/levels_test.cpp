// The levels transforms on 8-bit-scaled codes, against values worked out by
// hand from the range and matrix definitions: limited range puts Y' 0..1 on
// 16..235 and Pb, Pr -0.5..0.5 on 16..240; full range on 0..255 with chroma
// centred on 128; a matrix with constants Kr, Kb has Y' = Kr R + Kg G + Kb B,
// Pb = (B - Y') / (2 (1 - Kb)), Pr = (R - Y') / (2 (1 - Kr)). A change of
// primaries from BT.709 to BT.2020 is worked out with the linear-light
// matrix published in ITU-R BT.2087 (four decimals) and the BT.709 curve
// V = 1.099 L^0.45 - 0.099 (4.5 L below L = 0.018).
//
// The verdicts are judged on region means made here by hand: the pattern's
// codes sent through a known change (a gain, an offset, a range expansion,
// the BT.2087 gamut conversion) with the rounding a capture adds.
#include "analyze/levels.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "analyze/report.h"

namespace {

struct transform_row {
    const char* name;
    std::array<double, 3> in;
    std::array<double, 3> out;
};

// Red (R = 1, G = B = 0) in BT.709: Y' 0.2126, Pb -0.2126 / 1.8556, Pr 0.5.
// In BT.601: Y' 0.299, Pb -0.299 / 1.772, Pr 0.5; BT.2020: Y' 0.2627,
// Pb -0.2627 / 1.8814.
const transform_row transform_rows[] = {
    {"unchanged", {62.5594, 102.3358, 240.0}, {62.5594, 102.3358, 240.0}},
    {"limited_to_full", {16.0, 128.0, 128.0}, {0.0, 128.0, 128.0}},
    {"limited_to_full", {235.0, 128.0, 240.0}, {255.0, 128.0, 255.5}},
    {"full_to_limited", {255.0, 128.0, 128.0}, {235.0, 128.0, 128.0}},
    {"full_to_limited", {0.0, 128.0, 128.0}, {16.0, 128.0, 128.0}},
    {"bt709_to_bt601", {62.5594, 102.3358, 240.0}, {81.481, 90.2032, 240.0}},
    {"bt601_to_bt709", {81.481, 90.2032, 240.0}, {62.5594, 102.3358, 240.0}},
    {"bt709_to_bt2020", {62.5594, 102.3358, 240.0}, {73.5313, 96.7229, 240.0}},
    // Grey stays grey through any matrix; the range step then moves it.
    {"bt709_to_bt601+limited_to_full", {126.0, 128.0, 128.0}, {128.0822, 128.0, 128.0}},
    {"limited_to_full+bt709_to_bt601", {126.0, 128.0, 128.0}, {128.0822, 128.0, 128.0}},
};

class LevelsTransform : public ::testing::TestWithParam<transform_row> {};

TEST_P(LevelsTransform, MatchesTheDefinitions)
{
    const transform_row& r = GetParam();
    const std::array<double, 3> got = levels_apply(r.name, r.in);
    for (size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], r.out[c], 2e-3) << r.name << " component " << c;
}

INSTANTIATE_TEST_SUITE_P(Rows, LevelsTransform, ::testing::ValuesIn(transform_rows),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

// ---------------------------------------------------------------------------
// A change of primaries, BT.709 to BT.2020, from the BT.2087 matrix: the
// values below are the codes of red, green and a dark magenta after it,
// encoded with the BT.709 matrix (the primaries step alone) or the BT.2020
// one (followed by the matrix change). The rounded matrix leaves a few
// hundredths of a code.

const transform_row primaries_rows[] = {
    {"bt709_to_bt2020_primaries", {62.5594, 102.3358, 240.0}, {90.2543, 95.9789, 192.4306}},
    {"bt709_to_bt2020_primaries", {172.6288, 41.6642, 26.2697}, {196.9353, 60.7557, 91.2289}},
    {"bt709_to_bt2020_primaries", {35.5457, 177.5840, 150.8651}, {39.2091, 172.2349, 143.0090}},
    // Grey and white stay where they are.
    {"bt709_to_bt2020_primaries", {126.0, 128.0, 128.0}, {126.0, 128.0, 128.0}},
    {"bt709_to_bt2020_primaries", {235.0, 128.0, 128.0}, {235.0, 128.0, 128.0}},
    {"bt709_to_bt2020_primaries+bt709_to_bt2020",
     {62.5594, 102.3358, 240.0},
     {96.8524, 92.8309, 192.2320}},
    // The matrix change first gives the same codes: both steps decode and
    // encode with the matrix the codes are in.
    {"bt709_to_bt2020+bt709_to_bt2020_primaries",
     {172.6288, 41.6642, 26.2697},
     {194.5885, 62.9537, 90.3581}},
    // Three steps: white read as full range (16 + 235 x 219 / 255), then
    // unchanged by the gamut and the matrix.
    {"full_to_limited+bt709_to_bt2020_primaries+bt709_to_bt2020",
     {235.0, 128.0, 128.0},
     {217.8235, 128.0, 128.0}},
};

class LevelsPrimaries : public ::testing::TestWithParam<transform_row> {};

TEST_P(LevelsPrimaries, MatchesThePublishedMatrix)
{
    const transform_row& r = GetParam();
    const std::array<double, 3> got = levels_apply(r.name, r.in);
    for (size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], r.out[c], 0.05) << r.name << " component " << c;
}

INSTANTIATE_TEST_SUITE_P(Rows, LevelsPrimaries, ::testing::ValuesIn(primaries_rows),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

// ---------------------------------------------------------------------------
// Verdicts from hand-made region means.

using code3 = std::array<double, 3>;

// The pattern's 10-bit codes: background, two band greys, three band
// colours, the three bars, the strip's black and white (luma only).
const code3 pattern_codes[] = {
    {152, 512, 512}, {415, 512, 512}, {591, 512, 512}, {300, 400, 600},
    {700, 600, 450}, {250, 650, 380}, {158, 460, 737}, {214, 720, 757},
    {441, 304, 267}, {64, 512, 512},  {940, 512, 512},
};
constexpr size_t luma_only_from = 9;

// BT.709 to BT.2020 primaries on 8-bit limited codes, from the BT.2087
// matrix, the codes staying in the BT.709 matrix.
code3 bt2087_primaries(const code3& c)
{
    constexpr double m[3][3] = {
        {0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}};
    constexpr double kr = 0.2126, kb = 0.0722;
    const double y = (c[0] - 16) / 219, pb = (c[1] - 128) / 224, pr = (c[2] - 128) / 224;
    const double r = y + 2 * (1 - kr) * pr, b = y + 2 * (1 - kb) * pb;
    const double g = (y - kr * r - kb * b) / (1 - kr - kb);
    auto linear = [](double v) {
        return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
    };
    auto curve = [](double l) { return l < 0.018 ? 4.5 * l : 1.099 * std::pow(l, 0.45) - 0.099; };
    const double lin[3] = {linear(r), linear(g), linear(b)};
    double out[3];
    for (int i = 0; i < 3; ++i)
        out[i] = curve(m[i][0] * lin[0] + m[i][1] * lin[1] + m[i][2] * lin[2]);
    const double y2 = kr * out[0] + (1 - kr - kb) * out[1] + kb * out[2];
    return {16 + 219 * y2, 128 + 224 * (out[2] - y2) / (2 * (1 - kb)),
            128 + 224 * (out[0] - y2) / (2 * (1 - kr))};
}

// Changes of 8-bit-scaled code triples, as a capture shows them.
code3 same(const code3& c) { return c; }
code3 luma_plus_one(const code3& c) { return {c[0] + 1, c[1], c[2]}; }
code3 luma_plus_six(const code3& c) { return {c[0] + 6, c[1], c[2]}; }
code3 luma_times_0_9(const code3& c) { return {c[0] * 0.9, c[1], c[2]}; }
code3 luma_times_0_8_plus_25(const code3& c) { return {c[0] * 0.8 + 25, c[1], c[2]}; }
code3 cb_times_0_8(const code3& c) { return {c[0], (c[1] - 128) * 0.8 + 128, c[2]}; }
// 16..235 onto 0..255, 16..240 onto 0..255 around 128.
code3 expanded(const code3& c)
{
    return {(c[0] - 16) * 255 / 219, (c[1] - 128) * 255 / 224 + 128,
            (c[2] - 128) * 255 / 224 + 128};
}

struct verdict_row {
    const char* name;
    int bits;                       // of the capture
    code3 (*change)(const code3&);  // what the capture shows
    const char* transform;
    // For "unexplained": the gain and the offset (8-bit codes) per component.
    code3 gain;
    code3 offset;
    // Otherwise the most residual left (8-bit codes): the rounding added.
    double residual = 0.5;
};

void PrintTo(const verdict_row& r, std::ostream* os) { *os << r.name; }

// A state whose regions show `change` of the pattern's codes at `bits`, with
// a capture's rounding: the mean of a region lands within a quarter code of
// the exact value, alternately above and below.
levels_state state_showing(const verdict_row& r)
{
    levels_state s;
    s.bits = r.bits;
    s.pattern_bits = 10;
    const double scale = std::ldexp(1.0, r.bits - 10);
    const double unit = std::ldexp(1.0, r.bits - 8);
    int k = 0;
    for (size_t i = 0; i < std::size(pattern_codes); ++i) {
        levels_region g;
        const code3 in8 = {pattern_codes[i][0] / 4, pattern_codes[i][1] / 4,
                           pattern_codes[i][2] / 4};
        const code3 out8 = r.change(in8);
        g.components = i >= luma_only_from ? 1 : 3;
        g.count = 10;
        for (size_t c = 0; c < 3; ++c) {
            g.expected[c] = pattern_codes[i][c] * scale;
            const double rounding = (k++ % 2 == 0 ? 0.25 : -0.25) * unit;
            g.sum[c] = (out8[c] * unit + rounding) * static_cast<double>(g.count);
        }
        s.regions.push_back(g);
    }
    return s;
}

const verdict_row verdict_rows[] = {
    {"untouched_8_bits", 8, same, "unchanged", {}, {}},
    {"untouched_10_bits", 10, same, "unchanged", {}, {}},
    // An offset of one code on luma is left to rounding and coding.
    {"small_offset", 8, luma_plus_one, "unchanged", {}, {}, 1.25},
    {"limited_to_full", 10, expanded, "limited_to_full", {}, {}},
    {"gamut_bt2020", 8, bt2087_primaries, "bt709_to_bt2020_primaries", {}, {}},
    {"gamut_bt2020_10_bits", 10, bt2087_primaries, "bt709_to_bt2020_primaries", {}, {}},
    // A gain of 10 % on luma (lutyuv y=val*0.9).
    {"luma_gain", 8, luma_times_0_9, "unexplained", {0.9, 1, 1}, {0, 0, 0}},
    {"luma_gain_10_bits", 10, luma_times_0_9, "unexplained", {0.9, 1, 1}, {0, 0, 0}},
    // A gain below 1 with an offset moves the darkest and brightest regions
    // most, as a clip would; it is still a gain.
    {"luma_gain_and_offset", 8, luma_times_0_8_plus_25, "unexplained", {0.8, 1, 1}, {25, 0, 0}},
    // Six codes at 8 bits, 24 at 10.
    {"luma_offset_10_bits", 10, luma_plus_six, "unexplained", {1, 1, 1}, {6, 0, 0}},
    // Chroma scaled about its centre: gain 0.8, offset 128 x 0.2.
    {"chroma_gain", 8, cb_times_0_8, "unexplained", {1, 0.8, 1}, {0, 25.6, 0}},
};

class LevelsVerdict : public ::testing::TestWithParam<verdict_row> {};

TEST_P(LevelsVerdict, NamesTheChangeAndItsFault)
{
    const verdict_row& r = GetParam();
    y4m_info capture;
    capture.bits = r.bits;
    const levels_report lv = levels_finish(state_showing(r), capture);
    const std::string expected = r.transform;
    ASSERT_TRUE(lv.measured);
    EXPECT_EQ(lv.transform, expected);
    EXPECT_FALSE(lv.clipped);
    // A named change leaves only what was added to it.
    const double unit = std::ldexp(1.0, r.bits - 8);
    if (expected != "unexplained") {
        EXPECT_LE(lv.residual, r.residual * unit);
    }
    EXPECT_EQ(lv.capture_bits, r.bits);
    if (expected == "unexplained") {
        EXPECT_GT(lv.residual, levels_unexplained_residual * unit);
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_TRUE(lv.gain_measured[c]);
            EXPECT_NEAR(lv.gain[c], r.gain[c], 0.005) << "component " << c;
            EXPECT_NEAR(lv.offset[c], r.offset[c] * unit, 0.5 * unit) << "component " << c;
        }
    }
    // Only a change leaves a fault (the depth is measured on frames, and
    // with no samples the full depth is taken); strict ends with status 3.
    const bool fault = expected != "unchanged";
    EXPECT_EQ(lv.fault, fault);
    analysis clean;  // frames, none of them a fault (a capture of no frames is one)
    clean.moments = 1;
    EXPECT_EQ(analysis_status(clean, lv, true), fault ? 3 : 0);
    EXPECT_EQ(analysis_status(clean, lv, false), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, LevelsVerdict, ::testing::ValuesIn(verdict_rows),
                         [](const ::testing::TestParamInfo<verdict_row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
