// Raw YUV writer: planes 0, 1 and 2 of a picture as Y, Cb and Cr (R, G and B
// for an RGB picture), no header.
//
// The chroma planes' size follows the picture: width/2 x height/2 for YCbCr
// 4:2:0, width/2 x height for 4:2:2, width x height for 4:4:4 (chroma format
// 2 or 3), for RGB and for the generic colour types, whose planes are all
// full size.
//
// Planar layout (any YUV_FILE_FORMAT but 1): every row of Y, then every row
// of Cb and of Cr at that chroma size; above 8 bits each sample is two bytes,
// least significant first, right-aligned (10-bit 940 is AC 03). Packed layout
// (YUV_FILE_FORMAT 1): per row, per pixel pair k, Cb Y Cr Y, the chroma of
// full-width planes taken from column 2k (the pair's first luma column); above
// 8 bits each sample is shifted to the top of 16 bits and written least
// significant byte first (10-bit 940 is 00 EB). At 8 bits and below both
// layouts write one byte, the sample's low 8 bits.
//
// Each frame has its own file, which is always written afresh from its
// start. Every row is assembled in a line buffer and written at once.
#include "writers/yuv.h"

#include <cstdio>
#include <vector>

#include "common/endian.h"
#include "driver/params.h"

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

// Writes `rows` rows of `count` samples of one plane.
void write_planar_plane(out_file& f, const plane_rows plane, int32_t count, int32_t rows,
                        bool wide, std::vector<uint8_t>& line)
{
    if (count <= 0) return;
    for (int32_t y = 0; y < rows; ++y) {
        size_t n = pack_planar_row(line.data(), plane[y], count, wide);
        out_write(f, line.data(), n);
    }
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

}  // namespace

int write_yuv_packed(const picture* p, out_file& f)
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
        std::vector<int32_t> zeros(static_cast<size_t>(pairs) * static_cast<size_t>(step), 0);
        std::vector<uint8_t> line(static_cast<size_t>(pairs) * 8);
        for (int32_t y = 0; y < h; ++y) {
            const int32_t* cb = zeros.data();
            const int32_t* cr = zeros.data();
            if (chroma_rows > 0) {
                int32_t cy = half_rows ? y / 2 : y;
                if (cy > chroma_rows - 1) cy = chroma_rows - 1;
                cb = p->planes[1][cy];
                cr = p->planes[2][cy];
            }
            size_t n = pack_packed_row(line.data(), p->planes[0][y], cb, cr, pairs, step, p->bits);
            out_write(f, line.data(), n);
        }
    }
    return out_flush(f) ? 0 : 1;
}

int write_yuv(out_file& f, const picture* p, int32_t index)
{
    // Every frame has its own file, written from its start whatever the
    // index, so a second run into the same folder replaces every frame's file.
    (void)index;
    if (YUV_FILE_FORMAT == 1) return write_yuv_packed(p, f);

    const int32_t w = p->width;
    const int32_t h = p->height;
    const bool wide = p->bits > 8;
    if (w > 0 && h > 0) {
        std::vector<uint8_t> line(static_cast<size_t>(w) * 2);
        write_planar_plane(f, p->planes[0], w, h, wide, line);
        const chroma_size c = chroma_plane_size(p);
        write_planar_plane(f, p->planes[1], c.width, c.height, wide, line);
        write_planar_plane(f, p->planes[2], c.width, c.height, wide, line);
    }
    return out_flush(f) ? 0 : 1;
}
