// Frame identification: which source frame of the pattern a captured
// picture shows, or which two it mixes and in what proportion.
//
// The pattern carries its frame number in three places: the top band's lit
// block (frame mod 6) and, per lane, the bar's left edge (motion x frame mod
// the width). A capture frame is measured once (pattern_measure): the mean
// Y, Cb, Cr of the middle of each band block, and per lane one row averaged
// from the middle rows of the bar's rows. A hypothesis (one source frame, or
// two with the weight of the second) predicts those measurements exactly, up
// to an offset and a gain per lane that absorb a levels change; it is kept
// when every part of the prediction fits. The search tries the frames that
// continue the sequence first and the whole plan second; a capture frame
// that no hypothesis explains is unknown, never guessed. A frame that no
// single frame or blend explains well is also tried as an in-between
// (motion-interpolated) picture of two neighbouring frames near the
// sequence: each lane's bar whole, at one common fraction of its way
// from one frame to the next.
//
// Nothing here prints, ends the process or keeps state between calls
// beyond what the caller passes in.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "analyze/sampling.h"
#include "analyze/y4m_reader.h"
#include "picture/frame_id.h"
#include "picture/render.h"

// Rows of one plane to read, [first, last).
struct row_run {
    int plane;
    int32_t first;
    int32_t last;
};

// Capture columns [c0, c1) and rows averaged for one measurement.
struct patch {
    int32_t c0 = 0;
    int32_t c1 = 0;
    std::vector<int32_t> rows;  // luma rows
};

// What the analyzer knows of the pattern and the capture, fixed once.
struct pattern_model {
    pattern_settings pattern{};  // as the generator rendered it
    int32_t first_frame = 0;     // frames the run made, inclusive
    int32_t last_frame = 0;
    int64_t period = 1;  // frames after which the pattern repeats (lcm of 6 and the lanes')
    capture_region region;
    y4m_info capture;
    // Expected codes at the capture's bit depth: background and lit band
    // block k as Y, Cb, Cr (mono captures use Y only), and each lane's bar.
    std::array<double, 3> background{};
    std::array<std::array<double, 3>, 6> band_lit{};
    std::array<std::array<double, 3>, 4> bar{};
    // A lane's row is measured along the bar's colour difference from the
    // background (Y, Cb, Cr weights of unit length; luma only for mono), so
    // a magenta bar, faint in luma, shows through its chroma; bar_delta is
    // the bar's expected height along it.
    std::array<std::array<double, 3>, 4> bar_direction{};
    std::array<double, 4> bar_delta{};
    // Measurement places in the capture.
    std::array<patch, 6> band;                      // middle of each band block
    bool band_usable = false;                       // the capture has chroma and the band has rows
    std::array<std::vector<int32_t>, 4> lane_rows;  // luma rows averaged per lane (empty: unusable)
    std::array<bool, 4> lane_usable{};
    // Frame-number strip: luma of its black and white cells as rendered,
    // and where each cell is read (empty rows: the picture has no room).
    double strip_black = 0.0;
    double strip_white = 0.0;
    std::vector<patch> strip;
    // The per-row code column (SCANLINE_ID): region columns [0, free_column)
    // are hidden under it (with a margin for scaling and chroma bleed), so
    // no band, lane or levels reading uses them; 0 without the column.
    int32_t free_column = 0;
    // Expected luma of each code of the column (empty without it).
    std::array<double, 8> scanline_level{};
};

// Builds the model: expected levels from the pattern itself (rendered and
// converted to YCbCr as the generator's stream carries it), measurement
// places mapped through `region` (w or h 0: the whole capture).
pattern_model pattern_model_make(const pattern_settings& pattern, int32_t first_frame,
                                 int32_t last_frame, const y4m_info& capture,
                                 capture_region region);

// The model for one field of the capture (parity 0 the top field, the even
// rows; 1 the bottom field), read from the view field_view gives: a picture
// of half the height whose row i is capture row 2i + parity, so that it
// stands for pattern row floor((2i + parity - y) * H / h). The expected
// levels are the whole frame's; with luma_only the band's lit block and the
// bars are read from luma alone (for 4:2:0 chroma, which may have been made
// from both fields' rows).
pattern_model pattern_model_field(const pattern_model& whole, int parity, bool luma_only);

// The capture rows the measurements read, for y4m_want_rows.
std::vector<row_run> pattern_rows_needed(const pattern_model& m);

// One capture frame, measured.
struct frame_measure {
    std::vector<double> strip_luma;  // mean luma per strip cell (empty: not read)
    strip_reading strip;
    std::array<std::array<double, 3>, 6> band{};  // mean Y, Cb, Cr per block
    std::array<double, 6> band_weight{};          // lit share per block, summing to 1
    double band_gain = 0.0;                       // lit level seen / expected
    bool band_readable = false;
    std::array<std::vector<double>, 4> lane;  // averaged luma per capture column
    std::array<double, 4> lane_sum{};         // sum and sum of squares of lane[i]
    std::array<double, 4> lane_sum2{};
    std::array<double, 4> lane_max{};  // largest and median of lane[i]
    std::array<double, 4> lane_median{};
};

void pattern_measure(const pattern_model& m, const frame_view& v, frame_measure& out);

// One part of a torn frame: the source frame shown from pattern row `row`
// down to the next part. The row is exact when row_low == row == row_high;
// otherwise the tear lies somewhere in [row_low, row_high] (rows where
// nothing moves cannot show it) and `row` is that bracket's middle.
struct frame_part {
    int64_t frame = -1;
    int32_t row = 0;
    int32_t row_low = 0;
    int32_t row_high = 0;
};

// The answer for one capture frame.
struct identity {
    bool known = false;
    int32_t frame = -1;   // the frame shown; for a blend the heavier one
    int32_t second = -1;  // the other frame of a blend, -1 for none
    double second_weight = 0.0;
    double cost = 0.0;      // how far the best hypothesis is from the measurement
    bool absolute = false;  // placed by the frame-number strip
    bool disagree = false;  // the strip names a frame the band and lanes do not show
    // An in-between (motion-interpolated) picture: in every lane one whole,
    // sharp bar standing between its places in `frame` and `second` (frame
    // plus or minus 1) at one common fraction. `frame` is the nearer of the
    // two (the earlier at exactly one half), second_weight how far the
    // picture stands from `frame` toward `second` (0 < w <= 0.5).
    bool interpolated = false;
    // A torn picture: rows from more than one source frame, its parts top
    // to bottom (two or more). `frame` is the part with the most rows (the
    // upper one on a tie), `second` -1. Empty for a picture that is not torn.
    std::vector<frame_part> parts{};
    // A combed picture (read as a progressive frame): its even rows show
    // `frame`, its odd rows `second`; second_weight 0.
    bool combed = false;
};

// Identifies a measured frame. `expected` is the frame that continues the
// sequence (-1: none yet, the whole plan is searched and the earliest fit
// taken among frames that look alike).
identity pattern_identify(const pattern_model& m, const frame_measure& f, int64_t expected);
