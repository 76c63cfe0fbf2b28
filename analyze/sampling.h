// Reading a capture frame held in memory: where its planes are, one sample,
// the sum of part of a row, the chroma subsampling of the layout, and where
// the pattern's columns fall in the capture. Shared by the frame
// identification and the levels report, which read the same frames.
//
// Nothing here checks bounds: callers pass rows and columns inside the
// frame (pattern_model_make places every measurement inside the region).
#pragma once

#include <cstdint>

#include "analyze/y4m_reader.h"
#include "picture/pattern_geometry.h"

// Where the picture sits in the capture, in capture pixels.
struct capture_region {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

// Sample access to a frame: plane base pointers and row strides in bytes,
// bytes per sample 1 or 2 (little-endian).
struct frame_view {
    const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    int64_t stride[3] = {0, 0, 0};
    int bytes_per_sample = 1;
};

// The frame the reader holds.
frame_view frame_view_of(const y4m_reader& r);

// Sample x of row y of a plane.
inline uint32_t sample_at(const frame_view& v, int plane, int32_t y, int32_t x)
{
    const uint8_t* row = v.plane[plane] + v.stride[plane] * y;
    if (v.bytes_per_sample == 1) return row[x];
    return static_cast<uint32_t>(row[2 * x] | (row[2 * x + 1] << 8));
}

// Sum of samples [c0, c1) of row y of a plane.
inline double row_sum(const frame_view& v, int plane, int32_t y, int32_t c0, int32_t c1)
{
    const uint8_t* row = v.plane[plane] + v.stride[plane] * y;
    uint64_t s = 0;
    if (v.bytes_per_sample == 1) {
        for (int32_t x = c0; x < c1; ++x) s += row[x];
    } else {
        for (int32_t x = c0; x < c1; ++x)
            s += static_cast<uint32_t>(row[2 * x] | (row[2 * x + 1] << 8));
    }
    return static_cast<double>(s);
}

// Chroma subsampling shifts of a capture layout: a luma column or row
// shifted right by these gives its chroma column or row.
inline int chroma_shift_x(const y4m_info& c)
{
    return c.chroma == y4m_chroma::c420 || c.chroma == y4m_chroma::c422 ? 1 : 0;
}
inline int chroma_shift_y(const y4m_info& c) { return c.chroma == y4m_chroma::c420 ? 1 : 0; }

// Capture columns per pattern column: pattern column x maps to capture
// column region.x + x * scale (fractional).
inline double capture_scale_x(const capture_region& g, int32_t source_width)
{
    return static_cast<double>(g.w) / static_cast<double>(source_width);
}

// Pattern columns [s.begin, s.end) as fractional capture columns counted
// from region.x.
struct capture_extent {
    double begin = 0.0;
    double end = 0.0;
};
inline capture_extent capture_columns_of(const capture_region& g, int32_t source_width,
                                         pattern_span s)
{
    const double scale = capture_scale_x(g, source_width);
    return {static_cast<double>(s.begin) * scale, static_cast<double>(s.end) * scale};
}

// One field of a frame: the rows of one parity (0 the top field, rows 0, 2,
// 4, ...; 1 the bottom field) seen as a picture of its own. Every plane's
// row j of the field is the plane's row 2j + parity: luma rows of that
// parity, in 4:2:2 and 4:4:4 the chroma rows of that parity, and in 4:2:0
// the field's own chroma rows as interlaced 4:2:0 stores them (chroma row
// 2j + f is field f's row j).
inline frame_view field_view(const frame_view& v, int parity)
{
    frame_view f = v;
    for (int p = 0; p < 3; ++p) {
        if (f.plane[p] != nullptr) f.plane[p] += v.stride[p] * parity;
        f.stride[p] = v.stride[p] * 2;
    }
    return f;
}

// Rows of a plane of `rows` rows that belong to field `parity`.
inline int32_t field_rows_of(int32_t rows, int parity) { return (rows - parity + 1) / 2; }

// The capture layout one field of `c` has: half the rows of every plane.
inline y4m_info field_info(const y4m_info& c, int parity)
{
    y4m_info f = c;
    f.height = field_rows_of(c.height, parity);
    f.chroma_height = field_rows_of(c.chroma_height, parity);
    for (int p = 0; p < 3; ++p) f.plane_rows[p] = field_rows_of(c.plane_rows[p], parity);
    f.interlace = 'p';
    return f;
}

// The region in the field's own rows: the field rows whose capture rows
// 2i + parity lie in [g.y, g.y + g.h). Field row i then stands for pattern
// row floor((2i + parity - g.y) * H / g.h) to within one capture row.
inline capture_region field_region(const capture_region& g, int parity)
{
    const auto first = [parity](int32_t y) { return (y - parity + 1) / 2; };
    capture_region f = g;
    f.y = first(g.y);
    f.h = first(g.y + g.h) - f.y;
    return f;
}
