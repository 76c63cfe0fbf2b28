// DPX header: every field at its offset in both byte orders, the descriptor,
// transfer and sampling-rate tables, time codes and field numbers. Expected
// values come from the header layout and hand (or single-precision python)
// computation.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/endian.h"
#include "dpx/dpx_writer.h"
#include "tests/support/params.h"
#include "tests/support/run.h"

namespace {

using header_bytes = std::array<uint8_t, DPX_HEADER_SIZE>;

struct header_args {
    int32_t color_type = 0;
    int32_t chroma_format = 2;
    int32_t has_alpha = 0;
    int32_t width = 64;
    int32_t height = 32;
    int32_t aspect_h = -1;
    int32_t aspect_v = -1;
    int32_t frame_position = -1;
    int32_t sequence_length = -1;
    float frame_rate = 0.0f;
    int32_t interlaced = 0;
    int32_t bits = 10;
    int32_t packing = 1;
    int32_t byte_swap = 0;
};

header_bytes build(const header_args& a)
{
    picture p{};
    p.color_type = a.color_type;
    p.chroma_format = a.chroma_format;
    p.has_alpha = a.has_alpha;
    p.width = a.width;
    p.height = a.height;
    header_bytes h;
    h.fill(0xA5);  // every byte must be written
    dpx_options opt;
    opt.pixel_aspect_h = a.aspect_h;
    opt.pixel_aspect_v = a.aspect_v;
    opt.frame_position = a.frame_position;
    opt.sequence_length = a.sequence_length;
    opt.frame_rate = a.frame_rate;
    opt.interlaced = a.interlaced;
    opt.bits = a.bits;
    opt.packing = a.packing;
    opt.byte_swap = a.byte_swap;
    dpx_build_header(h.data(), &p, opt);
    return h;
}

uint32_t rd32(const header_bytes& h, int off, bool be)
{
    return be ? get_be32(&h[off]) : get_le32(&h[off]);
}
uint16_t rd16(const header_bytes& h, int off, bool be)
{
    return be ? get_be16(&h[off]) : get_le16(&h[off]);
}
float rdf(const header_bytes& h, int off, bool be)
{
    return std::bit_cast<float>(rd32(h, off, be));
}
std::string rdtext(const header_bytes& h, int off, int size)
{
    return std::string(reinterpret_cast<const char*>(&h[off]), static_cast<size_t>(size));
}
std::string padded(const std::string& s, int size)
{
    return s + std::string(static_cast<size_t>(size) - s.size(), '\0');
}

TEST(DpxHeader, FirstEightBytes)
{
    header_args a;
    a.byte_swap = 0;
    header_bytes be = build(a);
    a.byte_swap = 1;
    header_bytes le = build(a);
    const std::array<uint8_t, 8> want_be = {0x53, 0x44, 0x50, 0x58, 0x00, 0x00, 0x20, 0x00};
    const std::array<uint8_t, 8> want_le = {0x58, 0x50, 0x44, 0x53, 0x00, 0x20, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(be.data(), want_be.data(), 8));
    EXPECT_EQ(0, std::memcmp(le.data(), want_le.data(), 8));
}

// Fields that do not depend on the picture (for the default arguments
// above), read in the file's byte order.
struct num_field {
    int offset;
    int size;  // 1, 2 or 4
    uint32_t value;
};
struct text_field {
    int offset;
    int size;
    const char* text;
};

const num_field CONSTANT_NUMBERS[] = {
    {4, 4, 8192},           // offset to image data
    {16, 4, 0},             // file size, left for the writer
    {20, 4, 0xFFFFFFFF},    // ditto key
    {24, 4, 1664},          // generic header length
    {28, 4, 384},           // industry header length
    {32, 4, 0},             // user data length
    {660, 4, 0xFFFFFFFF},   // encryption key
    {768, 2, 0},            // orientation
    {770, 2, 1},            // element count
    {772, 4, 64},           // pixels per line
    {776, 4, 32},           // lines
    {780, 4, 0},            // data sign
    {784, 4, 0},            // reference low code (RGB)
    {788, 4, 0x00000000},   // reference low quantity 0.0
    {792, 4, 1023},         // reference high code (RGB, 10 bits)
    {796, 4, 0x442F0000},   // reference high quantity 700.0
    {800, 1, 50},           // descriptor RGB
    {801, 1, 4},            // transfer: unspecified video
    {802, 1, 4},            // colorimetric
    {803, 1, 10},           // bit depth
    {804, 2, 1},            // packing
    {806, 2, 0},            // encoding
    {808, 4, 8192},         // offset to data
    {812, 4, 0},            // end-of-line padding
    {816, 4, 0},            // end-of-image padding
    {1408, 4, 0},           // x offset
    {1412, 4, 0},           // y offset
    {1416, 4, 0},           // x centre 0.0
    {1420, 4, 0},           // y centre 0.0
    {1424, 4, 64},          // x original size
    {1428, 4, 32},          // y original size
    {1620, 2, 0},           // border left
    {1622, 2, 64},          // border right
    {1624, 2, 0},           // border top
    {1626, 2, 32},          // border bottom
    {1628, 4, 0xFFFFFFFF},  // pixel aspect h (-1)
    {1632, 4, 0xFFFFFFFF},  // pixel aspect v (-1)
    {1636, 4, 0},           // x scanned size
    {1640, 4, 0},           // y scanned size
    {1712, 4, 0xFFFFFFFF},  // frame position (-1)
    {1716, 4, 0xFFFFFFFF},  // sequence length (-1)
    {1720, 4, 1},           // held count
    {1724, 4, 0},           // frame rate 0.0
    {1728, 4, 0},           // shutter angle
    {1920, 4, 0xFFFFFFFF},  // time code: rate 0 has none
    {1924, 4, 0},           // user bits
    {1928, 1, 0},           // interlace
    {1929, 1, 0},           // field number
    {1930, 1, 0},           // video signal standard
    {1931, 1, 0},           // padding
    {1932, 4, 0},           // horizontal sampling (32 * 0.0) * 64
    {1936, 4, 0},           // vertical sampling
    {1940, 4, 0},           // temporal sampling
    {1944, 4, 0},           // time offset
    {1948, 4, 0x40000000},  // gamma 2.0
    {1952, 4, 0x42800000},  // black level 64.0
    {1956, 4, 0x3F800000},  // black gain 1.0
    {1960, 4, 0},           // breakpoint
    {1964, 4, 0x446B0000},  // white level 940.0
    {1968, 4, 0},           // integration time
};

const text_field TEXTS[] = {
    {8, 8, "V2.0"},
    {36, 100, "Morvanta file"},
    {136, 24, "2006:05:24:12:00:00:-08"},
    {160, 100, "Morvanta Corp"},
    {260, 200, "Std dpx 2.0"},
    {460, 200, " "},
    {820, 32, "pic1"},
    {1432, 100, "Morvanta file"},
    {1532, 24, "2006:05:24:12:00:00:-08"},
    {1556, 32, "zentrova"},
    {1588, 32, "0001"},
    {1680, 32, "Academy"},
    {1732, 32, "frame"},
    {1764, 100, "slate"},
};

class DpxHeaderOrder : public ::testing::TestWithParam<int32_t> {};

TEST_P(DpxHeaderOrder, EveryFieldAtItsOffset)
{
    header_args a;
    a.byte_swap = GetParam();
    const bool be = a.byte_swap == 0;
    const header_bytes h = build(a);
    std::array<bool, DPX_HEADER_SIZE> named{};
    auto mark = [&](int off, int size) {
        for (int i = off; i < off + size; ++i) named[static_cast<size_t>(i)] = true;
    };
    mark(0, 4);  // magic
    for (const num_field& f : CONSTANT_NUMBERS) {
        uint32_t got = f.size == 1   ? h[static_cast<size_t>(f.offset)]
                       : f.size == 2 ? rd16(h, f.offset, be)
                                     : rd32(h, f.offset, be);
        EXPECT_EQ(got, f.value) << "offset " << f.offset;
        mark(f.offset, f.size);
    }
    for (const text_field& t : TEXTS) {
        EXPECT_EQ(rdtext(h, t.offset, t.size), padded(t.text, t.size)) << "offset " << t.offset;
        mark(t.offset, t.size);
    }
    // Image elements 2 to 8: 504 bytes of 0xFF; every other byte zero.
    for (int i = 852; i < 1356; ++i) {
        EXPECT_EQ(h[static_cast<size_t>(i)], 0xFF) << "offset " << i;
        mark(i, 1);
    }
    for (int i = 0; i < DPX_HEADER_SIZE; ++i)
        if (!named[static_cast<size_t>(i)]) {
            EXPECT_EQ(h[static_cast<size_t>(i)], 0) << "offset " << i;
        }
}

TEST_P(DpxHeaderOrder, ArgumentFieldsInFileOrder)
{
    header_args a;
    a.byte_swap = GetParam();
    a.aspect_h = 4;
    a.aspect_v = 3;
    a.frame_position = 100;
    a.sequence_length = 250;
    a.frame_rate = 25.0f;
    a.width = 70000;  // the border field keeps the low 16 bits: 70000 - 65536
    a.height = 100;
    const bool be = a.byte_swap == 0;
    const header_bytes h = build(a);
    EXPECT_EQ(rd32(h, 772, be), 70000u);
    EXPECT_EQ(rd32(h, 1424, be), 70000u);
    EXPECT_EQ(rd16(h, 1622, be), 4464u);
    EXPECT_EQ(rd16(h, 1626, be), 100u);
    EXPECT_EQ(rd32(h, 1628, be), 4u);
    EXPECT_EQ(rd32(h, 1632, be), 3u);
    EXPECT_EQ(rd32(h, 1712, be), 100u);
    EXPECT_EQ(rd32(h, 1716, be), 250u);
    EXPECT_EQ(rdf(h, 1724, be), 25.0f);
    EXPECT_EQ(rd32(h, 1920, be), 0x00000400u);
    EXPECT_EQ(rdf(h, 1936, be), 25.0f);
    EXPECT_EQ(rdf(h, 1940, be), 25.0f);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, DpxHeaderOrder, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t>& i) {
                             return std::string(i.param == 0 ? "big_endian" : "little_endian");
                         });

struct picture_case {
    const char* name;
    int32_t color_type, chroma_format, has_alpha, height, bits;
    uint8_t descriptor, transfer;
    uint32_t ref_low, ref_high;
    float black, white;
};

void PrintTo(const picture_case& c, std::ostream* os) { *os << c.name; }

class DpxHeaderPicture : public ::testing::TestWithParam<picture_case> {};

TEST_P(DpxHeaderPicture, DescriptorTransferAndLevels)
{
    const picture_case& c = GetParam();
    for (int32_t swap : {0, 1}) {
        header_args a;
        a.color_type = c.color_type;
        a.chroma_format = c.chroma_format;
        a.has_alpha = c.has_alpha;
        a.height = c.height;
        a.bits = c.bits;
        a.byte_swap = swap;
        const bool be = swap == 0;
        const header_bytes h = build(a);
        EXPECT_EQ(h[800], c.descriptor);
        EXPECT_EQ(h[801], c.transfer);
        EXPECT_EQ(h[802], c.transfer);
        EXPECT_EQ(h[803], static_cast<uint8_t>(c.bits));
        EXPECT_EQ(rd32(h, 784, be), c.ref_low);
        EXPECT_EQ(rd32(h, 792, be), c.ref_high);
        EXPECT_EQ(rdf(h, 1952, be), c.black);
        EXPECT_EQ(rdf(h, 1964, be), c.white);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DpxHeaderPicture,
    ::testing::Values(
        picture_case{"rgb10", 0, 2, 0, 32, 10, 50, 4, 0, 1023, 64.0f, 940.0f},
        picture_case{"rgba10", 0, 2, 1, 32, 10, 51, 4, 0, 1023, 64.0f, 940.0f},
        picture_case{"rgb_chroma0", 0, 0, 0, 32, 10, 50, 4, 0, 1023, 64.0f, 940.0f},
        picture_case{"rgb12", 0, 2, 0, 32, 12, 50, 4, 0, 4095, 256.0f, 3760.0f},
        picture_case{"rgb8", 0, 2, 0, 32, 8, 50, 4, 0, 255, 16.0f, 235.0f},
        picture_case{"rgb16", 0, 2, 0, 32, 16, 50, 4, 0, 65535, 4096.0f, 60160.0f},
        picture_case{"ycc709_422_10", 2, 1, 0, 32, 10, 100, 5, 64, 940, 64.0f, 940.0f},
        picture_case{"ycc709_422a_10", 2, 1, 1, 32, 10, 101, 5, 64, 940, 64.0f, 940.0f},
        picture_case{"ycc709_444_12", 2, 2, 0, 32, 12, 102, 5, 256, 3760, 256.0f, 3760.0f},
        picture_case{"ycc709_444a", 2, 2, 1, 32, 10, 103, 5, 64, 940, 64.0f, 940.0f},
        picture_case{"ycc709_420", 2, 0, 0, 32, 10, 104, 5, 64, 940, 64.0f, 940.0f},
        picture_case{"ycc709_420a", 2, 0, 1, 32, 10, 104, 5, 64, 940, 64.0f, 940.0f},
        // The second 4:4:4 code is not in the descriptor table.
        picture_case{"ycc709_chroma3", 2, 3, 0, 32, 10, 0, 5, 64, 940, 64.0f, 940.0f},
        picture_case{"ycc601_576", 1, 2, 0, 576, 10, 102, 7, 64, 940, 64.0f, 940.0f},
        picture_case{"ycc601_480", 1, 2, 0, 480, 10, 102, 8, 64, 940, 64.0f, 940.0f},
        picture_case{"generic_type3", 3, 2, 0, 32, 10, 102, 4, 64, 940, 64.0f, 940.0f},
        // 32-bit samples: the same formulas, kept inside 32 bits:
        // 2^32 - 1, 16 * 2^24 and 235 * 2^24.
        picture_case{"rgb32", 0, 2, 0, 32, 32, 50, 4, 0, 0xFFFFFFFFu, 268435456.0f, 3942645760.0f},
        picture_case{"ycc32", 2, 2, 0, 32, 32, 102, 5, 268435456u, 3942645760u, 268435456.0f,
                     3942645760.0f}),
    row_name{});

struct rate_case {
    const char* name;
    int32_t width, height;
    float rate;
    int32_t interlaced;
    float horizontal;
    uint8_t standard;
};

void PrintTo(const rate_case& c, std::ostream* os) { *os << c.name; }

class DpxHeaderSampling : public ::testing::TestWithParam<rate_case> {};

TEST_P(DpxHeaderSampling, HorizontalRateAndStandard)
{
    const rate_case& c = GetParam();
    header_args a;
    a.width = c.width;
    a.height = c.height;
    a.frame_rate = c.rate;
    a.interlaced = c.interlaced;
    const header_bytes h = build(a);
    EXPECT_EQ(rdf(h, 1932, true), c.horizontal);
    EXPECT_EQ(h[1930], c.standard);
    EXPECT_EQ(rdf(h, 1936, true), c.interlaced ? c.rate + c.rate : c.rate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DpxHeaderSampling,
    ::testing::Values(rate_case{"hd1080p5994", 1920, 1080, 59.94f, 0, 148351648.0f, 0},
                      rate_case{"hd1080p60", 1920, 1080, 60.0f, 0, 148500000.0f, 0},
                      rate_case{"hd1080p50", 1920, 1080, 50.0f, 0, 148351648.0f, 0},
                      rate_case{"hd1080p25", 1920, 1080, 25.0f, 0, 74175824.0f, 0},
                      rate_case{"hd1080p24", 1920, 1080, 24.0f, 0, 74250000.0f, 0},
                      rate_case{"hd1080i60", 1920, 1080, 60.0f, 1, 74250000.0f, 0},
                      rate_case{"hd1080i5994", 1920, 1080, 59.94f, 1, 74175824.0f, 0},
                      rate_case{"hd720p24", 1280, 720, 24.0f, 0, 74250000.0f, 0},
                      rate_case{"hd720p30", 1280, 720, 30.0f, 0, 74250000.0f, 0},
                      rate_case{"hd720p50", 1280, 720, 50.0f, 0, 74175824.0f, 0},
                      rate_case{"sd576", 720, 576, 25.0f, 0, 10368000.0f, 2},
                      rate_case{"sd480", 720, 480, 29.97f, 1, 13500000.0f, 1},
                      rate_case{"sd486", 720, 486, 29.97f, 0, 13500000.0f, 1},
                      // (100 * 30) * 70 and (1000 * 29.97) * 1234 in single precision
                      rate_case{"other", 70, 100, 30.0f, 0, 210000.0f, 0},
                      rate_case{"other_fraction", 1234, 1000, 29.97f, 0, 36982980.0f, 0}),
    row_name{});

struct field_case {
    int32_t interlaced, frame_position;
    uint8_t interlace_byte, field_number;
};

TEST(DpxHeader, InterlaceAndFieldNumber)
{
    const field_case cases[] = {
        {1, 7, 1, 2},  {1, 8, 1, 1}, {1, 0, 1, 1},
        {1, -1, 1, 0},                                  // remainder -1 keeps the sign
        {1, -2, 1, 1}, {0, 7, 0, 0}, {0x102, 7, 2, 2},  // interlace byte is the low byte
    };
    for (const field_case& c : cases) {
        header_args a;
        a.interlaced = c.interlaced;
        a.frame_position = c.frame_position;
        a.frame_rate = 30.0f;
        const header_bytes h = build(a);
        EXPECT_EQ(h[1928], c.interlace_byte) << c.interlaced << " " << c.frame_position;
        EXPECT_EQ(h[1929], c.field_number) << c.interlaced << " " << c.frame_position;
        EXPECT_EQ(rdf(h, 1936, true), c.interlaced ? 60.0f : 30.0f);
    }
}

TEST(DpxHeader, PackingField)
{
    struct {
        int32_t bits, packing;
        uint16_t field;
    } cases[] = {{10, 2, 2}, {10, 0, 0}, {12, 1, 1}, {12, 2, 2},
                 {10, 3, 3}, {8, 2, 0},  {16, 1, 0}, {32, 1, 0}};
    for (const auto& c : cases) {
        for (int32_t swap : {0, 1}) {
            header_args a;
            a.bits = c.bits;
            a.packing = c.packing;
            a.byte_swap = swap;
            EXPECT_EQ(rd16(build(a), 804, swap == 0), c.field) << c.bits << " " << c.packing;
        }
    }
}

struct timecode_case {
    int32_t frame;
    float rate;
    uint32_t code;
};

TEST(FrameToTimecode, Table)
{
    const float inf = std::numeric_limits<float>::infinity();
    const timecode_case cases[] = {
        {100, 25.0f, 0x00000400u},    // 00:00:04:00
        {91532, 25.0f, 0x01010107u},  // 01:01:01:07
        {0, 25.0f, 0x00000000u},
        {1799, 30.0f, 0x00005929u},  // 00:00:59:29
        {1798, 29.97f, 0x00005929u},
        {215999, 60.0f, 0x00595959u},   // 00:59:59:59
        {2073600, 24.0f, 0x24000000u},  // 24 hours are not wrapped
        {9000000, 25.0f, 0xA0000000u},  // 100 hours: the tens digit overflows its nibble
        {12345, 23.976f, 0x00083421u},
        // Frames within the second count from the first frame at or after
        // the second, ceil(s * rate), in double precision with the float
        // rate widened (59.94f is 59.939998626708984). Single-precision
        // steps truncate (q - s) * rate just below the whole frame in rows
        // marked "1 short".
        {26, 25.0f, 0x00000101u},       // 1 short: (1.04f - 1) * 25 = 0.99999905
        {4, 59.94f, 0x00000004u},       // 4 / 59.94 < 1: frame 4 of second 0
        {31, 59.94f, 0x00000031u},      // 1 short
        {60, 59.94f, 0x00000100u},      // s = 1, ceil(59.939998...) = 60
        {1000, 59.94f, 0x00001640u},    // s = 16, ceil(959.03998) = 960
        {215784, 59.94f, 0x01000000u},  // s = 3600, ceil(215783.995) = 215784
        {3004, 29.97f, 0x00014007u},    // 1 short; s = 100, ceil(2996.99993) = 2997
        {13, 23.976f, 0x00000013u},     // 1 short
        // No time code: rate 0 or below, not a number, quotient not finite
        // or beyond the range of whole seconds.
        {-1, 0.0f, 0xFFFFFFFFu},
        {100, 0.0f, 0xFFFFFFFFu},
        {100, -25.0f, 0xFFFFFFFFu},
        {100, std::nanf(""), 0xFFFFFFFFu},
        {100, std::numeric_limits<float>::denorm_min(), 0xFFFFFFFFu},
        {2000000000, 0.5f, 0xFFFFFFFFu},
        {100, inf, 0xFFFFFFFFu},  // q is 0, but the frames (0 - 0) * inf are not a number
    };
    for (const timecode_case& c : cases)
        EXPECT_EQ(frame_to_timecode(c.frame, c.rate), c.code) << c.frame << " @ " << c.rate;
}

// The input device name of a written file, in both byte orders (texts are
// never swapped): the program's name, the rest of the 32 bytes zero.
TEST(DpxHeaderRun, InputDeviceNameIsTheProgram)
{
    for (const char* byte_swap : {"0", "1"}) {
        scratch_dir d;
        const run_result r = run_zentrova(
            run_args(16, 8, 12, "0.01s@TFR10", {"-ppm", "0", "-dpx", "1", "-dpxwbs", byte_swap}),
            d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> file = read_file(d.file(frame_name(0, "dpx")));
        ASSERT_GE(file.size(), 1588u);
        std::string expected = "zentrova";
        expected.resize(32, '\0');
        EXPECT_EQ(std::string(file.begin() + 1556, file.begin() + 1588), expected) << byte_swap;
    }
}

}  // namespace
