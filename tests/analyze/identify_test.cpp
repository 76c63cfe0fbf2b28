// Frame identification on frames made in memory the way the generator's
// stream carries them (rendered, converted to YCbCr 4:2:0, 10-bit samples
// least significant byte first), mixed and spliced to make blends and
// frames that are not the pattern.
#include "analyze/identify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "convert/chroma.h"
#include "convert/color.h"
#include "picture/frame_id.h"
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

}  // namespace
