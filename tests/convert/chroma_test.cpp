// Chroma resampling: the kernel response with edge clamping and its
// single-precision accumulation, the two downsamplers (truncating
// 0.25/0.5/0.25 filter), the two 9/-1 interpolators, and the messages on the
// standard output stream.
//
// Expected rows are the documented examples or worked out by hand:
// downsampled d = floor((a + 2b + c) / 4), interpolated odd sample
// (9 (n1 + n2) - n0 - n3 + 8) >> 4 clamped to 0..maxval.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/chroma.h"
#include "picture/picture.h"
#include "tests/support/convert_report.h"

namespace {

using row = std::vector<int32_t>;

// A YCbCr picture whose luma holds 1000 + 10 y + x and whose chroma planes
// start at zero.
picture* make_ycbcr(int32_t chroma, int32_t w, int32_t h, int32_t bits)
{
    // The caller owns the result and releases it with pdestroy(). Tests fill chroma afterwards,
    // and the rows or columns they leave alone must still hold zeros, because several expectations
    // compare against zero rows.
    picture* p = pcreate_ext(0, COLOR_YCBCR_709, chroma, w, h, bits);
    // The luma codes do not depend on bits: an 8-bit picture gets 1000 and up, beyond its maximum
    // of 255, so expect_luma_copied() also demands that luma passes through unclamped. Up to ten
    // columns wide, no two positions share a value, which exposes a sample copied from the wrong
    // place.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p->planes[0][y][x] = 1000 + 10 * y + x;
    return p;
}

// Writes r.size() samples from column 0, so r must fit the chroma width, which for 4:2:2 is half
// the luma width. Samples past the end of r keep their old values.
void fill_chroma_row(picture* p, int plane, int32_t y, const row& r)
{
    for (size_t x = 0; x < r.size(); ++x) p->planes[plane][y][x] = r[x];
}

// Copies the first n samples into a vector, so that one EXPECT_EQ compares the whole row and
// prints both sides on a mismatch. n must not exceed the chroma width.
row chroma_row(const picture* p, int plane, int32_t y, int32_t n)
{
    return row(p->planes[plane][y], p->planes[plane][y] + n);
}

// Vertical neighbours lie in different row arrays, so the column is gathered one sample at a time.
// The result can then be compared with the same tables that serve for rows.
row chroma_column(const picture* p, int plane, int32_t x, int32_t n)
{
    row c;
    for (int32_t y = 0; y < n; ++y) c.push_back(p->planes[plane][y][x]);
    return c;
}

// ASSERT_EQ returns only from this helper, so after a mismatch the calling test goes on and still
// reaches its pdestroy() calls. cols and rows may be smaller than the picture, as in the odd-size
// test, where the last column is left out.
void expect_luma_copied(const picture* src, const picture* dst, int32_t cols, int32_t rows)
{
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x)
            ASSERT_EQ(dst->planes[0][y][x], src->planes[0][y][x]) << "x " << x << " y " << y;
}

// ---------------------------------------------------------------------------
// filter_sample

TEST(FilterSample, ClampsAtTheEdgesOfThePlane)
{
    // 3 x 4 plane, samples 0..11 row by row, times 4 so the responses are exact.
    std::vector<int32_t> cells(12);
    for (int i = 0; i < 12; ++i) cells[i] = 4 * i;
    // The pointers refer into cells, which must not be resized while they are in use. Row r starts
    // at cell 4r, so sample (x, y) holds 4 * (4y + x); (1, 1) is 20.
    int32_t* rows[3] = {&cells[0], &cells[4], &cells[8]};
    struct probe {
        const filter_kernel* k;
        int32_t x, y;
        float expected;
    };
    // Each kernel is probed in the interior, at its low edge and at its high edge. At (0, 1) the
    // horizontal kernel wants column -1 and gets column 0 instead: 0.25 * 16 + 0.5 * 16 + 0.25 *
    // 20 = 17.
    const probe probes[] = {
        {&horizontal_chroma_kernel, 1, 1, 20.0f},  // 16, 20, 24
        {&horizontal_chroma_kernel, 0, 1, 17.0f},  // 16 (clamped), 16, 20
        {&horizontal_chroma_kernel, 3, 2, 43.0f},  // 40, 44, 44 (clamped)
        {&vertical_chroma_kernel, 2, 1, 24.0f},    // 8, 24, 40
        {&vertical_chroma_kernel, 2, 0, 12.0f},    // 8 (clamped), 8, 24
        {&vertical_chroma_kernel, 3, 2, 40.0f},    // 28, 44, 44 (clamped)
    };
    for (const probe& p : probes) {
        SCOPED_TRACE(testing::Message() << "x " << p.x << " y " << p.y);
        // The plane's width, 4, is passed before its height, 3, and x before y, although the rows
        // themselves are indexed by y first.
        EXPECT_EQ(filter_sample(rows, p.k, 4, 3, p.x, p.y), p.expected);
    }
}

// With powers of ten as taps, each decimal digit of the response names the sample that met that
// tap. Walking the kernel column by column would swap the middle two and give 6352 instead of
// 6532.
TEST(FilterSample, ReadsTapsRowByRow)
{
    // 2 x 2 kernel centred so that (x, y) covers rows y-1, y and columns x-1, x.
    filter_kernel k{2, 2, {1.0f, 10.0f, 100.0f, 1000.0f}};
    std::vector<int32_t> cells = {1, 2, 3, 4, 5, 6};  // 2 rows x 3 columns
    int32_t* rows[2] = {&cells[0], &cells[3]};
    // rows 0, 1; columns 1, 2: 2*1 + 3*10 + 5*100 + 6*1000
    EXPECT_EQ(filter_sample(rows, &k, 3, 2, 2, 1), 6532.0f);
    // rows clamped to 0, 0; columns clamped to 0, 0: 1 + 10 + 100 + 1000
    EXPECT_EQ(filter_sample(rows, &k, 3, 2, 0, 0), 1111.0f);
}

// Both planes hold the same three numbers, so only the order of summing can tell the results
// apart. A double accumulator would return 16777218 for both, and summing from the right would
// swap the two results; either change fails here.
TEST(FilterSample, AccumulatesInSinglePrecisionInOrder)
{
    filter_kernel ones{1, 3, {1.0f, 1.0f, 1.0f}};
    // 2^24 + 1 rounds back to 2^24 in single precision, twice; summed the
    // other way round the two ones survive.
    std::vector<int32_t> big_first = {16777216, 1, 1};
    std::vector<int32_t> big_last = {1, 1, 16777216};
    int32_t* a[1] = {big_first.data()};
    int32_t* b[1] = {big_last.data()};
    EXPECT_EQ(filter_sample(a, &ones, 3, 1, 1, 0), 16777216.0f);
    EXPECT_EQ(filter_sample(b, &ones, 3, 1, 1, 0), 16777218.0f);
}

// The kernel has zero rows but still carries three taps of 1. Its size, not its tap list, must
// decide what is summed: using the taps anyway would give 5 + 6 + 7 = 18.
TEST(FilterSample, EmptyKernelGivesZero)
{
    filter_kernel none{0, 3, {1.0f, 1.0f, 1.0f}};
    std::vector<int32_t> cells = {5, 6, 7};
    int32_t* rows[1] = {cells.data()};
    EXPECT_EQ(filter_sample(rows, &none, 3, 1, 1, 0), 0.0f);
}

// ---------------------------------------------------------------------------
// Downsamplers

struct down_case {
    const char* what;
    int32_t bits;
    // The same vector serves as a row for yuv444to422() and as a column for yuv422to420(), so both
    // directions have to agree. expected holds in.size() / 2 entries, rounded down.
    row in;        // one 4:4:4 chroma row (or one 4:2:2 chroma column)
    row expected;  // the 4:2:2 row (or 4:2:0 column)
};

// Output d is centred on input 2d, and the missing left neighbour of the first sample is the
// sample itself. For 100, 200, 300, 400 that gives (100 + 200 + 200) / 4 = 125 and (200 + 600 +
// 400) / 4 = 300. Only the result is clamped, not the input: in the 8-bit row, (300 + 600 + 4) / 4
// = 226, whereas cutting 300 to 255 first would give 192.
const down_case down_cases[] = {
    {"documented row", 10, {100, 200, 300, 400}, {125, 300}},
    {"flat 512", 10, {512, 512, 512, 512, 512, 512}, {512, 512, 512}},
    {"truncates 1,2,2 to 1", 10, {7, 1, 2, 2}, {5, 1}},
    {"two samples", 10, {100, 200}, {125}},
    {"odd size drops the last sample", 10, {10, 20, 30, 40, 50}, {12, 30}},
    {"16-bit extremes", 16, {65535, 65535, 65534, 65535}, {65535, 65534}},
    // Samples outside the code range: negatives store 0, overshoots maxval.
    {"negative samples", 10, {-8, 4, 8, 12, 16, 20}, {0, 8, 16}},
    {"above maxval", 10, {2000, 2000, 2000, 100}, {1023, 1023}},
    {"above maxval mixed", 8, {0, 300, 300, 4, 8, 12}, {75, 226, 8}},
};

TEST(Yuv444to422, FiltersChromaAcrossColumns)
{
    for (const down_case& c : down_cases) {
        SCOPED_TRACE(c.what);
        const int32_t w = static_cast<int32_t>(c.in.size());
        const int32_t h = 2;
        picture* src = make_ycbcr(CHROMA_444, w, h, c.bits);
        picture* dst = pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, w, h, c.bits);
        // The case in row 0 of Cb and row 1 of Cr; the other rows stay zero.
        fill_chroma_row(src, 1, 0, c.in);
        // Using different rows for Cb and Cr means that swapped planes, or a row written to the
        // wrong place, leave data where zeros are expected below.
        fill_chroma_row(src, 2, 1, c.in);
        yuv444to422(src, dst);
        EXPECT_EQ(dst->chroma_format, CHROMA_422);
        EXPECT_EQ(chroma_row(dst, 1, 0, w / 2), c.expected);
        EXPECT_EQ(chroma_row(dst, 2, 1, w / 2), c.expected);
        // The parentheses matter: row(w / 2, 0) is w / 2 zeros, while braces would build the
        // two-element list w / 2, 0.
        EXPECT_EQ(chroma_row(dst, 1, 1, w / 2), row(w / 2, 0));
        EXPECT_EQ(chroma_row(dst, 2, 0, w / 2), row(w / 2, 0));
        expect_luma_copied(src, dst, w, h);
        pdestroy(src);
        pdestroy(dst);
    }
}

// The Cr expectations differ from the Cb ones, so a Cr row that wrongly reuses the result of the
// Cb row would fail. The picture is one row high, the smallest height tried in this direction.
TEST(Yuv444to422, DoubledChromaRowIsFilteredIndependently)
{
    // Cr = 2 * Cb: 100,200,300,400 -> 200,400,600,800 -> 250, 600.
    picture* src = make_ycbcr(CHROMA_444, 4, 1, 10);
    picture* dst = pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, 4, 1, 10);
    fill_chroma_row(src, 1, 0, {100, 200, 300, 400});
    fill_chroma_row(src, 2, 0, {200, 400, 600, 800});
    yuv444to422(src, dst);
    EXPECT_EQ(chroma_row(dst, 1, 0, 2), (row{125, 300}));
    EXPECT_EQ(chroma_row(dst, 2, 0, 2), (row{250, 600}));
    pdestroy(src);
    pdestroy(dst);
}

TEST(Yuv422to420, FiltersChromaAcrossRows)
{
    for (const down_case& c : down_cases) {
        SCOPED_TRACE(c.what);
        const int32_t h = static_cast<int32_t>(c.in.size());
        const int32_t w = 4;  // two chroma columns
        picture* src = make_ycbcr(CHROMA_422, w, h, c.bits);
        picture* dst = pcreate_ext(0, COLOR_YCBCR_709, CHROMA_420, w, h, c.bits);
        for (int32_t y = 0; y < h; ++y) {
            // Cb carries the case in column 0 beside a flat column of 512, and Cr carries it in
            // column 1 beside zeros. Any mixing of neighbouring columns or of the two planes
            // changes at least one of the columns checked below.
            src->planes[1][y][0] = c.in[y];
            src->planes[1][y][1] = 512;
            src->planes[2][y][1] = c.in[y];
        }
        yuv422to420(src, dst);
        EXPECT_EQ(dst->chroma_format, CHROMA_420);
        EXPECT_EQ(chroma_column(dst, 1, 0, h / 2), c.expected);
        EXPECT_EQ(chroma_column(dst, 2, 1, h / 2), c.expected);
        EXPECT_EQ(chroma_column(dst, 2, 0, h / 2), row(h / 2, 0));
        // 512 lies above the 8-bit maximum of 255 and would be clamped there, so the flat column
        // is checked for the 10-bit cases only.
        if (c.bits == 10) {
            EXPECT_EQ(chroma_column(dst, 1, 1, h / 2), row(h / 2, 512));
        }
        expect_luma_copied(src, dst, w, h);
        pdestroy(src);
        pdestroy(dst);
    }
}

// A full-size frame: the fast interior and the clamped edges must agree with
// the kernel response everywhere.
TEST(Downsamplers, AgreeWithTheKernelResponseOnALargeFrame)
{
    const int32_t w = 64;
    const int32_t h = 36;
    picture* src = make_ycbcr(CHROMA_444, w, h, 10);
    for (int p = 1; p <= 2; ++p)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                src->planes[p][y][x] = (x * 37 + y * 101 + p * 13) % 1024;
    // Column 9 is odd, so -3 enters two outputs of its row, j = 4 as right neighbour and j = 5 as
    // left neighbour, each with weight one.
    src->planes[1][5][9] = -3;     // forces the exact path on row 5
    // Column 20 is even, so 1500 is the centre of output j = 10. With its neighbours 412 and 486
    // the sum is 412 + 3000 + 486 = 3898, giving 974; clamping the input to 1023 beforehand would
    // give 736.
    src->planes[2][7][20] = 1500;  // and on row 7
    picture* mid = pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, w, h, 10);
    picture* out = pcreate_ext(0, COLOR_YCBCR_709, CHROMA_420, w, h, 10);
    yuv444to422(src, mid);
    yuv422to420(mid, out);
    // Integer model of the filter for this 10-bit frame. Negative sums return 0 before the
    // division, so the division only sees values for which truncation equals floor.
    auto clamp_div4 = [](int32_t a, int32_t b, int32_t c) {
        int32_t s = a + 2 * b + c;
        if (s < 0) return 0;
        return std::min(s / 4, 1023);
    };
    for (int p = 1; p <= 2; ++p) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t j = 0; j < w / 2; ++j) {
                const int32_t* s = src->planes[p][y];
                // Only the left neighbour needs a clamp: w is even, so 2j + 1 is at most 63, the
                // last column. The comparison covers all rows, including the two with out-of-range
                // samples.
                ASSERT_EQ(mid->planes[p][y][j],
                          clamp_div4(s[std::max(2 * j - 1, 0)], s[2 * j], s[2 * j + 1]))
                    << "422 plane " << p << " y " << y << " j " << j;
            }
        for (int32_t i = 0; i < h / 2; ++i)
            for (int32_t j = 0; j < w / 2; ++j) {
                // The second stage is predicted from mid, the actual output of the first stage,
                // which the loop above has already verified. A failure here therefore points to
                // yuv422to420().
                plane_rows m = mid->planes[p];
                ASSERT_EQ(out->planes[p][i][j],
                          clamp_div4(m[std::max(2 * i - 1, 0)][j], m[2 * i][j], m[2 * i + 1][j]))
                    << "420 plane " << p << " i " << i << " j " << j;
            }
    }
    pdestroy(src);
    pdestroy(mid);
    pdestroy(out);
}

// A 4:2:2 source is not an error for yuv444to422(): it returns copied_422, whose report has exit
// status 0, and the chroma arrives unfiltered. Filtering the row 100, 900 would have put (100 +
// 200 + 900) / 4 = 300 in its first place.
TEST(Yuv444to422, CopiesA422SourceThroughWithAMessage)
{
    picture* src = make_ycbcr(CHROMA_422, 4, 2, 10);
    picture* dst = pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, 4, 2, 10);
    fill_chroma_row(src, 1, 0, {100, 900});
    fill_chroma_row(src, 1, 1, {1, 2});
    fill_chroma_row(src, 2, 0, {7, 8});
    fill_chroma_row(src, 2, 1, {300, 1000});
    testing::internal::CaptureStdout();
    EXPECT_EQ(yuv444to422(src, dst), convert_status::copied_422);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the caller prints the note
    const printed_report note = printed_report_of(convert_status::copied_422, 10);
    EXPECT_EQ(note.out, "4:2:2 input chroma type.\n");
    EXPECT_EQ(note.err, "");
    EXPECT_EQ(note.exit_status, 0);
    EXPECT_EQ(chroma_row(dst, 1, 0, 2), (row{100, 900}));
    EXPECT_EQ(chroma_row(dst, 1, 1, 2), (row{1, 2}));
    EXPECT_EQ(chroma_row(dst, 2, 0, 2), (row{7, 8}));
    EXPECT_EQ(chroma_row(dst, 2, 1, 2), (row{300, 1000}));
    expect_luma_copied(src, dst, 4, 2);
    pdestroy(src);
    pdestroy(dst);
}

// ---------------------------------------------------------------------------
// Interpolators

struct up_case {
    const char* what;
    int32_t bits;
    row in;        // one 4:2:2 chroma row (or 4:2:0 chroma column)
    row expected;  // twice as long
};

// Even outputs repeat the input and odd ones lie between two inputs, with missing neighbours
// replaced by the edge sample. For 100, 300 the first odd output is (9 * 400 - 100 - 300 + 8) >> 4
// = 200. The last has 300 on both sides, so (9 * 600 - 100 - 300 + 8) >> 4 = 313, above every
// input.
const up_case up_cases[] = {
    {"documented row", 10, {100, 300}, {100, 200, 300, 313}},
    {"flat 512", 10, {512, 512, 512}, {512, 512, 512, 512, 512, 512}},
    // 9*2046 + 8 = 18422 >> 4 = 1151, clamped to 1023.
    {"overshoot clamps to maxval", 10, {0, 1023, 1023, 0}, {0, 512, 1023, 1023, 1023, 512, 0, 0}},
    // -2038 >> 4 = -128, clamped to 0.
    {"undershoot clamps to 0", 10, {1023, 0, 0, 1023}, {1023, 512, 0, 0, 0, 512, 1023, 1023}},
    {"single sample repeats", 10, {77}, {77, 77}},
    // (9 * 300 - 100 - 500 + 8) >> 4 = 2108 >> 4 = 131, etc.
    {"interior uses four taps", 12, {100, 100, 200, 500}, {100, 94, 100, 131, 200, 356, 500, 519}},
    // 8 bits: (9 * 510 - 0 - 255 + 8) >> 4 = 4343 >> 4 = 271, clamped to 255.
    {"8-bit clamp", 8, {0, 255, 255, 255}, {0, 128, 255, 255, 255, 255, 255, 255}},
};

TEST(Yuv422to444, InterpolatesAcrossColumns)
{
    for (const up_case& c : up_cases) {
        SCOPED_TRACE(c.what);
        const int32_t w = 2 * static_cast<int32_t>(c.in.size());
        const int32_t h = 2;
        picture* src = make_ycbcr(CHROMA_422, w, h, c.bits);
        picture* dst = pcreate_ext(0, COLOR_YCBCR_709, CHROMA_444, w, h, c.bits);
        // The case goes to row 1 of Cb and row 0 of Cr. The untouched rows must stay zero, which
        // the rounding term allows, since 8 >> 4 is 0.
        fill_chroma_row(src, 1, 1, c.in);
        fill_chroma_row(src, 2, 0, c.in);
        yuv422to444(src, dst);
        EXPECT_EQ(chroma_row(dst, 1, 1, w), c.expected);
        EXPECT_EQ(chroma_row(dst, 2, 0, w), c.expected);
        EXPECT_EQ(chroma_row(dst, 1, 0, w), row(w, 0));
        EXPECT_EQ(dst->chroma_format, CHROMA_444);
        expect_luma_copied(src, dst, w, h);
        pdestroy(src);
        pdestroy(dst);
    }
}

TEST(Yuv420to422, InterpolatesAcrossRows)
{
    for (const up_case& c : up_cases) {
        SCOPED_TRACE(c.what);
        const int32_t h = 2 * static_cast<int32_t>(c.in.size());
        const int32_t w = 4;
        picture* src = make_ycbcr(CHROMA_420, w, h, c.bits);
        picture* dst = pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, w, h, c.bits);
        for (int32_t r = 0; r < h / 2; ++r) {
            // Cb uses column 1 and Cr column 0, so the vertical filter has to treat each column by
            // itself; column 0 of Cb is checked to remain zero.
            src->planes[1][r][1] = c.in[r];
            src->planes[2][r][0] = c.in[r];
        }
        yuv420to422(src, dst);
        EXPECT_EQ(chroma_column(dst, 1, 1, h), c.expected);
        EXPECT_EQ(chroma_column(dst, 2, 0, h), c.expected);
        EXPECT_EQ(chroma_column(dst, 1, 0, h), row(h, 0));
        EXPECT_EQ(dst->chroma_format, CHROMA_422);
        expect_luma_copied(src, dst, w, h);
        pdestroy(src);
        pdestroy(dst);
    }
}

TEST(Interpolators, OddSizesLeaveTheLastLumaColumnOrRow)
{
    // 4444 is above both the 10-bit maximum of 1023 and the largest luma code here, 1044, so no
    // converted or copied sample can pass for it.
    const int32_t marker = 4444;
    {
        // Two chroma samples cover four luma columns, so in a picture five wide column 4 has no
        // chroma partner. It must keep its old contents in all three planes.
        picture* src = make_ycbcr(CHROMA_422, 5, 2, 10);
        picture* dst = pcreate_ext(0, COLOR_YCBCR_709, CHROMA_444, 5, 2, 10);
        for (int32_t y = 0; y < 2; ++y)
            for (int p = 0; p < 3; ++p) dst->planes[p][y][4] = marker;
        yuv422to444(src, dst);
        expect_luma_copied(src, dst, 4, 2);
        for (int32_t y = 0; y < 2; ++y)
            for (int p = 0; p < 3; ++p) EXPECT_EQ(dst->planes[p][y][4], marker);
        pdestroy(src);
        pdestroy(dst);
    }
    {
        picture* src = make_ycbcr(CHROMA_420, 5, 5, 10);
        picture* dst = pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, 5, 5, 10);
        // For the vertical direction both the last row and the last column of luma are marked, and
        // so is the last chroma row. Only the 4 x 4 block that whole chroma samples cover may be
        // written.
        for (int32_t x = 0; x < 5; ++x) dst->planes[0][4][x] = marker;
        for (int32_t y = 0; y < 5; ++y) dst->planes[0][y][4] = marker;
        for (int32_t x = 0; x < 2; ++x) dst->planes[1][4][x] = marker;
        yuv420to422(src, dst);
        expect_luma_copied(src, dst, 4, 4);
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(dst->planes[0][4][x], marker);
        for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(dst->planes[0][y][4], marker);
        for (int32_t x = 0; x < 2; ++x) EXPECT_EQ(dst->planes[1][4][x], marker);
        pdestroy(src);
        pdestroy(dst);
    }
}

// ---------------------------------------------------------------------------
// Errors: the message on the standard output stream, status 1.

struct error_case {
    const char* what;
    bool to_420;  // yuv422to420, else yuv444to422
    // Chroma codes are 0 for 4:2:0, 1 for 4:2:2 and 2 for 4:4:4; code 3 is none of these and must
    // be refused like a wrong format.
    int32_t src_chroma, src_w, src_h;
    int32_t dst_chroma, dst_w, dst_h;
    const char* message;
};

const error_case error_cases[] = {
    {"444to422 from 4:2:0", false, 0, 4, 4, 1, 4, 4, "ERROR: Incorrect input chroma type.\n"},
    {"444to422 from chroma code 3", false, 3, 4, 4, 1, 4, 4,
     "ERROR: Incorrect input chroma type.\n"},
    {"444to422 width differs", false, 2, 4, 4, 1, 6, 4, "ERROR: Incorrect picture size.\n"},
    {"444to422 height differs", false, 2, 4, 4, 1, 4, 2, "ERROR: Incorrect picture size.\n"},
    {"422to420 from 4:4:4", true, 2, 4, 4, 0, 4, 4, "ERROR: Incorrect input chroma type.\n"},
    {"422to420 from 4:2:0", true, 0, 4, 4, 0, 4, 4, "ERROR: Incorrect input chroma type.\n"},
    // The chroma format is checked before the sizes.
    {"422to420 wrong chroma and size", true, 2, 4, 4, 0, 8, 8,
     "ERROR: Incorrect input chroma type.\n"},
    {"422to420 width differs", true, 1, 4, 4, 0, 2, 4, "ERROR: Incorrect picture size.\n"},
    {"422to420 height differs", true, 1, 4, 4, 0, 4, 6, "ERROR: Incorrect picture size.\n"},
};

// Nothing is converted or printed; the status stands for the message on the
// standard output stream and status 1.
TEST(Downsamplers, ReportErrorsForTheStandardOutput)
{
    for (const error_case& c : error_cases) {
        SCOPED_TRACE(c.what);
        picture* src = pcreate_ext(0, COLOR_YCBCR_709, c.src_chroma, c.src_w, c.src_h, 10);
        picture* dst = pcreate_ext(0, COLOR_YCBCR_709, c.dst_chroma, c.dst_w, c.dst_h, 10);
        // A source sample of 77 makes a stray copy visible: the first luma sample of the
        // destination is expected to be 0 after the failed call.
        src->planes[0][0][0] = 77;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Both streams are captured around the call alone, because the converters only return a
        // status. The text is obtained later from printed_report_of().
        const convert_status st = c.to_420 ? yuv422to420(src, dst) : yuv444to422(src, dst);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const printed_report r = printed_report_of(st, 10);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, c.message);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dst->planes[0][0][0], 0);
        EXPECT_EQ(dst->chroma_format, c.dst_chroma);
        pdestroy(src);
        pdestroy(dst);
    }
}

}  // namespace
