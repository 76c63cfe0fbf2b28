// Raw YUV files read back by ffmpeg as its own raw formats: planar 4:2:0
// 10-bit as yuv420p10le, planar 4:2:0 8-bit as yuv420p and packed 8-bit
// Cb Y Cr Y as uyvy422. Skips when ffmpeg is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/params.h"
#include "picture/picture.h"
#include "tests/support/picture.h"
#include "tests/support/run.h"
#include "writers/yuv.h"

namespace {

constexpr int32_t W = 64;
constexpr int32_t H = 36;

// Known, position-dependent samples that fit in `bits`.
int32_t luma_at(int32_t x, int32_t y, int32_t bits) { return (7 * x + 13 * y + 5) % (1 << bits); }
int32_t cb_at(int32_t x, int32_t y, int32_t bits) { return (31 * x + 3 * y + 100) % (1 << bits); }
int32_t cr_at(int32_t x, int32_t y, int32_t bits) { return (11 * x + 29 * y + 700) % (1 << bits); }

picture_ptr known_picture(int32_t chroma_format, int32_t bits)
{
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, chroma_format, W, H, bits));
    const int32_t ch = chroma_format == CHROMA_420 ? H / 2 : H;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) p->planes[0][y][x] = luma_at(x, y, bits);
    for (int32_t y = 0; y < ch; ++y)
        for (int32_t x = 0; x < W / 2; ++x) {
            p->planes[1][y][x] = cb_at(x, y, bits);
            p->planes[2][y][x] = cr_at(x, y, bits);
        }
    return p;
}

class yuv_interop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    }
    void TearDown() override { YUV_FILE_FORMAT = 0; }

    // Writes the picture and lets ffmpeg read it as `in_fmt` and write it as
    // `out_fmt`.
    std::string round_trip(const picture* p, int32_t format, const char* in_fmt, const char* out_fmt)
    {
        YUV_FILE_FORMAT = format;
        path = dir.file("f.yuv");
        EXPECT_EQ(write_yuv(path.c_str(), p, 0), 0);
        const std::string size = std::to_string(W) + "x" + std::to_string(H);
        run_result r = run_program("ffmpeg", {"-v", "error", "-f", "rawvideo", "-pix_fmt", in_fmt, "-s", size, "-i",
                                              path, "-f", "rawvideo", "-pix_fmt", out_fmt, "-"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }

    scratch_dir dir;
    std::string path;
};

// Sample n of a little-endian 16-bit raw buffer.
int32_t le16_at(const std::string& s, size_t n)
{
    return static_cast<uint8_t>(s[2 * n]) | (static_cast<uint8_t>(s[2 * n + 1]) << 8);
}

TEST_F(yuv_interop, planar_420_10bit_reads_as_yuv420p10le)
{
    auto p = known_picture(CHROMA_420, 10);
    const std::string out = round_trip(p.get(), 0, "yuv420p10le", "yuv420p10le");
    const std::vector<uint8_t> file = read_file(path);
    ASSERT_EQ(out.size(), size_t{W} * H * 3);  // (W*H + 2 * W/2 * H/2) samples, 2 bytes each
    EXPECT_TRUE(std::equal(file.begin(), file.end(), out.begin(), out.end(),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
    // ffmpeg's planes hold our samples.
    const size_t luma = size_t{W} * H;
    const size_t chroma = size_t{W / 2} * (H / 2);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            ASSERT_EQ(le16_at(out, static_cast<size_t>(y * W + x)), luma_at(x, y, 10)) << x << "," << y;
    for (int32_t y = 0; y < H / 2; ++y)
        for (int32_t x = 0; x < W / 2; ++x) {
            const size_t i = static_cast<size_t>(y * (W / 2) + x);
            ASSERT_EQ(le16_at(out, luma + i), cb_at(x, y, 10)) << x << "," << y;
            ASSERT_EQ(le16_at(out, luma + chroma + i), cr_at(x, y, 10)) << x << "," << y;
        }
}

TEST_F(yuv_interop, planar_420_8bit_reads_as_yuv420p)
{
    auto p = known_picture(CHROMA_420, 8);
    const std::string out = round_trip(p.get(), 0, "yuv420p", "yuv420p");
    ASSERT_EQ(out.size(), size_t{W} * H * 3 / 2);
    const size_t luma = size_t{W} * H;
    const size_t chroma = size_t{W / 2} * (H / 2);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            ASSERT_EQ(static_cast<uint8_t>(out[static_cast<size_t>(y * W + x)]), luma_at(x, y, 8));
    for (int32_t y = 0; y < H / 2; ++y)
        for (int32_t x = 0; x < W / 2; ++x) {
            const size_t i = static_cast<size_t>(y * (W / 2) + x);
            ASSERT_EQ(static_cast<uint8_t>(out[luma + i]), cb_at(x, y, 8));
            ASSERT_EQ(static_cast<uint8_t>(out[luma + chroma + i]), cr_at(x, y, 8));
        }
}

// Packed 8-bit Cb Y Cr Y is ffmpeg's uyvy422; ask for planar 4:2:2 back.
TEST_F(yuv_interop, packed_422_8bit_reads_as_uyvy422)
{
    auto p = known_picture(CHROMA_422, 8);
    const std::string out = round_trip(p.get(), 1, "uyvy422", "yuv422p");
    ASSERT_EQ(out.size(), size_t{W} * H * 2);
    const size_t luma = size_t{W} * H;
    const size_t chroma = size_t{W / 2} * H;
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x)
            ASSERT_EQ(static_cast<uint8_t>(out[static_cast<size_t>(y * W + x)]), luma_at(x, y, 8));
        for (int32_t x = 0; x < W / 2; ++x) {
            const size_t i = static_cast<size_t>(y * (W / 2) + x);
            ASSERT_EQ(static_cast<uint8_t>(out[luma + i]), cb_at(x, y, 8));
            ASSERT_EQ(static_cast<uint8_t>(out[luma + chroma + i]), cr_at(x, y, 8));
        }
    }
}

}  // namespace
