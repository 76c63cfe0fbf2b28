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
