// The frame-number strip (FRAME_ID): an optional band of cells across the
// top rows of the picture that carries the absolute frame number, so that a
// capture can be placed in the run however long the run and wherever the
// capture starts.
//
// Layout: rows 0 to H/24 - 1, full width, divided into frame_id_cells cells,
// cell i spanning columns [i W / 44, (i + 1) W / 44). Every cell is black
// (the code range's black) or white (its nominal white), grey in all three
// components, so it survives any matrix and chroma subsampling:
//   cell 0        black guard
//   cell 1        white guard
//   cells 2..32   the frame number's Gray code, bit 30 first
//   cells 33..40  CRC-8 of the Gray code, bit 7 first
//   cells 41..43  black, white, black guards
// Gray code makes frames n and n + 1 differ in one number cell, so a mix of
// the two shows one cell at an intermediate level; the guards give the
// reader its black and white levels whatever the pipeline did to them.
//
// The renderer draws the cells of frame_id_cells_of; the analyzer reads a
// strip back with strip_decode from the mean level it measured per cell.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

constexpr int frame_id_cells = 44;
constexpr int frame_id_number_cell = 2;  // first of the 31 number cells
constexpr int frame_id_number_bits = 31;
constexpr int frame_id_check_cell = 33;  // first of the 8 check cells
constexpr int frame_id_check_bits = 8;

// 1 for a white cell, 0 for a black one, by cell.
constexpr std::array<int8_t, frame_id_cells> frame_id_guards = [] {
    std::array<int8_t, frame_id_cells> g{};
    g.fill(-1);  // -1: a data cell
    g[0] = 0;
    g[1] = 1;
    g[41] = 0;
    g[42] = 1;
    g[43] = 0;
    return g;
}();

// Rows the strip takes in a picture of this height (0: no strip).
inline int32_t frame_id_rows(int32_t height) { return height / 24; }

// First column of cell i (i = frame_id_cells gives the width).
inline int64_t frame_id_cell_x(int i, int64_t width) { return (i * width) / frame_id_cells; }

uint32_t frame_id_gray(uint32_t number);
uint32_t frame_id_from_gray(uint32_t gray);

// CRC-8 (polynomial x^8 + x^2 + x + 1, initial value 0) of the Gray code's
// four bytes, most significant first.
uint8_t frame_id_check(uint32_t gray);

// The cells of frame `frame` (0 <= frame < 2^31): 1 white, 0 black.
std::array<uint8_t, frame_id_cells> frame_id_cells_of(uint32_t frame);

// Reading a strip back (strip_decode): a cell's level is placed on the scale
// from the black guards' mean (0) to the white guards' (1).
struct frame_id_read_levels {
    double guard_tolerance;  // a guard further than this from its level: no strip
    double low;              // a number or check cell below this reads 0
    double high;             // above this 1; between the two, a mix of both
};
constexpr frame_id_read_levels frame_id_levels{0.2, 0.25, 0.75};

// What the frame-number strip says: nothing (no strip found), a misread
// (the guards are there but the check fails), one frame, or two frames
// whose codes differ in one cell with the weight of the second.
struct strip_reading {
    bool present = false;
    bool ok = false;
    int64_t frame = -1;
    int64_t second = -1;
    double second_weight = 0.0;
};

// Decodes the strip from the mean luma of each cell (frame_id_cells of
// them); the white guards must stand at least min_span above the black ones.
strip_reading strip_decode(std::span<const double> cell_luma, double min_span);
