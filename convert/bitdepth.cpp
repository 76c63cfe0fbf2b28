// convertbits: a new 16-bit integer picture from a picture of 8 bits up.
//
// Every sample is normalised to a unit scale u, in double precision:
//   u = (sample - input offset) * input scale
// (float and double samples are already on that scale: 0.0 black, 1.0
// nominal white, chroma centred on 0.0, alpha 0.0..1.0) and then mapped onto
// the 16-bit code range of the picture's range.
//
// Limited range (limited_range 1) carries limited-range codes over to the
// same levels of the 16-bit range and does not clamp:
//   luma / RGB   trunc(u * 56064 + 0.5) + 4096     (56064 = 219 * 256)
//   chroma       trunc(u * 57344 + 0.5) + 32768    (57344 = 224 * 256)
//   alpha        trunc(u * 65535 + 0.5)
// with integer inputs normalised as (s - 16*2^(b-8)) / (219*2^(b-8)),
// (s - 2^(b-1)) / (224*2^(b-8)) and s / (2^b - 1).
//
// Full range (limited_range 0) maps the whole code range onto 0..65535 with
// one scale for every component, so that a full-scale code (or float 1.0)
// gives 65535 and the chroma zero 2^(b-1) (float 0.0) gives 32768:
//   luma / RGB   u = s / (2^b - 1)              -> trunc(u * 65535 + 0.5)
//   chroma       u = (s - 2^(b-1)) / (2^b - 1)  -> trunc(u * 65535 + 32768 + 0.5)
//   alpha        u = s / (2^b - 1)              -> trunc(u * 65535 + 0.5)
// and every result is clamped to 0..65535.
//
// Generic pictures (color_type 3..10) convert every plane they own by the
// alpha rule, whatever their chroma_format says.
//
// Each distinct source row of a plane is converted once and shared by the
// result's slots of that row (convert/row_memo.h); the result's rows are
// allocated on demand.
#include "convert/bitdepth.h"

#include <cmath>
#include <cstring>

#include "convert/row_memo.h"

namespace {

enum class layout_rule { rgb, ycbcr444, ycbcr422, ycbcr420, generic, rgb_not_444, unsupported };

layout_rule choose_layout(const picture* src)
{
    const int32_t ct = src->color_type;
    const int32_t cf = src->chroma_format;
    if (ct == COLOR_RGB) return is_444_chroma(cf) ? layout_rule::rgb : layout_rule::rgb_not_444;
    if (is_generic_color(ct)) return layout_rule::generic;
    switch (cf) {
    case CHROMA_420:
        return layout_rule::ycbcr420;
    case CHROMA_422:
        return layout_rule::ycbcr422;
    case CHROMA_444:
    case CHROMA_444_ALT:
        return layout_rule::ycbcr444;
    default:
        return layout_rule::unsupported;
    }
}

// How one kind of sample (luma / RGB, chroma, alpha / generic) is mapped:
//   out = trunc((value - offset) * scale * gain + bias + 0.5) + post
// clamped to 0..65535 when `clamp` is set. The truncation converts to a
// 32-bit integer toward zero; the bias is added before it, `post` after it.
struct level_map {
    double offset;
    double scale;
    double gain;
    double bias;
    int32_t post;
    bool clamp;
};

// Truncation toward zero into int32, saturating outside its range (NaN
// gives 0) so that no sample value makes the conversion undefined.
inline int64_t truncate_saturating(double v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

inline int32_t map_value(double value, const level_map& m)
{
    const double u = (value - m.offset) * m.scale;
    int64_t r = truncate_saturating(u * m.gain + m.bias + 0.5) + m.post;
    if (m.clamp) r = r < 0 ? 0 : (r > 65535 ? 65535 : r);
    return static_cast<int32_t>(r);
}

// Sample readers for the three storage forms of a plane row.
struct int_samples {
    static double at(const int32_t* row, int32_t x) { return row[x]; }
};
struct float_samples {
    static double at(const int32_t* row, int32_t x)
    {
        float f;
        std::memcpy(&f, &row[x], sizeof f);
        return f;
    }
};
struct double_samples {
    static double at(const int32_t* row, int32_t x)
    {
        double d;
        std::memcpy(&d, &row[2 * x], sizeof d);
        return d;
    }
};

struct level_maps {
    level_map luma;
    level_map chroma;
    level_map alpha;
};

level_maps maps_for(const picture* src)
{
    const int32_t b = src->bits;
    const bool floating = b >= 32;
    level_maps m{};
    if (src->limited_range != 0) {
        if (floating) {
            m.luma = {0.0, 1.0, 56064.0, 0.0, 4096, false};
            m.chroma = {0.0, 1.0, 57344.0, 0.0, 32768, false};
            m.alpha = {0.0, 1.0, 65535.0, 0.0, 0, false};
        } else {
            const double step = std::ldexp(1.0, b - 8);
            m.luma = {16.0 * step, 1.0 / (219.0 * step), 56064.0, 0.0, 4096, false};
            m.chroma = {std::ldexp(1.0, b - 1), 1.0 / (224.0 * step), 57344.0, 0.0, 32768, false};
            m.alpha = {0.0, 1.0 / (std::ldexp(1.0, b) - 1.0), 65535.0, 0.0, 0, false};
        }
    } else {
        const double full_scale = floating ? 1.0 : 1.0 / (std::ldexp(1.0, b) - 1.0);
        const double chroma_zero = floating ? 0.0 : std::ldexp(1.0, b - 1);
        m.luma = {0.0, full_scale, 65535.0, 0.0, 0, true};
        m.chroma = {chroma_zero, full_scale, 65535.0, 32768.0, 0, true};
        m.alpha = {0.0, full_scale, 65535.0, 0.0, 0, true};
    }
    return m;
}

// Converts `count` samples of one row from column `first` on.
template <class Samples>
void map_row(const int32_t* in, int32_t* out, int32_t first, int32_t count, const level_map& m)
{
    for (int32_t x = first; x < first + count; ++x) out[x] = map_value(Samples::at(in, x), m);
}

// Converts `count` samples of source row sy of `plane` into slot y of the
// result, once per distinct source row.
template <class Samples>
void convert_row(row_memo& memo, const picture* src, picture* dst, int plane, int32_t sy, int32_t y,
                 int32_t count, const level_map& m)
{
    if (count <= 0) return;
    row_key k;
    k.rows[0] = src->planes[plane][sy];
    int32_t* d = row_to_compute(memo, k, 1, dst, plane, y, count);
    if (d != nullptr) map_row<Samples>(src->planes[plane][sy], d, 0, count, m);
}

template <class Samples>
void convert_planes(const picture* src, picture* dst, layout_rule rule, const level_maps& m)
{
    const int32_t w = src->width;
    const int32_t h = src->height;
    // A picture without an alpha plane gives one without it.
    const bool alpha = src->planes[3] != nullptr;
    row_memo memo;
    // One plane of h rows of `count` samples by one map.
    auto whole_plane = [&](int plane, int32_t count, const level_map& map) {
        memo_start(memo);
        for (int32_t y = 0; y < h; ++y)
            convert_row<Samples>(memo, src, dst, plane, y, y, count, map);
    };
    switch (rule) {
    case layout_rule::rgb:
    case layout_rule::ycbcr444: {
        const level_map& second = rule == layout_rule::rgb ? m.luma : m.chroma;
        whole_plane(0, w, m.luma);
        whole_plane(1, w, second);
        whole_plane(2, w, second);
        if (alpha) whole_plane(3, w, m.alpha);
        break;
    }
    case layout_rule::ycbcr422: {
        const int32_t half = w / 2;
        whole_plane(1, half, m.chroma);
        whole_plane(2, half, m.chroma);
        whole_plane(0, 2 * half, m.luma);
        if (alpha) whole_plane(3, 2 * half, m.alpha);
        break;
    }
    case layout_rule::ycbcr420: {
        // Chroma rows j < h/2; luma and alpha rows 2j and 2j+1 (an odd
        // height leaves the last row at 0).
        const int32_t half = w / 2;
        for (int plane = 1; plane <= 2; ++plane) {
            memo_start(memo);
            for (int32_t j = 0; j < h / 2; ++j)
                convert_row<Samples>(memo, src, dst, plane, j, j, half, m.chroma);
        }
        for (int plane : {0, 3}) {
            if (plane == 3 && !alpha) continue;
            memo_start(memo);
            for (int32_t y = 0; y < 2 * (h / 2); ++y)
                convert_row<Samples>(memo, src, dst, plane, y, y, 2 * half,
                                     plane == 0 ? m.luma : m.alpha);
        }
        break;
    }
    case layout_rule::generic:
        for (int32_t plane = 0; plane < generic_plane_count(src->color_type); ++plane)
            whole_plane(plane, w, m.alpha);
        break;
    case layout_rule::rgb_not_444:
    case layout_rule::unsupported:
        break;
    }
}

}  // namespace

convert_status convertbits(const picture* src, picture_pool* pool, picture** result)
{
    *result = nullptr;
    if (src->bits < 8) return convert_status::bits_below_8;

    // The layout is decided before the result is made, so that a picture we
    // cannot convert leaves nothing allocated.
    const layout_rule rule = choose_layout(src);
    if (rule == layout_rule::rgb_not_444) return convert_status::bits_rgb_not_444;
    if (rule == layout_rule::unsupported) return convert_status::bits_incompatible;

    const bool no_alpha = !is_generic_color(src->color_type) && src->planes[3] == nullptr;
    picture* dst = pcreate_in(
        pool, no_alpha ? picture_storage::on_demand_no_alpha : picture_storage::on_demand,
        src->format, src->color_type, src->chroma_format, src->width, src->height, 16);
    dst->transfer_curve = src->transfer_curve;
    dst->colorimetry = src->colorimetry;
    dst->has_alpha = src->has_alpha;
    dst->pixel_aspect_h = src->pixel_aspect_h;
    dst->pixel_aspect_v = src->pixel_aspect_v;
    dst->frame_position = src->frame_position;
    dst->sequence_length = src->sequence_length;
    dst->frame_rate = src->frame_rate;
    dst->interlaced = src->interlaced;
    dst->field_number = src->field_number;
    dst->limited_range = src->limited_range;
    dst->chroma_siting = src->chroma_siting;

    const level_maps maps = maps_for(src);
    if (src->bits == 32) {
        convert_planes<float_samples>(src, dst, rule, maps);
    } else if (src->bits > 32) {
        convert_planes<double_samples>(src, dst, rule, maps);
    } else {
        convert_planes<int_samples>(src, dst, rule, maps);
    }
    *result = dst;
    return convert_status::ok;
}
