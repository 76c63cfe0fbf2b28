// Per-row reading: which source frame each row of a capture frame shows,
// and so whether the frame is torn (its rows come from more than one
// source frame, as a display presenting without waiting for the vertical
// blank gives).
//
// With the per-row code column (SCANLINE_ID) every row carries its frame
// number mod 8: a few rows of the column at its top, middle and foot are
// read for every frame, which is cheap and shows at once whether more than
// one code is present (parts follow in display order, so a torn picture's
// top and bottom differ); only then is every row read. Without it the
// band gives the lit block row by row inside its rows and each lane's bar
// is matched on single rows; a tear between rows read is bracketed. That
// closer look is taken only for frames the whole-frame identification
// cannot explain as one frame, explains only as a blend or in-between, or
// whose first band row or last bar row disagrees with it (a tear anywhere
// else leaves the band's and the lanes' averaged rows disagreeing). Parts
// are placed around the whole picture's frame, or the frame that continues
// the sequence; before anything is placed (a capture torn from its first
// frame), around the frame of the plan whose bars best match the middle row
// of each lane. A blend shows both bars on every row of a lane and is
// never read as a tear: a row is given a frame only when it shows that
// frame's bar clearly nearer than any other's.
//
// Rows are counted in the pattern's own rows: capture row r inside the
// region maps to floor((r - y) * H / h). The reading works on a whole frame
// (field -1) or on one field of an interlaced capture (field 0 or 1: its
// rows are capture rows 2i + field, still mapped through the whole
// capture's region).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "analyze/identify.h"

// The bars a closer look predicts for the frames around the one it reads
// (rows.cpp).
struct rows_lane_predictions;

// Working space kept between frames (no allocation per frame once grown).
struct rows_scratch {
    std::shared_ptr<rows_lane_predictions> predictions;  // made at the first closer look
    struct entry {
        int32_t row;      // pattern row of the capture row read
        int32_t row_end;  // pattern row of the next capture row of the view
        int64_t label;    // code (with the column) or source frame; -1 unread
    };
    std::vector<entry> entries;
    struct run {
        int64_t label;
        int32_t first;  // first pattern row read
        int32_t last;   // last pattern row covered (inclusive)
        int32_t rows;   // rows read
    };
    std::vector<run> runs;
    std::vector<double> values;                     // one row's values along a lane's bar colour
    std::vector<std::pair<int64_t, int64_t>> fill;  // byte runs a closer look reads from a file
};

// The capture rows the per-row reading needs, for y4m_want_rows: with
// `closer` every row a closer look reads (what a stream must keep), else
// only those of the cheap look (a file's reader reads the others when a
// frame needs them).
std::vector<row_run> rows_needed(const pattern_model& m, bool closer);

// Pattern row of capture row r (absolute), through the region.
int32_t rows_pattern_row(const pattern_model& m, int32_t r);

// Reads view `field` (-1: the whole frame) of the frame in v row by row
// when a cheap look says it may be torn; `whole` is the view's
// identification as one picture and `expected` the frame continuing the
// sequence. The parts, top to bottom, go to `parts` (emptied first; left
// empty when the view is not torn).
// `reader`, when given, is the reader holding the frame (v views it):
// reading a file, the rows of a closer look are read into its frame then.
void rows_read_parts(const pattern_model& m, const frame_view& v, int field, const identity& whole,
                     int64_t expected, rows_scratch& s, std::vector<frame_part>& parts,
                     y4m_reader* reader = nullptr);

// Makes `id` the identity of a torn picture of `parts` (two or more): the
// part with the most rows named (the upper one on a tie), no second frame;
// `height` is the pattern's, where the last part ends.
void rows_torn_identity(identity& id, const std::vector<frame_part>& parts, int32_t height);

// Reads view `field` row by row (rows_read_parts) and, when it is torn,
// makes `id` (its identification as one picture) the torn identity.
// `parts` is working space.
void rows_examine(const pattern_model& m, const frame_view& v, int field, int64_t expected,
                  rows_scratch& s, std::vector<frame_part>& parts, identity& id,
                  y4m_reader* reader = nullptr);
