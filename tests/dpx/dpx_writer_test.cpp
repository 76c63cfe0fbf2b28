// dpx_write: hand-computed words for every depth, packing and datum order,
// line run-on and padding, file sizes, the failure paths, and a cross-check
// of the fast packers against the word_fifo packer on random pictures for
// every combination of settings and layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/endian.h"
#include "dpx/dpx_writer.h"
#include "picture/picture.h"
#include "tests/support/params.h"
#include "tests/support/picture.h"
#include "tests/support/run.h"
#include "tests/support/shared_rows.h"

namespace {

struct settings {
    int32_t bits = 10;
    int32_t pad_ends = 0;
    int32_t datum_order = 0;
    int32_t packing = 1;
    int32_t swap_flags = 0;
    int32_t byte_swap = 0;
};

struct written {
    int status;
    std::vector<uint8_t> bytes;
};

dpx_options options_of(const settings& s, bool use_fifo)
{
    dpx_options opt;
    opt.bits = s.bits;
    opt.pad_ends = s.pad_ends;
    opt.datum_order = s.datum_order;
    opt.packing = s.packing;
    opt.swap_flags = s.swap_flags;
    opt.byte_swap = s.byte_swap;
    opt.use_word_fifo = use_fifo;
    return opt;
}

written write_dpx(const std::string& path, const picture* p, const settings& s, bool use_fifo,
                  writer_context& ctx)
{
    // A fresh file each time: rewriting by truncation makes some file systems
    // flush the old data first, which is slow over thousands of files.
    std::remove(path.c_str());
    const int status = write_output(
        path, [&](out_file& f) { return dpx_write(f, p, options_of(s, use_fifo), ctx); });
    return {status, read_file(path)};
}

written write_dpx(const std::string& path, const picture* p, const settings& s,
                  bool use_fifo = false)
{
    writer_context ctx;
    return write_dpx(path, p, s, use_fifo, ctx);
}

// Writes the picture through the fast packers and through the word FIFO
// and compares the files byte for byte.
testing::AssertionResult paths_agree(const scratch_dir& dir, const picture* p, const settings& s,
                                     const std::string& label)
{
    written a = write_dpx(dir.file("fast.dpx"), p, s, false);
    written b = write_dpx(dir.file("fifo.dpx"), p, s, true);
    if (a.status != 0 || b.status != 0 || a.bytes != b.bytes) {
        return testing::AssertionFailure()
               << label << " bits " << s.bits << " packing " << s.packing << " order "
               << s.datum_order << " pad " << s.pad_ends << " byte_swap " << s.byte_swap << " swap "
               << s.swap_flags << ": status " << a.status << "/" << b.status;
    }
    return testing::AssertionSuccess();
}

// The image data as 32-bit words in the file's byte order.
std::vector<uint32_t> data_words(const written& w, bool big_endian)
{
    std::vector<uint32_t> words;
    for (size_t i = DPX_IMAGE_OFFSET; i + 4 <= w.bytes.size(); i += 4)
        words.push_back(big_endian ? get_be32(&w.bytes[i]) : get_le32(&w.bytes[i]));
    return words;
}

uint32_t size_field(const written& w, bool big_endian)
{
    return big_endian ? get_be32(&w.bytes[DPX_FILE_SIZE_OFFSET])
                      : get_le32(&w.bytes[DPX_FILE_SIZE_OFFSET]);
}

// A one-pixel RGB picture (plus alpha when given).
picture* rgb_pixel(int32_t bits, uint32_t r, uint32_t g, uint32_t b, int32_t alpha = -1)
{
    picture* p = pcreate_rgb(1, 1, bits);
    p->planes[0][0][0] = static_cast<int32_t>(r);
    p->planes[1][0][0] = static_cast<int32_t>(g);
    p->planes[2][0][0] = static_cast<int32_t>(b);
    if (alpha >= 0) {
        p->has_alpha = 1;
        p->planes[3][0][0] = alpha;
    }
    return p;
}

struct pixel_case {
    const char* name;
    int32_t bits;
    uint32_t r, g, b;
    int32_t alpha;  // -1: no alpha
    settings s;
    std::vector<uint32_t> words;
};

void PrintTo(const pixel_case& c, std::ostream* os) { *os << c.name; }

class DpxPixel : public ::testing::TestWithParam<pixel_case> {};

TEST_P(DpxPixel, Words)
{
    const pixel_case& c = GetParam();
    scratch_dir dir;
    picture_owner pic(rgb_pixel(c.bits, c.r, c.g, c.b, c.alpha));
    settings s = c.s;
    s.bits = c.bits;
    for (bool fifo : {false, true}) {
        written w = write_dpx(dir.file("p.dpx"), pic.p, s, fifo);
        ASSERT_EQ(w.status, 0);
        EXPECT_EQ(data_words(w, s.byte_swap == 0), c.words) << (fifo ? "fifo" : "fast");
        EXPECT_EQ(size_field(w, s.byte_swap == 0), 8192u + 4u * c.words.size());
        // Without image data nothing is written past the header.
        EXPECT_EQ(w.bytes.size(), c.words.empty() ? 2048u : 8192u + 4u * c.words.size());
    }
}

settings with(int32_t packing, int32_t order, int32_t swap_flags = 0, int32_t byte_swap = 0,
              int32_t pad = 0)
{
    settings s;
    s.packing = packing;
    s.datum_order = order;
    s.swap_flags = swap_flags;
    s.byte_swap = byte_swap;
    s.pad_ends = pad;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DpxPixel,
    ::testing::Values(
        // R 1023, G 0, B 341; datums B, G, R unless R and B are swapped.
        pixel_case{"ten_defaults", 10, 1023, 0, 341, -1, with(1, 0), {0xFFC00554u}},
        pixel_case{"ten_order1", 10, 1023, 0, 341, -1, with(1, 1), {0x55400FFCu}},
        pixel_case{"ten_order1_swap_rb", 10, 1023, 0, 341, -1, with(1, 1, 1), {0xFFC00554u}},
        pixel_case{"ten_order0_swap_rb", 10, 1023, 0, 341, -1, with(1, 0, 1), {0x55400FFCu}},
        // Swap bit 1 concerns YCbCr 4:4:4 only.
        pixel_case{"ten_swap_cbcr_ignored", 10, 1023, 0, 341, -1, with(1, 0, 2), {0xFFC00554u}},
        pixel_case{"ten_little_endian", 10, 1023, 0, 341, -1, with(1, 0, 0, 1), {0xFFC00554u}},
        pixel_case{"ten_method_b", 10, 1023, 0, 341, -1, with(2, 0), {0x3FF00155u}},
        pixel_case{"ten_method_b_order1", 10, 1023, 0, 341, -1, with(2, 1), {0x155003FFu}},
        pixel_case{"ten_packed", 10, 1023, 0, 341, -1, with(0, 0), {0x3FF00155u}},
        pixel_case{"ten_packed_order1", 10, 1023, 0, 341, -1, with(0, 1), {0x55400FFCu}},
        // Only the low 10 bits of a cell are written.
        pixel_case{"ten_masked", 10, 0xFFFFFFFFu, 0x400u, 0x7FFu, -1, with(1, 0), {0xFFC00FFCu}},
        // RGBA 10-bit: B G R in word 1, A and fill in word 2.
        pixel_case{"ten_alpha", 10, 3, 2, 1, 4, with(1, 0), {0x00C02004u, 0x00000010u}},
        pixel_case{"ten_packing3_writes_nothing", 10, 1023, 0, 341, -1, with(3, 0), {}},
        // 12 bits: B 0xABC, G 0x123, R 0x456.
        pixel_case{"twelve_a", 12, 0x456, 0x123, 0xABC, -1, with(1, 0), {0x1230ABC0u, 0x00004560u}},
        pixel_case{"twelve_b", 12, 0x456, 0x123, 0xABC, -1, with(2, 0), {0x01230ABCu, 0x00000456u}},
        pixel_case{
            "twelve_a_order1", 12, 0x456, 0x123, 0xABC, -1, with(1, 1), {0xABC01230u, 0x45600000u}},
        pixel_case{
            "twelve_b_order1", 12, 0x456, 0x123, 0xABC, -1, with(2, 1), {0x0ABC0123u, 0x04560000u}},
        pixel_case{
            "twelve_packed", 12, 0x456, 0x123, 0xABC, -1, with(0, 0), {0x56123ABCu, 0x00000004u}},
        pixel_case{"twelve_packed_order1",
                   12,
                   0x456,
                   0x123,
                   0xABC,
                   -1,
                   with(0, 1),
                   {0xABC12345u, 0x60000000u}},
        pixel_case{"twelve_packing3_writes_nothing", 12, 0x456, 0x123, 0xABC, -1, with(3, 1), {}},
        // 8 bits RGBA: datums B 1, G 2, R 3, A 4; packing is ignored.
        pixel_case{"eight", 8, 3, 2, 1, 4, with(1, 0), {0x04030201u}},
        pixel_case{"eight_order1", 8, 3, 2, 1, 4, with(2, 1), {0x01020304u}},
        pixel_case{"eight_rgb_padded_at_end", 8, 3, 2, 1, -1, with(0, 0), {0x00030201u}},
        pixel_case{"eight_rgb_order1", 8, 3, 2, 1, -1, with(0, 1), {0x01020300u}},
        // 16 bits: B 0x1234, G 0x5678, R 0x9ABC.
        pixel_case{
            "sixteen", 16, 0x9ABC, 0x5678, 0x1234, -1, with(1, 0), {0x56781234u, 0x00009ABCu}},
        pixel_case{"sixteen_order1",
                   16,
                   0x9ABC,
                   0x5678,
                   0x1234,
                   -1,
                   with(1, 1),
                   {0x12345678u, 0x9ABC0000u}},
        // 32 bits: the cells as they are, whatever the datum order.
        pixel_case{"thirtytwo",
                   32,
                   0xC0490FDBu,
                   0x40000000u,
                   0x3F800000u,
                   -1,
                   with(1, 0),
                   {0x3F800000u, 0x40000000u, 0xC0490FDBu}},
        pixel_case{"thirtytwo_order1_le",
                   32,
                   0xC0490FDBu,
                   0x40000000u,
                   0x3F800000u,
                   -1,
                   with(0, 1, 0, 1),
                   {0x3F800000u, 0x40000000u, 0xC0490FDBu}}),
    row_name{});

TEST(DpxWriter, ByteOrderOfTheWord)
{
    struct {
        int32_t bits;
        int32_t byte_swap;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {10, 0, {0xFF, 0xC0, 0x05, 0x54}},
        {10, 1, {0x54, 0x05, 0xC0, 0xFF}},
    };
    scratch_dir dir;
    picture_owner pic(rgb_pixel(10, 1023, 0, 341));
    for (const auto& c : cases) {
        settings s = with(1, 0, 0, c.byte_swap);
        written w = write_dpx(dir.file("b.dpx"), pic.p, s);
        ASSERT_EQ(w.bytes.size(), 8196u);
        EXPECT_EQ(std::vector<uint8_t>(w.bytes.begin() + 8192, w.bytes.end()), c.bytes);
    }
    // 8 bits: datums 1, 2, 3, 4 give 04 03 02 01, or 01 02 03 04 swapped.
    picture_owner pic8(rgb_pixel(8, 3, 2, 1, 4));
    settings s = with(0, 0, 0, 0);
    s.bits = 8;
    written w = write_dpx(dir.file("c.dpx"), pic8.p, s);
    EXPECT_EQ(std::vector<uint8_t>(w.bytes.begin() + 8192, w.bytes.end()),
              (std::vector<uint8_t>{4, 3, 2, 1}));
    s.byte_swap = 1;
    w = write_dpx(dir.file("c.dpx"), pic8.p, s);
    EXPECT_EQ(std::vector<uint8_t>(w.bytes.begin() + 8192, w.bytes.end()),
              (std::vector<uint8_t>{1, 2, 3, 4}));
}

// A 1 x 2 10-bit RGB picture: (B, G, R) = (1, 2, 3) on line 0, (5, 6, 7) on line 1.
TEST(DpxWriter, LineEndsRunOnOrPad)
{
    struct {
        const char* name;
        int32_t packing, pad, order;
        std::vector<uint32_t> words;
    } cases[] = {
        {"filled_one_word_per_line", 1, 0, 0, {0x00C02004u, 0x01C06014u}},
        // 60 bits run on: B1's low two bits end word 1.
        {"packed_runs_on", 0, 0, 0, {0x40300801u, 0x001C0601u}},
        {"packed_padded", 0, 1, 0, {0x00300801u, 0x00701805u}},
        // msb: B0 G0 R0 and B1's top two bits (00); then B1's low 8 bits, G1, R1, 4 zero bits.
        {"packed_runs_on_order1", 0, 0, 1, {0x0040200Cu, 0x05018070u}},
    };
    scratch_dir dir;
    picture_owner pic(pcreate_rgb(1, 2, 10));
    const int32_t rgb[2][3] = {{3, 2, 1}, {7, 6, 5}};
    for (int y = 0; y < 2; ++y)
        for (int k = 0; k < 3; ++k) pic.p->planes[k][y][0] = rgb[y][k];
    for (const auto& c : cases) {
        settings s = with(c.packing, c.order, 0, 0, c.pad);
        for (bool fifo : {false, true}) {
            written w = write_dpx(dir.file("r.dpx"), pic.p, s, fifo);
            EXPECT_EQ(data_words(w, true), c.words) << c.name << (fifo ? " fifo" : " fast");
        }
    }
}

TEST(DpxWriter, YCbCr422LineOfWidthTwo)
{
    scratch_dir dir;
    picture_owner pic(pcreate_ext(0, 2, 1, 2, 2, 10));
    for (int y = 0; y < 2; ++y) {
        pic.p->planes[1][y][0] = 1;  // Cb
        pic.p->planes[0][y][0] = 2;  // Y
        pic.p->planes[2][y][0] = 3;  // Cr
        pic.p->planes[0][y][1] = 4;  // Y
    }
    written w = write_dpx(dir.file("y.dpx"), pic.p, with(1, 0));
    ASSERT_EQ(w.status, 0);
    // Cb Y Cr in one word, the second Y and fill in the next: 8 bytes per line.
    EXPECT_EQ(data_words(w, true), (std::vector<uint32_t>{0x00C02004u, 0x10u, 0x00C02004u, 0x10u}));
    EXPECT_EQ(size_field(w, true), 8208u);
}

TEST(DpxWriter, YCbCr420FourByTwo)
{
    scratch_dir dir;
    picture_owner pic(pcreate_ext(0, 2, 0, 4, 2, 10));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) pic.p->planes[0][y][x] = 16 * y + x + 1;
    pic.p->planes[1][0][0] = 0x100;
    pic.p->planes[2][0][0] = 0x200;
    pic.p->planes[1][0][1] = 0x101;
    pic.p->planes[2][0][1] = 0x201;
    written w = write_dpx(dir.file("y.dpx"), pic.p, with(1, 0));
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(size_field(w, true), 8216u);
    EXPECT_EQ(w.bytes.size(), 8216u);
    // Luma lines (1 2 3 | 4), (17 18 19 | 20); chroma line (Cb Cr Cb | Cr).
    const std::vector<uint32_t> want = {
        (1u << 2) | (2u << 12) | (3u << 22),
        4u << 2,
        (17u << 2) | (18u << 12) | (19u << 22),
        20u << 2,
        (0x100u << 2) | (0x200u << 12) | (0x101u << 22),
        0x201u << 2,
    };
    EXPECT_EQ(data_words(w, true), want);
}

TEST(DpxWriter, FullHdFileSize)
{
    scratch_dir dir;
    picture_owner pic(pcreate_rgb(1920, 1080, 10));
    written w = write_dpx(dir.file("hd.dpx"), pic.p, settings{});
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(size_field(w, true), 8302592u);
    EXPECT_EQ(w.bytes.size(), 8302592u);
}

TEST(DpxWriter, HeaderIsTheBuiltHeaderWithTheFileSize)
{
    scratch_dir dir;
    picture_owner pic(pcreate_ext(0, 1, 1, 6, 576, 12));
    for (int32_t swap : {0, 1}) {
        dpx_options opt;
        opt.pixel_aspect_h = 4;
        opt.pixel_aspect_v = 3;
        opt.frame_position = 8;
        opt.sequence_length = 100;
        opt.frame_rate = 25.0f;
        opt.interlaced = 1;
        opt.bits = 12;
        opt.datum_order = 1;
        opt.packing = 2;
        opt.byte_swap = swap;
        writer_context ctx;
        ASSERT_EQ(write_output(dir.file("h.dpx"),
                               [&](out_file& f) { return dpx_write(f, pic.p, opt, ctx); }),
                  0);
        const std::vector<uint8_t> bytes = read_file(dir.file("h.dpx"));
        uint8_t header[DPX_HEADER_SIZE];
        dpx_build_header(header, pic.p, opt);
        // 576 lines of 3 groups Cb Y Cr Y = 12 halves = 6 words.
        const uint32_t size = 8192u + 576u * 6u * 4u;
        put32(swap == 0, header + DPX_FILE_SIZE_OFFSET, size);
        ASSERT_EQ(bytes.size(), size);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + DPX_HEADER_SIZE),
                  std::vector<uint8_t>(header, header + DPX_HEADER_SIZE));
        for (size_t i = DPX_HEADER_SIZE; i < DPX_IMAGE_OFFSET; ++i) ASSERT_EQ(bytes[i], 0) << i;
    }
}

TEST(DpxWriter, UnsupportedDepthReturnsMinusTwoWithoutHeader)
{
    scratch_dir dir;
    picture_owner pic(pcreate_rgb(4, 2, 10));
    for (int32_t bits : {14, 9, 0, 64}) {
        for (bool fifo : {false, true}) {
            settings s;
            s.bits = bits;
            written w = write_dpx(dir.file("x.dpx"), pic.p, s, fifo);
            EXPECT_EQ(w.status, -2) << bits;
            EXPECT_FALSE(file_exists(dir.file("x.dpx")));
        }
    }
}

TEST(DpxWriter, UnsupportedDepthWithNoDatumDueWritesTheHeader)
{
    // The depth is checked when the first datum is due: a picture without
    // any datum never gets there.
    scratch_dir dir;
    picture_owner pic(pcreate_rgb(0, 2, 10));
    settings s;
    s.bits = 14;
    written w = write_dpx(dir.file("x.dpx"), pic.p, s);
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.bytes.size(), 2048u);
    EXPECT_EQ(size_field(w, true), 8192u);
}

TEST(DpxWriter, NoImageDataCases)
{
    // YCbCr with chroma format 3, and 10/12 bits with packing 3: the header
    // only, its file size field reading 8192.
    scratch_dir dir;
    picture_owner chroma3(pcreate_ext(0, 2, 3, 5, 3, 10));
    picture_owner rgb(pcreate_rgb(5, 3, 12));
    struct {
        const picture* p;
        int32_t bits, packing;
        uint8_t descriptor;
    } cases[] = {{chroma3.p, 10, 1, 0}, {rgb.p, 12, 3, 50}, {rgb.p, 10, 7, 50}};
    for (const auto& c : cases) {
        for (bool fifo : {false, true}) {
            settings s;
            s.bits = c.bits;
            s.packing = c.packing;
            written w = write_dpx(dir.file("n.dpx"), c.p, s, fifo);
            EXPECT_EQ(w.status, 0);
            ASSERT_EQ(w.bytes.size(), 2048u);
            EXPECT_EQ(size_field(w, true), 8192u);
            EXPECT_EQ(w.bytes[800], c.descriptor);
        }
    }
}

TEST(DpxWriter, WriteErrorsAreReported)
{
    // A file-size limit below the image offset: every data write fails.
    scratch_dir dir;
    const std::string path = dir.file("full.dpx");
    picture_owner small(pcreate_rgb(3, 2, 10));
    picture_owner large(pcreate_rgb(1920, 1080, 10));
    for (const picture* p : {small.p, large.p}) {
        for (bool fifo : {false, true}) {
            const limited_write w = write_output_file_limit(path, 4096, [&](out_file& f) {
                dpx_options opt;
                opt.use_word_fifo = fifo;
                writer_context ctx;
                return dpx_write(f, p, opt, ctx);
            });
            EXPECT_EQ(w.status, 1);
            EXPECT_EQ(w.error, EFBIG);
            EXPECT_FALSE(file_exists(path));
        }
    }
}

// ---------------------------------------------------------------------
// Cross-check: the fast packers against the word_fifo packer.

struct layout_case {
    const char* name;
    int32_t color_type, chroma_format, has_alpha;
};

const layout_case LAYOUTS[] = {
    {"rgb", 0, 2, 0},  {"rgba", 0, 2, 1},  {"y444", 2, 2, 0}, {"y444a", 2, 2, 1},
    {"y422", 2, 1, 0}, {"y422a", 2, 1, 1}, {"y420", 1, 0, 0}, {"y420a", 1, 0, 1},
};

picture* random_picture(const layout_case& l, int32_t width, int32_t height, int32_t bits,
                        std::mt19937& rng)
{
    picture* p = pcreate_ext(0, l.color_type, l.chroma_format, width, height, bits);
    p->has_alpha = l.has_alpha;
    for (int k = 0; k < 4; ++k) {
        const bool half = l.color_type != 0 && (k == 1 || k == 2) && l.chroma_format != 2;
        const int32_t w = half ? width / 2 : width;
        const int32_t h = half && l.chroma_format == 0 ? height / 2 : height;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) p->planes[k][y][x] = static_cast<int32_t>(rng());
    }
    return p;
}

TEST(DpxCrossCheck, FastPackersMatchTheWordFifo)
{
    scratch_dir dir;
    std::mt19937 rng(2024);
    int compared = 0;
    for (const layout_case& l : LAYOUTS) {
        for (int32_t width : {7, 5, 1}) {
            for (int32_t bits : {8, 10, 12, 16, 32}) {
                picture_owner pic(random_picture(l, width, 3, bits, rng));
                for (int32_t packing : {0, 1, 2, 3}) {
                    for (int32_t order : {0, 1}) {
                        for (int32_t pad : {0, 1}) {
                            for (int32_t byte_swap : {0, 1}) {
                                for (int32_t swap_flags : {0, 1, 2, 3}) {
                                    settings s{bits, pad, order, packing, swap_flags, byte_swap};
                                    ASSERT_TRUE(paths_agree(dir, pic.p, s,
                                                            std::string(l.name) + " w" +
                                                                std::to_string(width)));
                                    ++compared;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(compared, 8 * 3 * 5 * 4 * 2 * 2 * 2 * 4);
}

// Rows that mostly repeat the row above, as rendered pictures do, mixed
// with rows that differ from the one above in a single cell of one plane
// (its first, its last or a random column; alpha and either chroma plane
// included) and rows that are all new. The same row kinds apply to every
// plane, so planes of different heights (4:2:0 chroma) repeat too.
picture* repeating_picture(const layout_case& l, int32_t width, int32_t height, int32_t bits,
                           std::mt19937& rng)
{
    picture* p = pcreate_ext(0, l.color_type, l.chroma_format, width, height, bits);
    p->has_alpha = l.has_alpha;
    int32_t plane_w[4], plane_h[4];
    for (int k = 0; k < 4; ++k) {
        const bool half = l.color_type != 0 && (k == 1 || k == 2) && l.chroma_format != 2;
        plane_w[k] = half ? width / 2 : width;
        plane_h[k] = half && l.chroma_format == 0 ? height / 2 : height;
    }
    const int32_t datum_bits = bits < 32 ? bits : 32;
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t kind = y == 0 ? 7 : rng() % 8;  // 0-3 repeat, 4-6 one cell differs, 7 new
        const int changed_plane = static_cast<int>(rng() % 4);
        const uint32_t where = rng() % 3;  // first, last or a random column
        const uint32_t flip = uint32_t{1} << (rng() % static_cast<uint32_t>(datum_bits));
        for (int k = 0; k < 4; ++k) {
            if (y >= plane_h[k] || plane_w[k] == 0) continue;
            int32_t* row = p->planes[k][y];
            if (kind == 7) {
                for (int32_t x = 0; x < plane_w[k]; ++x) row[x] = static_cast<int32_t>(rng());
                continue;
            }
            for (int32_t x = 0; x < plane_w[k]; ++x) row[x] = p->planes[k][y - 1][x];
            if (kind >= 4 && k == changed_plane) {
                const int32_t x = where == 0   ? 0
                                  : where == 1 ? plane_w[k] - 1
                                               : static_cast<int32_t>(rng() % plane_w[k]);
                row[x] = static_cast<int32_t>(static_cast<uint32_t>(row[x]) ^ flip);
            }
        }
    }
    return p;
}

TEST(DpxCrossCheck, RepeatedRowsMatchTheWordFifo)
{
    // Width 16 puts every line start on a word boundary whatever the
    // packing; widths 7 and 1 make packed lines run on, so that only some
    // line starts fall on a word boundary.
    scratch_dir dir;
    std::mt19937 rng(99);
    int compared = 0;
    for (const layout_case& l : LAYOUTS) {
        for (int32_t width : {16, 7, 1}) {
            for (int32_t bits : {8, 10, 12, 16, 32}) {
                picture_owner pic(repeating_picture(l, width, 36, bits, rng));
                for (int32_t packing : {0, 1, 2}) {
                    for (int32_t order : {0, 1}) {
                        for (int32_t pad : {0, 1}) {
                            for (int32_t byte_swap : {0, 1}) {
                                for (int32_t swap_flags : {0, 3}) {
                                    settings s{bits, pad, order, packing, swap_flags, byte_swap};
                                    ASSERT_TRUE(paths_agree(dir, pic.p, s,
                                                            std::string(l.name) + " w" +
                                                                std::to_string(width)));
                                    ++compared;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(compared, 8 * 3 * 5 * 3 * 2 * 2 * 2 * 2);
}

TEST(DpxCrossCheck, RowsRepeatingOnlyWhereTheLineReadsThem)
{
    // Widths that start every line on a word boundary, packed or filled.
    // Cells a line does not read may differ between otherwise equal rows:
    // the last luma column of an odd-width 4:2:2 picture, the alpha plane
    // without has_alpha. Cells it does read may differ in their last column
    // or only in bits above the datum.
    scratch_dir dir;
    struct {
        const char* name;
        layout_case l;
        int32_t width, height, plane, column;
        uint32_t flip;
    } cases[] = {
        {"y422_odd_last_luma", {"y422", 2, 1, 0}, 17, 6, 0, 16, 1u},
        {"rgb_alpha_unread", {"rgb", 0, 2, 0}, 16, 6, 3, 2, 1u},
        {"y444_alpha_read", {"y444a", 2, 2, 1}, 16, 6, 3, 15, 1u},
        {"y420_cr_last", {"y420", 1, 0, 0}, 16, 8, 2, 7, 1u},
        {"rgb_above_datum", {"rgb", 0, 2, 0}, 16, 6, 1, 0, 1u << 12},
        {"y422_cb_above_datum", {"y422", 2, 1, 0}, 16, 6, 1, 7, 1u << 30},
    };
    for (const auto& c : cases) {
        picture_owner pic(pcreate_ext(0, c.l.color_type, c.l.chroma_format, c.width, c.height, 10));
        pic.p->has_alpha = c.l.has_alpha;
        const int32_t chroma_w =
            c.l.color_type != 0 && c.l.chroma_format != 2 ? c.width / 2 : c.width;
        const int32_t chroma_h =
            c.l.chroma_format == 0 && c.l.color_type != 0 ? c.height / 2 : c.height;
        for (int k = 0; k < 4; ++k) {
            const int32_t w = k == 1 || k == 2 ? chroma_w : c.width;
            const int32_t h = k == 1 || k == 2 ? chroma_h : c.height;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) pic.p->planes[k][y][x] = 100 * k + x + 1;
        }
        // Every row alike but for the one cell, flipped in every odd row.
        const int32_t rows = c.plane == 1 || c.plane == 2 ? chroma_h : c.height;
        for (int32_t y = 1; y < rows; y += 2) {
            int32_t& cell = pic.p->planes[c.plane][y][c.column];
            cell = static_cast<int32_t>(static_cast<uint32_t>(cell) ^ c.flip);
        }
        for (int32_t packing : {0, 1, 2}) {
            for (int32_t pad : {0, 1}) {
                settings s{10, pad, 0, packing, 0, 0};
                written a = write_dpx(dir.file("fast.dpx"), pic.p, s, false);
                written b = write_dpx(dir.file("fifo.dpx"), pic.p, s, true);
                ASSERT_EQ(a.status, 0);
                EXPECT_EQ(a.bytes, b.bytes) << c.name << " packing " << packing << " pad " << pad;
            }
        }
    }
}

TEST(DpxCrossCheck, RepeatedRowsAcrossOutputChunks)
{
    // Full-HD pictures whose rows repeat in long runs, so that equal lines
    // meet the points where the output buffer is written out.
    scratch_dir dir;
    std::mt19937 rng(11);
    const layout_case cases[] = {{"rgb", 0, 2, 0}, {"y422", 2, 1, 0}, {"y420", 1, 0, 0}};
    for (const layout_case& l : cases) {
        picture_owner pic(random_picture(l, 1920, 1080, 10, rng));
        const int32_t chroma_h = l.chroma_format == 0 ? 540 : 1080;
        const int32_t chroma_w = l.color_type != 0 ? 960 : 1920;
        for (int k = 0; k < 3; ++k) {
            const int32_t w = k == 0 ? 1920 : chroma_w;
            const int32_t h = k == 0 ? 1080 : chroma_h;
            // Runs of 300 equal rows, one changed cell every 97 rows.
            for (int32_t y = 1; y < h; ++y) {
                if (y % 300 != 0)
                    std::copy(pic.p->planes[k][y - 1], pic.p->planes[k][y - 1] + w,
                              pic.p->planes[k][y]);
                if (y % 97 == 0) pic.p->planes[k][y][y % w] ^= 1;
            }
        }
        for (int32_t packing : {1, 0}) {
            settings s{10, 0, 0, packing, 0, 0};
            written a = write_dpx(dir.file("fast.dpx"), pic.p, s, false);
            written b = write_dpx(dir.file("fifo.dpx"), pic.p, s, true);
            ASSERT_EQ(a.status, 0);
            EXPECT_TRUE(a.bytes == b.bytes) << l.name << " packing " << packing;
        }
    }
}

TEST(DpxCrossCheck, LargePictureAcrossOutputChunks)
{
    // 1920 x 1080 RGBA and 4:2:2: several megabytes of data, more than one
    // output chunk.
    scratch_dir dir;
    std::mt19937 rng(7);
    const layout_case cases[] = {{"rgba", 0, 2, 1}, {"y422", 2, 1, 0}};
    for (const layout_case& l : cases) {
        picture_owner pic(random_picture(l, 1920, 1080, 10, rng));
        for (int32_t packing : {1, 0}) {
            settings s{10, 0, 0, packing, 0, 0};
            written a = write_dpx(dir.file("fast.dpx"), pic.p, s, false);
            written b = write_dpx(dir.file("fifo.dpx"), pic.p, s, true);
            ASSERT_EQ(a.status, 0);
            EXPECT_TRUE(a.bytes == b.bytes) << l.name << " packing " << packing;
        }
    }
}

// Pictures whose row slots share row buffers, within a plane and across
// planes, mixed with rows that copy the row above into a buffer of their
// own: the fast packers, with one context kept from file to file as a
// worker keeps it, give the bytes of the FIFO packer, and the same bytes as
// the same cells in rows of their own. Sizes include odd ones and lines
// shorter than a word; every packing, datum order, padding, byte order and
// swap bit is met at every depth and layout.
TEST(DpxCrossCheck, SharedRowsMatchTheWordFifo)
{
    scratch_dir dir;
    std::mt19937 rng(31);
    writer_context ctx;
    const int32_t sizes[][2] = {{1, 1}, {1, 6}, {2, 5}, {3, 7}, {6, 4}, {7, 9}, {16, 6}, {17, 11}};
    int compared = 0;
    for (const layout_case& l : LAYOUTS) {
        for (const auto& size : sizes) {
            for (int32_t bits : {8, 10, 12, 16, 32}) {
                shared_rows_picture pic(
                    pcreate_ext(0, l.color_type, l.chroma_format, size[0], size[1], bits));
                pic.p->has_alpha = l.has_alpha;
                make_rows_shared(pic, rng);
                picture_owner own_rows(unshared_copy(pic.p));
                for (int32_t combo = 0; combo < 24; ++combo) {
                    // packing, datum order, padding and byte order: all 24 combinations.
                    const settings s{bits,      (combo / 6) % 2, (combo / 3) % 2,
                                     combo % 3, combo % 4,       combo / 12};
                    const std::string label =
                        std::string(l.name) + " " + std::to_string(size[0]) + "x" +
                        std::to_string(size[1]) + " bits " + std::to_string(bits) + " packing " +
                        std::to_string(s.packing) + " order " + std::to_string(s.datum_order) +
                        " pad " + std::to_string(s.pad_ends) + " byte_swap " +
                        std::to_string(s.byte_swap) + " swap " + std::to_string(s.swap_flags);
                    const written fifo = write_dpx(dir.file("fifo.dpx"), pic.p, s, true);
                    const written shared = write_dpx(dir.file("shared.dpx"), pic.p, s, false, ctx);
                    const written own = write_dpx(dir.file("own.dpx"), own_rows.p, s, false, ctx);
                    ASSERT_EQ(fifo.status, 0) << label;
                    ASSERT_TRUE(shared.bytes == fifo.bytes) << label;
                    ASSERT_TRUE(own.bytes == fifo.bytes) << label;
                    ++compared;
                }
            }
        }
    }
    EXPECT_EQ(compared, 8 * 8 * 5 * 24);
}

}  // namespace
