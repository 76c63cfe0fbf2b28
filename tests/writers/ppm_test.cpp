// PPM writer: header and sample bytes of RGB pictures, clamping, the
// conversion paths for YCbCr and floating-point pictures, and failures.
#include "writers/ppm.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "tests/support/params.h"
#include "tests/support/picture.h"
#include "tests/support/run.h"
#include "tests/support/shared_rows.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// The first argument is taken by value and extended, so the caller's own vector stays as it was.
bytes concat(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An RGB picture of one row from a list of (R, G, B) pixels.
picture_ptr rgb_row(int32_t bits, const std::vector<std::array<int32_t, 3>>& pixels)
{
    // A row of pixels is spread over three planes: component c of pixel x goes to planes[c][0][x].
    picture_ptr p(pcreate_rgb(static_cast<int32_t>(pixels.size()), 1, bits));
    for (size_t x = 0; x < pixels.size(); ++x)
        for (int c = 0; c < 3; ++c) p->planes[c][0][x] = pixels[x][static_cast<size_t>(c)];
    return p;
}

// Base of all the fixtures in this file. The context lives as long as one test, so several write()
// calls in a test share it, and each call replaces the same f.ppm.
class ppm_writer : public ::testing::Test {
protected:
    bytes write(const picture* p)
    {
        std::string path = dir.file("f.ppm");
        // EXPECT, because the ASSERT macros return without a value and so compile only in void
        // functions. After a failed write the test goes on and compares whatever read_file gives.
        EXPECT_EQ(write_output(path, [&](out_file& f) { return write_ppm(f, p, ctx); }), 0);
        return read_file(path);
    }
    scratch_dir dir;
    writer_context ctx;
};

// Above 8 bits a sample takes two bytes, high byte first: 940 is 0x03AC and 512 is 0x0200. The
// zero and the 1 show that the high byte is written even when it is 0.
TEST_F(ppm_writer, ten_bit_2x1_golden_bytes)
{
    auto p = rgb_row(10, {{1023, 0, 512}, {64, 940, 1}});
    const bytes expected =
        concat(text_bytes("P6\n2 1\n1023\n"),
               {0x03, 0xFF, 0x00, 0x00, 0x02, 0x00, 0x00, 0x40, 0x03, 0xAC, 0x00, 0x01});
    EXPECT_EQ(write(p.get()), expected);
}

// At 8 bits the same kind of picture takes one byte per sample, so 128 is the single byte 0x80.
TEST_F(ppm_writer, eight_bit_one_byte_per_sample)
{
    auto p = rgb_row(8, {{255, 0, 128}, {1, 2, 3}});
    const bytes expected =
        concat(text_bytes("P6\n2 1\n255\n"), {0xFF, 0x00, 0x80, 0x01, 0x02, 0x03});
    EXPECT_EQ(write(p.get()), expected);
}

// The six samples all differ, so swapped rows, planes or bytes would change the result. 3504 is
// 0x0DB0.
TEST_F(ppm_writer, twelve_bit_rows_top_to_bottom)
{
    picture_ptr p(pcreate_rgb(1, 2, 12));
    p->planes[0][0][0] = 4095;
    p->planes[1][0][0] = 256;
    p->planes[2][0][0] = 1;
    p->planes[0][1][0] = 2048;
    p->planes[1][1][0] = 3504;
    p->planes[2][1][0] = 0;
    const bytes expected =
        concat(text_bytes("P6\n1 2\n4095\n"), {0x0F, 0xFF, 0x01, 0x00, 0x00, 0x01,    // row 0
                                               0x08, 0x00, 0x0D, 0xB0, 0x00, 0x00});  // row 1
    EXPECT_EQ(write(p.get()), expected);
}

// maxval is kept as the text expected in the header, not computed from bits, so the test doesn't
// repeat the writer's arithmetic.
struct depth_case {
    const char* name;
    int32_t bits;
    const char* maxval;
    size_t bytes_per_pixel;
};

void PrintTo(const depth_case& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from ppm_writer.
class ppm_depth : public ppm_writer, public ::testing::WithParamInterface<depth_case> {};

TEST_P(ppm_depth, header_maxval_and_file_size)
{
    const depth_case& c = GetParam();
    // The samples are not set, as only the header and the length are checked here.
    picture_ptr p(pcreate_rgb(3, 2, c.bits));
    const std::string header = std::string("P6\n3 2\n") + c.maxval + "\n";
    const bytes out = write(p.get());
    // 3 x 2 is 6 pixels: at 10 bits 12 header bytes plus 36, at 8 bits 11 plus 18. A shorter
    // result must stop the test, because the next line takes the header range from it.
    ASSERT_EQ(out.size(), header.size() + 6 * c.bytes_per_pixel);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(header.size())), header);
}

// 8 and 9 bits stand on either side of the step from one byte per sample to two.
INSTANTIATE_TEST_SUITE_P(cases, ppm_depth,
                         ::testing::Values(depth_case{"bits_8", 8, "255", 3},
                                           depth_case{"bits_9", 9, "511", 6},
                                           depth_case{"bits_10", 10, "1023", 6},
                                           depth_case{"bits_12", 12, "4095", 6},
                                           depth_case{"bits_16", 16, "65535", 6}),
                         row_name{});

struct clamp_case {
    int32_t bits;
    int32_t sample;
    // The bytes of one sample; the test puts the same value in R, G and B and so expects them
    // three times.
    bytes encoded;
};

// Out-of-range samples are clamped to 0..maxval and never wrap.
TEST_F(ppm_writer, samples_are_clamped_to_maxval)
{
    // Several values would give other bytes if they were merely cut to size: 256 at 8 bits would
    // become 0x00, and 70000 at 16 bits would become 4464, or 0x1170. 1023 and 65535 are the
    // largest values that pass unchanged.
    const clamp_case cases[] = {
        {10, -5, {0x00, 0x00}},     {10, 1024, {0x03, 0xFF}},  {10, 70000, {0x03, 0xFF}},
        {10, 1023, {0x03, 0xFF}},   {12, 5000, {0x0F, 0xFF}},  {8, -1, {0x00}},
        {8, 256, {0xFF}},           {8, 300, {0xFF}},          {16, 70000, {0xFF, 0xFF}},
        {16, -70000, {0x00, 0x00}}, {16, 65535, {0xFF, 0xFF}},
    };
    for (const clamp_case& c : cases) {
        // Names the row in a failure message, since all rows run inside one test.
        SCOPED_TRACE(testing::Message() << c.bits << " bits, sample " << c.sample);
        auto p = rgb_row(c.bits, {{c.sample, c.sample, c.sample}});
        const bytes out = write(p.get());
        bytes expected = text_bytes("P6\n1 1\n" + std::to_string((1 << c.bits) - 1) + "\n");
        for (int s = 0; s < 3; ++s) expected = concat(expected, c.encoded);
        EXPECT_EQ(out, expected);
    }
}

// write_ppm_pixels has to leave the file usable for its caller: the descriptor is still valid
// afterwards, and more bytes can follow the samples directly.
TEST_F(ppm_writer, pixels_on_an_open_file_leave_it_open)
{
    auto p = rgb_row(8, {{7, 8, 9}});
    const std::string path = dir.file("open.ppm");
    ASSERT_EQ(write_output(path,
                           [&](out_file& f) {
                               write_ppm_pixels(f, p.get(), ctx);
                               EXPECT_GE(f.fd, 0);
                               // These three bytes must come right after the last sample, which
                               // also shows that nothing is written behind the pixels.
                               out_write(f, "END", 3);
                               return 0;
                           }),
              0);
    EXPECT_EQ(read_file(path), concat(text_bytes("P6\n1 1\n255\n"), {7, 8, 9, 'E', 'N', 'D'}));
}

TEST_F(ppm_writer, existing_file_is_replaced)
{
    // The new file is only 14 bytes long, so if the old one were overwritten in place without
    // being cut, 486 of its bytes would be left at the end.
    write_text_file(dir.file("f.ppm"), std::string(500, 'x'));
    auto p = rgb_row(8, {{1, 2, 3}});
    EXPECT_EQ(write(p.get()), concat(text_bytes("P6\n1 1\n255\n"), {1, 2, 3}));
}

// Writes past a file-size limit of 16 bytes: status 1, the reason EFBIG,
// nothing printed and no file under the final name.
void expect_failed_write(const scratch_dir& dir, const picture* p)
{
    const std::string path = dir.file("full.ppm");
    // A fresh context for each call, so a failed write can't affect the next one through it.
    writer_context ctx;
    const limited_write w =
        write_output_file_limit(path, 16, [&](out_file& f) { return write_ppm(f, p, ctx); });
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.error, EFBIG);
    EXPECT_FALSE(file_exists(path));
}

TEST_F(ppm_writer, failed_write_returns_1)
{
    // 12 header bytes and 24 sample bytes make 36, enough to pass the limit of 16 even for this
    // small picture.
    picture_ptr small(pcreate_rgb(2, 2, 10));
    picture_ptr big(pcreate_rgb(1920, 1080, 10));  // more than the output buffer
    expect_failed_write(dir, small.get());
    expect_failed_write(dir, big.get());
}

// A picture yuv2rgb cannot show (a generic colour type is neither RGB nor
// YCbCr), directly or after the float conversion: status 2 with the
// conversion's status, nothing printed, nothing left under the final name.
TEST_F(ppm_writer, failed_conversion_returns_2_and_its_status)
{
    // 10 is an integer depth and 32 a floating-point one, so the second round takes the path with
    // the float conversion first.
    for (int32_t bits : {10, 32}) {
        picture_ptr p(pcreate_ext(0, COLOR_GENERIC_FIRST, CHROMA_444, 4, 2, bits));
        const std::string path = dir.file("generic.ppm");
        // Starts as ok, so the check for yuv2rgb_input_color passes only if write_ppm has stored
        // the status here.
        convert_status conversion = convert_status::ok;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = write_output(
            path, [&](out_file& f) { return write_ppm(f, p.get(), ctx, &conversion); });
        // Reading the captured text also ends the capture, so messages from the checks below reach
        // the real output again.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << bits;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << bits;
        EXPECT_EQ(status, 2) << bits;
        EXPECT_EQ(conversion, convert_status::yuv2rgb_input_color) << bits;
        EXPECT_FALSE(file_exists(path)) << bits;
    }
}

// ---- YCbCr and floating-point pictures (through the conversions) ----

// A picture of every colour type and chroma format with flat planes: the
// interpolators keep flat chroma flat, so every RGB pixel is the matrix
// result for (Y, Cb, Cr). Expected values worked out by hand from the
// inverse matrices, e.g. BT.709 R = 1.164 * 876 + 0.5 -> 1020 for white and
// 1.793 * 448 + 0.5 -> 803 for Cr 960.
struct ycbcr_case {
    const char* name;
    int32_t color_type;
    int32_t chroma_format;
    int32_t colorimetry;
    int32_t limited_range;
    int32_t y, cb, cr;
    // The expected RGB samples at 10 bits; the fields above them describe the picture that goes
    // in.
    int32_t r, g, b;
};

void PrintTo(const ycbcr_case& c, std::ostream* os) { *os << c.name; }

class ppm_ycbcr : public ppm_writer, public ::testing::WithParamInterface<ycbcr_case> {};

TEST_P(ppm_ycbcr, flat_picture_becomes_flat_rgb)
{
    const ycbcr_case& c = GetParam();
    const int32_t w = 4, h = 4;
    picture_ptr p(pcreate_ext(0, c.color_type, c.chroma_format, w, h, 10));
    // pcreate_ext takes neither of these two tags, so they are set on the picture before it is
    // written.
    p->colorimetry = c.colorimetry;
    p->limited_range = c.limited_range;
    // Chroma size of the 4 x 4 picture: 4 x 4 for 4:4:4, 2 x 4 for 4:2:2 and 2 x 2 for 4:2:0. The
    // fill loops must keep to it.
    const int32_t cw = c.chroma_format == CHROMA_444 ? w : w / 2;
    const int32_t ch = c.chroma_format == CHROMA_420 ? h / 2 : h;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p->planes[0][y][x] = c.y;
    for (int32_t y = 0; y < ch; ++y)
        for (int32_t x = 0; x < cw; ++x) {
            p->planes[1][y][x] = c.cb;
            p->planes[2][y][x] = c.cr;
        }
    bytes pixel;
    // Splits each expected sample into high and low byte: 803 becomes 0x03, 0x23.
    for (int32_t v : {c.r, c.g, c.b}) {
        pixel.push_back(static_cast<uint8_t>(v >> 8));
        pixel.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    bytes expected = text_bytes("P6\n4 4\n1023\n");
    // All 16 pixels are expected to be the same, including those at the edges, where an
    // interpolator runs out of neighbours.
    for (int i = 0; i < w * h; ++i) expected = concat(expected, pixel);
    EXPECT_EQ(write(p.get()), expected);
}

// In the red rows Y 64 is limited-range black and Cb 512 is neutral, so blue is 0, while Cr 960
// pulls green below zero, which is written as 0. In the full-range rows Y is not rescaled and 940
// stays 940. The two BT.2020 white rows differ in color_type yet expect the same result.
INSTANTIATE_TEST_SUITE_P(
    cases, ppm_ycbcr,
    ::testing::Values(
        ycbcr_case{"bt709_420_white", 2, CHROMA_420, 3, 1, 940, 512, 512, 1020, 1020, 1020},
        ycbcr_case{"bt709_420_red", 2, CHROMA_420, 3, 1, 64, 512, 960, 803, 0, 0},
        ycbcr_case{"bt709_422_white", 2, CHROMA_422, 3, 1, 940, 512, 512, 1020, 1020, 1020},
        ycbcr_case{"bt709_422_red", 2, CHROMA_422, 3, 1, 64, 512, 960, 803, 0, 0},
        ycbcr_case{"bt709_444_black", 2, CHROMA_444, 3, 1, 64, 512, 512, 0, 0, 0},
        ycbcr_case{"bt601_444_red", 1, CHROMA_444, 3, 1, 64, 512, 960, 715, 0, 0},  // 1.596 * 448
        ycbcr_case{"bt2020_420_white", 2, CHROMA_420, 7, 1, 940, 512, 512, 1023, 1023, 1023},
        ycbcr_case{"bt2020_444_white", 1, CHROMA_444, 7, 1, 940, 512, 512, 1023, 1023, 1023},
        // Colorimetry and range of a subsampled picture reach yuv2rgb.
        ycbcr_case{"bt2020_full_range_420", 2, CHROMA_420, 7, 0, 940, 512, 512, 940, 940, 940},
        ycbcr_case{"bt2020_full_range_422", 2, CHROMA_422, 7, 0, 940, 512, 512, 940, 940, 940}),
    row_name{});

// Copies every cell of planes 0..3 for a before/after comparison.
std::vector<int32_t> snapshot(const picture* p, const std::array<int32_t, 4>& cols,
                              const std::array<int32_t, 4>& rows)
{
    // The cells are joined plane after plane with no sizes stored, so two snapshots compare
    // properly only when taken with the same cols and rows.
    std::vector<int32_t> cells;
    for (int plane = 0; plane < 4; ++plane)
        for (int32_t y = 0; y < rows[static_cast<size_t>(plane)]; ++y)
            for (int32_t x = 0; x < cols[static_cast<size_t>(plane)]; ++x)
                cells.push_back(p->planes[plane][y][x]);
    return cells;
}

TEST_F(ppm_writer, ycbcr_420_gives_full_size_rgb_and_leaves_the_source_alone)
{
    const int32_t w = 8, h = 6;
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_420, w, h, 10));
    p->limited_range = 1;
    // Gradients instead of flat planes, so that the interpolators have real work to do. Luma runs
    // from 64 to 588 and both chroma planes stay between 300 and 700, well inside 10 bits.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p->planes[0][y][x] = 64 + 37 * x + 53 * y;
    for (int32_t y = 0; y < h / 2; ++y)
        for (int32_t x = 0; x < w / 2; ++x) {
            p->planes[1][y][x] = 300 + 91 * x + 13 * y;
            p->planes[2][y][x] = 700 - 71 * x - 29 * y;
        }
    // This copies the plane pointers, not the cells behind them, so it can show a replaced plane
    // but not a changed sample. The cells need the snapshot below.
    const picture tags_before = *p;
    const std::array<int32_t, 4> cols = {w, w / 2, w / 2, w};
    const std::array<int32_t, 4> rows = {h, h / 2, h / 2, h};
    const auto cells_before = snapshot(p.get(), cols, rows);

    const bytes out = write(p.get());
    const std::string header = "P6\n8 6\n1023\n";
    // 48 pixels of 6 bytes: the output has full size although the chroma planes are only 4 x 3.
    ASSERT_EQ(out.size(), header.size() + size_t{8} * 6 * 6);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(header.size())), header);
    // Every sample lies within 0..1023.
    for (size_t i = header.size(); i < out.size(); i += 2)
        EXPECT_LE((out[i] << 8) | out[i + 1], 1023);

    EXPECT_EQ(snapshot(p.get(), cols, rows), cells_before);
    EXPECT_EQ(p->color_type, tags_before.color_type);
    EXPECT_EQ(p->chroma_format, tags_before.chroma_format);
    EXPECT_EQ(p->width, tags_before.width);
    EXPECT_EQ(p->height, tags_before.height);
    EXPECT_EQ(p->bits, tags_before.bits);
    EXPECT_EQ(p->limited_range, tags_before.limited_range);
    EXPECT_EQ(p->colorimetry, tags_before.colorimetry);
    // Pointer comparison: a conversion that put its enlarged chroma planes into the source picture
    // would be caught here.
    for (int plane = 0; plane < 8; ++plane) EXPECT_EQ(p->planes[plane], tags_before.planes[plane]);
}

// Floating-point RGB, limited range: 0.0 is black (4096 at 16 bits), 1.0
// nominal white (60160), 0.5 halfway: (0.5 * 56064 + 0.5) truncated = 28032,
// plus 4096 = 32128.
class ppm_float : public ppm_writer, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ppm_float, float_rgb_is_written_as_16_bit)
{
    const int32_t bits = GetParam();
    picture_ptr p(pcreate_rgb(3, 1, bits));
    const double values[3] = {0.0, 1.0, 0.5};
    for (int c = 0; c < 3; ++c)
        for (int32_t x = 0; x < 3; ++x) {
            // Each plane holds the three values in a different rotation, so mixed-up planes or
            // pixels give other bytes.
            const double v = values[(x + c) % 3];  // pixel x: (v[x], v[x+1], v[x+2])
            if (bits == 32) {
                // A 32-bit float fills exactly one int32_t cell, so its bit pattern is stored: 1.0
                // is 0x3F800000. A plain conversion would store the integer 1.
                p->planes[c][0][x] = std::bit_cast<int32_t>(static_cast<float>(v));
            } else {
                // A double takes two cells, so pixel x starts at cell 2 * x; memcpy copies its
                // bytes without breaking the aliasing rules.
                std::memcpy(&p->planes[c][0][2 * x], &v, sizeof v);
            }
        }
    const bytes expected = concat(text_bytes("P6\n3 1\n65535\n"),
                                  {0x10, 0x00, 0xEB, 0x00, 0x7D, 0x80,    // 0.0 1.0 0.5
                                   0xEB, 0x00, 0x7D, 0x80, 0x10, 0x00,    // 1.0 0.5 0.0
                                   0x7D, 0x80, 0x10, 0x00, 0xEB, 0x00});  // 0.5 0.0 1.0
    EXPECT_EQ(write(p.get()), expected);
}

// The parameter is a bare number with no name field, so the lambda builds the test names float32
// and float64.
INSTANTIATE_TEST_SUITE_P(cases, ppm_float, ::testing::Values(32, 64),
                         [](const ::testing::TestParamInfo<int32_t>& i) {
                             return "float" + std::to_string(i.param);
                         });

// Both conversions in one go: floating point to 16 bits and 4:2:0 chroma to full size. The samples
// are not set, so only the header and the length, 13 + 48 bytes, are checked.
TEST_F(ppm_writer, float_ycbcr_420_gives_maxval_65535_and_full_size)
{
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_420, 4, 2, 32));
    const bytes out = write(p.get());
    const std::string header = "P6\n4 2\n65535\n";
    ASSERT_EQ(out.size(), header.size() + size_t{4} * 2 * 6);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(header.size())), header);
}

// The conversions succeed here and the write fails, so the status has to be 1 and not the 2 of a
// failed conversion.
TEST_F(ppm_writer, failed_write_of_converted_pictures_returns_1)
{
    picture_ptr yuv(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_420, 4, 4, 10));
    picture_ptr flt(pcreate_rgb(4, 4, 32));
    expect_failed_write(dir, yuv.get());
    expect_failed_write(dir, flt.get());
}

// ---- Shared rows ----

// The plain writer: header, then every sample of every pixel in turn,
// clamped to 0..maxval (and to what its bytes hold), one byte up to 8 bits,
// else two, most significant first.
bytes reference_ppm(const picture* p)
{
    // Computed in 64 bits, so the shift can't overflow even for a depth of 32.
    const int64_t maxval = (int64_t{1} << p->bits) - 1;
    bytes out = text_bytes("P6\n" + std::to_string(p->width) + " " + std::to_string(p->height) +
                           "\n" + std::to_string(maxval) + "\n");
    // For depths from 8 to 16 this is maxval itself; a greater depth would be held to 65535, the
    // most that two bytes can carry.
    const int64_t top = std::min<int64_t>(maxval, p->bits > 8 ? 65535 : 255);
    for (int32_t y = 0; y < p->height; ++y)
        for (int32_t x = 0; x < p->width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int64_t v = std::clamp<int64_t>(p->planes[c][y][x], 0, top);
                if (p->bits > 8) out.push_back(static_cast<uint8_t>(v >> 8));
                out.push_back(static_cast<uint8_t>(v));
            }
    return out;
}

// Pictures whose row slots share row buffers, within a plane and across
// planes, and rows that copy the row above: the writer, its context kept
// from file to file, gives the plain writer's bytes, for odd sizes and
// every depth, with cells in and out of range.
TEST_F(ppm_writer, shared_rows_give_the_plain_bytes)
{
    // The seed is fixed, so the generator gives the same sequence in each run and a failure can be
    // repeated.
    std::mt19937 rng(77);
    // The first size is a single pixel and the last the largest; the fixture's context goes
    // through them all, so anything it keeps from one picture must not show in the next.
    const int32_t sizes[][2] = {{1, 1}, {1, 7}, {5, 3}, {8, 6}, {13, 17}, {64, 40}};
    for (const auto& size : sizes) {
        for (int32_t bits : {8, 9, 10, 12, 16}) {
            for (const uint32_t range : {0u, 1u << bits}) {
                SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << ", " << bits
                                                << " bits, range " << range);
                shared_rows_picture pic(pcreate_rgb(size[0], size[1], bits));
                make_rows_shared(pic, rng, range);
                // The same picture with rows of its own. Both versions are held to the same
                // expected bytes, so a mismatch in only the first points to the handling of shared
                // rows.
                picture_ptr own(unshared_copy(pic.p));
                const bytes want = reference_ppm(pic.p);
                EXPECT_EQ(write(pic.p), want);
                EXPECT_EQ(write(own.get()), want);
            }
        }
    }
}

}  // namespace
