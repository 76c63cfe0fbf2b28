// Raw YUV writer: planar and packed byte layouts, sample encodings, file
// modes and failures.
#include "writers/yuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "tests/support/params.h"
#include "tests/support/picture.h"
#include "tests/support/run.h"
#include "tests/support/shared_rows.h"

// Named after the file: its helpers share names with other files of its
// program, which compile with it as one unit.
namespace yuv_test {
namespace {

using bytes = std::vector<uint8_t>;

// Fills `rows` x `cols` cells of a plane from a row-major list.
void fill_plane(picture* p, int plane, int32_t cols, const std::vector<int32_t>& values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        p->planes[plane][i / static_cast<size_t>(cols)][i % static_cast<size_t>(cols)] = values[i];
    }
}

class yuv_writer : public ::testing::Test {
protected:
    bytes write(const picture* p, int32_t format, int32_t index = 0)
    {
        std::string path = dir.file("f.yuv");
        EXPECT_EQ(
            write_output(
                path, [&](out_file& f) { return write_yuv(f, p, index, yuv_layout{format}, ctx); }),
            0);
        return read_file(path);
    }

    scratch_dir dir;
    writer_context ctx;  // kept from file to file, as a worker keeps it
};

// A 4x2 4:2:0 picture: Y row-major, one chroma row of two samples each.
picture_ptr make_420_4x2(int32_t bits, const std::vector<int32_t>& y,
                         const std::vector<int32_t>& cb, const std::vector<int32_t>& cr)
{
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_420, 4, 2, bits));
    fill_plane(p.get(), 0, 4, y);
    fill_plane(p.get(), 1, 2, cb);
    fill_plane(p.get(), 2, 2, cr);
    return p;
}

TEST_F(yuv_writer, planar_420_10bit_is_24_bytes_luma_then_cb_then_cr)
{
    auto p = make_420_4x2(10, {64, 940, 512, 1023, 100, 200, 300, 400}, {960, 64}, {512, 1});
    const bytes expected = {
        0x40, 0x00, 0xAC, 0x03, 0x00, 0x02, 0xFF, 0x03,  // Y row 0: 64 940 512 1023
        0x64, 0x00, 0xC8, 0x00, 0x2C, 0x01, 0x90, 0x01,  // Y row 1: 100 200 300 400
        0xC0, 0x03, 0x40, 0x00,                          // Cb: 960 64
        0x00, 0x02, 0x01, 0x00,                          // Cr: 512 1
    };
    EXPECT_EQ(write(p.get(), 0), expected);
}

TEST_F(yuv_writer, planar_420_8bit_is_12_bytes)
{
    auto p = make_420_4x2(8, {16, 235, 128, 255, 1, 2, 3, 4}, {240, 16}, {128, 0});
    const bytes expected = {16, 235, 128, 255, 1, 2, 3, 4, 240, 16, 128, 0};
    EXPECT_EQ(write(p.get(), 0), expected);
}

// Every format code but 1 selects the planar layout.
TEST_F(yuv_writer, format_codes_other_than_1_are_planar)
{
    auto p = make_420_4x2(10, {64, 940, 512, 1023, 100, 200, 300, 400}, {960, 64}, {512, 1});
    const bytes planar = write(p.get(), 0);
    ASSERT_EQ(planar.size(), 24u);
    for (int32_t format : {2, 3, 7}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(write(p.get(), format), planar);
    }
    EXPECT_NE(write(p.get(), 1), planar);
}

struct sample_case {
    const char* name;
    int32_t bits;
    int32_t format;    // yuv_layout format
    int32_t value;     // every sample of the picture
    bytes per_sample;  // expected encoding of one sample
};

void PrintTo(const sample_case& c, std::ostream* os) { *os << c.name; }

class yuv_sample_encoding : public yuv_writer, public ::testing::WithParamInterface<sample_case> {};

// A 2x2 4:2:2 picture with every sample equal: planar writes 4 Y + 2 Cb +
// 2 Cr samples, packed writes two rows of Cb Y Cr Y.
TEST_P(yuv_sample_encoding, every_sample_is_encoded_as_given)
{
    const sample_case& c = GetParam();
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, 2, 2, c.bits));
    for (int plane = 0; plane < 3; ++plane) {
        int32_t cols = plane == 0 ? 2 : 1;
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < cols; ++x) p->planes[plane][y][x] = c.value;
    }
    const size_t samples = 8;
    bytes expected;
    for (size_t i = 0; i < samples; ++i)
        expected.insert(expected.end(), c.per_sample.begin(), c.per_sample.end());
    EXPECT_EQ(write(p.get(), c.format), expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, yuv_sample_encoding,
    ::testing::Values(
        sample_case{"planar_10bit_940", 10, 0, 940, {0xAC, 0x03}},
        sample_case{"packed_10bit_940", 10, 1, 940, {0x00, 0xEB}},    // 940 << 6 = 60160
        sample_case{"packed_12bit_4095", 12, 1, 4095, {0xF0, 0xFF}},  // 4095 << 4 = 65520
        sample_case{"planar_12bit_4095", 12, 0, 4095, {0xFF, 0x0F}},
        sample_case{"packed_10bit_1", 10, 1, 1, {0x40, 0x00}},
        sample_case{"packed_16bit_65535", 16, 1, 65535, {0xFF, 0xFF}},
        sample_case{"planar_16bit_258", 16, 0, 258, {0x02, 0x01}},
        sample_case{"planar_8bit_200", 8, 0, 200, {200}},
        sample_case{"packed_8bit_200", 8, 1, 200, {200}},  // not shifted at 8 bits
        sample_case{"planar_8bit_low_bits", 8, 0, 0x1AB, {0xAB}}),
    row_name{});

TEST_F(yuv_writer, packed_422_10bit_writes_cb_y_cr_y_per_pair)
{
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, 4, 1, 10));
    fill_plane(p.get(), 0, 4, {64, 940, 512, 1023});
    fill_plane(p.get(), 1, 2, {512, 960});
    fill_plane(p.get(), 2, 2, {64, 1});
    const bytes expected = {
        0x00, 0x80, 0x00, 0x10, 0x00, 0x10, 0x00, 0xEB,  // Cb 512, Y 64, Cr 64, Y 940
        0x00, 0xF0, 0x00, 0x80, 0x40, 0x00, 0xC0, 0xFF,  // Cb 960, Y 512, Cr 1, Y 1023
    };
    EXPECT_EQ(write(p.get(), 1), expected);
}

TEST_F(yuv_writer, width_5_planar_420_10bit)
{
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_420, 5, 2, 10));
    fill_plane(p.get(), 0, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    fill_plane(p.get(), 1, 2, {300, 301});
    fill_plane(p.get(), 2, 2, {700, 701});
    const bytes expected = {
        1,    0,    2,    0,    3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0,  // Y
        0x2C, 0x01, 0x2D, 0x01,                                                   // Cb 300 301
        0xBC, 0x02, 0xBD, 0x02,                                                   // Cr 700 701
    };
    EXPECT_EQ(write(p.get(), 0), expected);
}

TEST_F(yuv_writer, width_5_packed_omits_the_fifth_luma_column)
{
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, 5, 2, 8));
    fill_plane(p.get(), 0, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    fill_plane(p.get(), 1, 2, {20, 21, 22, 23});
    fill_plane(p.get(), 2, 2, {30, 31, 32, 33});
    const bytes expected = {
        20, 1, 30, 2, 21, 3, 31, 4,  // row 0; Y 5 not written
        22, 6, 32, 7, 23, 8, 33, 9,  // row 1; Y 10 not written
    };
    EXPECT_EQ(write(p.get(), 1), expected);
}

// Where every sample of every plane lands, for each kind of picture. Each
// sample holds plane * 64 + y * 8 + x (at most 191, so it fits 8 bits), so
// the file decodes back into the plane and position it came from. The rows
// give the chroma planes' size as the picture holds them and the file size
// worked out by hand; the expected order is the common one: planar Y rows,
// then Cb rows, then Cr rows; packed Cb Y Cr Y per pixel pair, chroma from
// column k (half-width chroma) or 2k (full-width), row y/2 for 4:2:0.
struct layout_case {
    const char* name;
    int32_t color_type;
    int32_t chroma_format;
    int32_t width, height, bits;
    int32_t format;  // yuv_layout format
    int32_t chroma_width, chroma_height;
    size_t file_bytes;
};

void PrintTo(const layout_case& c, std::ostream* os) { *os << c.name; }

class yuv_places : public yuv_writer, public ::testing::WithParamInterface<layout_case> {};

int32_t coded(int plane, int32_t x, int32_t y) { return plane * 64 + y * 8 + x; }

std::string label(int32_t v)
{
    static const char* const names[] = {"Y", "Cb", "Cr"};
    if (v < 0 || v >= 192) return "?" + std::to_string(v);
    return std::string(names[v / 64]) + "(" + std::to_string(v % 8) + "," +
           std::to_string(v % 64 / 8) + ")";
}

TEST_P(yuv_places, every_sample_lands_in_its_place)
{
    const layout_case& c = GetParam();
    ASSERT_LE(c.width, 8);
    ASSERT_LE(c.height, 8);
    picture_ptr p(pcreate_ext(0, c.color_type, c.chroma_format, c.width, c.height, c.bits));
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t cols = plane == 0 ? c.width : c.chroma_width;
        const int32_t rows = plane == 0 ? c.height : c.chroma_height;
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < cols; ++x) p->planes[plane][y][x] = coded(plane, x, y);
    }

    std::vector<std::string> want;
    if (c.format == 1) {
        const bool full_width = c.chroma_width == c.width;
        for (int32_t y = 0; y < c.height; ++y) {
            const int32_t cy =
                c.chroma_height == c.height ? y : std::min(y / 2, c.chroma_height - 1);
            for (int32_t k = 0; k < c.width / 2; ++k) {
                const int32_t cx = full_width ? 2 * k : k;
                want.push_back(label(coded(1, cx, cy)));
                want.push_back(label(coded(0, 2 * k, y)));
                want.push_back(label(coded(2, cx, cy)));
                want.push_back(label(coded(0, 2 * k + 1, y)));
            }
        }
    } else {
        for (int plane = 0; plane < 3; ++plane) {
            const int32_t cols = plane == 0 ? c.width : c.chroma_width;
            const int32_t rows = plane == 0 ? c.height : c.chroma_height;
            for (int32_t y = 0; y < rows; ++y)
                for (int32_t x = 0; x < cols; ++x) want.push_back(label(coded(plane, x, y)));
        }
    }

    const bytes out = write(p.get(), c.format);
    ASSERT_EQ(out.size(), c.file_bytes);
    // Decode: one byte a sample at 8 bits; else little-endian 16-bit,
    // right-aligned (planar) or left-aligned (packed).
    std::vector<std::string> got;
    if (c.bits <= 8) {
        for (uint8_t b : out) got.push_back(label(b));
    } else {
        for (size_t i = 0; i + 1 < out.size(); i += 2) {
            const int32_t v = out[i] | (out[i + 1] << 8);
            got.push_back(label(c.format == 1 ? v >> (16 - c.bits) : v));
        }
    }
    EXPECT_EQ(got, want);
}

// Sizes: planar w*h + 2*cw*ch samples; packed h * (w/2) * 4 samples; two
// bytes a sample above 8 bits.
INSTANTIATE_TEST_SUITE_P(
    cases, yuv_places,
    ::testing::Values(
        layout_case{"planar_420", COLOR_YCBCR_709, CHROMA_420, 4, 4, 10, 0, 2, 2, (16 + 8) * 2},
        layout_case{"planar_420_odd_width", COLOR_YCBCR_709, CHROMA_420, 5, 4, 10, 0, 2, 2,
                    (20 + 8) * 2},
        layout_case{"planar_420_8bit_odd_height", COLOR_YCBCR_709, CHROMA_420, 4, 3, 8, 0, 2, 1,
                    12 + 4},
        layout_case{"planar_422", COLOR_YCBCR_709, CHROMA_422, 4, 3, 10, 0, 2, 3, (12 + 12) * 2},
        layout_case{"planar_422_odd_width", COLOR_YCBCR_709, CHROMA_422, 5, 3, 10, 0, 2, 3,
                    (15 + 12) * 2},
        layout_case{"planar_422_bt601_12bit", COLOR_YCBCR_601, CHROMA_422, 6, 2, 12, 0, 3, 2,
                    (12 + 12) * 2},
        layout_case{"planar_422_8bit", COLOR_YCBCR_709, CHROMA_422, 5, 3, 8, 0, 2, 3, 15 + 12},
        layout_case{"planar_444", COLOR_YCBCR_709, CHROMA_444, 4, 3, 10, 0, 4, 3, 36 * 2},
        layout_case{"planar_444_format_3_odd_width", COLOR_YCBCR_709, 3, 5, 3, 12, 0, 5, 3, 45 * 2},
        layout_case{"planar_444_8bit", COLOR_YCBCR_601, CHROMA_444, 3, 2, 8, 0, 3, 2, 18},
        layout_case{"planar_rgb_odd_width", COLOR_RGB, CHROMA_444, 5, 4, 10, 0, 5, 4, 60 * 2},
        layout_case{"planar_rgb_tagged_420", COLOR_RGB, CHROMA_420, 3, 2, 8, 0, 3, 2, 18},
        layout_case{"packed_420", COLOR_YCBCR_709, CHROMA_420, 4, 4, 10, 1, 2, 2, 32 * 2},
        layout_case{"packed_420_odd_width_odd_height", COLOR_YCBCR_709, CHROMA_420, 5, 3, 10, 1, 2,
                    1, 24 * 2},
        layout_case{"packed_422", COLOR_YCBCR_709, CHROMA_422, 4, 2, 10, 1, 2, 2, 16 * 2},
        layout_case{"packed_422_odd_width_8bit", COLOR_YCBCR_709, CHROMA_422, 5, 3, 8, 1, 2, 3, 24},
        layout_case{"packed_444", COLOR_YCBCR_709, CHROMA_444, 4, 2, 10, 1, 4, 2, 16 * 2},
        layout_case{"packed_444_format_3_odd_width", COLOR_YCBCR_601, 3, 7, 3, 12, 1, 7, 3, 36 * 2},
        layout_case{"packed_444_8bit", COLOR_YCBCR_709, CHROMA_444, 6, 2, 8, 1, 6, 2, 24},
        layout_case{"packed_rgb_odd_width", COLOR_RGB, CHROMA_444, 5, 3, 10, 1, 5, 3, 24 * 2},
        layout_case{"packed_rgb_tagged_420", COLOR_RGB, CHROMA_420, 4, 3, 8, 1, 4, 3, 24}),
    [](const ::testing::TestParamInfo<layout_case>& info) { return std::string(info.param.name); });

// The full-HD frames a user meets: each YCbCr mode carries its whole chroma
// (10 bits, two bytes a sample), and the last Cr sample is the bottom-right
// one of the picture's own Cr plane.
TEST_F(yuv_writer, full_hd_planar_sizes_per_mode)
{
    struct row {
        int32_t chroma_format;
        int32_t chroma_width, chroma_height;
        size_t file_bytes;
    };
    const row rows[] = {
        {CHROMA_420, 960, 540, 6220800},
        {CHROMA_422, 960, 1080, 8294400},
        {CHROMA_444, 1920, 1080, 12441600},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.chroma_format);
        picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, r.chroma_format, 1920, 1080, 10));
        p->planes[2][r.chroma_height - 1][r.chroma_width - 1] = 1000;
        p->planes[1][r.chroma_height - 1][r.chroma_width - 1] = 999;
        const bytes out = write(p.get(), 0);
        ASSERT_EQ(out.size(), r.file_bytes);
        const size_t plane_bytes =
            size_t{2} * static_cast<size_t>(r.chroma_width * r.chroma_height);
        const size_t last_cb = out.size() - plane_bytes - 2;
        EXPECT_EQ(out[last_cb] | (out[last_cb + 1] << 8), 999);
        EXPECT_EQ(out[out.size() - 2] | (out[out.size() - 1] << 8), 1000);
    }
}

// A 4:2:0 picture holds height/2 chroma rows: luma row y takes chroma row
// y/2; an odd last row takes the last chroma row; with no chroma row at all
// the chroma bytes are 0. Nothing past a plane is read (the sanitizer build
// checks this).
struct packed_420_case {
    const char* name;
    int32_t height;
    bytes expected;  // 8-bit, width 2: Cb Y Cr Y per row
};

void PrintTo(const packed_420_case& c, std::ostream* os) { *os << c.name; }

class yuv_packed_420 : public yuv_writer, public ::testing::WithParamInterface<packed_420_case> {};

TEST_P(yuv_packed_420, luma_row_y_takes_chroma_row_y_over_2)
{
    const packed_420_case& c = GetParam();
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_420, 2, c.height, 8));
    for (int32_t y = 0; y < c.height; ++y) {
        p->planes[0][y][0] = 10 * y + 1;
        p->planes[0][y][1] = 10 * y + 2;
    }
    for (int32_t j = 0; j < c.height / 2; ++j) {
        p->planes[1][j][0] = 100 + j;
        p->planes[2][j][0] = 200 + j;
    }
    EXPECT_EQ(write(p.get(), 1), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, yuv_packed_420,
    ::testing::Values(
        packed_420_case{
            "height_4", 4, {100, 1, 200, 2, 100, 11, 200, 12, 101, 21, 201, 22, 101, 31, 201, 32}},
        packed_420_case{"odd_height_3", 3, {100, 1, 200, 2, 100, 11, 200, 12, 100, 21, 200, 22}},
        packed_420_case{"height_1_no_chroma", 1, {0, 1, 0, 2}}),
    row_name{});

TEST_F(yuv_writer, packed_rgb_picture_reads_every_row_of_planes_1_and_2)
{
    // An RGB picture tagged chroma format 0 keeps full-size planes: it is not
    // treated as 4:2:0.
    picture_ptr p(pcreate_ext(0, COLOR_RGB, CHROMA_420, 2, 2, 8));
    fill_plane(p.get(), 0, 2, {1, 2, 3, 4});
    fill_plane(p.get(), 1, 2, {10, 11, 12, 13});
    fill_plane(p.get(), 2, 2, {20, 21, 22, 23});
    const bytes expected = {10, 1, 20, 2, 12, 3, 22, 4};
    EXPECT_EQ(write(p.get(), 1), expected);
}

TEST_F(yuv_writer, packed_422_1920x1080_10bit_size_and_line_starts)
{
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, 1920, 1080, 10));
    for (int32_t y = 0; y < 1080; ++y) {
        p->planes[0][y][0] = 64;
        p->planes[0][y][1] = 940;
        p->planes[1][y][0] = 512;
        p->planes[2][y][0] = y;  // distinguishes the lines
    }
    const bytes out = write(p.get(), 1);
    ASSERT_EQ(out.size(), size_t{1920} * 1080 * 4);
    const size_t line = 1920 * 4;
    for (int32_t y : {0, 1, 539, 1079}) {
        SCOPED_TRACE(y);
        const uint8_t* s = out.data() + static_cast<size_t>(y) * line;
        const uint32_t cr = static_cast<uint32_t>(y) << 6;
        const bytes head(s, s + 8);
        const bytes want = {
            0x00, 0x80, 0x00, 0x10, static_cast<uint8_t>(cr & 0xFF), static_cast<uint8_t>(cr >> 8),
            0x00, 0xEB};
        EXPECT_EQ(head, want);
    }
}

// Every frame's file is created or truncated, whatever the index.
TEST_F(yuv_writer, existing_file_is_truncated_for_every_index)
{
    auto p = make_420_4x2(8, {16, 235, 128, 255, 1, 2, 3, 4}, {240, 16}, {128, 0});
    const bytes expected = {16, 235, 128, 255, 1, 2, 3, 4, 240, 16, 128, 0};
    for (int32_t format : {0, 1}) {
        for (int32_t index : {0, 3, 1000}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " index " << index);
            write_text_file(dir.file("f.yuv"), std::string(100, 'x'));
            bytes out = write(p.get(), format, index);
            if (format == 0) {
                EXPECT_EQ(out, expected);
            } else {
                EXPECT_EQ(out.size(), 16u);  // two rows of two pairs
            }
        }
    }
}

TEST_F(yuv_writer, failed_write_returns_1)
{
    // Writes past a file-size limit of 8 bytes fail with EFBIG; nothing is
    // left under the final name.
    const std::string path = dir.file("full.yuv");
    auto expect_failure = [&](const picture* p, int32_t format, int32_t index) {
        const limited_write w = write_output_file_limit(
            path, 8, [&](out_file& f) { return write_yuv(f, p, index, yuv_layout{format}, ctx); });
        EXPECT_EQ(w.status, 1);
        EXPECT_EQ(w.error, EFBIG);
        EXPECT_FALSE(file_exists(path));
    };
    auto p = make_420_4x2(10, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0}, {0, 0});
    for (int32_t format : {0, 1, 2}) {
        SCOPED_TRACE(format);
        expect_failure(p.get(), format, 0);
    }
    // Larger than the output buffer: the failure shows during the writes.
    picture_ptr big(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, 1920, 1080, 10));
    for (int32_t format : {0, 1}) {
        SCOPED_TRACE(format);
        expect_failure(big.get(), format, 5);
    }
}

TEST_F(yuv_writer, packed_write_on_an_open_file_leaves_it_open)
{
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, 2, 1, 8));
    fill_plane(p.get(), 0, 2, {1, 2});
    fill_plane(p.get(), 1, 1, {3});
    fill_plane(p.get(), 2, 1, {4});
    const std::string path = dir.file("p.yuv");
    ASSERT_EQ(write_output(path,
                           [&](out_file& f) {
                               const int status = write_yuv_packed(p.get(), f, ctx);
                               EXPECT_GE(f.fd, 0);
                               return status;
                           }),
              0);
    EXPECT_EQ(read_file(path), (bytes{3, 1, 4, 2}));
}

// ---- Shared rows ----

// The plain writer: every sample in file order, one at a time. Planar: all
// of Y, then Cb and Cr at the chroma size, right-aligned. Packed: per row,
// per pixel pair, Cb Y Cr Y, left-aligned in 16 bits, chroma from row y/2
// for 4:2:0 (0 when there is no chroma row) and from column 2k when the
// chroma is full width.
bytes reference_yuv(const picture* p, int32_t format)
{
    const int32_t w = p->width;
    const int32_t h = p->height;
    const int32_t bits = p->bits;
    const bool ycbcr = p->color_type == COLOR_YCBCR_601 || p->color_type == COLOR_YCBCR_709;
    const int32_t cw = ycbcr && p->chroma_format != CHROMA_444 ? w / 2 : w;
    const int32_t ch = ycbcr && p->chroma_format == CHROMA_420 ? h / 2 : h;
    bytes out;
    auto put = [&](int32_t v, bool left_aligned) {
        if (bits <= 8) {
            out.push_back(static_cast<uint8_t>(v));
            return;
        }
        const auto u = static_cast<uint32_t>(v);
        const auto s = static_cast<uint16_t>(
            left_aligned ? (bits <= 16 ? u << (16 - bits) : u >> (bits - 16)) : u);
        out.push_back(static_cast<uint8_t>(s & 0xFF));
        out.push_back(static_cast<uint8_t>(s >> 8));
    };
    if (format == 1) {
        const int32_t step = cw == w ? 2 : 1;
        for (int32_t y = 0; y < h; ++y) {
            const int32_t cy = std::min(ch < h ? y / 2 : y, ch - 1);
            for (int32_t k = 0; k < w / 2; ++k) {
                put(ch > 0 ? p->planes[1][cy][k * step] : 0, true);
                put(p->planes[0][y][2 * k], true);
                put(ch > 0 ? p->planes[2][cy][k * step] : 0, true);
                put(p->planes[0][y][2 * k + 1], true);
            }
        }
        return out;
    }
    if (w <= 0 || h <= 0) return out;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) put(p->planes[0][y][x], false);
    for (int plane = 1; plane <= 2; ++plane)
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < cw; ++x) put(p->planes[plane][y][x], false);
    return out;
}

// Pictures whose row slots share row buffers, within a plane and across
// planes (a chroma slot may point at a luma row of another length), and
// rows that copy the row above: the writer, its context kept from file to
// file, gives the plain writer's bytes in both layouts, for every picture
// kind, odd sizes and every depth, and the same bytes for the same cells in
// rows of their own.
TEST_F(yuv_writer, shared_rows_give_the_plain_bytes)
{
    struct kind {
        const char* name;
        int32_t color_type, chroma_format;
    };
    const kind kinds[] = {{"rgb", 0, 2}, {"y444", 2, 2}, {"y422", 2, 1}, {"y420", 1, 0}};
    const int32_t sizes[][2] = {{1, 1}, {2, 1}, {1, 4}, {3, 5}, {6, 7}, {17, 9}, {40, 12}};
    std::mt19937 rng(9);
    for (const kind& k : kinds) {
        for (const auto& size : sizes) {
            for (int32_t bits : {8, 10, 12, 16}) {
                shared_rows_picture pic(
                    pcreate_ext(0, k.color_type, k.chroma_format, size[0], size[1], bits));
                make_rows_shared(pic, rng, 1u << bits);
                // A chroma slot at a luma row: the two are written at different lengths.
                int32_t cells, rows;
                test_plane_extent(pic.p, 1, &cells, &rows);
                if (rows > 0) pic.point(1, rows - 1, pic.p->planes[0][0]);
                picture_ptr own(unshared_copy(pic.p));
                for (int32_t format : {0, 1, 2}) {
                    SCOPED_TRACE(testing::Message() << k.name << " " << size[0] << "x" << size[1]
                                                    << ", " << bits << " bits, format " << format);
                    const bytes want = reference_yuv(pic.p, format);
                    EXPECT_EQ(write(pic.p, format), want);
                    EXPECT_EQ(write(own.get(), format), want);
                }
            }
        }
    }
}

}  // namespace
}  // namespace yuv_test
