// The YUV4MPEG2 format's own arithmetic: rate parsing, the number of frame
// records in a stream of a given size, and where the frame sizes stop.
// The sizes of every layout are pinned by the reader's header tests and
// by the writer-and-reader agreement (tests/analyze/y4m_reader_test.cpp).
#include "common/y4m_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

struct rate_case {
    const char* name;
    const char* text;
    bool ok;
    int32_t num;
    int32_t den;
};

void PrintTo(const rate_case& c, std::ostream* os) { *os << c.name; }

class y4m_rate_parse : public ::testing::TestWithParam<rate_case> {};

TEST_P(y4m_rate_parse, result)
{
    const rate_case& c = GetParam();
    int32_t num = -7;
    int32_t den = -9;
    EXPECT_EQ(parse_y4m_rate(c.text, &num, &den), c.ok);
    if (c.ok) {
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(den, c.den);
    } else {
        // A refused text leaves the outputs alone.
        EXPECT_EQ(num, -7);
        EXPECT_EQ(den, -9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, y4m_rate_parse,
    ::testing::Values(
        rate_case{"integer", "25", true, 25, 1},
        rate_case{"fraction", "30000/1001", true, 30000, 1001},
        rate_case{"fraction_kept_as_written", "50/2", true, 50, 2},
        rate_case{"leading_zeros", "007/01", true, 7, 1},
        rate_case{"largest", "2147483647/2147483647", true, 2147483647, 2147483647},
        rate_case{"tfr1", "TFR1", true, 24000, 1001}, rate_case{"tfr3", "TFR3", true, 25, 1},
        rate_case{"tfr4", "TFR4", true, 30000, 1001}, rate_case{"tfr6", "TFR6", true, 48000, 1001},
        rate_case{"tfr9", "TFR9", true, 60000, 1001},
        rate_case{"tfr12", "TFR12", true, 120000, 1001}, rate_case{"tfr13", "TFR13", true, 120, 1},
        rate_case{"tfr_lower_case", "tfr8", true, 50, 1}, rate_case{"empty", "", false, 0, 0},
        rate_case{"zero", "0", false, 0, 0}, rate_case{"zero_numerator", "0/1", false, 0, 0},
        rate_case{"zero_denominator", "25/0", false, 0, 0},
        rate_case{"negative", "-25", false, 0, 0}, rate_case{"plus_sign", "+25", false, 0, 0},
        rate_case{"leading_space", " 25", false, 0, 0},
        rate_case{"trailing_space", "25 ", false, 0, 0},
        rate_case{"decimal_point", "29.97", false, 0, 0},
        rate_case{"colon", "30000:1001", false, 0, 0},
        rate_case{"missing_denominator", "25/", false, 0, 0},
        rate_case{"missing_numerator", "/25", false, 0, 0},
        rate_case{"two_slashes", "2/3/4", false, 0, 0},
        rate_case{"numerator_overflow", "2147483648", false, 0, 0},
        rate_case{"denominator_overflow", "1/2147483648", false, 0, 0},
        rate_case{"huge", "99999999999999999999999", false, 0, 0},
        rate_case{"tfr_without_code", "TFR", false, 0, 0}, rate_case{"tfr0", "TFR0", false, 0, 0},
        rate_case{"tfr14", "TFR14", false, 0, 0}, rate_case{"tfr_negative", "TFR-1", false, 0, 0},
        rate_case{"tfr_space", "TFR 3", false, 0, 0},
        rate_case{"tfr_trailing_text", "TFR3x", false, 0, 0},
        rate_case{"tf_only", "TF3", false, 0, 0}, rate_case{"words", "pal", false, 0, 0}),
    [](const ::testing::TestParamInfo<rate_case>& info) { return std::string(info.param.name); });

struct records_case {
    const char* name;
    int64_t stream_bytes;
    int64_t header_bytes;
    int64_t record_bytes;
    int64_t records;
};

// Whole records after the header; a record cut short does not count.
TEST(y4m_frame_records, whole_records_after_the_header)
{
    // A 2x2 4:2:0 10-bit frame: 8 + 2 + 2 sample bytes and "FRAME\n", 18
    // bytes; a 1920x1080 4:2:0 10-bit one 6 + 6220800.
    const records_case rows[] = {
        {"header only", 40, 40, 18, 0},
        {"one record", 58, 40, 18, 1},
        {"one byte short of two", 75, 40, 18, 1},
        {"two records", 76, 40, 18, 2},
        {"shorter than the header", 30, 40, 18, 0},
        {"empty", 0, 0, 18, 0},
        {"no record size", 58, 40, 0, 0},
        {"negative record size", 58, 40, -18, 0},
        {"600 HD frames", 70 + 600 * int64_t{6220806}, 70, 6220806, 600},
        {"600 HD frames and a cut one", 70 + 600 * int64_t{6220806} + 6220805, 70, 6220806, 600},
    };
    for (const records_case& c : rows) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(y4m_frame_records(c.stream_bytes, c.header_bytes, c.record_bytes), c.records);
    }
}

// Sizes are exact in 64 bits up to the widest frames and refused (zeroed)
// beyond what 64 bits hold or for sizes no frame has.
TEST(y4m_frame_sizes, exact_in_64_bits_or_refused)
{
    struct row {
        const char* name;
        int32_t width;
        int32_t height;
        y4m_chroma chroma;
        int32_t bytes_per_sample;
        bool ok;
        int64_t sample_bytes;
    };
    const row rows[] = {
        // 3 planes of 2^16 x 2^16 two-byte samples: 3 x 2^33.
        {"largest the reader accepts", 65536, 65536, y4m_chroma::c444, 2, true, 25769803776},
        // (2^31 - 1) x 2 bytes for Y and, at 1073741824 columns, 2^31 bytes
        // for each chroma plane.
        {"widest 4:2:0 row", 2147483647, 1, y4m_chroma::c420, 2, true, 8589934590},
        {"empty frame", 0, 0, y4m_chroma::c444, 1, true, 0},
        {"past 64 bits", 2147483647, 2147483647, y4m_chroma::c444, 2, false, 0},
        {"negative width", -2, 2, y4m_chroma::c420, 2, false, 0},
        {"negative height", 2, -2, y4m_chroma::mono, 1, false, 0},
        {"three-byte samples", 2, 2, y4m_chroma::c444, 3, false, 0},
        {"no bytes per sample", 2, 2, y4m_chroma::c444, 0, false, 0},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        y4m_frame_layout f;
        f.sample_bytes = -1;
        EXPECT_EQ(y4m_frame_sizes(c.width, c.height, c.chroma, c.bytes_per_sample, f), c.ok);
        EXPECT_EQ(f.sample_bytes, c.sample_bytes);
        EXPECT_EQ(f.record_bytes, c.ok ? c.sample_bytes + 6 : 0);
    }
}

}  // namespace
