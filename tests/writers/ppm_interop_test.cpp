// PPM files read back by independent decoders: netpbm (pamfile, pamtopnm)
// and ffmpeg. Each test skips when its tool is missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/params.h"
#include "picture/picture.h"
#include "picture/render.h"
#include "tests/support/params.h"
#include "tests/support/picture.h"
#include "tests/support/run.h"
#include "writers/ppm.h"

namespace {

// pamfile's expected text below spells this size out as "320 by 180", so a change here must be
// made in that string too.
constexpr int32_t frame_width = 320;
constexpr int32_t frame_height = 180;

// One rendered frame of the pattern at the given depth and range.
picture_ptr render_frame(int32_t bits, int32_t full_range, int32_t frame)
{
    // The braces fill the settings by position, so the order of the values must follow the order
    // of the fields.
    const pattern_settings s{frame_width, frame_height,     bits,
                             full_range,  {0, 64, 96, 128}, {0, 8, 16, 32}};
    return picture_ptr(render_pattern(s, frame, nullptr));
}

struct render_case {
    const char* name;
    int32_t bits;
    int32_t full_range;
    int32_t frame;
};

// gtest finds this by argument-dependent lookup; without it, a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const render_case& c, std::ostream* os) { *os << c.name; }

// gtest builds a new fixture for each case, so no directory or writer context is carried from one
// case to the next.
class ppm_interop : public ::testing::TestWithParam<render_case> {
protected:
    scratch_dir dir;
    writer_context ctx;
};

TEST_P(ppm_interop, netpbm_reports_size_and_maxval)
{
    // GTEST_SKIP returns from the function it stands in, so it has to be in the test body itself.
    if (!have_tool("pamfile")) GTEST_SKIP() << "pamfile not installed";
    const render_case& c = GetParam();
    auto p = render_frame(c.bits, c.full_range, c.frame);
    const std::string path = dir.file("frame.ppm");
    // ASSERT, not EXPECT: after a failed write there is no picture for the tool to read.
    ASSERT_EQ(write_output(path, [&](out_file& f) { return write_ppm(f, p.get(), ctx); }), 0);
    run_result r = run_program("pamfile", {path});
    ASSERT_EQ(r.status, 0) << r.err;
    const int32_t maxval = (1 << c.bits) - 1;
    // A search, not a comparison, because pamfile prints the file name ahead of the description.
    EXPECT_NE(r.out.find("PPM raw, 320 by 180"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("maxval " + std::to_string(maxval)), std::string::npos) << r.out;
}

// ffmpeg rescales every sample to 16 bits: round(v * 65535 / maxval), so
// 512 at maxval 1023 reads 32800.
TEST_P(ppm_interop, ffmpeg_decodes_every_sample)
{
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const render_case& c = GetParam();
    auto p = render_frame(c.bits, c.full_range, c.frame);
    const std::string path = dir.file("frame.ppm");
    ASSERT_EQ(write_output(path, [&](out_file& f) { return write_ppm(f, p.get(), ctx); }), 0);
    // rgb48be gives three 16-bit samples per pixel, most significant byte first, and "-" sends
    // them to stdout.
    run_result r = run_program(
        "ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb48be", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 320 * 180 * 6 = 345600 bytes. The loops below index the output unchecked, so a short one
    // must stop the test here.
    ASSERT_EQ(r.out.size(), size_t{frame_width} * frame_height * 6);
    const int64_t maxval = (int64_t{1} << c.bits) - 1;
    // Read as unsigned: where char is signed, a byte of 0x80 or more would turn negative and spoil
    // the 16-bit value.
    const auto* d = reinterpret_cast<const uint8_t*>(r.out.data());
    int mismatches = 0;
    for (int32_t y = 0; y < frame_height; ++y)
        for (int32_t x = 0; x < frame_width; ++x)
            for (int k = 0; k < 3; ++k) {
                const int64_t v = p->planes[k][y][x];
                // Adding half of maxval makes the integer division round to nearest: 512 * 65535 /
                // 1023 is 32799.53, which would otherwise be cut to 32799.
                const int64_t want = (v * 65535 + maxval / 2) / maxval;
                // Six bytes per pixel, two per component: x 1, y 2, component 2 is at (2 * 320 +
                // 1) * 6 + 4 = 3850.
                const size_t at =
                    (static_cast<size_t>(y) * frame_width + static_cast<size_t>(x)) * 6 +
                    static_cast<size_t>(k) * 2;
                const int64_t got = (d[at] << 8) | d[at + 1];
                // Each mismatch is counted but only the first five are reported, since a wholly
                // wrong file would give 172800 messages.
                if (got != want && ++mismatches <= 5) {
                    ADD_FAILURE() << "x " << x << " y " << y << " component " << k << ": sample "
                                  << v << " read " << got << ", want " << want;
                }
            }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(frames, ppm_interop,
                         ::testing::Values(render_case{"limited_10bit_frame_0", 10, 0, 0},
                                           render_case{"full_10bit_frame_7", 10, 1, 7},
                                           render_case{"limited_12bit_frame_3", 12, 0, 3},
                                           render_case{"full_12bit_frame_11", 12, 1, 11}),
                         row_name{});

// A suite name of its own, because gtest wants all tests of one suite to share a fixture class.
TEST(ppm_interop_known, ffmpeg_reads_the_2x1_golden_picture)
{
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    scratch_dir dir;
    writer_context ctx;
    picture_ptr p(pcreate_rgb(2, 1, 10));
    // Indexed pixel first, while the planes are indexed component first, hence the swapped
    // subscripts in the copy.
    const int32_t samples[2][3] = {{1023, 0, 512}, {64, 940, 1}};
    for (int x = 0; x < 2; ++x)
        for (int k = 0; k < 3; ++k) p->planes[k][0][x] = samples[x][k];
    const std::string path = dir.file("g.ppm");
    ASSERT_EQ(write_output(path, [&](out_file& f) { return write_ppm(f, p.get(), ctx); }), 0);
    run_result r = run_program(
        "ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb48be", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    // round(v * 65535 / 1023) for 1023 0 512 64 940 1, worked out by hand.
    const std::vector<uint16_t> want = {65535, 0, 32800, 4100, 60218, 64};
    ASSERT_EQ(r.out.size(), want.size() * 2);
    for (size_t i = 0; i < want.size(); ++i) {
        const auto hi = static_cast<uint8_t>(r.out[2 * i]);
        const auto lo = static_cast<uint8_t>(r.out[2 * i + 1]);
        EXPECT_EQ((hi << 8) | lo, want[i]) << "sample " << i;
    }
}

// A PPM made from a YCbCr 4:2:2 picture is a valid netpbm image; flat
// BT.709 white (940, 512, 512) shows as 1020 in every sample.
TEST(ppm_interop_known, netpbm_reads_a_ppm_from_ycbcr_422)
{
    // pamfile checks the header alone; pamtopnm has to read all the samples as well.
    if (!have_tool("pamtopnm") || !have_tool("pamfile")) GTEST_SKIP() << "netpbm not installed";
    scratch_dir dir;
    writer_context ctx;
    const int32_t w = 64, h = 32;
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, w, h, 10));
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) p->planes[0][y][x] = 940;
        // 4:2:2 halves the chroma width only: 32 columns, but all 32 rows.
        for (int32_t x = 0; x < w / 2; ++x) p->planes[1][y][x] = p->planes[2][y][x] = 512;
    }
    const std::string path = dir.file("yuv422.ppm");
    ASSERT_EQ(write_output(path, [&](out_file& f) { return write_ppm(f, p.get(), ctx); }), 0);

    run_result info = run_program("pamfile", {path});
    ASSERT_EQ(info.status, 0) << info.err;
    // The two spaces before "maxval" are pamfile's own and part of the match.
    EXPECT_NE(info.out.find("PPM raw, 64 by 32  maxval 1023"), std::string::npos) << info.out;

    run_result r = run_program("pamtopnm", {path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = "P6\n64 32\n1023\n";
    // 14 header bytes and 12288 sample bytes, 12302 in all.
    ASSERT_EQ(r.out.size(), header.size() + size_t{64} * 32 * 6);
    EXPECT_EQ(r.out.substr(0, header.size()), header);
    for (size_t i = header.size(); i < r.out.size(); i += 2) {
        const int v = (static_cast<uint8_t>(r.out[i]) << 8) | static_cast<uint8_t>(r.out[i + 1]);
        // ASSERT ends the test at the first wrong sample instead of reporting up to 6144 of them.
        ASSERT_EQ(v, 1020) << "at byte " << i;
    }
}

}  // namespace
