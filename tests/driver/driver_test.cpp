// The driver as users meet it: the built binary run with arguments and
// configuration files, checking streams, exit status and the files written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/texts.h"

namespace {

const std::string banner =
    "zentrova test pattern generator model version 0.1\n(c) the zentrova authors\n\n";

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Small, fast pictures with visible lanes.
std::vector<std::string> small_run(const scratch_dir& d, std::vector<std::string> extra)
{
    std::vector<std::string> args = {"-bpc", "10",           "-pw", "64",
                                     "-ph",  "32",           "-bw", "0,25,25,25",
                                     "-ma",  "0,50,-50,100", "-O",  "OUT_DIR " + d.path};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(Driver, UsageRequests)
{
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const row rows[] = {
        {{}, ""},
        {{"-help"}, ""},
        {{"-he"}, ""},
        {{"-hel"}, ""},
        {{"--help"}, ""},
        // One edit from -ph, -F and -O; two from -uyi (x for u, z for i).
        {{"-h"}, "ERROR: Unknown option '-h'!\ndid you mean -ph, -F or -O?\n"},
        {{"-bpc", "10", "-xyz"}, "ERROR: Unknown option '-xyz'!\ndid you mean -uyi?\n"},
        {{"first", "second"}, "ERROR: Unexpected argument second (out=.)"},
    };
    for (const row& r : rows) {
        run_result res = run_zentrova(r.args);
        SCOPED_TRACE(testing::PrintToString(r.args));
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.out, banner + usage_text);
        EXPECT_EQ(res.err, r.err);
    }
}

TEST(Driver, DefaultBitsPerComponentFailsTheFirstCheck)
{
    scratch_dir d;
    write_text_file(d.file("plain.cfg"), "PIC_WIDTH 640\n");
    run_result res = run_zentrova({"-F", d.file("plain.cfg")});
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.out, banner);
    EXPECT_EQ(res.err, "\nError: Unsupported BITS_PER_COMPONENT value = 255\n");
}

TEST(Driver, WritesOnePpmPerFrameNumberedAcrossSegments)
{
    scratch_dir d;
    // 3 frames at 60 Hz, an empty segment, 2 frames at 30 Hz (0.05 x 30 + 0.5 = 2).
    run_result res = run_zentrova(small_run(d, {"-fp", "0.05s@TFR10,0s@TFR5,0.05s@TFR5", "clip"}));
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.out, banner + "Frame pattern: Frames 0 through 2 at 60.000 Hz;\n"
                                "Frames 3 through 2 at 30.000 Hz;\n"
                                "Frames 3 through 4 at 30.000 Hz;\n\n");
    EXPECT_EQ(files_in(d.path),
              (std::vector<std::string>{"clip_000000.ppm", "clip_000001.ppm", "clip_000002.ppm",
                                        "clip_000003.ppm", "clip_000004.ppm"}));
    // 64 x 32 at 10 bits: header "P6\n64 32\n1023\n" (14 bytes) and 6 bytes a pixel.
    EXPECT_EQ(read_file(d.file("clip_000004.ppm")).size(), 14u + 64u * 32u * 6u);
}

TEST(Driver, NegativeSegmentProducesNoFramesAndNumberingGoesOn)
{
    scratch_dir d;
    run_result res = run_zentrova(small_run(d, {"-fp", "-1s@TFR5,0.05s@TFR5"}));
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(files_in(d.path), (std::vector<std::string>{"out_000000.ppm", "out_000001.ppm"}));
}

TEST(Driver, CroppingWarningsThenModeConflict)
{
    scratch_dir d;
    run_result res =
        run_zentrova(small_run(d, {"-pw", "9", "-ph", "5", "-u422", "1", "-u420", "1", "name"}));
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.out, banner +
                           "WARNING: 4:2:2 picture width is constrained to be a multiple of 2.\n"
                           "The image name will be cropped to 8 pixels wide.\n"
                           "WARNING: 4:2:0 picture height is constrained to be a multiple of 2.\n"
                           "The image name will be cropped to 4 pixels high.\n");
    EXPECT_EQ(res.err, "\nError: ERROR: OUTPUT_420, OUTPUT_422, and OUTPUT_Y444 modes cannot be "
                       "enabled at the same time\n\n");
    EXPECT_TRUE(files_in(d.path).empty());
}

TEST(Driver, CroppedYcbcrRunWritesEvenSizedFiles)
{
    scratch_dir d;
    run_result res = run_zentrova(
        small_run(d, {"-pw", "9", "-ph", "5", "-u420", "1", "-yuvo", "1", "-fp", "0.02s@TFR10"}));
    ASSERT_EQ(res.status, 0) << res.err;
    // 8 x 4 planar 4:2:0 at 10 bits: 32 luma + 2 x 8 chroma samples, 2 bytes each.
    EXPECT_EQ(read_file(d.file("out_000000.yuv")).size(), (32u + 16u) * 2u);
    // The PPM shows the RGB frame at the cropped size.
    std::vector<uint8_t> ppm = read_file(d.file("out_000000.ppm"));
    std::string head(ppm.begin(), ppm.begin() + 12);
    EXPECT_EQ(head, "P6\n8 4\n1023\n");
}

TEST(Driver, AnyYcbcrModeForcesFullRangeRendering)
{
    scratch_dir d;
    run_result res = run_zentrova(small_run(d, {"-ufr", "0", "-uyi", "1", "-fp", "0.02s@TFR10"}));
    ASSERT_EQ(res.status, 0) << res.err;
    std::vector<uint8_t> ppm = read_file(d.file("out_000000.ppm"));
    // Last pixel of the last row is background: full-range 10-bit grey 102.
    size_t last = ppm.size() - 6;
    EXPECT_EQ((ppm[last] << 8) | ppm[last + 1], 102);
}

TEST(Driver, OverrideLineWithIncludeReadsTheFileAtOnce)
{
    scratch_dir d;
    write_text_file(d.file("extra.cfg"),
                    "// extra settings\nBITS_PER_COMPONENT 12\nPIC_WIDTH 16\nPIC_HEIGHT 8\n");
    run_result res = run_zentrova(
        {"-O", "INCLUDE " + d.file("extra.cfg"), "-O", "OUT_DIR " + d.path, "-fp", "0.02s@TFR10"});
    ASSERT_EQ(res.status, 0) << res.err;
    std::vector<uint8_t> ppm = read_file(d.file("out_000000.ppm"));
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 12), "P6\n16 8\n4095");
}

TEST(Driver, LastSettingWins)
{
    scratch_dir d;
    write_text_file(
        d.file("a.cfg"),
        "BITS_PER_COMPONENT 12\nPIC_WIDTH 16\nPIC_HEIGHT 8\nFRAME_PATTERN 0.02s@TFR10\n");
    run_result res =
        run_zentrova({"-pw", "32", "-F", d.file("a.cfg"), "-bpc10", "-O", "OUT_DIR " + d.path});
    ASSERT_EQ(res.status, 0) << res.err;
    std::vector<uint8_t> ppm = read_file(d.file("out_000000.ppm"));
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 12), "P6\n16 8\n1023");
}

TEST(Driver, SameArgumentsGiveIdenticalFiles)
{
    scratch_dir a;
    scratch_dir b;
    for (const char* mode : {"-dpx", "-hdrdpx"}) {
        ASSERT_EQ(run_zentrova(
                      small_run(a, {"-u422", "1", mode, "1", "-yuvo", "1", "-fp", "0.05s@TFR10"}))
                      .status,
                  0);
        ASSERT_EQ(run_zentrova(
                      small_run(b, {"-u422", "1", mode, "1", "-yuvo", "1", "-fp", "0.05s@TFR10"}))
                      .status,
                  0);
        for (const std::string& name : files_in(a.path)) {
            EXPECT_EQ(read_file(a.file(name)), read_file(b.file(name))) << mode << " " << name;
        }
    }
}

TEST(Driver, ExampleConfigurationsRun)
{
    for (const char* cfg : {"demo.cfg", "ycbcr422_dpx.cfg"}) {
        scratch_dir d;
        run_result res =
            run_zentrova({"-F", cfg, "-O", "OUT_DIR " + d.path, "-pw", "64", "-ph", "32"},
                         source_dir() + "/examples");
        EXPECT_EQ(res.status, 0) << cfg << ": " << res.err;
        EXPECT_FALSE(files_in(d.path).empty()) << cfg;
    }
}

}  // namespace

namespace {

// YCbCr runs at both depths and both YUV layouts, with odd sizes that the
// subsampled modes crop: the PPM shows the RGB frame at the working size,
// the YUV file holds the converted picture.
TEST(Driver, YcbcrModesWriteRgbPpmAndConvertedYuv)
{
    struct row {
        const char* mode;
        int bits;
        int format;
        int w, h;  // size after cropping
        size_t yuv_bytes;
    };
    // 9 x 5 requested. Planar: w*h luma + 2 chroma planes of w/2 x h/2
    // (4:2:0), w/2 x h (4:2:2) or w x h (4:4:4) samples;
    // packed: h rows of w/2 pairs of four samples; two bytes a sample.
    const row rows[] = {
        {"-uyi", 10, 0, 9, 5, (45 + 2 * 45) * 2}, {"-uyi", 12, 1, 9, 5, 5 * 4 * 8},
        {"-u422", 10, 1, 8, 5, 5 * 4 * 8},        {"-u422", 12, 0, 8, 5, (40 + 2 * 20) * 2},
        {"-u420", 10, 0, 8, 4, (32 + 2 * 8) * 2}, {"-u420", 12, 1, 8, 4, 4 * 4 * 8},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + " bits " + std::to_string(r.bits) + " format " +
                     std::to_string(r.format));
        scratch_dir d;
        run_result res = run_zentrova(
            small_run(d, {"-pw", "9", "-ph", "5", r.mode, "1", "-bpc", std::to_string(r.bits),
                          "-yuvo", "1", "-yuvff", std::to_string(r.format), "-fp", "0.02s@TFR10"}));
        ASSERT_EQ(res.status, 0) << res.err;
        std::vector<uint8_t> yuv = read_file(d.file("out_000000.yuv"));
        ASSERT_EQ(yuv.size(), r.yuv_bytes);
        std::vector<uint8_t> ppm = read_file(d.file("out_000000.ppm"));
        std::string head = std::to_string(r.w) + " " + std::to_string(r.h) + "\n" +
                           (r.bits == 10 ? "1023" : "4095");
        EXPECT_EQ(std::string(ppm.begin() + 3, ppm.begin() + 3 + static_cast<long>(head.size())),
                  head);
        // The bottom row is background, rendered full range: grey 102 at 10
        // bits (410 at 12) converts to luma 152 (608 at 12 bits:
        // 0.183+0.614+0.062 of 410, plus 256, rounded).
        const int luma = r.bits == 10 ? 152 : 608;
        if (r.format == 0) {
            size_t last_luma = (static_cast<size_t>(r.w) * r.h - 1) * 2;
            EXPECT_EQ(yuv[last_luma] | (yuv[last_luma + 1] << 8), luma);
        } else {
            // Packed: Cb Y Cr Y, left-aligned 16-bit little-endian.
            size_t last_y = yuv.size() - 2;
            EXPECT_EQ((yuv[last_y] | (yuv[last_y + 1] << 8)) >> (16 - r.bits), luma);
        }
    }
}

}  // namespace
