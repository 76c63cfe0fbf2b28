#include "convert/fields.h"

#include "common/diag.h"
#include "convert/chroma.h"

namespace {

// Planes 0 to 2, the ones the frame path writes.
constexpr int woven_planes = 3;

// A new on-demand picture (no alpha plane) of `like`'s layout and tags, at
// `height` rows.
picture* new_like(const picture* like, int32_t chroma_format, int32_t height, picture_pool* pool)
{
    picture* p = pcreate_in(pool, picture_storage::on_demand_no_alpha, like->format,
                            like->color_type, chroma_format, like->width, height, like->bits);
    if (p == nullptr) alloc_failure_exit();
    p->transfer_curve = like->transfer_curve;
    p->colorimetry = like->colorimetry;
    p->pixel_aspect_h = like->pixel_aspect_h;
    p->pixel_aspect_v = like->pixel_aspect_v;
    p->frame_position = like->frame_position;
    p->sequence_length = like->sequence_length;
    p->frame_rate = like->frame_rate;
    p->interlaced = like->interlaced;
    p->field_number = like->field_number;
    p->limited_range = like->limited_range;
    p->chroma_siting = like->chroma_siting;
    return p;
}

}  // namespace

picture* weave_fields(const picture* even, const picture* odd, picture_pool* pool)
{
    picture* w = new_like(even, even->chroma_format, even->height, pool);
    for (int s = 0; s < woven_planes; ++s) {
        const int32_t rows = w->stores[s].rows;
        for (int32_t y = 0; y < rows; ++y) prow_share_from(w, s, y, y % 2 == 0 ? even : odd, s, y);
    }
    return w;
}

convert_status yuv422to420_by_field(const picture* src, picture* dst, picture_pool* pool)
{
    if (src->chroma_format != CHROMA_422) return convert_status::resample_input_chroma;
    if (dst->width != src->width || dst->height != src->height)
        return convert_status::resample_size;
    dst->chroma_format = CHROMA_420;
    for (int32_t y = 0; y < src->height; ++y) prow_share_from(dst, 0, y, src, 0, y);
    const int32_t half = src->height / 2;
    for (int32_t f = 0; f < 2; ++f) {
        // The field as a picture of its own: row j is the frame's row 2j + f.
        picture* field = new_like(src, CHROMA_422, half, pool);
        for (int s = 0; s < woven_planes; ++s) {
            for (int32_t j = 0; j < half; ++j) prow_share_from(field, s, j, src, s, 2 * j + f);
        }
        picture* field420 = new_like(src, CHROMA_420, half, pool);
        const convert_status status = yuv422to420(field, field420);
        if (status == convert_status::ok) {
            // Chroma row j of the field is the frame's chroma row 2j + f.
            for (int s = 1; s < woven_planes; ++s) {
                const int32_t rows = field420->stores[s].rows;
                for (int32_t j = 0; j < rows; ++j)
                    prow_share_from(dst, s, 2 * j + f, field420, s, j);
            }
        }
        pdestroy(field420);
        pdestroy(field);
        if (status != convert_status::ok) return status;
    }
    return convert_status::ok;
}
