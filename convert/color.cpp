// RGB <-> YCbCr 4:4:4 conversion with the BT.601, BT.709 and BT.2020
// matrices.
//
// Rounding is part of the output: every step below names the precision it is
// evaluated in, and the build forbids fused multiply-adds. Each output value
// then gets + 0.5 (in double precision), is clipped to 0..D and truncated.
//
// The matrix and the range handling are chosen once per picture; the inner
// loops walk whole rows through row pointers with no branch on the matrix.
// Each distinct triple of source rows is converted once (convert/row_memo.h)
// and its result shared by every destination slot of that triple.
#include "convert/color.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "convert/row_memo.h"

namespace {

// Code levels of a bit depth b (s = b - 8), in the precisions the formulas
// use. F as an integer too: the limited-range expansion converts the integer
// difference (R - F) to single precision.
struct code_levels {
    int32_t F_int;  // limited-range black, 16 * 2^s
    float F;        // limited-range black
    float E;        // limited-range luma excursion, 219 * 2^s
    float T;        // chroma zero, 128 * 2^s
    float A;        // limited-range chroma excursion, 224 * 2^s
    float D;        // full-range maximum and clipping ceiling, 2^b - 1
};

code_levels levels_for_bits(int32_t bits)
{
    const int s = bits - 8;
    code_levels L;
    // Only rgb2yuv uses the integer form, after it has checked for 8..16 bits.
    L.F_int = bits >= 8 && bits <= 16 ? int32_t{16} << s : 0;
    L.F = static_cast<float>(std::ldexp(16.0, s));
    L.E = static_cast<float>(std::ldexp(219.0, s));
    L.T = static_cast<float>(std::ldexp(128.0, s));
    L.A = static_cast<float>(std::ldexp(224.0, s));
    L.D = static_cast<float>(std::ldexp(1.0, bits) - 1.0);
    return L;
}

// + 0.5, clip to 0..D, truncate toward zero.
inline int32_t store_code(double v, double D)
{
    v += 0.5;
    v = v > D ? D : v;
    v = v > 0.0 ? v : 0.0;  // also maps a NaN to 0
    return static_cast<int32_t>(v);
}

// ---------------------------------------------------------------------------
// RGB -> YCbCr

// BT.601 and BT.709 forward rows: they take full-range code values and give
// limited-range codes directly. Each row is c0*R + c1*G + c2*B + offset,
// summed left to right in double precision (a negative coefficient gives the
// same result as the subtraction it stands for).
struct forward_matrix {
    double y[3];
    double cb[3];
    double cr[3];
};

constexpr forward_matrix bt601_forward = {
    {0.257, 0.504, 0.098},
    {-0.148, -0.291, 0.439},
    {0.439, -0.368, -0.071},
};

constexpr forward_matrix bt709_forward = {
    {0.183, 0.614, 0.062},
    {-0.101, -0.338, 0.439},
    {0.439, -0.399, -0.040},
};

// Full-range value of one component as single precision. A limited-range
// sample is expanded as (float)(c - F) * D / E, all in single precision.
inline float expand_component(int32_t c, const code_levels& L)
{
    return static_cast<float>(static_cast<int64_t>(c) - L.F_int) * L.D / L.E;
}

// The expansion of every code 0..D, computed once per picture with the same
// single-precision steps, so that the pixel loops need no division. Codes
// outside 0..D (which a well-formed picture does not hold) are expanded
// directly.
struct expansion_table {
    std::vector<float> value;
    uint32_t max_code;
    const code_levels* levels;

    explicit expansion_table(const code_levels& L)
        : value(static_cast<size_t>(L.D) + 1), max_code(static_cast<uint32_t>(L.D)), levels(&L)
    {
        for (uint32_t c = 0; c <= max_code; ++c)
            value[c] = expand_component(static_cast<int32_t>(c), L);
    }
    float operator()(int32_t c) const
    {
        return static_cast<uint32_t>(c) <= max_code ? value[static_cast<uint32_t>(c)]
                                                    : expand_component(c, *levels);
    }
};

// Full-range samples are taken as they are.
struct no_expansion {
    float operator()(int32_t c) const { return static_cast<float>(c); }
};

// Destination rows of one triple of source rows. Planes 0 to 2 of the
// destination receive `cells` cells per row; a row longer than that keeps
// the rest, so its present row joins the key.
struct triple_rows {
    int32_t* out[3];
    bool computed;  // false: the rows were shared from an earlier slot
};

triple_rows destination_rows(row_memo& memo, const picture* src, picture* dst, int32_t y,
                             int32_t cells)
{
    row_key k;
    bool whole = true;
    for (int c = 0; c < 3; ++c) {
        k.rows[static_cast<size_t>(c)] = src->planes[c][y];
        if (dst->stores[c].cells != cells) whole = false;
    }
    if (!whole)
        for (int c = 0; c < 3; ++c) k.rows[static_cast<size_t>(3 + c)] = dst->planes[c][y];
    triple_rows t{};
    const int32_t first = memo_first(memo, k, y);
    if (first >= 0) {
        for (int c = 0; c < 3; ++c) prow_share(dst, c, y, first);
        return t;
    }
    for (int c = 0; c < 3; ++c) t.out[c] = whole ? prow_fresh(dst, c, y) : prow_unshare(dst, c, y);
    t.computed = true;
    return t;
}

// The row walk shared by the matrices: expands each component, hands it to
// `pixel` for Y, Cb, Cr in single precision, rounds and clips. A pixel equal
// to its left neighbour takes that neighbour's result (rendered rows hold
// long runs); the arithmetic of every converted pixel is unchanged.
template <class Expansion, class Pixel>
void rgb2yuv_rows(const picture* src, picture* dst, const code_levels& L,
                  const Expansion& full_range, const Pixel& pixel)
{
    const int32_t w = dst->width;
    const double D = L.D;
    row_memo memo;
    memo_start(memo);
    for (int32_t y = 0; y < dst->height; ++y) {
        const triple_rows t = destination_rows(memo, src, dst, y, w);
        if (!t.computed) continue;
        const int32_t* rr = src->planes[0][y];
        const int32_t* gr = src->planes[1][y];
        const int32_t* br = src->planes[2][y];
        int32_t* yr = t.out[0];
        int32_t* cbr = t.out[1];
        int32_t* crr = t.out[2];
        for (int32_t x = 0; x < w; ++x) {
            if (x > 0 && rr[x] == rr[x - 1] && gr[x] == gr[x - 1] && br[x] == br[x - 1]) {
                yr[x] = yr[x - 1];
                cbr[x] = cbr[x - 1];
                crr[x] = crr[x - 1];
                continue;
            }
            float Y;
            float Cb;
            float Cr;
            pixel(full_range(rr[x]), full_range(gr[x]), full_range(br[x]), Y, Cb, Cr);
            yr[x] = store_code(Y, D);
            cbr[x] = store_code(Cb, D);
            crr[x] = store_code(Cr, D);
        }
    }
}

// BT.601 / BT.709: each row evaluated in double precision on the
// single-precision R', G', B', offsets included, then narrowed to single.
struct bt601_709_pixel {
    const forward_matrix& m;
    double F;
    double T;
    void operator()(double R, double G, double B, float& Y, float& Cb, float& Cr) const
    {
        Y = static_cast<float>(m.y[0] * R + m.y[1] * G + m.y[2] * B + F);
        Cb = static_cast<float>(m.cb[0] * R + m.cb[1] * G + m.cb[2] * B + T);
        Cr = static_cast<float>(m.cr[0] * R + m.cr[1] * G + m.cr[2] * B + T);
    }
};

// BT.2020 non-constant luminance: weighted sums in double precision (in the
// order written below), each converted to single precision, then divided by
// D, scaled by E or A and offset by F or T in single precision.
struct bt2020_pixel {
    const code_levels& L;
    void operator()(double R, double G, double B, float& Y, float& Cb, float& Cr) const
    {
        const float ys = static_cast<float>(0.2627 * R + 0.678 * G + 0.0593 * B);
        const float cbs = static_cast<float>(0.5 * B - 0.139630063 * R - 0.360369937 * G);
        const float crs = static_cast<float>(0.5 * R - 0.459785705 * G - 0.040214295 * B);
        Y = ys / L.D * L.E + L.F;
        Cb = cbs / L.D * L.A + L.T;
        Cr = crs / L.D * L.A + L.T;
    }
};

// ---------------------------------------------------------------------------
// YCbCr -> RGB

// BT.601 and BT.709 inverse rows on Y'' = Y - F, Cb'' = Cb - T, Cr'' = Cr - T
// (single precision), evaluated in double precision:
//   R = ky Y'' + r_cr Cr''
//   G = ky Y'' - g_cr Cr'' - g_cb Cb''
//   B = ky Y'' + b_cb Cb''
struct inverse_matrix {
    double ky;
    double r_cr;
    double g_cr;
    double g_cb;
    double b_cb;
};

constexpr inverse_matrix bt601_inverse = {1.164, 1.596, 0.813, 0.391, 2.018};
constexpr inverse_matrix bt709_inverse = {1.164, 1.793, 0.534, 0.213, 2.115};

// The row walk shared by the inverse matrices: `pixel` turns the Y, Cb, Cr
// codes into R, G, B in double precision; each is rounded and clipped.
template <class Pixel>
void yuv2rgb_rows(const picture* src, picture* dst, const code_levels& L, const Pixel& pixel)
{
    const int32_t w = src->width;
    const double D = L.D;
    row_memo memo;
    memo_start(memo);
    for (int32_t y = 0; y < src->height; ++y) {
        const triple_rows t = destination_rows(memo, src, dst, y, w);
        if (!t.computed) continue;
        const int32_t* yr = src->planes[0][y];
        const int32_t* cbr = src->planes[1][y];
        const int32_t* crr = src->planes[2][y];
        int32_t* rr = t.out[0];
        int32_t* gr = t.out[1];
        int32_t* br = t.out[2];
        for (int32_t x = 0; x < w; ++x) {
            double R;
            double G;
            double B;
            pixel(yr[x], cbr[x], crr[x], R, G, B);
            rr[x] = store_code(R, D);
            gr[x] = store_code(G, D);
            br[x] = store_code(B, D);
        }
    }
}

// BT.601 / BT.709: the source is read as limited range whatever its tag
// says; Y'', Cb'', Cr'' in single precision, the rows in double.
struct bt601_709_inverse_pixel {
    const inverse_matrix& m;
    const code_levels& L;
    void operator()(int32_t y, int32_t cb, int32_t cr, double& R, double& G, double& B) const
    {
        const double Yd = static_cast<float>(y) - L.F;
        const double Cbd = static_cast<float>(cb) - L.T;
        const double Crd = static_cast<float>(cr) - L.T;
        R = m.ky * Yd + m.r_cr * Crd;
        G = m.ky * Yd - m.g_cr * Crd - m.g_cb * Cbd;
        B = m.ky * Yd + m.b_cb * Cbd;
    }
};

// BT.2020: a limited-range source is normalised to full range in single
// precision (Y' = (Y - F) * D / E, Cb' = (Cb - T) * D / A, likewise Cr');
// a full-range source only has its chroma centred. The inverse rows are
// evaluated in double precision.
template <bool Limited>
struct bt2020_inverse_pixel {
    const code_levels& L;
    void operator()(int32_t y, int32_t cb, int32_t cr, double& R, double& G, double& B) const
    {
        const float Yf = static_cast<float>(y);
        const float Cbf = static_cast<float>(cb);
        const float Crf = static_cast<float>(cr);
        double Yn;
        double Cbn;
        double Crn;
        if constexpr (Limited) {
            Yn = (Yf - L.F) * L.D / L.E;
            Cbn = (Cbf - L.T) * L.D / L.A;
            Crn = (Crf - L.T) * L.D / L.A;
        } else {
            Yn = Yf;
            Cbn = Cbf - L.T;
            Crn = Crf - L.T;
        }
        R = Yn + 1.4746 * Crn;
        G = Yn - 0.164553127 * Cbn - 0.571353127 * Crn;
        B = Yn + 1.8814 * Cbn;
    }
};

}  // namespace

convert_status rgb2yuv(const picture* src, picture* dst)
{
    if (src->chroma_format != CHROMA_444) return convert_status::rgb2yuv_input_chroma;
    if (src->color_type != COLOR_RGB) return convert_status::rgb2yuv_input_color;
    if (dst->width != src->width || dst->height != src->height) return convert_status::rgb2yuv_size;
    if (dst->chroma_format != CHROMA_444) return convert_status::rgb2yuv_output_chroma;
    if (!is_ycbcr_color(dst->color_type)) return convert_status::rgb2yuv_output_color;
    if (src->bits < 8 || src->bits > 16) return convert_status::rgb2yuv_bits;

    const code_levels L = levels_for_bits(src->bits);
    const bool bt2020 = src->colorimetry == COLORIMETRY_BT2020;
    const forward_matrix& m = dst->color_type == COLOR_YCBCR_601 ? bt601_forward : bt709_forward;
    const bt601_709_pixel matrix{m, L.F, L.T};
    const bt2020_pixel matrix_2020{L};
    if (src->limited_range != 0) {
        const expansion_table expand(L);
        if (bt2020) {
            rgb2yuv_rows(src, dst, L, expand, matrix_2020);
        } else {
            rgb2yuv_rows(src, dst, L, expand, matrix);
        }
    } else {
        if (bt2020) {
            rgb2yuv_rows(src, dst, L, no_expansion{}, matrix_2020);
        } else {
            rgb2yuv_rows(src, dst, L, no_expansion{}, matrix);
        }
    }
    dst->limited_range = 1;
    return convert_status::ok;
}

convert_status yuv2rgb(const picture* src, picture* dst)
{
    if (src->chroma_format != CHROMA_444) return convert_status::yuv2rgb_input_chroma;
    if (!is_ycbcr_color(src->color_type)) return convert_status::yuv2rgb_input_color;
    if (dst->width != src->width || dst->height != src->height) return convert_status::yuv2rgb_size;
    if (dst->chroma_format != CHROMA_444) return convert_status::yuv2rgb_output_chroma;
    if (dst->color_type != COLOR_RGB) return convert_status::yuv2rgb_output_color;

    const code_levels L = levels_for_bits(src->bits);
    if (src->colorimetry == COLORIMETRY_BT2020) {
        if (src->limited_range != 0) {
            yuv2rgb_rows(src, dst, L, bt2020_inverse_pixel<true>{L});
        } else {
            yuv2rgb_rows(src, dst, L, bt2020_inverse_pixel<false>{L});
        }
    } else {
        const inverse_matrix& m =
            src->color_type == COLOR_YCBCR_601 ? bt601_inverse : bt709_inverse;
        yuv2rgb_rows(src, dst, L, bt601_709_inverse_pixel{m, L});
    }
    dst->limited_range = 0;
    return convert_status::ok;
}
