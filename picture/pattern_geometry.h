// The pattern's layout: which rows and columns each part of a frame takes.
// The renderer draws from these routines and the analyzer measures from
// them, so a change of layout reaches both at once.
//
// W and H are the picture's width and height; integer divisions truncate.
//   band          rows [0, H/4); block k (0..5) columns [kW/6, (k+1)W/6)
//   lane i (1..3) top row Di = iH/4, and from there
//                   digit labels  rows [Di, Di + 20)
//                   ticks         rows [Di + 21, Di + 30)
//                   bar           rows [Di + 30, (i+1)H/4 - 1)
//   bar of lane i in frame j: columns [pos, pos + P) cut off at W, where
//                 pos = B j mod W (the non-negative remainder, in 64 bits),
//                 B = motion_px[i], P = bar_px[i]
//   frame-number strip: rows [0, H/24), cell c columns [cW/44, (c+1)W/44)
//                 (frame_id.h holds its layout and code)
//   per-row code column (SCANLINE_ID): columns [0, C), C = min(W, max(8,
//                 2 ceil(W / 128))) (about W / 64, even, at least 8); rows
//                 below the strip's (every row without FRAME_ID); every row
//                 carries frame mod 8 as grey level O + nearest(code x R / 7),
//                 black (code 0) to nominal white (code 7), drawn over the
//                 band and lanes
// Row [Di + 20] and the row below the bar hold only background.
//
// Everything here is arithmetic on the numbers passed in: no picture is
// touched.
#pragma once

#include <cstdint>

#include "picture/frame_id.h"
#include "picture/render.h"

// Rows or columns [begin, end); empty when end <= begin.
struct pattern_span {
    int64_t begin = 0;
    int64_t end = 0;
};

constexpr int pattern_first_lane = 1;  // lanes 1..3; lane index 0 is not drawn
constexpr int pattern_last_lane = 3;
constexpr int64_t pattern_band_share = 4;   // the band is the top H / 4 rows
constexpr int64_t pattern_band_blocks = 6;  // block positions across the band
constexpr int64_t lane_label_rows = 20;     // digit glyph height, from the lane's top
constexpr int64_t lane_tick_offset = 21;    // first tick row below the lane's top
constexpr int64_t lane_bar_offset = 30;     // first bar row below the lane's top

// Rows of the top band.
inline int64_t pattern_band_rows(int64_t height) { return height / pattern_band_share; }

// The band block frame `frame` lights: frame mod 6 (truncating remainder).
inline int64_t pattern_lit_block(int64_t frame) { return frame % pattern_band_blocks; }

// Columns of band block k, kept inside [0, width].
pattern_span pattern_band_block(int64_t k, int64_t width);

// Where a lane's parts stand. Labels and ticks are given as laid out (the
// renderer clips what it draws of them); the bar's rows are clipped to the
// picture.
struct lane_geometry {
    int64_t top = 0;      // Di
    pattern_span labels;  // digit label rows
    pattern_span ticks;   // tick rows
    pattern_span bar;     // bar rows
};

lane_geometry pattern_lane(int lane, int64_t height);

// Left edge of a bar moving `motion` pixels per frame, in frame `frame`:
// the non-negative remainder of motion x frame modulo the width, formed in
// 64 bits (0 for a picture without columns).
int64_t pattern_bar_left(int64_t motion, int64_t frame, int64_t width);

// Columns of lane `lane`'s bar in frame `frame`, cut off at the right edge.
pattern_span pattern_bar_columns(const pattern_settings& s, int lane, int64_t frame);

// The per-row code column: how many codes, its columns, its rows and the
// code a frame writes on each of its rows.
constexpr int64_t pattern_scanline_codes = 8;
pattern_span pattern_scanline_columns(int64_t width);
pattern_span pattern_scanline_rows(const pattern_settings& s);
inline int64_t pattern_scanline_code(int64_t frame)
{
    const int64_t c = frame % pattern_scanline_codes;
    return c < 0 ? c + pattern_scanline_codes : c;
}
// First pattern column the other readers may use: past the code column when
// it is drawn, 0 otherwise.
inline int64_t pattern_first_free_column(const pattern_settings& s)
{
    return s.scanline_id != 0 ? pattern_scanline_columns(s.width).end : 0;
}

// Rows of the frame-number strip (empty when the picture has no room).
inline pattern_span pattern_strip_rows(int32_t height) { return {0, frame_id_rows(height)}; }

// Columns of strip cell i (0 <= i < frame_id_cells).
inline pattern_span pattern_strip_cell(int i, int64_t width)
{
    return {frame_id_cell_x(i, width), frame_id_cell_x(i + 1, width)};
}
