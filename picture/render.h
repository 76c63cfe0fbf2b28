// The test-pattern renderer: one frame of the pattern into a new RGB 4:4:4
// picture with rows on demand. Every distinct row is built once and shared
// by every slot (and every colour plane) that holds the same samples. The
// caller owns the returned picture and releases it with pdestroy before the
// pool it came from.
#pragma once

#include <cstdint>

#include "picture/picture.h"

// What a frame of the pattern depends on besides its number.
struct pattern_settings {
    int32_t width;
    int32_t height;
    int32_t bits;             // bits per sample (10 or 12 from the program)
    int32_t full_range;       // non-zero: full-range levels, picture tagged limited_range 0
    int32_t bar_px[4];        // bar width in pixels per lane (element 0 unused)
    int32_t motion_px[4];     // motion in pixels per frame per lane, also its tick spacing
    int32_t frame_id = 0;     // non-zero: the frame-number strip across the top rows (frame_id.h)
    int32_t scanline_id = 0;  // non-zero: the per-row code column at the left edge
};

// Frame `frame` of the pattern, rows from `pool` (nullptr: plain allocation).
picture* render_pattern(const pattern_settings& settings, int32_t frame, picture_pool* pool);

// Sets planes 0..2 of every in-picture position x0 <= x < x1, y0 <= y < y1 to
// level times the R, G, B unit of lane colour `colour` (0..3). Shared rows
// of an on-demand picture are unshared before they are written.
void fill_rect(picture* p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t level,
               int32_t colour);
