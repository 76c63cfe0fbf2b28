// The reader hint against README.txt's table "DPX files and other readers":
// one row per combination the table names, read exactly by some reader (no
// hint) or misread by both (the hint for that layout and depth). The rows'
// verdicts were taken with ffmpeg 5.1 and OpenImageIO 2.4 on files the
// writer produced; dpx_interop_test checks a share of them against the
// readers themselves.
#include "driver/reader_hint.h"

#include <gtest/gtest.h>

#include <string>

#include "picture/picture.h"
#include "tests/support/params.h"

namespace {

constexpr int32_t RGB = COLOR_RGB;
constexpr int32_t YCC = COLOR_YCBCR_709;

struct hint_case {
    const char* name;
    int32_t color_type, chroma_format, bits, width;
    int32_t pad_ends, datum_order, packing, swap_flags, byte_swap;
    const char* hint_names;  // text the hint names its files by; nullptr: no hint
};

void PrintTo(const hint_case& c, std::ostream* os) { *os << c.name; }

class ReaderHint : public testing::TestWithParam<hint_case> {};

TEST_P(ReaderHint, MatchesTheReaderTable)
{
    const hint_case& c = GetParam();
    const char* hint = dpx_reader_hint({c.color_type, c.chroma_format, c.bits, c.width, c.pad_ends,
                                        c.datum_order, c.packing, c.swap_flags, c.byte_swap});
    if (c.hint_names == nullptr) {
        EXPECT_EQ(hint, nullptr) << hint;
        return;
    }
    ASSERT_NE(hint, nullptr);
    const std::string text = hint;
    EXPECT_NE(text.find(c.hint_names), std::string::npos) << text;
    // One line on its own.
    EXPECT_EQ(text.rfind("Hint: ", 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

constexpr const char* RGB10 = "10-bit RGB";
constexpr const char* RGB12 = "12-bit RGB";
constexpr const char* Y444_10 = "10-bit YCbCr 4:4:4";
constexpr const char* Y444_12 = "12-bit YCbCr 4:4:4";
constexpr const char* Y422_10 = "10-bit YCbCr 4:2:2";
constexpr const char* Y422_12 = "12-bit YCbCr 4:2:2";

// name, colour type, chroma format, bits, width, pad ends, datum order,
// packing, swap flags (1: R before B, 2: Cr before Cb), byte swap, hint.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderHint,
    testing::Values(
        // RGB 10-bit filled: datum order and R/B swap must agree.
        hint_case{"rgb10_defaults", RGB, CHROMA_444, 10, 1920, 0, 0, 1, 0, 0, nullptr},
        hint_case{"rgb10_little_endian_method_b", RGB, CHROMA_444, 10, 1920, 0, 0, 2, 0, 1,
                  nullptr},
        hint_case{"rgb10_order1_swap", RGB, CHROMA_444, 10, 1920, 0, 1, 1, 1, 0, nullptr},
        hint_case{"rgb10_order1_alone", RGB, CHROMA_444, 10, 1920, 0, 1, 1, 0, 0, RGB10},
        hint_case{"rgb10_swap_alone", RGB, CHROMA_444, 10, 1920, 0, 0, 1, 1, 1, RGB10},
        // The Cb/Cr swap bit does not concern RGB.
        hint_case{"rgb10_cbcr_swap_ignored", RGB, CHROMA_444, 10, 1920, 0, 0, 1, 2, 0, nullptr},
        // RGB 10-bit packed: order 0, swap and whole-word lines (padded, or
        // a width that is a multiple of 16).
        hint_case{"rgb10_packed_swap_padded", RGB, CHROMA_444, 10, 1001, 1, 0, 0, 1, 0, nullptr},
        hint_case{"rgb10_packed_swap_width_16n", RGB, CHROMA_444, 10, 1920, 0, 0, 0, 1, 0, nullptr},
        hint_case{"rgb10_packed_swap_run_on", RGB, CHROMA_444, 10, 1000, 0, 0, 0, 1, 0, RGB10},
        hint_case{"rgb10_packed_no_swap", RGB, CHROMA_444, 10, 1920, 1, 0, 0, 0, 0, RGB10},
        hint_case{"rgb10_packed_order1", RGB, CHROMA_444, 10, 1920, 1, 1, 0, 1, 0, RGB10},
        // RGB 12-bit filled: swap with the halves in file order.
        hint_case{"rgb12_defaults", RGB, CHROMA_444, 12, 1920, 0, 0, 1, 0, 0, RGB12},
        hint_case{"rgb12_order1_swap", RGB, CHROMA_444, 12, 1920, 0, 1, 1, 1, 0, nullptr},
        hint_case{"rgb12_little_endian_swap_method_b", RGB, CHROMA_444, 12, 1920, 0, 0, 2, 1, 1,
                  nullptr},
        hint_case{"rgb12_order1_swap_little_endian", RGB, CHROMA_444, 12, 1920, 0, 1, 1, 1, 1,
                  RGB12},
        hint_case{"rgb12_order1_no_swap", RGB, CHROMA_444, 12, 1920, 0, 1, 1, 0, 0, RGB12},
        hint_case{"rgb12_little_endian_no_swap", RGB, CHROMA_444, 12, 1920, 0, 0, 1, 0, 1, RGB12},
        // ffmpeg reads odd widths where OpenImageIO does not.
        hint_case{"rgb12_order1_swap_odd_width", RGB, CHROMA_444, 12, 1919, 0, 1, 1, 1, 0, nullptr},
        // RGB 12-bit packed: order 0, swap, whole-word lines (padded, or a
        // width that is a multiple of 8).
        hint_case{"rgb12_packed_swap_padded", RGB, CHROMA_444, 12, 1001, 1, 0, 0, 1, 0, nullptr},
        hint_case{"rgb12_packed_swap_width_8n", RGB, CHROMA_444, 12, 1000, 0, 0, 0, 1, 1, nullptr},
        hint_case{"rgb12_packed_swap_run_on", RGB, CHROMA_444, 12, 1001, 0, 0, 0, 1, 0, RGB12},

        // YCbCr 4:4:4 10-bit filled: datum order 0 with the Cb/Cr swap, or
        // datum order 1 alone.
        hint_case{"y444_10_defaults", YCC, CHROMA_444, 10, 1920, 0, 0, 1, 0, 0, Y444_10},
        hint_case{"y444_10_swap", YCC, CHROMA_444, 10, 1920, 0, 0, 1, 2, 0, nullptr},
        hint_case{"y444_10_order1", YCC, CHROMA_444, 10, 1920, 0, 1, 2, 0, 1, nullptr},
        hint_case{"y444_10_order1_swap", YCC, CHROMA_444, 10, 1920, 0, 1, 1, 2, 0, Y444_10},
        // The R/B swap bit does not concern YCbCr.
        hint_case{"y444_10_rb_swap_ignored", YCC, CHROMA_444, 10, 1920, 0, 0, 1, 1, 0, Y444_10},
        // Packed: order 0, no swap, whole-word lines.
        hint_case{"y444_10_packed_padded", YCC, CHROMA_444, 10, 1001, 1, 0, 0, 0, 0, nullptr},
        hint_case{"y444_10_packed_swap", YCC, CHROMA_444, 10, 1001, 1, 0, 0, 2, 0, Y444_10},
        hint_case{"y444_10_packed_run_on", YCC, CHROMA_444, 10, 1000, 0, 0, 0, 0, 0, Y444_10},
        // 12-bit filled: no swap, halves in file order, even width.
        hint_case{"y444_12_defaults", YCC, CHROMA_444, 12, 1920, 0, 0, 1, 0, 0, Y444_12},
        hint_case{"y444_12_order1", YCC, CHROMA_444, 12, 1920, 0, 1, 1, 0, 0, nullptr},
        hint_case{"y444_12_little_endian", YCC, CHROMA_444, 12, 1920, 0, 0, 2, 0, 1, nullptr},
        hint_case{"y444_12_order1_odd_width", YCC, CHROMA_444, 12, 1919, 0, 1, 1, 0, 0, Y444_12},
        hint_case{"y444_12_order1_swap", YCC, CHROMA_444, 12, 1920, 0, 1, 1, 2, 0, Y444_12},
        hint_case{"y444_12_packed_width_8n", YCC, CHROMA_444, 12, 1920, 0, 0, 0, 0, 0, nullptr},

        // YCbCr 4:2:2 10-bit filled: datum order 1, unless a line's last
        // word holds one datum (2 x width leaving 1 by 3).
        hint_case{"y422_10_defaults", YCC, CHROMA_422, 10, 1920, 0, 0, 1, 0, 0, Y422_10},
        hint_case{"y422_10_order1", YCC, CHROMA_422, 10, 1920, 0, 1, 1, 0, 0, nullptr},
        hint_case{"y422_10_order1_remainder_2", YCC, CHROMA_422, 10, 1000, 0, 1, 2, 0, 1, nullptr},
        hint_case{"y422_10_order1_remainder_1", YCC, CHROMA_422, 10, 1280, 0, 1, 1, 0, 0, Y422_10},
        hint_case{"y422_10_order1_remainder_1_padded", YCC, CHROMA_422, 10, 1280, 1, 1, 1, 0, 0,
                  Y422_10},
        // Packed: order 0 with whole-word lines (padded, or a width that is
        // a multiple of 8).
        hint_case{"y422_10_packed_padded", YCC, CHROMA_422, 10, 1282, 1, 0, 0, 0, 0, nullptr},
        hint_case{"y422_10_packed_width_8n", YCC, CHROMA_422, 10, 1280, 0, 0, 0, 0, 0, nullptr},
        hint_case{"y422_10_packed_run_on", YCC, CHROMA_422, 10, 1282, 0, 0, 0, 0, 0, Y422_10},
        hint_case{"y422_10_packed_order1", YCC, CHROMA_422, 10, 1280, 1, 1, 0, 0, 0, Y422_10},
        // 12-bit filled: halves in file order.
        hint_case{"y422_12_defaults", YCC, CHROMA_422, 12, 1920, 0, 0, 1, 0, 0, Y422_12},
        hint_case{"y422_12_order1", YCC, CHROMA_422, 12, 1920, 0, 1, 1, 0, 0, nullptr},
        hint_case{"y422_12_little_endian", YCC, CHROMA_422, 12, 1920, 0, 0, 2, 0, 1, nullptr},
        hint_case{"y422_12_packed_width_4n", YCC, CHROMA_422, 12, 1924, 0, 0, 0, 0, 0, nullptr},
        hint_case{"y422_12_packed_run_on", YCC, CHROMA_422, 12, 1922, 0, 0, 0, 0, 0, Y422_12},

        // Outside the table: no hint.
        hint_case{"y420_defaults", YCC, CHROMA_420, 10, 1920, 0, 0, 1, 0, 0, nullptr},
        hint_case{"rgb10_packing_3", RGB, CHROMA_444, 10, 1920, 0, 1, 3, 0, 0, nullptr},
        hint_case{"rgb8_defaults", RGB, CHROMA_444, 8, 1920, 0, 0, 1, 0, 0, nullptr}),
    row_name{});

// The text users see for the table's best-known case.
TEST(ReaderHintText, TwelveBitRgbDefaults)
{
    EXPECT_STREQ(dpx_reader_hint({COLOR_RGB, CHROMA_444, 12, 1920, 0, 0, 1, 0, 0}),
                 "Hint: ffmpeg and OpenImageIO misread 12-bit RGB DPX files written with these "
                 "settings; they read SWAP_R_AND_B_OUT 1 with DPXW_DATUM_ORDER 1 (big-endian) or "
                 "with DPXW_BYTE_SWAP 1 (little-endian) (see README.txt)\n");
}

}  // namespace
