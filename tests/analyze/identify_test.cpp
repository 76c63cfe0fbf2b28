// Frame identification on frames made in memory the way the generator's
// stream carries them (rendered, converted to YCbCr 4:2:0, 10-bit samples
// least significant byte first), mixed and spliced to make blends and
// frames that are not the pattern.
#include "analyze/identify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "convert/chroma.h"
#include "convert/color.h"
#include "picture/frame_id.h"
#include "picture/pattern_geometry.h"
#include "writers/y4m.h"

namespace {

// 320 x 180, lanes of 16, 32 and 8 pixels moving 8, -8 and 8 pixels: every
// lane repeats after 320 / 8 = 40 frames, the pattern after lcm(6, 40) = 120.
pattern_settings small_pattern(int32_t frame_id = 0)
{
    pattern_settings s{320, 180, 10, 1, {0, 16, 32, 8}, {0, 8, -8, 8}};
    s.frame_id = frame_id;
    return s;
}

y4m_info info_420_10(int32_t w, int32_t h)
{
    y4m_info i;
    i.width = w;
    i.height = h;
    i.chroma = y4m_chroma::c420;
    i.bits = 10;
    i.chroma_width = (w + 1) / 2;
    i.chroma_height = (h + 1) / 2;
    i.plane_row_bytes[0] = 2 * w;
    i.plane_row_bytes[1] = i.plane_row_bytes[2] = 2 * i.chroma_width;
    i.plane_rows[0] = h;
    i.plane_rows[1] = i.plane_rows[2] = i.chroma_height;
    i.plane_offset[0] = 0;
    i.plane_offset[1] = int64_t{2} * w * h;
    i.plane_offset[2] = i.plane_offset[1] + int64_t{2} * i.chroma_width * i.chroma_height;
    i.frame_samples = i.plane_offset[2] + int64_t{2} * i.chroma_width * i.chroma_height;
    return i;
}

// One frame's samples as the stream carries them (without "FRAME\n").
std::vector<uint8_t> stream_frame(const pattern_settings& s, int32_t frame)
{
    picture* rgb = render_pattern(s, frame, nullptr);
    picture* p444 = pcreate_ext(0, COLOR_YCBCR_709, CHROMA_444, s.width, s.height, s.bits);
    picture* p422 = pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, s.width, s.height, s.bits);
    picture* p420 = pcreate_ext(0, COLOR_YCBCR_709, CHROMA_420, s.width, s.height, s.bits);
    EXPECT_EQ(rgb2yuv(rgb, p444), convert_status::ok);
    EXPECT_EQ(yuv444to422(p444, p422), convert_status::ok);
    EXPECT_EQ(yuv422to420(p422, p420), convert_status::ok);
    std::vector<uint8_t> bytes;
    y4m_append_frame(p420, bytes);
    for (picture* p : {rgb, p444, p422, p420}) pdestroy(p);
    return std::vector<uint8_t>(bytes.begin() + 6, bytes.end());
}

// (1 - w) a + w b, sample by sample, rounded.
std::vector<uint8_t> mix(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, double w)
{
    std::vector<uint8_t> out(a.size());
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
        const double va = a[i] | (a[i + 1] << 8);
        const double vb = b[i] | (b[i + 1] << 8);
        const auto v = static_cast<uint32_t>(std::lround((1 - w) * va + w * vb));
        out[i] = static_cast<uint8_t>(v & 0xFF);
        out[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return out;
}

frame_view view_of(const y4m_info& info, const std::vector<uint8_t>& samples)
{
    frame_view v;
    for (int p = 0; p < 3; ++p) {
        v.plane[p] = samples.data() + info.plane_offset[p];
        v.stride[p] = info.plane_row_bytes[p];
    }
    v.bytes_per_sample = 2;
    return v;
}

struct identify_fixture {
    y4m_info info;
    pattern_model model;
    identify_fixture(const pattern_settings& s, int32_t last_frame)
        : info(info_420_10(s.width, s.height)),
          model(pattern_model_make(s, 0, last_frame, info, capture_region{}))
    {
    }
    identity identify(const std::vector<uint8_t>& samples, int64_t expected)
    {
        frame_measure f;
        pattern_measure(model, view_of(info, samples), f);
        return pattern_identify(model, f, expected);
    }
};

TEST(Identify, PeriodOfThePattern)
{
    EXPECT_EQ(identify_fixture(small_pattern(), 149).model.period, 120);
}

TEST(Identify, EveryFrameWithAndWithoutTheSequence)
{
    const pattern_settings s = small_pattern();
    identify_fixture fx(s, 149);
    for (int32_t j = 0; j < 150; ++j) {
        const std::vector<uint8_t> frame = stream_frame(s, j);
        const identity alone = fx.identify(frame, -1);
        ASSERT_TRUE(alone.known) << j;
        EXPECT_EQ(alone.frame, j % 120) << "no sequence yet: the earliest frame that looks alike";
        EXPECT_EQ(alone.second, -1);
        const identity followed = fx.identify(frame, j > 0 ? j : -1);
        ASSERT_TRUE(followed.known) << j;
        EXPECT_EQ(followed.frame, j) << "the frame that continues the sequence";
    }
}

TEST(Identify, BlendsNameBothFramesAndTheWeight)
{
    const pattern_settings s = small_pattern();
    identify_fixture fx(s, 149);
    struct row {
        int32_t a;
        int32_t b;
        double w;  // weight of b
        int32_t frame;
        int32_t second;
        double second_weight;
    };
    const row rows[] = {
        {40, 41, 0.5, 40, 41, 0.5},  // equal weights: the earlier frame first
        {40, 41, 0.3, 40, 41, 0.3},
        {40, 41, 0.7, 41, 40, 0.3},
        {57, 59, 0.5, 57, 59, 0.5},  // not neighbours
    };
    for (const row& r : rows) {
        const identity id = fx.identify(mix(stream_frame(s, r.a), stream_frame(s, r.b), r.w), r.a);
        ASSERT_TRUE(id.known) << r.a << "+" << r.b;
        EXPECT_FALSE(id.interpolated) << "two half-level bars are a blend";
        EXPECT_EQ(id.frame, r.frame);
        EXPECT_EQ(id.second, r.second);
        EXPECT_NEAR(id.second_weight, r.second_weight, 0.06);
    }
}

TEST(Identify, WhatIsNotThePatternIsUnknown)
{
    const pattern_settings s = small_pattern();
    identify_fixture fx(s, 149);
    // A flat grey picture.
    std::vector<uint8_t> grey = stream_frame(s, 0);
    for (size_t i = 0; i + 1 < grey.size(); i += 2) {
        grey[i] = 0x00;
        grey[i + 1] = 0x02;  // 512
    }
    EXPECT_FALSE(fx.identify(grey, 10).known);
    // The band of frame 10 over the lanes of frame 13: no frame shows both.
    std::vector<uint8_t> spliced = stream_frame(s, 13);
    const std::vector<uint8_t> band = stream_frame(s, 10);
    const y4m_info& i = fx.info;
    for (int p = 0; p < 3; ++p) {
        const int32_t rows = p == 0 ? s.height / 4 : s.height / 8;
        std::copy_n(band.begin() + i.plane_offset[p], rows * i.plane_row_bytes[p],
                    spliced.begin() + i.plane_offset[p]);
    }
    EXPECT_FALSE(fx.identify(spliced, 12).known);
    EXPECT_FALSE(fx.identify(spliced, -1).known);
}

TEST(Identify, StripPlacesFramesAbsolutely)
{
    // 2000 frames: the lanes alone repeat every 120.
    const pattern_settings s = small_pattern(1);
    identify_fixture fx(s, 1999);
    for (int32_t j : {0, 7, 1500, 1999}) {
        const identity id = fx.identify(stream_frame(s, j), -1);
        ASSERT_TRUE(id.known) << j;
        EXPECT_TRUE(id.absolute);
        EXPECT_EQ(id.frame, j);
    }
    // A frame far from the sequence's guess is still placed by the strip.
    EXPECT_EQ(fx.identify(stream_frame(s, 1500), 300).frame, 1500);

    const identity blend = fx.identify(mix(stream_frame(s, 1500), stream_frame(s, 1501), 0.5), -1);
    ASSERT_TRUE(blend.known);
    EXPECT_EQ(blend.frame, 1500);
    EXPECT_EQ(blend.second, 1501);
    EXPECT_NEAR(blend.second_weight, 0.5, 0.06);

    // The strip of frame 1500 over frame 1501: the two disagree.
    std::vector<uint8_t> spliced = stream_frame(s, 1501);
    const std::vector<uint8_t> strip = stream_frame(s, 1500);
    const int32_t rows = frame_id_rows(s.height);
    std::copy_n(strip.begin(), rows * fx.info.plane_row_bytes[0], spliced.begin());
    const identity id = fx.identify(spliced, 1500);
    EXPECT_FALSE(id.known);
    EXPECT_TRUE(id.disagree);
}

// Frame n with the bar rows of every lane turned `shift[lane]` pixels to the
// right (negative: left), chroma by half as much: the bars of an in-between
// picture, drawn whole where motion puts them. Shifts are even, so 4:2:0
// chroma moves with the luma.
std::vector<uint8_t> shifted_lanes(const pattern_settings& s, const y4m_info& info,
                                   std::vector<uint8_t> frame, const std::array<int, 4>& shift)
{
    for (int lane = 1; lane <= 3; ++lane) {
        const pattern_span rows = pattern_lane(lane, s.height).bar;
        for (int p = 0; p < 3; ++p) {
            const int sub = p == 0 ? 0 : 1;
            const int32_t width = p == 0 ? info.width : info.chroma_width;
            const int32_t by = (shift[static_cast<size_t>(lane)] >> sub) % width;
            const int64_t right = (by + width) % width;
            for (auto y = static_cast<int32_t>(rows.begin >> sub);
                 y < static_cast<int32_t>(rows.end >> sub); ++y) {
                uint8_t* row = frame.data() + info.plane_offset[p] + y * info.plane_row_bytes[p];
                std::rotate(row, row + 2 * (width - right), row + 2 * width);
            }
        }
    }
    return frame;
}

// The band and strip of frame `band_frame` over lanes whose bars stand at
// n + phi (phi a multiple of 1/4, the lanes moving 8, -8 and 8 pixels).
std::vector<uint8_t> in_between(const pattern_settings& s, const y4m_info& info, int32_t n,
                                double phi, int32_t band_frame)
{
    std::array<int, 4> shift{};
    for (int lane = 1; lane <= 3; ++lane)
        shift[static_cast<size_t>(lane)] = static_cast<int>(std::lround(s.motion_px[lane] * phi));
    std::vector<uint8_t> lanes = shifted_lanes(s, info, stream_frame(s, n), shift);
    const std::vector<uint8_t> band = stream_frame(s, band_frame);
    for (int p = 0; p < 3; ++p) {
        const int32_t rows = p == 0 ? s.height / 4 : s.height / 8;
        std::copy_n(band.begin() + info.plane_offset[p], rows * info.plane_row_bytes[p],
                    lanes.begin() + info.plane_offset[p]);
    }
    return lanes;
}

TEST(IdentifyInBetween, OneBarPerLaneAtOneFractionIsInterpolated)
{
    const pattern_settings s = small_pattern();
    identify_fixture fx(s, 149);
    struct row {
        int32_t n;
        double phi;          // where the bars stand between n and n + 1
        int32_t band_frame;  // the band may show either frame
        int32_t frame;       // the nearer frame, the earlier at one half
        int32_t second;
        double second_weight;
    };
    const row rows[] = {
        {20, 0.25, 20, 20, 21, 0.25},
        {20, 0.5, 21, 20, 21, 0.5},
        {57, 0.75, 58, 58, 57, 0.25},
        {57, 0.75, 57, 58, 57, 0.25},
    };
    for (const row& r : rows) {
        const std::vector<uint8_t> picture = in_between(s, fx.info, r.n, r.phi, r.band_frame);
        for (int64_t expected : {int64_t{r.n}, int64_t{r.n + 1}, int64_t{r.n - 2}}) {
            const identity id = fx.identify(picture, expected);
            ASSERT_TRUE(id.known) << r.n << "+" << r.phi << " expected " << expected;
            EXPECT_TRUE(id.interpolated);
            EXPECT_EQ(id.frame, r.frame);
            EXPECT_EQ(id.second, r.second);
            EXPECT_NEAR(id.second_weight, r.second_weight, 0.05);
        }
    }
}

TEST(IdentifyInBetween, OneLaneAloneStillTellsABarFromTwoHalfBars)
{
    // Only lane 1 draws a bar (16 pixels moving 8).
    pattern_settings s = small_pattern();
    s.bar_px[2] = 0;
    s.bar_px[3] = 0;
    identify_fixture fx(s, 149);
    const identity moved = fx.identify(in_between(s, fx.info, 20, 0.5, 20), 20);
    ASSERT_TRUE(moved.known);
    EXPECT_TRUE(moved.interpolated);
    EXPECT_EQ(moved.frame, 20);
    EXPECT_EQ(moved.second, 21);
    EXPECT_NEAR(moved.second_weight, 0.5, 0.05);
    const identity mixed = fx.identify(mix(stream_frame(s, 20), stream_frame(s, 21), 0.5), 20);
    ASSERT_TRUE(mixed.known);
    EXPECT_FALSE(mixed.interpolated);
    EXPECT_EQ(mixed.second, 21);
}

TEST(IdentifyInBetween, LanesThatDisagreeAreNoInBetweenPicture)
{
    const pattern_settings s = small_pattern();
    identify_fixture fx(s, 149);
    // Lanes 1 and 3 half way to frame 21, lane 2 still at frame 20.
    const std::vector<uint8_t> picture =
        shifted_lanes(s, fx.info, stream_frame(s, 20), {0, 4, 0, 4});
    const identity id = fx.identify(picture, 20);
    EXPECT_FALSE(id.interpolated);
    EXPECT_FALSE(id.known);
    // Lane 1 a quarter of the way, lanes 2 and 3 three quarters.
    const identity apart =
        fx.identify(shifted_lanes(s, fx.info, stream_frame(s, 20), {0, 2, -6, 6}), 20);
    EXPECT_FALSE(apart.interpolated);
}

TEST(IdentifyInBetween, StripReadingOneFrameOfABlendOrInBetween)
{
    // 2000 frames with the strip: an uneven blend's strip reads its heavier
    // frame alone; band and lanes still measure the blend.
    const pattern_settings s = small_pattern(1);
    identify_fixture fx(s, 1999);
    struct row {
        double w;  // weight of 1501
        int32_t frame;
        int32_t second;
        double second_weight;
    };
    for (const row& r : {row{0.2, 1500, 1501, 0.2}, row{0.8, 1501, 1500, 0.2}}) {
        const identity id = fx.identify(mix(stream_frame(s, 1500), stream_frame(s, 1501), r.w), -1);
        ASSERT_TRUE(id.known) << r.w;
        EXPECT_FALSE(id.disagree);
        EXPECT_FALSE(id.interpolated);
        EXPECT_EQ(id.frame, r.frame);
        EXPECT_EQ(id.second, r.second);
        EXPECT_NEAR(id.second_weight, r.second_weight, 0.06);
    }
    // An in-between picture under the strip of its nearer frame.
    const identity id = fx.identify(in_between(s, fx.info, 1500, 0.25, 1500), -1);
    ASSERT_TRUE(id.known);
    EXPECT_TRUE(id.interpolated);
    EXPECT_TRUE(id.absolute);
    EXPECT_EQ(id.frame, 1500);
    EXPECT_EQ(id.second, 1501);
    EXPECT_NEAR(id.second_weight, 0.25, 0.05);
}

}  // namespace
