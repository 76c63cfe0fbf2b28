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
// laid out for the target format, rows on demand or distinct) and releases
// both pictures. Every destination row is computed once per distinct set of
// source rows it is made from (convert/row_memo.h): a row for each distinct
// source row across columns, for each distinct pair or triple of rows
// across rows; later slots share it.
#include "convert/chroma.h"

#include <algorithm>
#include <cstring>

#include "convert/row_memo.h"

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

// The 0.25 / 0.5 / 0.25 filter of neighbours a, b, c exactly as
// filter_sample accumulates it: from 0.0, in single precision, in tap order.
inline float filter3(int32_t a, int32_t b, int32_t c)
{
    float sum = 0.0f;
    sum += static_cast<float>(a) * 0.25f;
    sum += static_cast<float>(b) * 0.5f;
    sum += static_cast<float>(c) * 0.25f;
    return sum;
}

// Samples that the integer form of the filter may take. For samples in
// 0..maxval and below 2^16 every step of the single-precision filter is
// exact and its result never exceeds maxval, so the stored value is exactly
// (a + 2b + c) >> 2. maxval is 2^bits - 1, so "s & ~mask == 0" tests both
// bounds at once (a negative sample has its high bits set).
int32_t integer_filter_mask(int32_t maxval) { return std::min(maxval, int32_t{0xFFFF}); }

bool fits_integer_filter(const int32_t* row, int32_t n, int32_t mask)
{
    int32_t acc = 0;
    for (int32_t x = 0; x < n; ++x) acc |= row[x];
    return (acc & ~mask) == 0;
}

// One row 4:4:4 -> 4:2:2: d[j] from columns 2j-1, 2j, 2j+1 of s, column -1
// read as column 0; columns j >= 1 need no clamping (2j + 1 <= width - 1
// whenever j < width / 2).
void downsample_across(int32_t* d, const int32_t* s, int32_t half, int32_t mask, int32_t maxval)
{
    if (fits_integer_filter(s, 2 * half, mask)) {
        d[0] = (3 * s[0] + s[1]) >> 2;
        for (int32_t j = 1; j < half; ++j) d[j] = (s[2 * j - 1] + 2 * s[2 * j] + s[2 * j + 1]) >> 2;
    } else {
        d[0] = store_filtered(filter3(s[0], s[0], s[1]), maxval);
        for (int32_t j = 1; j < half; ++j)
            d[j] = store_filtered(filter3(s[2 * j - 1], s[2 * j], s[2 * j + 1]), maxval);
    }
}

// One chroma row 4:2:2 -> 4:2:0 from the rows above, at and below it
// (already clamped to the plane).
void downsample_down(int32_t* d, const int32_t* a, const int32_t* b, const int32_t* c, int32_t n,
                     int32_t mask, int32_t maxval)
{
    if (fits_integer_filter(a, n, mask) && fits_integer_filter(b, n, mask) &&
        fits_integer_filter(c, n, mask)) {
        for (int32_t j = 0; j < n; ++j) d[j] = (a[j] + 2 * b[j] + c[j]) >> 2;
    } else {
        for (int32_t j = 0; j < n; ++j) d[j] = store_filtered(filter3(a[j], b[j], c[j]), maxval);
    }
}

// The 9/-1 interpolator of the odd sample between n1 and n2 (outer
// neighbours n0 and n3), in 32-bit signed arithmetic.
inline int32_t interpolate(int32_t n0, int32_t n1, int32_t n2, int32_t n3, int32_t maxval)
{
    const int32_t v = (9 * (n1 + n2) - n0 - n3 + 8) >> 4;
    return std::clamp(v, 0, maxval);
}

// One chroma row 4:2:2 -> 4:4:4 (last = source samples - 1): even cells
// copied, odd cells interpolated with neighbours clamped to 0..last.
void interpolate_across(int32_t* d, const int32_t* s, int32_t last, int32_t maxval)
{
    for (int32_t j = 0; j <= last; ++j) {
        d[2 * j] = s[j];
        d[2 * j + 1] = interpolate(s[std::max(j - 1, 0)], s[j], s[std::min(j + 1, last)],
                                   s[std::min(j + 2, last)], maxval);
    }
}

void interpolate_down(int32_t* d, const int32_t* n0, const int32_t* n1, const int32_t* n2,
                      const int32_t* n3, int32_t n, int32_t maxval)
{
    for (int32_t j = 0; j < n; ++j) d[j] = interpolate(n0[j], n1[j], n2[j], n3[j], maxval);
}

void copy_plane(picture* dst, const picture* src, int plane, int32_t rows, int32_t cells)
{
    if (cells <= 0) return;
    row_memo memo;
    memo_start(memo);
    for (int32_t y = 0; y < rows; ++y) copy_row_once(memo, dst, plane, y, src, plane, y, cells);
}

}  // namespace

convert_status yuv444to422(const picture* src, picture* dst)
{
    if (src->chroma_format == CHROMA_444) {
        if (dst->width != src->width || dst->height != src->height)
            return convert_status::resample_size;
        dst->chroma_format = CHROMA_422;
        const int32_t maxval = max_code(src->bits);
        const int32_t mask = integer_filter_mask(maxval);
        const int32_t half = dst->width / 2;
        copy_plane(dst, src, 0, dst->height, dst->width);
        if (half <= 0) return convert_status::ok;
        row_memo memo;
        for (int p = 1; p <= 2; ++p) {
            memo_start(memo);
            for (int32_t i = 0; i < dst->height; ++i) {
                row_key k;
                k.rows[0] = src->planes[p][i];
                int32_t* d = row_to_compute(memo, k, 1, dst, p, i, half);
                if (d != nullptr) downsample_across(d, src->planes[p][i], half, mask, maxval);
            }
        }
        return convert_status::ok;
    }
    if (src->chroma_format == CHROMA_422) {
        copy_plane(dst, src, 0, dst->height, dst->width);
        copy_plane(dst, src, 1, dst->height, dst->width / 2);
        copy_plane(dst, src, 2, dst->height, dst->width / 2);
        return convert_status::copied_422;
    }
    return convert_status::resample_input_chroma;
}

convert_status yuv422to420(const picture* src, picture* dst)
{
    if (src->chroma_format != CHROMA_422) return convert_status::resample_input_chroma;
    if (dst->width != src->width || dst->height != src->height)
        return convert_status::resample_size;
    dst->chroma_format = CHROMA_420;
    const int32_t maxval = max_code(src->bits);
    const int32_t mask = integer_filter_mask(maxval);
    const int32_t height = dst->height;
    const int32_t cw = dst->width / 2;
    copy_plane(dst, src, 0, height, dst->width);
    if (cw <= 0) return convert_status::ok;
    row_memo memo;
    for (int p = 1; p <= 2; ++p) {
        plane_rows s = src->planes[p];
        memo_start(memo);
        for (int32_t i = 0; i < height / 2; ++i) {
            // Rows 2i-1, 2i, 2i+1 of the 4:2:2 plane, clamped to 0..height-1.
            row_key k;
            k.rows[0] = s[std::max(2 * i - 1, 0)];
            k.rows[1] = s[2 * i];
            k.rows[2] = s[std::min(2 * i + 1, height - 1)];
            int32_t* d = row_to_compute(memo, k, 3, dst, p, i, cw);
            if (d != nullptr) downsample_down(d, k.rows[0], k.rows[1], k.rows[2], cw, mask, maxval);
        }
    }
    return convert_status::ok;
}

void yuv422to444(const picture* src, picture* dst)
{
    const int32_t maxval = max_code(src->bits);
    const int32_t last = src->width / 2 - 1;
    if (last < 0) return;
    const int32_t cells = 2 * (last + 1);
    row_memo luma;
    memo_start(luma);
    for (int32_t i = 0; i < src->height; ++i) copy_row_once(luma, dst, 0, i, src, 0, i, cells);
    row_memo memo;
    for (int p = 1; p <= 2; ++p) {
        memo_start(memo);
        for (int32_t i = 0; i < src->height; ++i) {
            row_key k;
            k.rows[0] = src->planes[p][i];
            int32_t* d = row_to_compute(memo, k, 1, dst, p, i, cells);
            if (d != nullptr) interpolate_across(d, src->planes[p][i], last, maxval);
        }
    }
}

void yuv420to422(const picture* src, picture* dst)
{
    const int32_t maxval = max_code(src->bits);
    const int32_t last = src->height / 2 - 1;
    const int32_t cw = src->width / 2;
    if (cw <= 0 || last < 0) return;
    row_memo luma;
    memo_start(luma);
    for (int32_t k = 0; k < 2 * (last + 1); ++k) copy_row_once(luma, dst, 0, k, src, 0, k, 2 * cw);
    row_memo even;
    row_memo odd;
    for (int p = 1; p <= 2; ++p) {
        plane_rows s = src->planes[p];
        memo_start(even);
        memo_start(odd);
        for (int32_t r = 0; r <= last; ++r) {
            copy_row_once(even, dst, p, 2 * r, src, p, r, cw);
            row_key k;
            k.rows[0] = s[std::max(r - 1, 0)];
            k.rows[1] = s[r];
            k.rows[2] = s[std::min(r + 1, last)];
            k.rows[3] = s[std::min(r + 2, last)];
            int32_t* d = row_to_compute(odd, k, 4, dst, p, 2 * r + 1, cw);
            if (d != nullptr)
                interpolate_down(d, k.rows[0], k.rows[1], k.rows[2], k.rows[3], cw, maxval);
        }
    }
}
