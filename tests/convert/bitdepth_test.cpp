// convertbits: integer, float and double samples onto the 16-bit range for
// limited- and full-range pictures, every layout rule, the copied tags, and
// the failures.
//
// Limited-range expectations are the documented conversions or worked out
// by hand from trunc(u * 56064 + 0.5) + 4096, trunc(u * 57344 + 0.5) + 32768
// and trunc(u * 65535 + 0.5). Full-range expectations follow this program's
// full-range mapping (full scale -> 65535, chroma zero -> 32768, clamped to
// 0..65535) and were computed independently with python3.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "convert/bitdepth.h"
#include "picture/picture.h"
#include "tests/support/convert_report.h"

namespace {

// convertbits that must succeed.
picture* convert(const picture* src)
{
    picture* dst = nullptr;
    EXPECT_EQ(convertbits(src, nullptr, &dst), convert_status::ok);
    return dst;
}

// Stores a sample the way the picture's bits say: integer code, float bit
// pattern, or a double over cells 2x and 2x+1.
void set_sample(picture* p, int plane, int32_t x, int32_t y, double v)
{
    int32_t* row = p->planes[plane][y];
    if (p->bits == 32) {
        const float f = static_cast<float>(v);
        std::memcpy(&row[x], &f, sizeof f);
    } else if (p->bits > 32) {
        std::memcpy(&row[2 * x], &v, sizeof v);
    } else {
        row[x] = static_cast<int32_t>(v);
    }
}

// ---------------------------------------------------------------------------
// Single samples through each rule

struct sample_case {
    int32_t bits;
    int32_t limited;
    int32_t color_type;  // 0 RGB (planes 0..2 luma rule), 2 YCbCr (planes 1, 2 chroma)
    int plane;           // 3 is alpha
    double in;
    int32_t out;
};

const sample_case sample_cases[] = {
    // 10-bit limited range, RGB: every colour plane by the luma rule.
    {10, 1, 0, 0, 64, 4096},
    {10, 1, 0, 0, 940, 60160},
    {10, 1, 0, 0, 502, 32128},
    {10, 1, 0, 0, 1023, 65472},
    {10, 1, 0, 0, 0, 1},  // -4095.5 truncates toward zero to -4095
    {10, 1, 0, 1, 64, 4096},
    {10, 1, 0, 2, 940, 60160},
    {10, 1, 0, 3, 1023, 65535},
    {10, 1, 0, 3, 512, 32800},
    {10, 1, 0, 3, 1, 64},
    // 10-bit limited range, YCbCr.
    {10, 1, 2, 0, 940, 60160},
    {10, 1, 2, 1, 512, 32768},
    {10, 1, 2, 1, 960, 61440},
    {10, 1, 2, 1, 64, 4097},  // -28671.5 truncates toward zero
    {10, 1, 2, 2, 0, 1},
    {10, 1, 2, 2, 1023, 65472},
    {10, 1, 2, 3, 1023, 65535},
    // Other integer depths, limited range.
    {8, 1, 0, 0, 235, 60160},
    {8, 1, 2, 1, 16, 4097},
    {8, 1, 2, 2, 128, 32768},
    {8, 1, 0, 3, 255, 65535},
    {8, 1, 0, 3, 200, 51400},
    {12, 1, 0, 0, 3760, 60160},
    {12, 1, 0, 1, 256, 4096},
    {12, 1, 2, 1, 3840, 61440},
    {16, 1, 0, 0, 4096, 4096},
    {16, 1, 0, 0, 60160, 60160},
    {16, 1, 0, 0, 12345, 12345},
    {16, 1, 2, 1, 61440, 61440},
    // Float samples, limited range: unclamped.
    {32, 1, 0, 0, 0.0, 4096},
    {32, 1, 0, 0, 1.0, 60160},
    {32, 1, 0, 0, 0.5, 32128},
    {32, 1, 0, 0, 1.5, 88192},
    {32, 1, 0, 2, -0.25, -9919},
    {32, 1, 2, 1, -0.5, 4097},
    {32, 1, 2, 2, 0.5, 61440},
    {32, 1, 2, 1, 0.0, 32768},
    {32, 1, 0, 3, 1.0, 65535},
    {32, 1, 0, 3, 0.25, 16384},
    // Double samples, limited range.
    {64, 1, 0, 0, 1.0, 60160},
    {64, 1, 0, 1, 0.5, 32128},
    {64, 1, 0, 0, 1.5, 88192},
    {64, 1, 2, 1, -0.5, 4097},
    {64, 1, 2, 2, 0.5, 61440},
    {64, 1, 2, 3, 1.0, 65535},
    // Full range, integer samples: full scale gives 65535, chroma zero 32768.
    {10, 0, 0, 0, 0, 0},
    {10, 0, 0, 0, 1023, 65535},
    {10, 0, 0, 1, 512, 32800},
    {10, 0, 0, 2, 1, 64},
    {10, 0, 2, 1, 512, 32768},
    {10, 0, 2, 1, 0, 0},  // slightly below the range: clamped
    {10, 0, 2, 2, 1023, 65503},
    {10, 0, 2, 1, 511, 32704},
    {10, 0, 2, 2, 513, 32832},
    {10, 0, 2, 3, 1023, 65535},
    {10, 0, 2, 3, 64, 4100},
    {8, 0, 0, 0, 255, 65535},
    {8, 0, 2, 1, 128, 32768},
    {8, 0, 2, 1, 255, 65407},
    {8, 0, 2, 2, 0, 0},
    {16, 0, 0, 0, 65535, 65535},
    {16, 0, 2, 1, 32768, 32768},
    {16, 0, 2, 1, 0, 0},
    {16, 0, 2, 2, 65535, 65535},
    // Full range, float and double samples: clamped to 0..65535.
    {32, 0, 0, 0, 1.0, 65535},
    {32, 0, 0, 0, 0.0, 0},
    {32, 0, 0, 1, 0.5, 32768},
    {32, 0, 0, 2, 1.5, 65535},
    {32, 0, 0, 0, -0.1, 0},
    {32, 0, 2, 1, 0.0, 32768},
    {32, 0, 2, 1, 0.5, 65535},
    {32, 0, 2, 2, -0.5, 1},
    {32, 0, 2, 2, -0.6, 0},
    {32, 0, 2, 1, 0.25, 49152},
    {32, 0, 0, 3, 1.5, 65535},
    {64, 0, 0, 0, 1.0, 65535},
    {64, 0, 2, 1, -0.5, 1},
    {64, 0, 2, 3, 0.25, 16384},
};

TEST(Convertbits, MapsEverySampleKind)
{
    for (const sample_case& c : sample_cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " limited " << c.limited << " type "
                                        << c.color_type << " plane " << c.plane << " in " << c.in);
        picture* src = pcreate_ext(0, c.color_type, CHROMA_444, 1, 1, c.bits);
        src->limited_range = c.limited;
        set_sample(src, c.plane, 0, 0, c.in);
        picture* dst = convert(src);
        ASSERT_NE(dst, nullptr);
        EXPECT_EQ(dst->bits, 16);
        EXPECT_EQ(dst->planes[c.plane][0][0], c.out);
        pdestroy(src);
        pdestroy(dst);
    }
}

// ---------------------------------------------------------------------------
// Layout rules over whole pictures (limited-range float values whose 16-bit
// codes are known).

const std::map<double, int32_t> luma_codes = {{0.0, 4096}, {0.5, 32128}, {1.0, 60160}};
const std::map<double, int32_t> chroma_codes = {{-0.5, 4097}, {0.0, 32768}, {0.5, 61440}};
const std::map<double, int32_t> alpha_codes = {{0.0, 0}, {0.25, 16384}, {1.0, 65535}};

double pick(const std::map<double, int32_t>& codes, int32_t x, int32_t y, int plane)
{
    auto it = codes.begin();
    std::advance(it, (x + 2 * y + plane) % 3);
    return it->first;
}

struct layout_case {
    const char* what;
    int32_t color_type;
    int32_t chroma;
    int32_t w, h, bits;
};

const layout_case layout_cases[] = {
    {"RGB 4:4:4 float", 0, 2, 3, 2, 32},
    {"RGB chroma code 3 double", 0, 3, 3, 2, 64},
    {"YCbCr 4:4:4 double", 2, 2, 3, 2, 64},
    {"YCbCr chroma code 3 float", 1, 3, 2, 3, 32},
    {"YCbCr 4:2:2 odd width double", 2, 1, 5, 2, 64},
    {"YCbCr 4:2:2 float", 2, 1, 4, 3, 32},
    {"YCbCr 4:2:0 odd width and height double", 2, 0, 5, 3, 64},
    {"YCbCr 4:2:0 float", 1, 0, 4, 4, 32},
};

TEST(Convertbits, ConvertsEachLayoutAndLeavesOddEdgesZero)
{
    for (const layout_case& c : layout_cases) {
        SCOPED_TRACE(c.what);
        picture* src = pcreate_ext(0, c.color_type, c.chroma, c.w, c.h, c.bits);
        const bool rgb = c.color_type == 0;
        const int32_t cw = c.chroma <= 1 ? c.w / 2 : c.w;
        const int32_t ch = c.chroma == 0 ? c.h / 2 : c.h;
        // Samples of a cropped edge of a subsampled picture are set too: they
        // must not reach the result.
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) {
                set_sample(src, 0, x, y, pick(luma_codes, x, y, 0));
                set_sample(src, 3, x, y, pick(alpha_codes, x, y, 3));
            }
        for (int p = 1; p <= 2; ++p)
            for (int32_t y = 0; y < ch; ++y)
                for (int32_t x = 0; x < cw; ++x)
                    set_sample(src, p, x, y, pick(rgb ? luma_codes : chroma_codes, x, y, p));

        picture* dst = convert(src);
        ASSERT_NE(dst, nullptr);
        EXPECT_EQ(dst->chroma_format, c.chroma);
        EXPECT_EQ(dst->color_type, c.color_type);

        // Luma and alpha: converted inside the even-sized area of a subsampled
        // picture, zero outside it.
        const int32_t lw = c.chroma <= 1 ? 2 * (c.w / 2) : c.w;
        const int32_t lh = c.chroma == 0 ? 2 * (c.h / 2) : c.h;
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) {
                const bool inside = x < lw && y < lh;
                EXPECT_EQ(dst->planes[0][y][x],
                          inside ? luma_codes.at(pick(luma_codes, x, y, 0)) : 0)
                    << "luma x " << x << " y " << y;
                EXPECT_EQ(dst->planes[3][y][x],
                          inside ? alpha_codes.at(pick(alpha_codes, x, y, 3)) : 0)
                    << "alpha x " << x << " y " << y;
            }
        const auto& codes = rgb ? luma_codes : chroma_codes;
        for (int p = 1; p <= 2; ++p)
            for (int32_t y = 0; y < ch; ++y)
                for (int32_t x = 0; x < cw; ++x)
                    EXPECT_EQ(dst->planes[p][y][x], codes.at(pick(codes, x, y, p)))
                        << "plane " << p << " x " << x << " y " << y;
        pdestroy(src);
        pdestroy(dst);
    }
}

// A picture made without an alpha plane converts to one without it, with
// the same planes 0 to 2 as the same samples in a picture that has one.
TEST(Convertbits, PictureWithoutAlphaGivesOneWithoutAlpha)
{
    for (const layout_case& c : layout_cases) {
        SCOPED_TRACE(c.what);
        picture* with = pcreate_ext(0, c.color_type, c.chroma, c.w, c.h, c.bits);
        picture* without = pcreate_in(nullptr, picture_storage::on_demand_no_alpha, 0, c.color_type,
                                      c.chroma, c.w, c.h, c.bits);
        ASSERT_EQ(without->planes[3], nullptr);
        for (int p = 0; p <= 2; ++p)
            for (int32_t y = 0; y < with->stores[p].rows; ++y) {
                const int32_t samples = with->stores[p].cells / (c.bits > 32 ? 2 : 1);
                for (int32_t x = 0; x < samples; ++x)
                    set_sample(with, p, x, y, 0.25 * ((x + 2 * y + p) % 4));
                std::memcpy(prow_fresh(without, p, y), with->planes[p][y],
                            static_cast<size_t>(with->stores[p].cells) * sizeof(int32_t));
            }
        picture* dst_with = convert(with);
        picture* dst_without = convert(without);
        ASSERT_NE(dst_without, nullptr);
        EXPECT_EQ(dst_without->planes[3], nullptr);
        for (int p = 0; p <= 2; ++p) {
            ASSERT_EQ(dst_without->stores[p].rows, dst_with->stores[p].rows);
            for (int32_t y = 0; y < dst_with->stores[p].rows; ++y)
                for (int32_t x = 0; x < dst_with->stores[p].cells; ++x)
                    ASSERT_EQ(dst_without->planes[p][y][x], dst_with->planes[p][y][x])
                        << "plane " << p << " x " << x << " y " << y;
        }
        pdestroy(dst_with);
        pdestroy(dst_without);
        pdestroy(with);
        pdestroy(without);
    }
}

// Generic pictures convert every plane they own by the alpha rule, whatever
// their chroma format, and touch no plane they lack.
TEST(Convertbits, ConvertsEveryPlaneOfGenericPictures)
{
    struct generic_case {
        int32_t color_type;
        int32_t chroma;
    };
    const generic_case cases[] = {{3, 0}, {4, 1}, {5, 2}, {6, 3}, {10, 0}, {10, 7}};
    for (const generic_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.color_type << " chroma " << c.chroma);
        const int32_t w = 5;
        const int32_t h = 3;
        picture* src = pcreate_ext(0, c.color_type, c.chroma, w, h, 10);
        const int planes = c.color_type - 2;
        for (int p = 0; p < planes; ++p)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) src->planes[p][y][x] = (x + y + p) % 2 ? 1023 : 64;
        picture* dst = convert(src);
        ASSERT_NE(dst, nullptr);
        for (int p = 0; p < 8; ++p) EXPECT_EQ(dst->planes[p] != nullptr, p < planes) << p;
        for (int p = 0; p < planes; ++p)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    EXPECT_EQ(dst->planes[p][y][x], (x + y + p) % 2 ? 65535 : 4100)
                        << "plane " << p << " x " << x << " y " << y;
        pdestroy(src);
        pdestroy(dst);
    }
}

TEST(Convertbits, CopiesTagsAndLeavesTheSourceAlone)
{
    picture* src = pcreate_ext(1, 2, 2, 2, 2, 32);
    src->transfer_curve = 12;
    src->colorimetry = 7;
    src->has_alpha = 1;
    src->pixel_aspect_h = 4;
    src->pixel_aspect_v = 3;
    src->frame_position = 9;
    src->sequence_length = 20;
    src->frame_rate = 25.0f;
    src->interlaced = 0;  // differs from what format 1 would give
    src->limited_range = 1;
    src->chroma_siting = 2;
    set_sample(src, 0, 1, 1, 1.0);
    picture* dst = convert(src);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(dst->format, 1);
    EXPECT_EQ(dst->color_type, 2);
    EXPECT_EQ(dst->chroma_format, 2);
    EXPECT_EQ(dst->width, 2);
    EXPECT_EQ(dst->height, 2);
    EXPECT_EQ(dst->bits, 16);
    EXPECT_EQ(dst->transfer_curve, 12);
    EXPECT_EQ(dst->colorimetry, 7);
    EXPECT_EQ(dst->has_alpha, 1);
    EXPECT_EQ(dst->pixel_aspect_h, 4);
    EXPECT_EQ(dst->pixel_aspect_v, 3);
    EXPECT_EQ(dst->frame_position, 9);
    EXPECT_EQ(dst->sequence_length, 20);
    EXPECT_EQ(dst->frame_rate, 25.0f);
    EXPECT_EQ(dst->interlaced, 0);
    EXPECT_EQ(dst->limited_range, 1);
    EXPECT_EQ(dst->chroma_siting, 2);
    EXPECT_EQ(dst->planes[0][1][1], 60160);
    EXPECT_NE(dst, src);
    EXPECT_EQ(src->bits, 32);
    float f;
    std::memcpy(&f, &src->planes[0][1][1], sizeof f);
    EXPECT_EQ(f, 1.0f);
    pdestroy(src);
    pdestroy(dst);
}

// ---------------------------------------------------------------------------
// Failures

const char* const incompatible =
    "ERROR: Calling convert8to10() with incompatible format.  Only handle RGB444 or YUV422 or "
    "YUV444.\n";

struct failure_case {
    const char* what;
    int32_t color_type;
    int32_t chroma;      // layout the picture is created with
    int32_t chroma_tag;  // chroma_format tag set afterwards
    int32_t bits;
    const char* out;
    const char* err;
    int status;
};

const failure_case failure_cases[] = {
    {"7 bits", 0, 2, 2, 7, "", "\nError: convertbits only works with 8+ bpc pictures\n\n", 2},
    {"7-bit RGB 4:2:2: depth first", 0, 1, 1, 7, "",
     "\nError: convertbits only works with 8+ bpc pictures\n\n", 2},
    {"RGB 4:2:2", 0, 1, 1, 10, " RGB 422 not supported.\n", incompatible, 1},
    {"RGB 4:2:0 float", 0, 0, 0, 32, " RGB 422 not supported.\n", incompatible, 1},
    {"YCbCr chroma code 4", 2, 2, 4, 10, "", incompatible, 1},
    {"YCbCr chroma code -1", 1, 2, -1, 16, "", incompatible, 1},
    {"colour type 11, chroma code 9", 11, 2, 9, 10, "", incompatible, 1},
};

// Nothing is made or printed; the status stands for the messages and the
// exit status.
TEST(Convertbits, Failures)
{
    for (const failure_case& c : failure_cases) {
        SCOPED_TRACE(c.what);
        picture* src = pcreate_ext(0, c.color_type, c.chroma, 4, 4, c.bits);
        ASSERT_NE(src, nullptr);
        src->chroma_format = c.chroma_tag;
        picture* dst = src;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const convert_status st = convertbits(src, nullptr, &dst);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(dst, nullptr);
        const printed_report r = printed_report_of(st, c.bits);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        src->chroma_format = c.chroma;
        pdestroy(src);
    }
}

}  // namespace
