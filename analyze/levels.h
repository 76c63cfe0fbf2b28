// Levels and colour: what the pipeline did to the codes.
//
// Every region the pattern draws has a code known exactly: the background,
// the six lit band colours, the three bars and, when the frame-number strip
// is there, its black and white cells. Each identified (unblended) capture
// frame adds what it shows in those regions; at the end a small set of
// transforms of the stream's codes (range expansion or squeeze, a matrix
// change, a change of primaries, and chains of them) is tried against the
// means, and the one that explains them best is named, the simplest when
// several fit alike. When even the best leaves more than
// levels_unexplained_residual codes the capture is `unexplained`; the gain
// and offset per component say what it shows instead. Beside it: clipping
// (a region pinned at the lowest or highest code seen while the transform
// puts it beyond), and the effective bit depth (low bits that are always
// zero or only repeat the high bits).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analyze/identify.h"

// One region's expected code triple (in the stream's own codes, scaled to
// the capture's bit depth) and what the capture showed there.
struct levels_region {
    std::array<double, 3> expected{};
    int components = 3;  // 1: luma only
    std::array<double, 3> sum{};
    int64_t count = 0;
};

struct levels_state {
    int32_t bits = 8;  // of the capture
    int32_t pattern_bits = 10;
    std::vector<levels_region> regions;  // background, band 0..5, bars 1..3, strip black, white
    // Effective depth: OR of every sample seen, and per k whether every
    // sample so far equals its top (bits - k) bits widened by repetition.
    uint32_t or_all = 0;
    std::array<bool, 17> repeats{};
    int64_t samples = 0;
    std::vector<uint32_t> distinct;  // up to a few dozen distinct values
};

// The RMS residual, in 8-bit codes (scaled by the capture's depth: 4 times
// that at 10 bits), above which no candidate explains the capture. A clean
// 8-bit H.264 capture at CRF 28 to 35 leaves 0.25 to 0.75 codes; a gain of
// 10 % on luma (lutyuv y=val*0.9) leaves 5.2, one of 5 % about 2.6.
constexpr double levels_unexplained_residual = 2.0;

struct levels_report {
    bool measured = false;
    std::string transform = "unchanged";  // or a candidate, "unexplained", "unknown"
    double residual = 0.0;                // RMS, capture codes, of the best candidate
    double max_code_error = 0.0;          // capture codes
    // Y, Cb, Cr: capture code = gain x stream code + offset (capture codes,
    // stream codes scaled to the capture's depth), least squares over the
    // regions; gain_measured false for a component no region showed.
    std::array<double, 3> gain{1.0, 1.0, 1.0};
    std::array<double, 3> offset{};
    std::array<bool, 3> gain_measured{};
    bool clipped = false;
    int32_t effective_bits = 0;
    int32_t capture_bits = 0;
    int32_t color_range_tag = 0;  // 0 none, 1 LIMITED, 2 FULL
    bool ends_full = false;       // the named transform leaves full-range codes
    bool fault = false;           // not unchanged (unexplained too), clipped or bits lost
};

levels_state levels_begin(const pattern_model& m);

// Adds what capture frame f (identified as id) shows.
void levels_add(levels_state& s, const pattern_model& m, const frame_view& v,
                const frame_measure& f, const identity& id);

levels_report levels_finish(const levels_state& s, const y4m_info& capture);

// The transforms tried, by name, applied to 8-bit-scaled limited-range
// BT.709 codes (exposed for the tests): the code triple after `name`
// ("unchanged", "limited_to_full", ..., "bt709_to_bt2020_primaries", or
// steps joined by '+', applied left to right).
std::array<double, 3> levels_apply(const std::string& name, std::array<double, 3> ycbcr);
