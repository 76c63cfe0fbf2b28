// RGB <-> YCbCr conversion: code values through the three matrices, range
// handling, clipping, the tags the routines set, and the checks that end the
// process.
//
// Expected values are the documented conversion results or were computed
// independently with a short python3 model of the formulas (single-precision
// steps emulated by rounding through struct.pack('f')).
#include <gtest/gtest.h>

#include <string>

#include "convert/color.h"
#include "picture/picture.h"
#include "tests/support/convert_report.h"

namespace {

// Index k is the plane number, so the same type holds R, G, B for RGB pictures and Y, Cb, Cr for
// YCbCr ones.
struct rgb_pixel {
    int32_t c[3];
};

// The tags are set after creation because they steer the conversion: limited_range says how the
// codes are read, and colorimetry 7 selects the BT.2020 matrix. The caller destroys the picture.
picture* make_rgb(int32_t bits, int32_t limited, int32_t colorimetry, const rgb_pixel& px)
{
    picture* p = pcreate_rgb(1, 1, bits);
    p->limited_range = limited;
    p->colorimetry = colorimetry;
    for (int k = 0; k < 3; ++k) p->planes[k][0][0] = px.c[k];
    return p;
}

picture* make_ycbcr444(int32_t color_type, int32_t w, int32_t h, int32_t bits)
{
    return pcreate_ext(0, color_type, CHROMA_444, w, h, bits);
}

// ---------------------------------------------------------------------------
// rgb2yuv values

struct forward_case {
    const char* what;
    int32_t bits;
    int32_t limited;
    // Values 3 and 7 occur in the table. With 3 the matrix follows dst_type, with 7 it does not:
    // red gives Y 251 or 327 in the first case, but 294 for both types in the second.
    int32_t colorimetry;  // of the RGB source
    int32_t dst_type;     // 1 BT.601, 2 BT.709
    rgb_pixel in;
    rgb_pixel out;
};

// The test ConvertsEveryPixelInPlace picks rows by index, so new rows belong at the end. Limited
// red 940, 64, 64 and full-range red 1023, 0, 0 both give 251, 409, 961, which pins the range
// expansion. Neutral inputs must land on the middle chroma code, 512 at 10 bits and 32768 at 16
// bits.
const forward_case forward_cases[] = {
    {"709 white", 10, 1, 3, 2, {{940, 940, 940}}, {{943, 512, 512}}},
    {"709 black", 10, 1, 3, 2, {{64, 64, 64}}, {{64, 512, 512}}},
    {"709 red", 10, 1, 3, 2, {{940, 64, 64}}, {{251, 409, 961}}},
    {"601 red", 10, 1, 3, 1, {{940, 64, 64}}, {{327, 361, 961}}},
    // Colorimetry 7 of the source picks BT.2020 whatever the destination type.
    {"2020 red to type 2", 10, 1, 7, 2, {{940, 64, 64}}, {{294, 387, 960}}},
    {"2020 red to type 1", 10, 1, 7, 1, {{940, 64, 64}}, {{294, 387, 960}}},
    // Full-range sources are taken as they are: the same light, the same codes.
    {"709 full-range red", 10, 0, 3, 2, {{1023, 0, 0}}, {{251, 409, 961}}},
    {"709 full-range white", 10, 0, 3, 2, {{1023, 1023, 1023}}, {{943, 512, 512}}},
    {"709 full-range grey", 10, 0, 3, 2, {{102, 102, 102}}, {{152, 512, 512}}},
    {"709 full-range green bar", 10, 0, 3, 2, {{0, 614, 0}}, {{441, 304, 267}}},
    // Clipping: below black rounds to 0, above white clips at D.
    {"709 below black clips to 0", 10, 1, 3, 2, {{0, 0, 0}}, {{0, 512, 512}}},
    {"709 above white clips to D", 10, 1, 3, 2, {{1023, 1023, 1023}}, {{1023, 512, 512}}},
    // Codes outside 0..D are expanded like any other before the clipping.
    {"709 codes outside the range", 10, 1, 3, 2, {{2000, -50, 500}}, {{428, 552, 1023}}},
    {"601 codes outside the range", 10, 1, 3, 1, {{1100, 1100, -30}}, {{974, 0, 606}}},
    {"12-bit 2020 codes outside the range", 12, 1, 7, 2, {{-200, 300, 5000}}, {{447, 4095, 1599}}},
    // Other depths: the levels scale with the source's bits.
    {"8-bit 709 green", 8, 1, 3, 2, {{16, 235, 16}}, {{173, 42, 26}}},
    {"8-bit 601 full-range blue", 8, 0, 3, 1, {{0, 0, 255}}, {{41, 240, 110}}},
    {"12-bit 709 yellow", 12, 1, 3, 2, {{3760, 3760, 256}}, {{3520, 250, 2212}}},
    {"12-bit 2020 full-range cyan", 12, 0, 7, 2, {{0, 4095, 4095}}, {{2839, 2548, 256}}},
    {"16-bit 709 white", 16, 1, 3, 2, {{60160, 60160, 60160}}, {{60391, 32768, 32768}}},
};

TEST(Rgb2Yuv, ConvertsCodeValues)
{
    for (const forward_case& c : forward_cases) {
        SCOPED_TRACE(c.what);
        picture* src = make_rgb(c.bits, c.limited, c.colorimetry, c.in);
        picture* dst = make_ycbcr444(c.dst_type, 1, 1, c.bits);
        rgb2yuv(src, dst);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(dst->planes[k][0][0], c.out.c[k]) << "plane " << k;
        pdestroy(src);
        pdestroy(dst);
    }
}

// Every pixel of a larger picture is converted at its own place.
TEST(Rgb2Yuv, ConvertsEveryPixelInPlace)
{
    const int32_t w = 5;
    const int32_t h = 3;
    // The five chosen rows share 10 bits, limited range, colorimetry 3 and destination type 2, so
    // they can sit in one picture. Their expected outputs all differ, which makes a misplaced
    // pixel show up.
    const forward_case* row[] = {&forward_cases[0], &forward_cases[1], &forward_cases[2],
                                 &forward_cases[10], &forward_cases[11]};
    // No tags are set here, so the expected values rely on pcreate_rgb() starting a picture as
    // limited range with a colorimetry other than 7. Read as full range, the pixel 0, 0, 0 would
    // be plain black with Y 64, not 0.
    picture* src = pcreate_rgb(w, h, 10);
    picture* dst = make_ycbcr444(COLOR_YCBCR_709, w, h, 10);
    // Each row holds the same pattern shifted by one pixel, so a row that repeats the result of
    // the row above it is wrong in every column.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) src->planes[k][y][x] = row[(x + y) % w]->in.c[k];
    rgb2yuv(src, dst);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(dst->planes[k][y][x], row[(x + y) % w]->out.c[k])
                    << "x " << x << " y " << y << " plane " << k;
    pdestroy(src);
    pdestroy(dst);
}

TEST(Rgb2Yuv, SetsLimitedRangeAndLeavesOtherTagsAndAlpha)
{
    picture* src = make_rgb(10, 0, 3, {{1023, 0, 0}});
    picture* dst = make_ycbcr444(COLOR_YCBCR_709, 1, 1, 10);
    // The destination starts with the opposite of the value that rgb2yuv() must write, so the
    // later check for 1 proves that the tag was set. The other tags and the alpha sample get
    // distinctive values that have to survive.
    dst->limited_range = 0;
    dst->colorimetry = 7;
    dst->transfer_curve = 12;
    dst->planes[3][0][0] = 777;
    rgb2yuv(src, dst);
    EXPECT_EQ(dst->limited_range, 1);
    EXPECT_EQ(dst->colorimetry, 7);
    EXPECT_EQ(dst->transfer_curve, 12);
    EXPECT_EQ(dst->chroma_format, CHROMA_444);
    EXPECT_EQ(dst->color_type, COLOR_YCBCR_709);
    EXPECT_EQ(dst->planes[3][0][0], 777);
    // The source is only read.
    EXPECT_EQ(src->planes[0][0][0], 1023);
    // The source stays tagged as full range even though the destination has become limited; the
    // two tags are independent.
    EXPECT_EQ(src->limited_range, 0);
    pdestroy(src);
    pdestroy(dst);
}

// ---------------------------------------------------------------------------
// yuv2rgb values

struct inverse_case {
    const char* what;
    int32_t bits;
    // The tag counts only for colorimetry 7: white at 940 becomes 1023 when tagged limited and
    // stays 940 when tagged full range. With colorimetry 3, the triple 500, 300, 700 gives 845,
    // 452, 59 under either tag.
    int32_t limited;
    int32_t colorimetry;  // of the YCbCr source
    int32_t src_type;     // 1 BT.601, 2 BT.709
    rgb_pixel in;         // Y, Cb, Cr
    rgb_pixel out;        // R, G, B
};

// White at Y 940 comes out as 1020 through BT.601 and BT.709 but as 1023 through limited BT.2020,
// so the expected value for one path cannot be reused for another. The strong Cr rows leave green
// and blue at 0, the lower limit of the output.
const inverse_case inverse_cases[] = {
    {"709 white", 10, 1, 3, 2, {{940, 512, 512}}, {{1020, 1020, 1020}}},
    {"709 black", 10, 1, 3, 2, {{64, 512, 512}}, {{0, 0, 0}}},
    {"709 strong Cr", 10, 1, 3, 2, {{64, 512, 960}}, {{803, 0, 0}}},
    {"709 mid", 10, 1, 3, 2, {{500, 300, 700}}, {{845, 452, 59}}},
    // BT.601/709 read the source as limited range whatever its tag says.
    {"709 tagged full range", 10, 0, 3, 2, {{500, 300, 700}}, {{845, 452, 59}}},
    {"601 white", 10, 1, 3, 1, {{940, 512, 512}}, {{1020, 1020, 1020}}},
    {"601 strong Cr", 10, 1, 3, 1, {{64, 512, 960}}, {{715, 0, 0}}},
    {"601 mid", 10, 1, 3, 1, {{500, 300, 700}}, {{808, 438, 80}}},
    {"2020 limited white", 10, 1, 7, 2, {{940, 512, 512}}, {{1023, 1023, 1023}}},
    {"2020 full-range white", 10, 0, 7, 2, {{940, 512, 512}}, {{940, 940, 940}}},
    {"2020 limited mid", 10, 1, 7, 2, {{500, 300, 700}}, {{826, 426, 54}}},
    {"2020 full-range mid, type 1", 10, 0, 7, 1, {{500, 300, 700}}, {{777, 427, 101}}},
    {"12-bit 2020 limited", 12, 1, 7, 2, {{2000, 1000, 3000}}, {{3642, 1614, 0}}},
};

TEST(Yuv2Rgb, ConvertsCodeValues)
{
    for (const inverse_case& c : inverse_cases) {
        SCOPED_TRACE(c.what);
        picture* src = make_ycbcr444(c.src_type, 1, 1, c.bits);
        src->limited_range = c.limited;
        src->colorimetry = c.colorimetry;
        for (int k = 0; k < 3; ++k) src->planes[k][0][0] = c.in.c[k];
        picture* dst = pcreate_rgb(1, 1, c.bits);
        // The output is full range, so the tag starts at 1 and must have become 0 after the call.
        // The alpha sample of 55 must stay as it is.
        dst->limited_range = 1;
        dst->planes[3][0][0] = 55;
        yuv2rgb(src, dst);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(dst->planes[k][0][0], c.out.c[k]) << "plane " << k;
        EXPECT_EQ(dst->limited_range, 0);
        EXPECT_EQ(dst->planes[3][0][0], 55);
        pdestroy(src);
        pdestroy(dst);
    }
}

TEST(Yuv2Rgb, ConvertsEveryPixelInPlace)
{
    const int32_t w = 4;
    const int32_t h = 3;
    // These four rows are all 10-bit BT.709 cases with colorimetry 3, so one source picture can
    // hold them, provided its default colorimetry is not 7.
    const inverse_case* row[] = {&inverse_cases[0], &inverse_cases[1], &inverse_cases[2],
                                 &inverse_cases[3]};
    picture* src = make_ycbcr444(COLOR_YCBCR_709, w, h, 10);
    picture* dst = pcreate_rgb(w, h, 10);
    // Row 1 starts two places further into the pattern and row 2 starts at the beginning again,
    // since 4 % 4 is 0. Neighbouring rows therefore differ in every column.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) src->planes[k][y][x] = row[(x + 2 * y) % w]->in.c[k];
    yuv2rgb(src, dst);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(dst->planes[k][y][x], row[(x + 2 * y) % w]->out.c[k])
                    << "x " << x << " y " << y << " plane " << k;
    pdestroy(src);
    pdestroy(dst);
}

// ---------------------------------------------------------------------------
// Checks: the first failed check stands for its message on the standard
// error stream and status 1.

struct check_case {
    const char* what;
    // source: format tags; destination likewise
    int32_t src_type, src_chroma, src_w, src_h, src_bits;
    // Color types are 0 for RGB, 1 for BT.601, 2 for BT.709 and 3 for generic. The destination has
    // no depth field, because expect_check() creates it with 10 bits each time.
    int32_t dst_type, dst_chroma, dst_w, dst_h;
    const char* message;
};

// Rows with several mistakes fix the order of the checks: input chroma, then input color type,
// then size, then output chroma. A BT.601 source of 4 x 4 with a 2 x 4 destination is wrong twice,
// and the color type is what gets reported.
const check_case forward_checks[] = {
    {"source 4:2:2", 0, 1, 4, 4, 10, 2, 2, 4, 4, "ERROR: rgb2yuv() Incorrect input chroma type.\n"},
    {"source chroma code 3", 0, 3, 4, 4, 10, 2, 2, 4, 4,
     "ERROR: rgb2yuv() Incorrect input chroma type.\n"},
    // Chroma is checked before everything else.
    {"source 4:2:2 and wrong type and size", 2, 1, 4, 4, 10, 0, 1, 2, 2,
     "ERROR: rgb2yuv() Incorrect input chroma type.\n"},
    {"source YCbCr", 2, 2, 4, 4, 10, 2, 2, 4, 4, "ERROR: rgb2yuv() Incorrect input color type.\n"},
    {"source YCbCr and size", 1, 2, 4, 4, 10, 2, 2, 2, 4,
     "ERROR: rgb2yuv() Incorrect input color type.\n"},
    {"width differs", 0, 2, 4, 4, 10, 2, 2, 2, 4, "ERROR: rgb2yuv() Incorrect picture size.\n"},
    {"height differs", 0, 2, 4, 4, 10, 2, 2, 4, 2, "ERROR: rgb2yuv() Incorrect picture size.\n"},
    {"size before output chroma", 0, 2, 4, 4, 10, 2, 1, 4, 2,
     "ERROR: rgb2yuv() Incorrect picture size.\n"},
    {"destination 4:2:2", 0, 2, 4, 4, 10, 2, 1, 4, 4,
     "ERROR: rgb2yuv() Incorrect output chroma type.\n"},
    {"destination RGB", 0, 2, 4, 4, 10, 0, 2, 4, 4,
     "ERROR: rgb2yuv() Incorrect output color type.\n"},
    {"destination generic", 0, 2, 4, 4, 10, 3, 2, 4, 4,
     "ERROR: rgb2yuv() Incorrect output color type.\n"},
    {"17 bits", 0, 2, 4, 4, 17, 2, 2, 4, 4,
     "ERROR: rgb2yuv() Unsupported bit resolution (bits=17).\n"},
    {"7 bits", 0, 2, 4, 4, 7, 2, 2, 4, 4,
     "ERROR: rgb2yuv() Unsupported bit resolution (bits=7).\n"},
    {"float samples", 0, 2, 4, 4, 32, 2, 2, 4, 4,
     "ERROR: rgb2yuv() Unsupported bit resolution (bits=32).\n"},
};

// These messages carry no function name, unlike those of rgb2yuv(). In the row with a 4:2:0 RGB
// source, the color types, the sizes and the output chroma are wrong as well, yet only the input
// chroma is reported.
const check_case inverse_checks[] = {
    {"source 4:2:2", 2, 1, 4, 4, 10, 0, 2, 4, 4, "ERROR: Incorrect input chroma type.\n"},
    {"source chroma code 3", 2, 3, 4, 4, 10, 0, 2, 4, 4, "ERROR: Incorrect input chroma type.\n"},
    {"source 4:2:0 and RGB", 0, 0, 4, 4, 10, 2, 1, 2, 2, "ERROR: Incorrect input chroma type.\n"},
    {"source RGB", 0, 2, 4, 4, 10, 0, 2, 4, 4, "ERROR: Incorrect input color type.\n"},
    {"source generic", 3, 2, 4, 4, 10, 0, 2, 4, 4, "ERROR: Incorrect input color type.\n"},
    {"width differs", 1, 2, 4, 4, 10, 0, 2, 6, 4, "ERROR: Incorrect picture size.\n"},
    {"height differs", 2, 2, 4, 4, 10, 0, 2, 4, 6, "ERROR: Incorrect picture size.\n"},
    {"destination 4:2:0", 2, 2, 4, 4, 10, 0, 0, 4, 4, "ERROR: Incorrect output chroma type.\n"},
    {"destination YCbCr", 2, 2, 4, 4, 10, 2, 2, 4, 4, "ERROR: Incorrect output color type.\n"},
};

// The first failed check gives its status; nothing is converted or printed.
void expect_check(const check_case& c, convert_status (*convert)(const picture*, picture*))
{
    // Both converters share one signature, so the same steps serve both tables; the trace names
    // the table row in any failure.
    SCOPED_TRACE(c.what);
    picture* src = pcreate_ext(0, c.src_type, c.src_chroma, c.src_w, c.src_h, c.src_bits);
    picture* dst = pcreate_ext(0, c.dst_type, c.dst_chroma, c.dst_w, c.dst_h, 10);
    // The pointers are checked before use because some rows ask for unusual pictures, such as
    // chroma code 3 or 17 bits. The creation must succeed for the converter to be the one that
    // refuses them.
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    dst->planes[0][0][0] = 4242;
    // A successful rgb2yuv() writes 1 here and yuv2rgb() writes 0, so 7 can remain only if the tag
    // was not touched.
    dst->limited_range = 7;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const convert_status st = convert(src, dst);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The source depth is passed along because the resolution message quotes it, as in bits=17.
    const printed_report r = printed_report_of(st, c.src_bits);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dst->planes[0][0][0], 4242);
    EXPECT_EQ(dst->limited_range, 7);
    pdestroy(src);
    pdestroy(dst);
}

TEST(Rgb2Yuv, ChecksPicturesInOrder)
{
    for (const check_case& c : forward_checks) expect_check(c, rgb2yuv);
}

TEST(Yuv2Rgb, ChecksPicturesInOrder)
{
    for (const check_case& c : inverse_checks) expect_check(c, yuv2rgb);
}

// Both ends of the accepted range are tried; forward_checks covers 7 and 17, the nearest depths
// outside it.
TEST(Rgb2Yuv, AcceptsEightAndSixteenBits)
{
    for (int32_t bits : {8, 16}) {
        SCOPED_TRACE(bits);
        picture* src = pcreate_rgb(2, 2, bits);
        picture* dst = make_ycbcr444(COLOR_YCBCR_709, 2, 2, bits);
        EXPECT_EQ(rgb2yuv(src, dst), convert_status::ok);
        pdestroy(src);
        pdestroy(dst);
    }
}

}  // namespace

namespace {

// A picture with repeated rows and runs of equal pixels converts exactly as
// each pixel does on its own (1 x 1 pictures have nothing to repeat).
TEST(RepeatedSamples, ConvertLikeSinglePixels)
{
    constexpr int32_t w = 37;
    constexpr int32_t h = 9;
    // The destination is BT.709, so colorimetry 3 uses that matrix and 7 switches to BT.2020.
    // Together with both range tags this gives four combinations.
    for (int colorimetry : {3, 7}) {
        for (int limited : {0, 1}) {
            picture* rgb = pcreate_rgb(w, h, 10);
            rgb->colorimetry = colorimetry;
            rgb->limited_range = limited;
            // Restarting the seed for each combination gives all four the same pixels. The
            // arithmetic is unsigned, so its overflow wraps by definition and the sequence is the
            // same on every platform.
            uint32_t seed = 12345;
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    // Rows 2, 5 and 8 copy the row above. Since y is at least 2 there, row y - 1
                    // exists and is already filled.
                    const bool repeat_row = y % 3 == 2;
                    // Column 0 has no left neighbour, so it starts a new run in each row.
                    // Elsewhere a pixel repeats the previous one unless the two tested seed bits
                    // are both zero.
                    const bool repeat_pixel = x > 0 && (seed >> 16) % 4 != 0;
                    for (int c = 0; c < 3; ++c) {
                        // The three shifts, 8, 13 and 18, take different bits of one seed for the
                        // three planes, and the remainder keeps the codes in 0..1023.
                        int32_t v = static_cast<int32_t>((seed >> (8 + 5 * c)) % 1024);
                        if (repeat_row) v = rgb->planes[c][y - 1][x];
                        else if (repeat_pixel) v = rgb->planes[c][y][x - 1];
                        // The sample is stored before the next column is generated, so repeats
                        // chain into runs longer than two pixels.
                        rgb->planes[c][y][x] = v;
                    }
                }
            }
            picture* ycc = pcreate_ext(0, 2, 2, w, h, 10);
            rgb2yuv(rgb, ycc);
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    // The single pixel must carry the same colorimetry and range tags as the large
                    // picture, because they choose the matrix and the expansion. With different
                    // tags the comparison would fail even for a correct conversion.
                    picture* one = pcreate_rgb(1, 1, 10);
                    one->colorimetry = colorimetry;
                    one->limited_range = limited;
                    for (int c = 0; c < 3; ++c) one->planes[c][0][0] = rgb->planes[c][y][x];
                    picture* out = pcreate_ext(0, 2, 2, 1, 1, 10);
                    rgb2yuv(one, out);
                    for (int c = 0; c < 3; ++c) {
                        // The match must be exact, with no tolerance, so a converter that reuses
                        // earlier results for equal pixels or rows may not change any code value.
                        ASSERT_EQ(ycc->planes[c][y][x], out->planes[c][0][0])
                            << "colorimetry " << colorimetry << " limited " << limited << " at "
                            << x << "," << y;
                    }
                    pdestroy(one);
                    pdestroy(out);
                }
            }
            pdestroy(rgb);
            pdestroy(ycc);
        }
    }
}

}  // namespace
