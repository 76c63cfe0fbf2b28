// Frame identification (see identify.h).
//
// Coordinates: source pixel x of the pattern (0..W) maps to capture column
// region.x + x * sx with sx = region.w / W, and likewise for rows; capture
// column c (counted from region.x) covers source columns [c / sx, (c+1) / sx).
// A bar's predicted profile in capture column c is the share of that span the
// bar covers, which is what an area-averaging scaler makes of it and close to
// what any other scaler makes of it. Where the pattern's parts stand comes
// from the renderer's own layout (picture/pattern_geometry.h).
#include "analyze/identify.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "convert/color.h"
#include "picture/frame_id.h"
#include "picture/pattern_geometry.h"

namespace {

constexpr int lane_count = pattern_last_lane + 1;  // lanes 1..3 are drawn; index 0 unused

// What the identification accepts and how far it looks, in one place.
// Shares and weights are fractions of the expected level or of one; costs
// are those of test_mix.
struct identify_limits {
    double lane_cost_limit;     // a lane fits when 1 - R^2 of its row is at most this
    double band_cost_limit;     // the band fits when no block's lit share is further off
    double bar_ratio_low;       // a fitted bar's height over the expected one: at least this
    double bar_ratio_high;      // and at most this
    double least_bar_energy;    // a bar showing less than this many capture columns' worth
                                // is too little to judge
    double no_bar_cover;        // a lane predicted to show less bar than this (columns)
    double stray_bar_share;     // must show no bump above this share of the bar's height
    double least_apart;         // a lane weighs a blend only where the two bars stand at
                                // least this many columns apart
    double least_pair_share;    // the band weighs a blend only when the two blocks hold
                                // at least this share of the lit level together
    double least_band_gain;     // the band is readable when its lit shares add up to this
    double least_bar_codes;     // a lane is measured when its bar stands this many 8-bit
                                // codes from the background
    double least_blend_weight;  // lowest weight either frame of a reported blend carries
    double blend_cost_limit;    // a blend found by search explains the frame at least this
                                // well (true blends, coded, stay far below; a picture
                                // that is neither frame nor blend fits worse)
    double even_blend;          // weights this close to one half count as equal: the
                                // earlier frame is named first, as for a 50/50 mix
    double single_band_share;   // screening a single frame: its block lit at least this
    double single_lane_share;   // and every lane's row at the bar's middle above this
    double loose_band_share;    // screening a frame that may be part of a blend: the same
    double loose_lane_share;    // two shares, lower
    double tie_margin;          // another picture within this cost of the best: unknown
    double refine_ratio;        // a blend with a neighbour replaces a single frame when
    double refine_margin;       // its cost is below this share of it and this much lower
    double strip_span;          // the strip's guards must span this share of the expected
                                // black-to-white step
    int64_t near_before;        // single frames tried around the expected one:
    int64_t near_after;         // expected - near_before .. expected + near_after
    int64_t pair_after;         // first frames of blends tried: up to expected + this
    int64_t widest_pair;        // blends of frames at most this far apart
    size_t most_loose;          // more loose frames than this: no blend search over them
    // In-between (motion-interpolated) pictures, searched only for frames
    // that no single frame or blend explains well.
    double well_explained;      // a single frame or blend this cheap is taken as it is
    double between_lane_cost;   // every lane judged fits one whole bar at most this badly
    double between_one_lane;    // the same when only one lane can judge
    double between_ratio_low;   // the bar's height over the expected one: at least this
    double between_least_move;  // a lane judges only where its bar moves at least this
                                // many capture columns per frame
    double between_edge;        // fractions this close to 0 or 1 are the frame itself
    double between_even;        // fractions this close to one half are one half
    double between_ratio;       // an in-between replaces a single frame or blend when its
    double between_margin;      // lane cost is below this share of theirs and this much lower
    double between_agree;       // each lane's own fraction at most this far from the
                                // common one (or a capture column's move, if more)
    double between_apart;       // other moments at least this far apart (frames) that fit
                                // within tie_margin: unknown
    int between_steps;          // fractions tried per frame pair, then refined tenfold
};

constexpr identify_limits limits{
    .lane_cost_limit = 0.35,
    .band_cost_limit = 0.3,
    .bar_ratio_low = 0.35,
    .bar_ratio_high = 3.0,
    .least_bar_energy = 1.5,
    .no_bar_cover = 0.5,
    .stray_bar_share = 0.3,
    .least_apart = 2.0,
    .least_pair_share = 0.5,
    .least_band_gain = 0.3,
    .least_bar_codes = 2.0,
    .least_blend_weight = 0.1,
    .blend_cost_limit = 0.35,
    .even_blend = 0.45,
    .single_band_share = 0.6,
    .single_lane_share = 0.4,
    .loose_band_share = 0.2,
    .loose_lane_share = 0.15,
    .tie_margin = 0.02,
    .refine_ratio = 0.6,
    .refine_margin = 0.01,
    .strip_span = 0.3,
    .near_before = 4,
    .near_after = 6,
    .pair_after = 5,
    .widest_pair = 3,
    .most_loose = 256,
    .well_explained = 0.1,
    .between_lane_cost = 0.2,
    .between_one_lane = 0.1,
    .between_ratio_low = 0.6,
    .between_least_move = 8.0,
    .between_edge = 0.04,
    .between_even = 0.02,
    .between_ratio = 0.8,
    .between_margin = 0.02,
    .between_agree = 0.15,
    .between_apart = 0.25,
    .between_steps = 32,
};

// Capture rows (absolute) whose whole footprint lies in source rows [y0, y1),
// at most `most` neighbouring ones from the middle; the row under the middle
// of [y0, y1) when no row fits whole.
std::vector<int32_t> capture_rows_within(const capture_region& g, int32_t source_h, double y0,
                                         double y1, int most)
{
    std::vector<int32_t> rows;
    if (!(y1 > y0) || g.h <= 0) return rows;
    const double sy = static_cast<double>(g.h) / source_h;
    const auto c0 = static_cast<int32_t>(std::ceil(y0 * sy - 1e-9));
    const auto c1 = static_cast<int32_t>(std::floor(y1 * sy + 1e-9));  // exclusive
    if (c1 <= c0) {
        const auto c = static_cast<int32_t>(std::floor((y0 + y1) / 2 * sy));
        if (c >= 0 && c < g.h) rows.push_back(g.y + c);
        return rows;
    }
    // A block of neighbouring rows in the middle: one read per plane.
    const int32_t n = c1 - c0;
    const int32_t take = std::min(n, most);
    const int32_t start = c0 + (n - take) / 2;
    for (int32_t i = 0; i < take; ++i) rows.push_back(g.y + start + i);
    return rows;
}

// Capture columns [c0, c1) (absolute) whose footprint lies in source columns
// [x0, x1); the middle column when none fits whole.
void capture_cols_within(const capture_region& g, int32_t source_w, double x0, double x1,
                         int32_t& c0, int32_t& c1)
{
    const double sx = static_cast<double>(g.w) / source_w;
    auto a = static_cast<int32_t>(std::ceil(x0 * sx - 1e-9));
    auto b = static_cast<int32_t>(std::floor(x1 * sx + 1e-9));
    if (b <= a) {
        a = std::clamp(static_cast<int32_t>(std::floor((x0 + x1) / 2 * sx)), 0, g.w - 1);
        b = a + 1;
    }
    c0 = g.x + a;
    c1 = g.x + b;
}

int64_t gcd64(int64_t a, int64_t b) { return std::gcd(a < 0 ? -a : a, b < 0 ? -b : b); }

// Predicted profile of a bar: columns [first, first + cover.size()) of the
// region and the share of each the bar covers.
struct bar_profile {
    int32_t first = 0;
    std::vector<double> cover;
};

bar_profile predict_bar(const pattern_model& m, int lane, int64_t frame)
{
    bar_profile b;
    const pattern_span bar = pattern_bar_columns(m.pattern, lane, frame);
    if (bar.end <= bar.begin) return b;
    const capture_extent e = capture_columns_of(m.region, m.pattern.width, bar);
    const double x0 = e.begin;
    const double x1 = e.end;
    const auto c0 = static_cast<int32_t>(std::floor(x0));
    const auto c1 = std::min(static_cast<int32_t>(std::ceil(x1)), m.region.w);
    // Columns under the per-row code column show the code, not the bar.
    b.first = std::max(c0, m.free_column);
    for (int32_t c = b.first; c < c1; ++c) {
        const double lo = std::max(x0, static_cast<double>(c));
        const double hi = std::min(x1, static_cast<double>(c + 1));
        b.cover.push_back(std::max(0.0, hi - lo));
    }
    return b;
}

// Least-squares fit of a lane's averaged row to a + b * p over the whole
// region width, p the predicted coverage (zero outside the profile).
struct lane_fit {
    bool informative = false;  // the prediction shows enough of a bar to judge
    bool ok = true;
    double cost = 0.0;  // 1 - R^2
    double gain = 0.0;  // b
};

// The fit from the prediction's sums over the row: sum p, sum p^2 and
// sum raw * p.
lane_fit fit_lane_sums(const pattern_model& m, const frame_measure& f, int lane, double sp,
                       double spp, double srp)
{
    lane_fit r;
    const auto n = static_cast<double>(f.lane[static_cast<size_t>(lane)].size());
    const double sr = f.lane_sum[static_cast<size_t>(lane)];
    const double srr = f.lane_sum2[static_cast<size_t>(lane)];
    const double delta = m.bar_delta[static_cast<size_t>(lane)];
    const double sst = srr - sr * sr / n;
    const double spread = spp - sp * sp / n;  // n times the variance of p
    if (spread < limits.least_bar_energy) {
        // No bar (or a sliver) predicted: the row must not show one either.
        const double seen =
            f.lane_max[static_cast<size_t>(lane)] - f.lane_median[static_cast<size_t>(lane)];
        if (sp < limits.no_bar_cover && std::abs(seen) > limits.stray_bar_share * std::abs(delta)) {
            r.informative = true;
            r.ok = false;
            r.cost = 1.0;
        }
        return r;
    }
    r.informative = true;
    const double b = (srp - sp * sr / n) / spread;
    const double a = (sr - b * sp) / n;
    const double ssres = std::max(0.0, srr - a * sr - b * srp);
    r.gain = b;
    r.cost = sst > 0 ? std::min(1.0, ssres / sst) : 1.0;
    const double ratio = delta != 0 ? b / delta : 0.0;
    r.ok = r.cost <= limits.lane_cost_limit && ratio >= limits.bar_ratio_low &&
           ratio <= limits.bar_ratio_high;
    return r;
}

lane_fit fit_lane(const pattern_model& m, const frame_measure& f, int lane,
                  const std::vector<double>& p, int32_t first)
{
    const std::vector<double>& raw = f.lane[static_cast<size_t>(lane)];
    double sp = 0, spp = 0, srp = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const auto c = static_cast<size_t>(first) + i;
        if (c >= raw.size()) break;
        sp += p[i];
        spp += p[i] * p[i];
        srp += raw[c] * p[i];
    }
    return fit_lane_sums(m, f, lane, sp, spp, srp);
}

struct hypothesis_fit {
    bool ok = false;
    double cost = 0.0;
    double weight = 0.0;  // of the second frame
};

// Band prediction error: the largest difference between seen and predicted
// lit shares.
double band_cost(const frame_measure& f, const std::array<double, 6>& predicted)
{
    double worst = 0.0;
    for (size_t k = 0; k < 6; ++k)
        worst = std::max(worst, std::abs(f.band_weight[k] - predicted[k]));
    return worst;
}

// Which lanes a fit reads (index 0 unused).
using lane_mask = std::array<bool, lane_count>;

// The mix (1 - w) j1 + w j2 against the band and every usable lane, or,
// given `only`, against those lanes alone.
hypothesis_fit test_mix(const pattern_model& m, const frame_measure& f, int64_t j1, int64_t j2,
                        double w, const lane_mask* only = nullptr)
{
    hypothesis_fit h;
    h.weight = w;
    int informative = 0;
    if (m.band_usable && only == nullptr) {
        std::array<double, 6> pred{};
        pred[static_cast<size_t>(pattern_lit_block(j1))] += 1.0 - w;
        pred[static_cast<size_t>(pattern_lit_block(j2))] += w;
        const double bc = band_cost(f, pred);
        if (bc > limits.band_cost_limit) return h;
        h.cost += bc;
        ++informative;
    }
    for (int lane = 1; lane < lane_count; ++lane) {
        if (!m.lane_usable[static_cast<size_t>(lane)]) continue;
        if (only != nullptr && !(*only)[static_cast<size_t>(lane)]) continue;
        const bar_profile a = predict_bar(m, lane, j1);
        const bar_profile b = predict_bar(m, lane, j2);
        // The mix on the union of both spans.
        int32_t first = 0;
        std::vector<double> p;
        if (a.cover.empty() && b.cover.empty()) {
            first = 0;
        } else {
            const int32_t lo = a.cover.empty()   ? b.first
                               : b.cover.empty() ? a.first
                                                 : std::min(a.first, b.first);
            const int32_t hi =
                std::max(a.cover.empty() ? lo : a.first + static_cast<int32_t>(a.cover.size()),
                         b.cover.empty() ? lo : b.first + static_cast<int32_t>(b.cover.size()));
            first = lo;
            p.assign(static_cast<size_t>(hi - lo), 0.0);
            for (size_t i = 0; i < a.cover.size(); ++i)
                p[static_cast<size_t>(a.first - lo) + i] += (1.0 - w) * a.cover[i];
            for (size_t i = 0; i < b.cover.size(); ++i)
                p[static_cast<size_t>(b.first - lo) + i] += w * b.cover[i];
        }
        const lane_fit lf = fit_lane(m, f, lane, p, first);
        if (!lf.informative) continue;
        if (!lf.ok) return h;
        h.cost += lf.cost;
        ++informative;
    }
    h.ok = informative > 0;
    return h;
}

// Weight of j2 in a mix of j1 and j2, estimated from the band (when the two
// light different blocks) and from each lane where both bars show apart
// enough to fit separately; -1 when nothing can tell.
double estimate_weight(const pattern_model& m, const frame_measure& f, int64_t j1, int64_t j2)
{
    double sum = 0.0;
    int count = 0;
    if (m.band_usable && pattern_lit_block(j1) != pattern_lit_block(j2)) {
        const double a = f.band_weight[static_cast<size_t>(pattern_lit_block(j1))];
        const double b = f.band_weight[static_cast<size_t>(pattern_lit_block(j2))];
        if (a + b > limits.least_pair_share) {
            sum += b / (a + b);
            ++count;
        }
    }
    for (int lane = 1; lane < lane_count; ++lane) {
        if (!m.lane_usable[static_cast<size_t>(lane)]) continue;
        const std::vector<double>& raw = f.lane[static_cast<size_t>(lane)];
        const bar_profile pa = predict_bar(m, lane, j1);
        const bar_profile pb = predict_bar(m, lane, j2);
        if (pa.cover.empty() || pb.cover.empty()) continue;
        // Three-parameter fit raw = k + c1 pa + c2 pb through the normal
        // equations on centred sums.
        const auto n = static_cast<double>(raw.size());
        auto at = [](const bar_profile& b, int32_t c) {
            const int32_t i = c - b.first;
            return i >= 0 && i < static_cast<int32_t>(b.cover.size())
                       ? b.cover[static_cast<size_t>(i)]
                       : 0.0;
        };
        const int32_t lo = std::min(pa.first, pb.first);
        const int32_t hi = std::max(pa.first + static_cast<int32_t>(pa.cover.size()),
                                    pb.first + static_cast<int32_t>(pb.cover.size()));
        double s1 = 0, s2 = 0, s11 = 0, s22 = 0, s12 = 0, sr1 = 0, sr2 = 0;
        for (int32_t c = lo; c < hi && c < static_cast<int32_t>(raw.size()); ++c) {
            const double x1 = at(pa, c);
            const double x2 = at(pb, c);
            s1 += x1;
            s2 += x2;
            s11 += x1 * x1;
            s22 += x2 * x2;
            s12 += x1 * x2;
            sr1 += raw[static_cast<size_t>(c)] * x1;
            sr2 += raw[static_cast<size_t>(c)] * x2;
        }
        const double sr = f.lane_sum[static_cast<size_t>(lane)];
        const double a11 = s11 - s1 * s1 / n;
        const double a22 = s22 - s2 * s2 / n;
        const double a12 = s12 - s1 * s2 / n;
        const double b1 = sr1 - s1 * sr / n;
        const double b2 = sr2 - s2 * sr / n;
        const double det = a11 * a22 - a12 * a12;
        // Columns where one bar shows and the other does not: at least two.
        if (det < limits.least_apart * std::max(a11, a22) || a11 < limits.least_bar_energy ||
            a22 < limits.least_bar_energy)
            continue;
        const double c1 = (b1 * a22 - b2 * a12) / det;
        const double c2 = (b2 * a11 - b1 * a12) / det;
        const double delta = m.bar_delta[static_cast<size_t>(lane)];
        if (delta == 0 || (c1 + c2) / delta < limits.bar_ratio_low) continue;
        sum += std::clamp(c2 / (c1 + c2), 0.0, 1.0);
        ++count;
    }
    return count > 0 ? sum / count : -1.0;
}

hypothesis_fit test_blend(const pattern_model& m, const frame_measure& f, int64_t j1, int64_t j2)
{
    const double w = estimate_weight(m, f, j1, j2);
    if (w < 0) return {};
    return test_mix(m, f, j1, j2, w);
}

// Whether a blend's weight leaves one of its frames too light to name.
bool blend_too_uneven(double w)
{
    return w < limits.least_blend_weight || w > 1.0 - limits.least_blend_weight;
}

// The blend of frames a < b with weight w of b, named as reported: the
// heavier frame first, the earlier one when the two weigh about the same
// (within limits.even_blend of one half).
identity blend_identity(int64_t a, int64_t b, double w, double cost)
{
    identity id;
    const bool second_heavier = w > 1.0 - limits.even_blend;
    id.known = true;
    id.frame = static_cast<int32_t>(second_heavier ? b : a);
    id.second = static_cast<int32_t>(second_heavier ? a : b);
    id.second_weight = second_heavier ? 1.0 - w : w;
    id.cost = cost;
    return id;
}

// Quick screen of frame j: its band block lit at least `band_share` and
// every lane's row above `lane_share` of the bar level in the middle of the
// predicted bar.
bool screen(const pattern_model& m, const frame_measure& f, int64_t j, double band_share,
            double lane_share)
{
    if (m.band_usable && f.band_weight[static_cast<size_t>(pattern_lit_block(j))] < band_share)
        return false;
    const double sx = capture_scale_x(m.region, m.pattern.width);
    for (int lane = 1; lane < lane_count; ++lane) {
        if (!m.lane_usable[static_cast<size_t>(lane)]) continue;
        const pattern_span bar = pattern_bar_columns(m.pattern, lane, j);
        // The bar's part clear of the code column.
        const double pos =
            std::max(static_cast<double>(bar.begin) * sx, static_cast<double>(m.free_column));
        const double end = static_cast<double>(bar.end) * sx;
        if (end - pos < 1.0) continue;
        const auto c =
            static_cast<size_t>(std::clamp(static_cast<int64_t>(std::floor((pos + end) / 2)),
                                           int64_t{0}, int64_t{m.region.w - 1}));
        const double delta = m.bar_delta[static_cast<size_t>(lane)];
        const double v =
            (f.lane[static_cast<size_t>(lane)][c] - f.lane_median[static_cast<size_t>(lane)]) /
            delta;
        if (!(v >= lane_share)) return false;
    }
    return true;
}

// The frame of [first, last] that shows the same picture as `j` (j mod
// period) and lies nearest to `near`; the earliest one when near < 0.
int64_t nearest_copy(const pattern_model& m, int64_t j, int64_t near)
{
    const int64_t L = m.period;
    const int64_t first = m.first_frame;
    const int64_t last = m.last_frame;
    const int64_t r = ((j % L) + L) % L;
    // Smallest frame >= first congruent to r.
    int64_t base = first + ((r - first % L) % L + L) % L;
    if (near < 0 || base > last) return base;
    if (near <= base) return base;
    const int64_t k = (near - base) / L;
    int64_t lo = base + k * L;
    int64_t hi = lo + L;
    if (lo > last) lo = base + ((last - base) / L) * L;
    if (hi > last) return lo;
    return (near - lo <= hi - near) ? lo : hi;
}

// A single frame that fits, or a blend with a neighbour that explains the
// frame clearly better.
identity refine_single(const pattern_model& m, const frame_measure& f, int64_t frame, double cost)
{
    identity id;
    id.known = true;
    id.frame = static_cast<int32_t>(frame);
    id.cost = cost;
    for (int64_t d : {int64_t{-1}, int64_t{1}}) {
        const int64_t other = frame + d;
        if (other < m.first_frame || other > m.last_frame) continue;
        const int64_t a = std::min(frame, other);
        const int64_t b = std::max(frame, other);
        const hypothesis_fit h = test_blend(m, f, a, b);
        if (!h.ok || blend_too_uneven(h.weight)) continue;
        if (h.cost < limits.refine_ratio * id.cost && h.cost < id.cost - limits.refine_margin)
            id = blend_identity(a, b, h.weight, h.cost);
    }
    return id;
}

// One lane's bar between frames n and n + 1: its left edge in frame n and
// its step to frame n + 1, in pattern columns. False when the lane cannot
// judge: its bar is cut at the picture's edge in either frame, or the step
// wraps around the width.
bool lane_between(const pattern_model& m, int lane, int64_t n, double& left, double& step)
{
    const pattern_span a = pattern_bar_columns(m.pattern, lane, n);
    const pattern_span b = pattern_bar_columns(m.pattern, lane, n + 1);
    const int64_t width = m.pattern.bar_px[lane];
    const int64_t motion = m.pattern.motion_px[lane];
    if (a.end - a.begin != width || b.end - b.begin != width || b.begin - a.begin != motion)
        return false;
    left = static_cast<double>(a.begin);
    step = static_cast<double>(motion);
    return true;
}

// A lane's row against one whole bar over pattern columns [x0, x1), edges
// anywhere between capture columns; no allocation.
lane_fit fit_whole_bar(const pattern_model& m, const frame_measure& f, int lane, double x0,
                       double x1)
{
    const std::vector<double>& raw = f.lane[static_cast<size_t>(lane)];
    const double sx = capture_scale_x(m.region, m.pattern.width);
    const double c0 = x0 * sx;
    const double c1 = x1 * sx;
    const auto lo = std::max<int32_t>(m.free_column, static_cast<int32_t>(std::floor(c0)));
    const auto hi =
        std::min<int32_t>(static_cast<int32_t>(raw.size()), static_cast<int32_t>(std::ceil(c1)));
    double sp = 0, spp = 0, srp = 0;
    for (int32_t c = lo; c < hi; ++c) {
        const double p =
            std::max(0.0, std::min(c1, c + 1.0) - std::max(c0, static_cast<double>(c)));
        sp += p;
        spp += p * p;
        srp += raw[static_cast<size_t>(c)] * p;
    }
    return fit_lane_sums(m, f, lane, sp, spp, srp);
}

// The best in-between picture of a pair of frames: n and n + 1 at
// fraction phi, the lanes that judged it and their summed cost.
struct between_fit {
    bool ok = false;
    int64_t n = -1;
    double phi = 0.0;
    double cost = 0.0;
    lane_mask lanes{};
    int judged = 0;
};

// Summed cost of the lanes of `b` with their bars at fraction phi of the
// way from frame b.n to b.n + 1; `fits` receives each lane's fit.
double between_cost(const pattern_model& m, const frame_measure& f, const between_fit& b,
                    const std::array<double, lane_count>& left,
                    const std::array<double, lane_count>& step, double phi,
                    std::array<lane_fit, lane_count>& fits)
{
    double cost = 0.0;
    for (int lane = 1; lane < lane_count; ++lane) {
        const auto li = static_cast<size_t>(lane);
        if (!b.lanes[li]) continue;
        const double x0 = left[li] + step[li] * phi;
        fits[li] = fit_whole_bar(m, f, lane, x0, x0 + m.pattern.bar_px[lane]);
        cost += fits[li].cost;
    }
    return cost;
}

// Pair n, n + 1: the fraction whose whole bars fit the lanes best, found
// on a grid and refined around its best point; ok when every lane that
// judges shows one whole bar of about its height there, away from both
// frames themselves.
between_fit fit_between(const pattern_model& m, const frame_measure& f, int64_t n)
{
    between_fit b;
    b.n = n;
    if (n < m.first_frame || n + 1 > m.last_frame) return b;
    std::array<double, lane_count> left{};
    std::array<double, lane_count> step{};
    // Lanes whose bars move too few capture columns per frame cannot place
    // a fraction to a tenth of a frame.
    const double sx = capture_scale_x(m.region, m.pattern.width);
    for (int lane = 1; lane < lane_count; ++lane) {
        const auto li = static_cast<size_t>(lane);
        if (!m.lane_usable[li] || !lane_between(m, lane, n, left[li], step[li])) continue;
        if (std::abs(step[li]) * sx < limits.between_least_move) continue;
        // A bar partly under the code column cannot show its fraction.
        if (std::min(left[li], left[li] + step[li]) * sx < m.free_column) continue;
        b.lanes[li] = true;
        ++b.judged;
    }
    if (b.judged == 0) return b;
    // Cheap screen first: where a bar moves less than its width, the
    // columns it covers at every fraction must show it.
    for (int lane = 1; lane < lane_count; ++lane) {
        const auto li = static_cast<size_t>(lane);
        if (!b.lanes[li]) continue;
        const double width = m.pattern.bar_px[lane];
        const double moved = std::abs(step[li]);
        if (moved >= width) continue;
        const double middle = left[li] + (step[li] > 0 ? moved : 0.0) + (width - moved) / 2;
        const auto c = static_cast<size_t>(
            std::clamp(static_cast<int32_t>(std::floor(middle * sx)), int32_t{0}, m.region.w - 1));
        const double v = (f.lane[li][c] - f.lane_median[li]) / m.bar_delta[li];
        if (!(v >= limits.single_lane_share)) return b;
    }
    std::array<lane_fit, lane_count> fits{};
    const int steps = limits.between_steps;
    double best_phi = 0.0;
    double best = 1e300;
    // Each lane's own best fraction on the grid, the frames themselves
    // included, to check that the lanes agree on one.
    std::array<double, lane_count> lane_phi{};
    std::array<double, lane_count> lane_best{};
    lane_best.fill(1e300);
    for (int i = 0; i <= steps; ++i) {
        const double phi = static_cast<double>(i) / steps;
        const double c = between_cost(m, f, b, left, step, phi, fits);
        for (size_t li = 1; li < lane_count; ++li) {
            if (b.lanes[li] && fits[li].cost < lane_best[li]) {
                lane_best[li] = fits[li].cost;
                lane_phi[li] = phi;
            }
        }
        if (i > 0 && i < steps && c < best) {
            best = c;
            best_phi = phi;
        }
    }
    const double centre = best_phi;
    for (int i = -9; i <= 9; ++i) {
        const double phi = centre + static_cast<double>(i) / (10.0 * steps);
        if (phi <= 0.0 || phi >= 1.0) continue;
        const double c = between_cost(m, f, b, left, step, phi, fits);
        if (c < best) {
            best = c;
            best_phi = phi;
        }
    }
    b.phi = best_phi;
    b.cost = between_cost(m, f, b, left, step, best_phi, fits);
    const double lane_limit = b.judged > 1 ? limits.between_lane_cost : limits.between_one_lane;
    b.ok = best_phi >= limits.between_edge && best_phi <= 1.0 - limits.between_edge;
    for (int lane = 1; lane < lane_count; ++lane) {
        const auto li = static_cast<size_t>(lane);
        if (!b.lanes[li]) continue;
        const double delta = m.bar_delta[li];
        const double ratio = delta != 0 ? fits[li].gain / delta : 0.0;
        // The lane's own fraction within a capture column's move of the
        // common one (and never less than limits.between_agree).
        const double per_column = 1.0 / std::max(1e-9, std::abs(step[li]) * sx);
        const double agree = std::max(limits.between_agree, per_column);
        b.ok = b.ok && fits[li].informative && fits[li].cost <= lane_limit &&
               ratio >= limits.between_ratio_low && ratio <= limits.bar_ratio_high &&
               std::abs(lane_phi[li] - best_phi) <= agree;
    }
    return b;
}

// Mean cost per lane that judged, to compare pairs judged by different lanes.
double between_mean(const between_fit& b) { return b.cost / std::max(b.judged, 1); }

// The best in-between picture of pairs n, n + 1 with n in [lo, hi]; not ok
// when none fits or another moment fits about as well.
between_fit search_between(const pattern_model& m, const frame_measure& f, int64_t lo, int64_t hi)
{
    between_fit best;
    std::array<between_fit, 16> fitted{};
    size_t count = 0;
    lo = std::max<int64_t>(lo, m.first_frame);
    hi = std::min<int64_t>(hi, int64_t{m.last_frame} - 1);
    for (int64_t n = lo; n <= hi && count < fitted.size(); ++n) {
        const between_fit b = fit_between(m, f, n);
        if (!b.ok) continue;
        fitted[count++] = b;
        if (!best.ok || between_mean(b) < between_mean(best)) best = b;
    }
    if (!best.ok) return best;
    const double moment = static_cast<double>(best.n) + best.phi;
    for (size_t i = 0; i < count; ++i) {
        const between_fit& x = fitted[i];
        const double apart = std::abs(static_cast<double>(x.n) + x.phi - moment);
        if (apart >= limits.between_apart &&
            between_mean(x) <= between_mean(best) + limits.tie_margin)
            return {};
    }
    return best;
}

// The identity of an in-between picture: the nearer frame named, the
// earlier one at one half (fractions within limits.between_even of it).
identity between_identity(const between_fit& b)
{
    identity id;
    id.known = true;
    id.interpolated = true;
    id.cost = b.cost;
    double phi = b.phi;
    if (std::abs(phi - 0.5) <= limits.between_even) phi = 0.5;
    const bool later = phi > 0.5;
    id.frame = static_cast<int32_t>(later ? b.n + 1 : b.n);
    id.second = static_cast<int32_t>(later ? b.n : b.n + 1);
    id.second_weight = later ? 1.0 - phi : phi;
    return id;
}

// Whether a single frame or blend explains the frame well enough that no
// in-between picture is looked for.
bool explained_well(const identity& id) { return id.known && id.cost <= limits.well_explained; }

// `id` (a single frame, a blend or unknown) or an in-between picture of a
// pair n, n + 1 with n in [lo, hi] when one explains the lanes clearly
// better than `id` does over the same lanes.
identity prefer_between(const pattern_model& m, const frame_measure& f, const identity& id,
                        int64_t lo, int64_t hi)
{
    const between_fit b = search_between(m, f, lo, hi);
    if (!b.ok) return id;
    if (id.known) {
        int64_t a = id.frame;
        int64_t c = id.frame;
        double w = 0.0;
        if (id.second >= 0) {
            a = std::min<int64_t>(id.frame, id.second);
            c = std::max<int64_t>(id.frame, id.second);
            // The weight of the later frame c.
            w = id.frame == a ? id.second_weight : 1.0 - id.second_weight;
        }
        const hypothesis_fit alt = test_mix(m, f, a, c, w, &b.lanes);
        if (!(b.cost < limits.between_ratio * alt.cost &&
              b.cost < alt.cost - limits.between_margin))
            return id;
    }
    identity out = between_identity(b);
    out.absolute = id.absolute;
    return out;
}

// The blend of `frame` with one of its near neighbours (at most
// limits.widest_pair apart) that fits best, `frame` the heavier or either
// of an even pair; unknown when none fits or two fit about as well.
identity blend_with(const pattern_model& m, const frame_measure& f, int64_t frame)
{
    identity best;
    double runner_up = 1e300;
    for (int64_t d = -limits.widest_pair; d <= limits.widest_pair; ++d) {
        const int64_t other = frame + d;
        if (d == 0 || other < m.first_frame || other > m.last_frame) continue;
        const int64_t a = std::min(frame, other);
        const int64_t b = std::max(frame, other);
        const hypothesis_fit h = test_blend(m, f, a, b);
        if (!h.ok || blend_too_uneven(h.weight) || h.cost > limits.blend_cost_limit) continue;
        const identity id = blend_identity(a, b, h.weight, h.cost);
        if (id.frame != frame && id.second_weight < limits.even_blend) continue;
        if (!best.known || h.cost < best.cost) {
            runner_up = best.known ? best.cost : runner_up;
            best = id;
        } else {
            runner_up = std::min(runner_up, h.cost);
        }
    }
    if (best.known && runner_up <= best.cost + limits.tie_margin) return {};
    return best;
}

// Checks what the frame-number strip says against the band and the lanes.
identity identify_by_strip(const pattern_model& m, const frame_measure& f)
{
    identity id;
    const strip_reading& s = f.strip;
    const bool in_run = s.frame >= m.first_frame && s.frame <= m.last_frame &&
                        (s.second < 0 || (s.second >= m.first_frame && s.second <= m.last_frame));
    if (in_run && s.second < 0) {
        const hypothesis_fit h = test_mix(m, f, s.frame, s.frame, 0.0);
        if (h.ok) {
            id = refine_single(m, f, s.frame, h.cost);
        } else {
            // The strip of an uneven blend reads its heavier frame alone:
            // a blend of that frame with a near one that band and lanes
            // measure is the answer.
            id = blend_with(m, f, s.frame);
        }
    } else if (in_run) {
        const int64_t a = std::min(s.frame, s.second);
        const int64_t b = std::max(s.frame, s.second);
        const double strip_w = s.frame < s.second ? s.second_weight : 1.0 - s.second_weight;
        const double lanes_w = estimate_weight(m, f, a, b);
        const double w = lanes_w < 0 ? strip_w : (strip_w + lanes_w) / 2;
        const hypothesis_fit h = test_mix(m, f, a, b, w);
        if (h.ok) id = blend_identity(a, b, w, h.cost);
    }
    // An in-between picture smears the strip, which then reads one of its
    // two frames, or both.
    if (in_run && !explained_well(id)) {
        const int64_t lo = s.second < 0 ? s.frame - 1 : std::min(s.frame, s.second);
        const int64_t hi = s.second < 0 ? s.frame : std::max(s.frame, s.second) - 1;
        id = prefer_between(m, f, id, lo, hi);
    }
    id.absolute = id.known;
    id.disagree = !id.known;
    return id;
}

}  // namespace

namespace {

// Where the measurements are read in the capture (m.capture, m.region),
// from the pattern's layout and the expected levels already in m.
void place_measurements(pattern_model& m)
{
    const pattern_settings& pattern = m.pattern;
    const y4m_info& capture = m.capture;
    const capture_region& region = m.region;
    const int32_t W = pattern.width;
    const int32_t H = pattern.height;
    // Measurements stay clear of the per-row code column (free_column: the
    // capture columns it covers and a margin).
    const auto clear_of_code = [&](patch& p) {
        if (p.c1 > region.x + m.free_column) p.c0 = std::max(p.c0, region.x + m.free_column);
    };
    // The band below the rows a frame-number strip may take (H / 24, a sixth
    // of the band's H / 4) and clear of the band's foot: from a third to five
    // sixths of the band's height, source rows [H/12, 5H/24) (the band's
    // height is exact in double precision, so these are the same doubles);
    // the middle 60 % of each block's columns.
    m.band_usable = capture.chroma != y4m_chroma::mono && H >= 8;
    const double band_height = H / static_cast<double>(pattern_band_share);
    const std::vector<int32_t> band_rows =
        capture_rows_within(region, H, band_height / 3.0, band_height * 5.0 / 6.0, 8);
    for (int k = 0; k < 6; ++k) {
        const pattern_span block = pattern_band_block(k, W);
        const auto x0 = static_cast<double>(block.begin);
        const auto x1 = static_cast<double>(block.end);
        patch& p = m.band[static_cast<size_t>(k)];
        capture_cols_within(region, W, x0 + 0.2 * (x1 - x0), x1 - 0.2 * (x1 - x0), p.c0, p.c1);
        clear_of_code(p);
        p.rows = band_rows;
    }
    if (band_rows.empty()) m.band_usable = false;

    // The frame-number strip, read whether or not this job draws it: the
    // middle rows of the strip and the middle half of each cell.
    const auto strip_rows = static_cast<int32_t>(pattern_strip_rows(H).end);
    if (strip_rows > 0) {
        const std::vector<int32_t> rows =
            capture_rows_within(region, H, 0.2 * strip_rows, 0.8 * strip_rows, 4);
        if (!rows.empty()) {
            for (int i = 0; i < frame_id_cells; ++i) {
                const pattern_span cell = pattern_strip_cell(i, W);
                const auto x0 = static_cast<double>(cell.begin);
                const auto x1 = static_cast<double>(cell.end);
                patch p;
                capture_cols_within(region, W, x0 + 0.25 * (x1 - x0), x1 - 0.25 * (x1 - x0), p.c0,
                                    p.c1);
                // Without the strip the code column runs up through its rows.
                if (pattern.frame_id == 0) clear_of_code(p);
                p.rows = rows;
                m.strip.push_back(p);
            }
        }
    }

    for (int lane = 1; lane < lane_count; ++lane) {
        // The middle 60 % of the bar's rows.
        const pattern_span bar_rows = pattern_lane(lane, H).bar;
        const auto y0 = static_cast<double>(bar_rows.begin);
        const auto y1 = static_cast<double>(bar_rows.end);
        const double len = y1 - y0;
        std::vector<int32_t> rows =
            len > 0 ? capture_rows_within(region, H, y0 + 0.2 * len, y1 - 0.2 * len, 16)
                    : std::vector<int32_t>{};
        const int64_t motion = pattern.motion_px[lane] % std::max(W, 1);
        const bool moves = motion != 0;
        const bool bar = pattern.bar_px[lane] > 0 && pattern.bar_px[lane] < W;
        const bool seen = m.bar_delta[static_cast<size_t>(lane)] >=
                          limits.least_bar_codes * std::ldexp(1.0, capture.bits - 8);
        m.lane_usable[static_cast<size_t>(lane)] = moves && bar && seen && !rows.empty();
        if (m.lane_usable[static_cast<size_t>(lane)]) m.lane_rows[static_cast<size_t>(lane)] = rows;
    }

    // Period of what can be read: 6 for the band, W / gcd(W, motion) for
    // each lane that is measured. Frames a period apart look alike.
    int64_t period = m.band_usable ? 6 : 1;
    for (int lane = 1; lane < lane_count; ++lane) {
        if (!m.lane_usable[static_cast<size_t>(lane)]) continue;
        const int64_t motion = pattern.motion_px[lane] % W;
        period = std::lcm(period, W / gcd64(W, motion));
    }
    m.period = period;
}

}  // namespace

pattern_model pattern_model_make(const pattern_settings& pattern, int32_t first_frame,
                                 int32_t last_frame, const y4m_info& capture, capture_region region)
{
    pattern_model m;
    m.pattern = pattern;
    m.first_frame = first_frame;
    m.last_frame = last_frame;
    m.capture = capture;
    if (region.w <= 0 || region.h <= 0) region = {0, 0, capture.width, capture.height};
    m.region = region;
    const int32_t W = pattern.width;
    const int32_t H = pattern.height;

    // The levels are read without the per-row code column over them.
    pattern_settings unmarked = pattern;
    unmarked.scanline_id = 0;
    // Expected levels: frames 0..5 rendered and converted as the stream
    // carries them (BT.709 matrix, limited range), read at a few places.
    const double scale = std::ldexp(1.0, capture.bits - pattern.bits);
    // Expected colours are read in the middle row of the band.
    const auto band_row = static_cast<int32_t>(std::max<int64_t>(0, pattern_band_rows(H) / 2));
    auto ycbcr_at = [&](picture* rgb, int32_t x, int32_t y) {
        std::array<double, 3> v{};
        picture* yuv = pcreate_in(nullptr, picture_storage::on_demand_no_alpha, 0, COLOR_YCBCR_709,
                                  CHROMA_444, W, H, pattern.bits);
        if (yuv != nullptr && rgb2yuv(rgb, yuv) == convert_status::ok) {
            for (int c = 0; c < 3; ++c) v[static_cast<size_t>(c)] = yuv->planes[c][y][x] * scale;
        }
        if (yuv != nullptr) pdestroy(yuv);
        return v;
    };
    auto block_centre = [W](int64_t k) {
        const pattern_span block = pattern_band_block(k, W);
        return static_cast<int32_t>((block.begin + block.end) / 2);
    };
    for (int k = 0; k < 6; ++k) {
        picture* rgb = render_pattern(unmarked, k, nullptr);
        m.band_lit[static_cast<size_t>(k)] = ycbcr_at(rgb, block_centre(k), band_row);
        if (k == 0) {
            m.background = ycbcr_at(rgb, block_centre(3), band_row);
            for (int lane = 1; lane < lane_count; ++lane) {
                // The middle of the bar, whose left edge is column 0 in frame 0.
                const pattern_span rows = pattern_lane(lane, H).bar;
                const auto y = static_cast<int32_t>((rows.begin + rows.end) / 2);
                const auto x = static_cast<int32_t>(pattern_bar_columns(pattern, lane, 0).begin +
                                                    pattern.bar_px[lane] / 2);
                if (pattern.bar_px[lane] <= 0 || y < 0 || y >= H || x >= W) continue;
                const auto li = static_cast<size_t>(lane);
                m.bar[li] = ycbcr_at(rgb, x, y);
                std::array<double, 3> e{};
                double len2 = 0.0;
                const int components = capture.chroma == y4m_chroma::mono ? 1 : 3;
                for (int c = 0; c < components; ++c) {
                    const auto ci = static_cast<size_t>(c);
                    e[ci] = m.bar[li][ci] - m.background[ci];
                    len2 += e[ci] * e[ci];
                }
                const double len = std::sqrt(len2);
                if (len > 0) {
                    for (size_t c = 0; c < 3; ++c) m.bar_direction[li][c] = e[c] / len;
                }
                m.bar_delta[li] = len;
            }
        }
        pdestroy(rgb);
    }

    // The per-row code column: the capture columns it covers, a margin of
    // four for the scaler's and the chroma's bleed, and its levels.
    if (pattern.scanline_id != 0 && W > 0 && region.w > 0) {
        const double cover =
            static_cast<double>(pattern_scanline_columns(W).end) * capture_scale_x(region, W);
        m.free_column = std::min(region.w, static_cast<int32_t>(std::ceil(cover - 1e-9)) + 4);
        // The levels depend on the depth and range alone: read from a small
        // picture without the strip, whose every row carries the code.
        pattern_settings small = pattern;
        small.width = 16;
        small.height = 16;
        small.frame_id = 0;
        for (int64_t code = 0; code < pattern_scanline_codes; ++code) {
            picture* rgb = render_pattern(small, code, nullptr);
            picture* yuv =
                pcreate_in(nullptr, picture_storage::on_demand_no_alpha, 0, COLOR_YCBCR_709,
                           CHROMA_444, small.width, small.height, pattern.bits);
            if (rgb != nullptr && yuv != nullptr && rgb2yuv(rgb, yuv) == convert_status::ok)
                m.scanline_level[static_cast<size_t>(code)] = yuv->planes[0][0][0] * scale;
            if (yuv != nullptr) pdestroy(yuv);
            if (rgb != nullptr) pdestroy(rgb);
        }
    }
    // The frame-number strip's black and white cells as rendered, read
    // whether or not this job draws the strip.
    const auto strip_rows = static_cast<int32_t>(pattern_strip_rows(H).end);
    if (strip_rows > 0) {
        pattern_settings with_strip = unmarked;
        with_strip.frame_id = 1;
        picture* rgb = render_pattern(with_strip, 0, nullptr);
        const auto centre = [W](int i) {
            const pattern_span cell = pattern_strip_cell(i, W);
            return static_cast<int32_t>((cell.begin + cell.end) / 2);
        };
        m.strip_black = ycbcr_at(rgb, centre(0), strip_rows / 2)[0];
        m.strip_white = ycbcr_at(rgb, centre(1), strip_rows / 2)[0];
        pdestroy(rgb);
    }

    place_measurements(m);
    return m;
}

pattern_model pattern_model_field(const pattern_model& whole, int parity, bool luma_only)
{
    pattern_model m = whole;
    m.capture = field_info(whole.capture, parity);
    m.region = field_region(whole.region, parity);
    if (luma_only && whole.capture.chroma != y4m_chroma::mono) {
        for (std::array<double, 3>& lit : m.band_lit) {
            lit[1] = m.background[1];
            lit[2] = m.background[2];
        }
        for (size_t lane = 1; lane < lane_count; ++lane) {
            const double e = m.bar[lane][0] - m.background[0];
            m.bar_direction[lane] = {e < 0 ? -1.0 : 1.0, 0.0, 0.0};
            m.bar_delta[lane] = std::abs(e);
        }
    }
    m.band = {};
    m.strip.clear();
    m.lane_rows = {};
    m.lane_usable = {};
    place_measurements(m);
    return m;
}

std::vector<row_run> pattern_rows_needed(const pattern_model& m)
{
    std::vector<row_run> runs;
    const int sy = chroma_shift_y(m.capture);
    if (m.band_usable) {
        for (int32_t y : m.band[0].rows) {
            runs.push_back({0, y, y + 1});
            runs.push_back({1, y >> sy, (y >> sy) + 1});
            runs.push_back({2, y >> sy, (y >> sy) + 1});
        }
    }
    for (int lane = 1; lane < lane_count; ++lane) {
        for (int32_t y : m.lane_rows[static_cast<size_t>(lane)]) {
            runs.push_back({0, y, y + 1});
            if (m.capture.chroma == y4m_chroma::mono) continue;
            runs.push_back({1, y >> sy, (y >> sy) + 1});
            runs.push_back({2, y >> sy, (y >> sy) + 1});
        }
    }
    if (!m.strip.empty())
        for (int32_t y : m.strip[0].rows) runs.push_back({0, y, y + 1});
    return runs;
}

void pattern_measure(const pattern_model& m, const frame_view& v, frame_measure& out)
{
    const int sx = chroma_shift_x(m.capture);
    const int sy = chroma_shift_y(m.capture);
    out.band_readable = false;
    out.band_gain = 0.0;
    out.band_weight.fill(0.0);
    if (m.band_usable) {
        for (size_t k = 0; k < 6; ++k) {
            const patch& p = m.band[k];
            double sums[3] = {0, 0, 0};
            double counts[3] = {0, 0, 0};
            for (int32_t y : p.rows) {
                sums[0] += row_sum(v, 0, y, p.c0, p.c1);
                counts[0] += p.c1 - p.c0;
                const int32_t cc0 = p.c0 >> sx;
                const int32_t cc1 = std::max(cc0 + 1, p.c1 >> sx);
                for (int c = 1; c < 3; ++c) {
                    sums[c] += row_sum(v, c, y >> sy, cc0, cc1);
                    counts[c] += cc1 - cc0;
                }
            }
            for (size_t c = 0; c < 3; ++c) out.band[k][c] = sums[c] / std::max(counts[c], 1.0);
        }
        // Background: per component the median of the six blocks (at most
        // two are lit, so the middle two are background).
        std::array<double, 3> bg{};
        for (size_t c = 0; c < 3; ++c) {
            std::array<double, 6> vals{};
            for (size_t k = 0; k < 6; ++k) vals[k] = out.band[k][c];
            std::sort(vals.begin(), vals.end());
            bg[c] = (vals[2] + vals[3]) / 2;
        }
        std::array<double, 6> lit{};
        double total = 0.0;
        for (size_t k = 0; k < 6; ++k) {
            double num = 0, den = 0;
            for (size_t c = 0; c < 3; ++c) {
                const double e = m.band_lit[k][c] - m.background[c];
                num += (out.band[k][c] - bg[c]) * e;
                den += e * e;
            }
            lit[k] = den > 0 ? std::max(0.0, num / den) : 0.0;
            total += lit[k];
        }
        out.band_gain = total;
        if (total >= limits.least_band_gain) {
            out.band_readable = true;
            for (size_t k = 0; k < 6; ++k) out.band_weight[k] = lit[k] / total;
        }
    }
    out.strip = strip_reading{};
    out.strip_luma.clear();
    if (!m.strip.empty()) {
        for (const patch& p : m.strip) {
            double sum = 0.0;
            for (int32_t y : p.rows) sum += row_sum(v, 0, y, p.c0, p.c1);
            out.strip_luma.push_back(sum / static_cast<double>((p.c1 - p.c0) * p.rows.size()));
        }
        out.strip =
            strip_decode(out.strip_luma, limits.strip_span * (m.strip_white - m.strip_black));
    }
    for (int lane = 1; lane < lane_count; ++lane) {
        const auto li = static_cast<size_t>(lane);
        std::vector<double>& prof = out.lane[li];
        if (!m.lane_usable[li]) {
            prof.clear();
            continue;
        }
        prof.assign(static_cast<size_t>(m.region.w), 0.0);
        const std::vector<int32_t>& rows = m.lane_rows[li];
        const std::array<double, 3>& dir = m.bar_direction[li];
        for (int32_t y : rows) {
            for (int32_t c = 0; c < m.region.w; ++c)
                prof[static_cast<size_t>(c)] += dir[0] * sample_at(v, 0, y, m.region.x + c);
            if (m.capture.chroma == y4m_chroma::mono) continue;
            for (int plane = 1; plane < 3; ++plane) {
                const double wgt = dir[static_cast<size_t>(plane)];
                if (wgt == 0.0) continue;
                for (int32_t c = 0; c < m.region.w; ++c)
                    prof[static_cast<size_t>(c)] +=
                        wgt * sample_at(v, plane, y >> sy, (m.region.x + c) >> sx);
            }
        }
        const double inv = 1.0 / static_cast<double>(rows.size());
        const auto hidden = static_cast<size_t>(std::min(m.free_column, m.region.w - 1));
        double s = 0, s2 = 0, mx = -1e300;
        for (size_t c = 0; c < prof.size(); ++c) {
            double& x = prof[c];
            x *= inv;
            if (c < hidden) continue;
            s += x;
            s2 += x * x;
            mx = std::max(mx, x);
        }
        std::vector<double> sorted(prof.begin() + static_cast<long>(hidden), prof.end());
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                         sorted.end());
        const double median = sorted[sorted.size() / 2];
        out.lane_median[li] = median;
        // Columns under the code column read as background: the predictions
        // leave the bar out there too.
        std::fill(prof.begin(), prof.begin() + static_cast<long>(hidden), median);
        s += static_cast<double>(hidden) * median;
        s2 += static_cast<double>(hidden) * median * median;
        out.lane_sum[li] = s;
        out.lane_sum2[li] = s2;
        out.lane_max[li] = mx;
    }
}

namespace {

// A single frame or a blend of two, by band and lanes.
identity identify_plain_or_blend(const pattern_model& m, const frame_measure& f, int64_t expected)
{
    identity none;
    if (m.band_usable && !f.band_readable) return none;
    if (m.last_frame < m.first_frame) return none;
    const int64_t first = m.first_frame;
    const int64_t last = m.last_frame;

    struct single {
        int64_t frame;
        hypothesis_fit fit;
    };
    std::vector<single> fits;
    auto try_single = [&](int64_t j) {
        if (j < first || j > last) return;
        for (const single& s : fits)
            if (s.frame == j) return;
        const hypothesis_fit h = test_mix(m, f, j, j, 0.0);
        if (h.ok) fits.push_back({j, h});
    };

    // Frames near the one that continues the sequence first.
    if (expected >= 0) {
        for (int64_t j = expected - limits.near_before; j <= expected + limits.near_after; ++j)
            try_single(j);
    }
    // Then every distinct picture of the plan, screened cheaply.
    std::vector<int64_t> loose;  // frames that may be part of a blend
    const int64_t span = std::min<int64_t>(m.period, last - first + 1);
    const bool searched = fits.empty();
    if (searched) {
        for (int64_t j = first; j < first + span; ++j) {
            if (screen(m, f, j, limits.single_band_share, limits.single_lane_share))
                try_single(nearest_copy(m, j, expected));
            if (screen(m, f, j, limits.loose_band_share, limits.loose_lane_share))
                loose.push_back(j);
        }
    }

    if (!fits.empty()) {
        // Lowest cost; among frames showing the same picture the one nearest
        // the sequence (the earliest when there is none yet).
        std::sort(fits.begin(), fits.end(),
                  [](const single& a, const single& b) { return a.fit.cost < b.fit.cost; });
        const single& best = fits[0];
        for (size_t i = 1; i < fits.size(); ++i) {
            const single& other = fits[i];
            const bool same_picture = (other.frame - best.frame) % m.period == 0;
            if (!same_picture && other.fit.cost <= best.fit.cost + limits.tie_margin) return none;
        }
        return refine_single(m, f, best.frame, best.fit.cost);
    }

    // No single frame fits: a blend of two nearby frames.
    std::vector<std::pair<int64_t, int64_t>> pairs;
    if (expected >= 0) {
        for (int64_t a = expected - limits.near_before; a <= expected + limits.pair_after; ++a)
            for (int64_t d = 1; d <= limits.widest_pair; ++d) pairs.emplace_back(a, a + d);
    }
    if (!searched) {
        for (int64_t j = first; j < first + span; ++j)
            if (screen(m, f, j, limits.loose_band_share, limits.loose_lane_share))
                loose.push_back(j);
    }
    if (loose.size() <= limits.most_loose) {
        for (int64_t a : loose) {
            for (int64_t d = 1; d <= limits.widest_pair; ++d) {
                const int64_t a_abs = nearest_copy(m, a, expected);
                pairs.emplace_back(a_abs, a_abs + d);
            }
        }
    }
    struct blend {
        int64_t a;
        int64_t b;
        hypothesis_fit fit;
    };
    std::vector<blend> blends;
    for (const auto& [a, b] : pairs) {
        if (a < first || b > last) continue;
        bool tried = false;
        for (const blend& x : blends) tried = tried || (x.a == a && x.b == b);
        if (tried) continue;
        const hypothesis_fit h = test_blend(m, f, a, b);
        if (!h.ok || blend_too_uneven(h.weight) || h.cost > limits.blend_cost_limit) continue;
        blends.push_back({a, b, h});
    }
    if (blends.empty()) return none;
    std::sort(blends.begin(), blends.end(),
              [](const blend& x, const blend& y) { return x.fit.cost < y.fit.cost; });
    const blend& top = blends[0];
    for (size_t i = 1; i < blends.size(); ++i) {
        const blend& x = blends[i];
        const bool same = (x.a - top.a) % m.period == 0 && (x.b - top.b) % m.period == 0;
        if (!same && x.fit.cost <= top.fit.cost + limits.tie_margin) return none;
    }
    return blend_identity(top.a, top.b, top.fit.weight, top.fit.cost);
}

}  // namespace

identity pattern_identify(const pattern_model& m, const frame_measure& f, int64_t expected)
{
    if (f.strip.ok) return identify_by_strip(m, f);
    const identity id = identify_plain_or_blend(m, f, expected);
    // In-between pictures only for what no single frame or blend explains
    // well, and only near the sequence.
    if (expected < 0 || explained_well(id)) return id;
    return prefer_between(m, f, id, expected - limits.near_before - 1,
                          expected + limits.near_after);
}
