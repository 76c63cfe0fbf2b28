// PPM ("P6") writer.
//
// RGB pictures are written as they are. YCbCr pictures are brought back to
// RGB 4:4:4 for display: 4:2:0 through yuv420to422 and yuv422to444, 4:2:2
// through yuv422to444, then yuv2rgb. Floating-point pictures (bits 32 and
// 64) are first turned into 16-bit integer pictures by convertbits. Every
// intermediate picture is made and released within the call; the caller's
// picture is only read.
#include "writers/ppm.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/endian.h"
#include "convert/bitdepth.h"
#include "convert/chroma.h"
#include "convert/color.h"

namespace {

// 2^bits - 1, computed wide so that no bit count overflows.
int64_t ppm_maxval(int32_t bits)
{
    if (bits <= 0) return 0;
    if (bits >= 62) return INT64_MAX;
    return (int64_t{1} << bits) - 1;
}

// One row of samples, R G B per pixel, one byte each (bits <= 8).
void pack_row_8(uint8_t* out, const int32_t* r, const int32_t* g, const int32_t* b, int32_t width,
                int32_t top)
{
    for (int32_t x = 0; x < width; ++x) {
        out[0] = static_cast<uint8_t>(std::clamp(r[x], 0, top));
        out[1] = static_cast<uint8_t>(std::clamp(g[x], 0, top));
        out[2] = static_cast<uint8_t>(std::clamp(b[x], 0, top));
        out += 3;
    }
}

// One row of samples, R G B per pixel, two bytes each, most significant first.
void pack_row_16(uint8_t* out, const int32_t* r, const int32_t* g, const int32_t* b, int32_t width,
                 int32_t top)
{
    for (int32_t x = 0; x < width; ++x) {
        put_be16(out + 0, static_cast<uint16_t>(std::clamp(r[x], 0, top)));
        put_be16(out + 2, static_cast<uint16_t>(std::clamp(g[x], 0, top)));
        put_be16(out + 4, static_cast<uint16_t>(std::clamp(b[x], 0, top)));
        out += 6;
    }
}

// A new YCbCr picture of the source's size, bits and colour type in another
// chroma format. It takes over the source's colorimetry and range, because
// yuv2rgb picks its matrix (BT.2020 for colorimetry 7) and range from the
// 4:4:4 picture it is given: the matrix follows the caller's picture.
picture* pcreate_like(const picture* src, int32_t chroma_format)
{
    picture* p = pcreate_ext(0, src->color_type, chroma_format, src->width, src->height, src->bits);
    p->colorimetry = src->colorimetry;
    p->limited_range = src->limited_range;
    p->transfer_curve = src->transfer_curve;
    return p;
}

// Shows a 4:4:4 YCbCr picture as RGB: converts, writes and releases. A
// failed conversion writes nothing and is returned.
convert_status write_ppm_from_444(out_file& f, const picture* p444, writer_context& ctx)
{
    picture* rgb = pcreate_rgb(p444->width, p444->height, p444->bits);
    const convert_status status = yuv2rgb(p444, rgb);
    if (status == convert_status::ok) write_ppm_pixels(f, rgb, ctx);
    pdestroy(rgb);
    return status;
}

// Shows a 4:2:2 YCbCr picture as RGB.
convert_status write_ppm_from_422(out_file& f, const picture* p422, writer_context& ctx)
{
    picture* p444 = pcreate_like(p422, CHROMA_444);
    yuv422to444(p422, p444);
    const convert_status status = write_ppm_from_444(f, p444, ctx);
    pdestroy(p444);
    return status;
}

// Shows a 4:2:0 YCbCr picture as RGB.
convert_status write_ppm_from_420(out_file& f, const picture* p420, writer_context& ctx)
{
    picture* p422 = pcreate_like(p420, CHROMA_422);
    yuv420to422(p420, p422);
    picture* p444 = pcreate_like(p420, CHROMA_444);
    yuv422to444(p422, p444);
    pdestroy(p422);
    const convert_status status = write_ppm_from_444(f, p444, ctx);
    pdestroy(p444);
    return status;
}

}  // namespace

void write_ppm_pixels(out_file& f, const picture* p, writer_context& ctx)
{
    const int64_t maxval = ppm_maxval(p->bits);
    char header[96];
    int n = std::snprintf(header, sizeof header, "P6\n%d %d\n%lld\n", p->width, p->height,
                          static_cast<long long>(maxval));
    out_write(f, header, static_cast<size_t>(n));

    if (p->width <= 0 || p->height <= 0) return;
    // Samples are clamped to 0..maxval so that an out-of-range value never
    // wraps into a wrong code; two bytes cannot hold more than 65535.
    const bool wide = p->bits > 8;
    const int32_t top = static_cast<int32_t>(std::min<int64_t>(maxval, wide ? 0xFFFF : 0xFF));
    const size_t row_bytes = static_cast<size_t>(p->width) * (wide ? 6u : 3u);
    const size_t cells_bytes = static_cast<size_t>(p->width) * sizeof(int32_t);

    // Each distinct row is packed once: rows whose slots share their row
    // buffers share their bytes, and so does a row that holds the same cells
    // as the row above.
    line_cache& cache = ctx.lines;
    line_cache_begin(cache, p->height, row_bytes);
    for (int32_t y = 0; y < p->height; ++y) {
        line_key key{};
        for (int32_t s = 0; s < 3; ++s) key.rows[s] = p->planes[s][y];
        line_cache_plan(cache, y, key);
    }
    line_cache_end_plan(cache);
    uint64_t state = 0;
    for (int32_t y = 0; y < p->height; ++y) {
        line_cache_emit(
            cache, f, y, state,
            [&](uint8_t* out, uint64_t&) {
                const int32_t* r = p->planes[0][y];
                const int32_t* g = p->planes[1][y];
                const int32_t* b = p->planes[2][y];
                if (wide) {
                    pack_row_16(out, r, g, b, p->width, top);
                } else {
                    pack_row_8(out, r, g, b, p->width, top);
                }
                return out + row_bytes;
            },
            [&] {
                for (int32_t s = 0; s < 3; ++s) {
                    const int32_t* now = p->planes[s][y];
                    const int32_t* above = p->planes[s][y - 1];
                    if (now != above && std::memcmp(now, above, cells_bytes) != 0) return false;
                }
                return true;
            });
    }
}

int write_ppm(out_file& f, const picture* p, writer_context& ctx, convert_status* conversion)
{
    // Floating-point samples are shown through a 16-bit integer picture.
    picture* converted = nullptr;
    const picture* work = p;
    convert_status status = convert_status::ok;
    if (p->bits == 32 || p->bits == 64) {
        status = convertbits(p, nullptr, &converted);
        work = converted;
    }

    if (status == convert_status::ok) {
        switch (work->chroma_format) {
        case CHROMA_420:
            status = write_ppm_from_420(f, work, ctx);
            break;
        case CHROMA_422:
            status = write_ppm_from_422(f, work, ctx);
            break;
        default:
            if (work->color_type != COLOR_RGB) {
                status = write_ppm_from_444(f, work, ctx);
            } else {
                write_ppm_pixels(f, work, ctx);
            }
            break;
        }
    }

    if (converted != nullptr) pdestroy(converted);
    if (conversion != nullptr) *conversion = status;
    if (status != convert_status::ok) return 2;
    return out_flush(f) ? 0 : 1;
}
