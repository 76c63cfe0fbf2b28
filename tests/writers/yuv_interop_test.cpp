// Raw YUV files read back by ffmpeg as its own raw formats: planar 4:2:0
// 10-bit as yuv420p10le, planar 4:2:0 8-bit as yuv420p and packed 8-bit
// Cb Y Cr Y as uyvy422; and the files of full runs of the built program in
// each YCbCr mode, 10 and 12 bits, as yuv420p / yuv422p / yuv444p 10le or
// 12le, and without a YCbCr mode (R, G, B planes) as gbrp10le / gbrp12le
// through mergeplanes. Skips when ffmpeg is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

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
    // Writes the picture and lets ffmpeg read it as `in_fmt` and write it as
    // `out_fmt`.
    std::string round_trip(const picture* p, int32_t format, const char* in_fmt,
                           const char* out_fmt)
    {
        path = dir.file("f.yuv");
        EXPECT_EQ(
            write_output(path,
                         [&](out_file& f) { return write_yuv(f, p, 0, yuv_layout{format}, ctx); }),
            0);
        const std::string size = std::to_string(W) + "x" + std::to_string(H);
        run_result r =
            run_program("ffmpeg", {"-v", "error", "-f", "rawvideo", "-pix_fmt", in_fmt, "-s", size,
                                   "-i", path, "-f", "rawvideo", "-pix_fmt", out_fmt, "-"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }

    scratch_dir dir;
    std::string path;
    writer_context ctx;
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
            ASSERT_EQ(le16_at(out, static_cast<size_t>(y * W + x)), luma_at(x, y, 10))
                << x << "," << y;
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

// A full run in one YCbCr mode writes a planar file that ffmpeg reads with
// the matching pixel format at the written size: it must accept the file's
// length as exactly one frame and hand back our bytes unchanged. 65 x 37 is
// requested: 4:2:2 crops the width to 64, 4:2:0 both sizes to 64 x 36, and
// 4:4:4 keeps the odd sizes.
struct run_case {
    const char* name;
    const char* mode;  // the YCbCr mode option
    int32_t bits;
    const char* pix_fmt;  // ffmpeg's name for the layout
    int32_t width, height;
    size_t frame_bytes;  // (w*h + 2 * chroma w * chroma h) samples, 2 bytes each
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class yuv_run_interop : public yuv_interop, public ::testing::WithParamInterface<run_case> {};

TEST_P(yuv_run_interop, ffmpeg_reads_our_samples)
{
    const run_case& c = GetParam();
    const run_result run = run_zentrova({"-bpc",  std::to_string(c.bits),
                                         "-pw",   "65",
                                         "-ph",   "37",
                                         "-bw",   "0,25,25,25",
                                         "-ma",   "0,50,-50,100",
                                         "-ppm",  "0",
                                         c.mode,  "1",
                                         "-yuvo", "1",
                                         "-fp",   "0.02s@TFR10",
                                         "-O",    "OUT_DIR " + dir.path});
    ASSERT_EQ(run.status, 0) << run.err;
    path = dir.file("out_000000.yuv");
    const std::vector<uint8_t> file = read_file(path);
    EXPECT_EQ(file.size(), c.frame_bytes);
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const run_result r =
        run_program("ffmpeg", {"-v", "error", "-f", "rawvideo", "-pix_fmt", c.pix_fmt, "-s", size,
                               "-i", path, "-f", "rawvideo", "-pix_fmt", c.pix_fmt, "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), r.out.begin(),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
    // Every sample fits the depth: right-aligned, not shifted.
    for (size_t n = 0; n < file.size() / 2; ++n) ASSERT_LT(le16_at(r.out, n), 1 << c.bits) << n;
}

INSTANTIATE_TEST_SUITE_P(
    cases, yuv_run_interop,
    ::testing::Values(
        run_case{"yuv420_10bit", "-u420", 10, "yuv420p10le", 64, 36, (64 * 36 + 2 * 32 * 18) * 2},
        run_case{"yuv420_12bit", "-u420", 12, "yuv420p12le", 64, 36, (64 * 36 + 2 * 32 * 18) * 2},
        run_case{"yuv422_10bit", "-u422", 10, "yuv422p10le", 64, 37, (64 * 37 + 2 * 32 * 37) * 2},
        run_case{"yuv422_12bit", "-u422", 12, "yuv422p12le", 64, 37, (64 * 37 + 2 * 32 * 37) * 2},
        run_case{"yuv444_10bit", "-uyi", 10, "yuv444p10le", 65, 37, 65 * 37 * 3 * 2},
        run_case{"yuv444_12bit", "-uyi", 12, "yuv444p12le", 65, 37, 65 * 37 * 3 * 2}),
    [](const ::testing::TestParamInfo<run_case>& info) { return std::string(info.param.name); });

// Without a YCbCr mode the file holds the R, G and B planes of the frame
// the PPM shows. ffmpeg's gbrp formats keep their planes as G, B, R: read as
// yuv444p (planes taken as they are) and merged into gbrp with planes 1, 2,
// 0, the file gives gbrp with our samples unchanged. (shuffleplanes is no
// way: it works through a 16-bit RGBA copy that alters 12-bit samples.)
TEST_F(yuv_interop, rgb_run_reads_as_gbrp_through_mergeplanes)
{
    for (int32_t bits : {10, 12}) {
        SCOPED_TRACE(bits);
        const run_result run = run_zentrova(
            {"-bpc", std::to_string(bits), "-pw", "17", "-ph", "9", "-bw", "0,25,25,25", "-ma",
             "0,50,-50,100", "-yuvo", "1", "-fp", "0.02s@TFR10", "-O", "OUT_DIR " + dir.path});
        ASSERT_EQ(run.status, 0) << run.err;
        const size_t plane = size_t{17} * 9 * 2;
        const std::vector<uint8_t> file = read_file(dir.file("out_000000.yuv"));
        ASSERT_EQ(file.size(), 3 * plane);
        const std::string in_fmt = bits == 10 ? "yuv444p10le" : "yuv444p12le";
        const std::string fmt = bits == 10 ? "gbrp10le" : "gbrp12le";
        const run_result r = run_program(
            "ffmpeg", {"-v", "error", "-f", "rawvideo", "-pix_fmt", in_fmt, "-s", "17x9", "-i",
                       dir.file("out_000000.yuv"), "-vf", "mergeplanes=0x010200:" + fmt, "-f",
                       "rawvideo", "-pix_fmt", fmt, "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.size(), file.size());
        // Output planes G, B, R are our planes 1, 2, 0.
        for (size_t k = 0; k < 3; ++k) {
            const size_t ours = (k + 1) % 3;
            EXPECT_TRUE(std::equal(file.begin() + static_cast<long>(ours * plane),
                                   file.begin() + static_cast<long>((ours + 1) * plane),
                                   r.out.begin() + static_cast<long>(k * plane),
                                   [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
                << "plane " << k;
        }
        // Our planes are R, G, B of the PPM (16-bit big-endian samples).
        const std::vector<uint8_t> ppm = read_file(dir.file("out_000000.ppm"));
        const std::string head = "P6\n17 9\n" + std::to_string((1 << bits) - 1) + "\n";
        ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<long>(head.size())), head);
        for (size_t i = 0; i < size_t{17} * 9; ++i)
            for (size_t c = 0; c < 3; ++c) {
                const size_t at = head.size() + 6 * i + 2 * c;
                const int32_t want = (ppm[at] << 8) | ppm[at + 1];
                const size_t in_file = c * plane + 2 * i;
                ASSERT_EQ(file[in_file] | (file[in_file + 1] << 8), want)
                    << "pixel " << i << " component " << c;
            }
    }
}

}  // namespace
