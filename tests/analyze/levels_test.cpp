// The levels transforms on 8-bit-scaled codes, against values worked out by
// hand from the range and matrix definitions: limited range puts Y' 0..1 on
// 16..235 and Pb, Pr -0.5..0.5 on 16..240; full range on 0..255 with chroma
// centred on 128; a matrix with constants Kr, Kb has Y' = Kr R + Kg G + Kb B,
// Pb = (B - Y') / (2 (1 - Kb)), Pr = (R - Y') / (2 (1 - Kr)).
#include "analyze/levels.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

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

}  // namespace
