// Chroma resampling between 4:4:4, 4:2:2 and 4:2:0.
//
// Chroma is co-sited with the even luma samples. The downsamplers filter
// with 0.25, 0.5, 0.25 centred on the even position, accumulate in single
// precision and truncate (no + 0.5); positions outside the plane repeat the
// edge sample. The interpolators keep each chroma sample at the even
// position and compute the odd one with the 4-tap 9/-1 filter
// (-1, 9, 9, -1 + 8) >> 4 (an arithmetic shift: the division goes toward
// minus infinity), clamped to 0..maxval.
//
// The caller creates the destination (same width, height and bits, planes
// laid out for the target format) and releases both pictures. All messages
// go to the standard output stream; errors end the process with status 1.
#include "convert/chroma.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/diag.h"

const filter_kernel horizontal_chroma_kernel = {1, 3, {0.25f, 0.5f, 0.25f}};
const filter_kernel vertical_chroma_kernel = {3, 1, {0.25f, 0.5f, 0.25f}};

float filter_sample(int32_t* const* plane, const filter_kernel* kernel, int32_t W, int32_t H,
                    int32_t x, int32_t y)
{
    const int32_t r0 = y - kernel->rows / 2;
    const int32_t c0 = x - kernel->cols / 2;
    float sum = 0.0f;
    for (int32_t i = 0; i < kernel->rows; ++i) {
        const int32_t* row = plane[std::clamp(r0 + i, 0, H - 1)];
        for (int32_t k = 0; k < kernel->cols; ++k) {
            const int32_t col = std::clamp(c0 + k, 0, W - 1);
            sum += static_cast<float>(row[col]) * kernel->taps[i * kernel->cols + k];
        }
    }
    return sum;
}

namespace {

[[noreturn]] void fail(const char* message)
{
    std::fputs(message, stdout);
    terminate_process(1);
}

// Largest code of a bit depth, 2^bits - 1, kept within int32 for the
// floating-point depths (which the resamplers do not expect).
int32_t max_code(int32_t bits)
{
    if (bits <= 0) return 0;
    if (bits >= 31) return INT32_MAX;
    return static_cast<int32_t>((int64_t{1} << bits) - 1);
}

// A filtered value as stored by the downsamplers: maxval above the range,
// otherwise the larger of 0 and the value, truncated toward zero.
inline int32_t store_filtered(float sum, int32_t maxval)
{
    if (sum > static_cast<float>(maxval)) return maxval;
    return static_cast<int32_t>(std::max(0.0f, sum));
}

// Samples that the integer form of the 0.25/0.5/0.25 filter may take. For
// samples in 0..maxval and below 2^16 every step of the single-precision
// filter is exact and its result never exceeds maxval, so the stored value is
// exactly (a + 2b + c) >> 2. maxval is 2^bits - 1, so "s | mask == mask"
// tests both bounds at once (a negative sample has its high bits set).
int32_t integer_filter_mask(int32_t maxval) { return std::min(maxval, int32_t{0xFFFF}); }

bool fits_integer_filter(const int32_t* row, int32_t n, int32_t mask)
{
    int32_t acc = 0;
    for (int32_t x = 0; x < n; ++x) acc |= row[x];
    return (acc & ~mask) == 0;
}

void copy_rows(plane_rows dst, plane_rows src, int32_t rows, int32_t cols)
{
    if (cols <= 0) return;
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(dst[y], src[y], static_cast<size_t>(cols) * sizeof(int32_t));
}

// One chroma plane 4:4:4 -> 4:2:2: d[j] from columns 2j-1, 2j, 2j+1 of the
// same row. Column -1 is clamped to 0 through filter_sample; columns j >= 1
// need no clamping (2j + 1 <= width - 1 whenever j < width / 2). The integer
// form runs first and checks its inputs on the way; a row holding a sample it
// may not take is filtered again the exact way.
void downsample_row_pairs(plane_rows s, plane_rows d, int32_t width, int32_t height,
                          int32_t maxval)
{
    const int32_t half = width / 2;
    if (half <= 0) return;
    const int32_t mask = integer_filter_mask(maxval);
    for (int32_t i = 0; i < height; ++i) {
        const int32_t* sr = s[i];
        int32_t* dr = d[i];
        // A source row equal to the one above filters to the same row.
        if (i > 0 && std::memcmp(sr, s[i - 1], static_cast<size_t>(width) * sizeof(int32_t)) == 0) {
            std::memcpy(dr, d[i - 1], static_cast<size_t>(half) * sizeof(int32_t));
            continue;
        }
        dr[0] = store_filtered(filter_sample(s, &horizontal_chroma_kernel, width, height, 0, i),
                               maxval);
        int32_t acc = 0;
        for (int32_t j = 1; j < half; ++j) {
            const int32_t a = sr[2 * j - 1];
            const int32_t b = sr[2 * j];
            const int32_t c = sr[2 * j + 1];
            acc |= a | b | c;
            dr[j] = (a + 2 * b + c) >> 2;
        }
        if ((acc & ~mask) != 0) {
            for (int32_t j = 1; j < half; ++j)
                dr[j] = store_filtered(
                    filter_sample(s, &horizontal_chroma_kernel, width, height, 2 * j, i), maxval);
        }
    }
}

// One chroma plane 4:2:2 -> 4:2:0: d[i][j] from rows 2i-1, 2i, 2i+1 of the
// 4:2:2 plane (cw columns, height rows). Row -1 is clamped to 0 and, for an
// odd height, row `height` to the last row through filter_sample.
void downsample_column_pairs(plane_rows s, plane_rows d, int32_t cw, int32_t height,
                             int32_t maxval)
{
    const int32_t out_rows = height / 2;
    if (cw <= 0) return;
    const int32_t mask = integer_filter_mask(maxval);
    std::vector<char> fits(static_cast<size_t>(height));
    for (int32_t r = 0; r < height; ++r) fits[r] = fits_integer_filter(s[r], cw, mask);
    for (int32_t i = 0; i < out_rows; ++i) {
        int32_t* dr = d[i];
        const int32_t above = 2 * i - 1;
        const int32_t below = 2 * i + 1;
        if (above >= 0 && below < height && fits[above] && fits[2 * i] && fits[below]) {
            const int32_t* a = s[above];
            const int32_t* b = s[2 * i];
            const int32_t* c = s[below];
            for (int32_t j = 0; j < cw; ++j) dr[j] = (a[j] + 2 * b[j] + c[j]) >> 2;
        } else {
            for (int32_t j = 0; j < cw; ++j)
                dr[j] = store_filtered(
                    filter_sample(s, &vertical_chroma_kernel, cw, height, j, 2 * i), maxval);
        }
    }
}

// The 9/-1 interpolator of the odd sample between n1 and n2 (outer
// neighbours n0 and n3), in 32-bit signed arithmetic.
inline int32_t interpolate(int32_t n0, int32_t n1, int32_t n2, int32_t n3, int32_t maxval)
{
    const int32_t v = (9 * (n1 + n2) - n0 - n3 + 8) >> 4;
    return std::clamp(v, 0, maxval);
}

}  // namespace

void yuv444to422(const picture* src, picture* dst)
{
    if (src->chroma_format == CHROMA_444) {
        if (dst->width != src->width || dst->height != src->height)
            fail("ERROR: Incorrect picture size.\n");
        dst->chroma_format = CHROMA_422;
        const int32_t maxval = max_code(src->bits);
        copy_rows(dst->planes[0], src->planes[0], dst->height, dst->width);
        for (int p = 1; p <= 2; ++p)
            downsample_row_pairs(src->planes[p], dst->planes[p], dst->width, dst->height, maxval);
    } else if (src->chroma_format == CHROMA_422) {
        std::fputs("4:2:2 input chroma type.\n", stdout);
        copy_rows(dst->planes[0], src->planes[0], dst->height, dst->width);
        copy_rows(dst->planes[1], src->planes[1], dst->height, dst->width / 2);
        copy_rows(dst->planes[2], src->planes[2], dst->height, dst->width / 2);
    } else {
        fail("ERROR: Incorrect input chroma type.\n");
    }
}

void yuv422to420(const picture* src, picture* dst)
{
    if (src->chroma_format != CHROMA_422) fail("ERROR: Incorrect input chroma type.\n");
    if (dst->width != src->width || dst->height != src->height)
        fail("ERROR: Incorrect picture size.\n");
    dst->chroma_format = CHROMA_420;
    const int32_t maxval = max_code(src->bits);
    copy_rows(dst->planes[0], src->planes[0], dst->height, dst->width);
    for (int p = 1; p <= 2; ++p)
        downsample_column_pairs(src->planes[p], dst->planes[p], dst->width / 2, dst->height,
                                maxval);
}

void yuv422to444(const picture* src, picture* dst)
{
    const int32_t maxval = max_code(src->bits);
    const int32_t last = src->width / 2 - 1;
    if (last < 0) return;
    for (int32_t i = 0; i < src->height; ++i) {
        const int32_t* sy = src->planes[0][i];
        int32_t* dy = dst->planes[0][i];
        std::memcpy(dy, sy, static_cast<size_t>(2 * (last + 1)) * sizeof(int32_t));
        for (int p = 1; p <= 2; ++p) {
            const int32_t* s = src->planes[p][i];
            int32_t* d = dst->planes[p][i];
            for (int32_t j = 0; j <= last; ++j) {
                d[2 * j] = s[j];
                d[2 * j + 1] = interpolate(s[std::max(j - 1, 0)], s[j], s[std::min(j + 1, last)],
                                           s[std::min(j + 2, last)], maxval);
            }
        }
    }
}

void yuv420to422(const picture* src, picture* dst)
{
    const int32_t maxval = max_code(src->bits);
    const int32_t last = src->height / 2 - 1;
    const int32_t cw = src->width / 2;
    if (cw <= 0) return;
    for (int32_t r = 0; r <= last; ++r) {
        for (int32_t k = 2 * r; k <= 2 * r + 1; ++k)
            std::memcpy(dst->planes[0][k], src->planes[0][k],
                        static_cast<size_t>(2 * cw) * sizeof(int32_t));
        for (int p = 1; p <= 2; ++p) {
            const int32_t* n0 = src->planes[p][std::max(r - 1, 0)];
            const int32_t* n1 = src->planes[p][r];
            const int32_t* n2 = src->planes[p][std::min(r + 1, last)];
            const int32_t* n3 = src->planes[p][std::min(r + 2, last)];
            int32_t* even = dst->planes[p][2 * r];
            int32_t* odd = dst->planes[p][2 * r + 1];
            for (int32_t j = 0; j < cw; ++j) {
                even[j] = n1[j];
                odd[j] = interpolate(n0[j], n1[j], n2[j], n3[j], maxval);
            }
        }
    }
}
