// Raw YUV writer: planes 0, 1 and 2 of a picture as Y, Cb and Cr (R, G and B
// for an RGB picture), no header.
//
// The chroma planes' size follows the picture: width/2 x height/2 for YCbCr
// 4:2:0, width/2 x height for 4:2:2, width x height for 4:4:4 (chroma format
// 2 or 3), for RGB and for the generic colour types, whose planes are all
// full size.
//
// Planar layout (yuv_layout format other than 1): every row of Y, then
// every row of Cb and of Cr at that chroma size; above 8 bits each sample is
// two bytes, least significant first, right-aligned (10-bit 940 is AC 03).
// Packed layout (format 1): per row, per pixel pair k, Cb Y Cr Y, the chroma
// of full-width planes taken from column 2k (the pair's first luma column);
// above 8 bits each sample is shifted to the top of 16 bits and written
// least significant byte first (10-bit 940 is 00 EB). At 8 bits and below
// both layouts write one byte, the sample's low 8 bits.
//
// Each frame has its own file, which is always written afresh from its
// start. Each distinct row is packed once (writers/line_cache.h): rows
// whose slots share a row buffer share their bytes, whatever plane they
// belong to, and a row that holds the cells of the row before copies its
// bytes; every other row is packed straight into the output buffer.
#include "writers/yuv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/endian.h"

namespace {

// Columns and rows of planes 1 and 2, as pcreate_ext lays them out: only the
// YCbCr colour types have subsampled chroma.
struct chroma_size {
    int32_t width;
    int32_t height;
};

chroma_size chroma_plane_size(const picture* p)
{
    const bool ycbcr = p->color_type == COLOR_YCBCR_601 || p->color_type == COLOR_YCBCR_709;
    if (ycbcr && p->chroma_format == CHROMA_420) return {p->width / 2, p->height / 2};
    if (ycbcr && p->chroma_format == CHROMA_422) return {p->width / 2, p->height};
    return {p->width, p->height};
}

// Planar samples of one row: one byte each at 8 bits and below, else two
// bytes little-endian, value not shifted. Returns the bytes produced.
size_t pack_planar_row(uint8_t* out, const int32_t* row, int32_t count, bool wide)
{
    if (wide) {
        for (int32_t x = 0; x < count; ++x) put_le16(out + 2 * x, static_cast<uint16_t>(row[x]));
        return static_cast<size_t>(count) * 2;
    }
    for (int32_t x = 0; x < count; ++x) out[x] = static_cast<uint8_t>(row[x]);
    return static_cast<size_t>(count);
}

// A packed sample above 8 bits: left-aligned in 16 bits.
inline uint16_t packed16(int32_t v, int32_t bits)
{
    uint32_t u = static_cast<uint32_t>(v);
    return static_cast<uint16_t>(bits <= 16 ? u << (16 - bits) : u >> (bits - 16));
}

// One packed row: pairs Cb Y Cr Y, pair k taking chroma column k * step
// (step 1 for half-width chroma, 2 for full-width). Returns the bytes
// produced.
size_t pack_packed_row(uint8_t* out, const int32_t* y, const int32_t* cb, const int32_t* cr,
                       int32_t pairs, int32_t step, int32_t bits)
{
    if (bits > 8) {
        for (int32_t k = 0; k < pairs; ++k) {
            put_le16(out + 0, packed16(cb[k * step], bits));
            put_le16(out + 2, packed16(y[2 * k], bits));
            put_le16(out + 4, packed16(cr[k * step], bits));
            put_le16(out + 6, packed16(y[2 * k + 1], bits));
            out += 8;
        }
        return static_cast<size_t>(pairs) * 8;
    }
    for (int32_t k = 0; k < pairs; ++k) {
        out[0] = static_cast<uint8_t>(cb[k * step]);
        out[1] = static_cast<uint8_t>(y[2 * k]);
        out[2] = static_cast<uint8_t>(cr[k * step]);
        out[3] = static_cast<uint8_t>(y[2 * k + 1]);
        out += 4;
    }
    return static_cast<size_t>(pairs) * 4;
}

// True when the first `cells` cells of two rows are equal.
bool same_cells(const int32_t* a, const int32_t* b, int32_t cells)
{
    return a == b || std::memcmp(a, b, static_cast<size_t>(cells) * sizeof(int32_t)) == 0;
}

// The planar layout as one pass over the rows of Y, Cb and Cr in file order;
// line l is row row_of(l) of plane plane_of(l).
int write_yuv_planar(const picture* p, out_file& f, writer_context& ctx)
{
    const int32_t w = p->width;
    const int32_t h = p->height;
    const bool wide = p->bits > 8;
    if (w <= 0 || h <= 0) return out_flush(f) ? 0 : 1;
    const chroma_size c = chroma_plane_size(p);
    const int32_t chroma_lines = c.width > 0 ? c.height : 0;
    const int32_t lines = h + 2 * chroma_lines;
    auto plane_of = [&](int32_t l) { return l < h ? 0 : l < h + chroma_lines ? 1 : 2; };
    auto row_of = [&](int32_t l) { return l < h ? l : (l - h) % chroma_lines; };
    auto cells_of = [&](int32_t l) { return l < h ? w : c.width; };

    line_cache& cache = ctx.lines;
    line_cache_begin(cache, lines, static_cast<size_t>(std::max(w, c.width)) * 2);
    for (int32_t l = 0; l < lines; ++l) {
        // A row buffer is known by its address and the cells written of it,
        // so a chroma row shared with a luma row of another width stays apart.
        line_key key{};
        key.rows[0] = p->planes[plane_of(l)][row_of(l)];
        key.extra = static_cast<uint64_t>(cells_of(l));
        line_cache_plan(cache, l, key);
    }
    line_cache_end_plan(cache);
    uint64_t state = 0;
    for (int32_t l = 0; l < lines; ++l) {
        const int32_t* row = p->planes[plane_of(l)][row_of(l)];
        const int32_t cells = cells_of(l);
        line_cache_emit(
            cache, f, l, state,
            [&](uint8_t* out, uint64_t&) { return out + pack_planar_row(out, row, cells, wide); },
            [&] {
                return cells_of(l - 1) == cells &&
                       same_cells(row, p->planes[plane_of(l - 1)][row_of(l - 1)], cells);
            });
    }
    return out_flush(f) ? 0 : 1;
}

}  // namespace

int write_yuv_packed(const picture* p, out_file& f, writer_context& ctx)
{
    const int32_t w = p->width;
    const int32_t h = p->height;
    const int32_t pairs = w / 2;
    const chroma_size c = chroma_plane_size(p);
    // Full-width chroma (4:4:4, RGB): pair k takes column 2k.
    const int32_t step = c.width == w ? 2 : 1;
    // A 4:2:0 picture has only height/2 chroma rows: luma row y takes chroma
    // row y/2 (the last one for the odd last row of an odd height). A
    // picture without any chroma row (height 1) writes chroma as 0.
    const bool half_rows = c.height < h;
    const int32_t chroma_rows = c.height;

    if (pairs > 0 && h > 0) {
        std::vector<int32_t> zeros;
        if (chroma_rows == 0)
            zeros.assign(static_cast<size_t>(pairs) * static_cast<size_t>(step), 0);
        // The rows line y reads: Y, Cb, Cr.
        auto rows_of = [&](int32_t y, const int32_t* rows[3]) {
            rows[0] = p->planes[0][y];
            rows[1] = rows[2] = zeros.data();
            if (chroma_rows > 0) {
                const int32_t cy = std::min(half_rows ? y / 2 : y, chroma_rows - 1);
                rows[1] = p->planes[1][cy];
                rows[2] = p->planes[2][cy];
            }
        };
        const int32_t chroma_cells = (pairs - 1) * step + 1;
        line_cache& cache = ctx.lines;
        line_cache_begin(cache, h, static_cast<size_t>(pairs) * 8);
        for (int32_t y = 0; y < h; ++y) {
            line_key key{};
            rows_of(y, key.rows);
            line_cache_plan(cache, y, key);
        }
        line_cache_end_plan(cache);
        uint64_t state = 0;
        for (int32_t y = 0; y < h; ++y) {
            const int32_t* rows[3];
            rows_of(y, rows);
            line_cache_emit(
                cache, f, y, state,
                [&](uint8_t* out, uint64_t&) {
                    return out +
                           pack_packed_row(out, rows[0], rows[1], rows[2], pairs, step, p->bits);
                },
                [&] {
                    const int32_t* above[3];
                    rows_of(y - 1, above);
                    return same_cells(rows[0], above[0], 2 * pairs) &&
                           same_cells(rows[1], above[1], chroma_cells) &&
                           same_cells(rows[2], above[2], chroma_cells);
                });
        }
    }
    return out_flush(f) ? 0 : 1;
}

int write_yuv(out_file& f, const picture* p, int32_t index, const yuv_layout& layout,
              writer_context& ctx)
{
    // Every frame has its own file, written from its start whatever the
    // index, so a second run into the same folder replaces every frame's file.
    (void)index;
    if (layout.format == 1) return write_yuv_packed(p, f, ctx);
    return write_yuv_planar(p, f, ctx);
}
