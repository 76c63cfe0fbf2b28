// Per-row reading (see rows.h).
#include "analyze/rows.h"

#include <algorithm>
#include <cmath>

#include <unistd.h>

#include "picture/pattern_geometry.h"

namespace {

// What the per-row reading accepts, in one place.
struct rows_limits {
    double code_tolerance;   // a row's code level within this share of a code step
    int32_t least_part;      // a run of fewer pattern rows is part of a transition
    double band_lit_share;   // a band row names its block when it holds this share
    double band_least_gain;  // of lit level at least this, in the expected lit level
    double lane_apart;       // a lane row names a frame when it stands this share of
                             // the way from the runner-up's prediction to its own
    double lane_misfit;      // and misses its own by at most this share of the
                             // distinguishing energy (plus one column)
    double least_energy;     // columns telling two candidates apart, at least
    double edge_misfit;      // an edge row off the whole frame's prediction by this
                             // mean squared share: a closer look
    int64_t reach;           // candidates: the reference frame -reach .. +reach
};

constexpr rows_limits limits{
    .code_tolerance = 0.3,
    .least_part = 2,
    .band_lit_share = 0.75,
    .band_least_gain = 0.3,
    .lane_apart = 0.6,
    .lane_misfit = 0.25,
    .least_energy = 2.0,
    .edge_misfit = 0.15,
    .reach = 3,
};

// Capture rows [first, last) (absolute) whose pattern rows lie in [a, b).
void capture_rows_of(const pattern_model& m, int64_t a, int64_t b, int32_t& first, int32_t& last)
{
    const int64_t H = m.pattern.height;
    const int64_t h = m.region.h;
    const auto up = [&](int64_t p) { return (p * h + H - 1) / H; };  // ceil(p h / H)
    first = m.region.y + static_cast<int32_t>(std::clamp<int64_t>(up(a), 0, h));
    last = m.region.y + static_cast<int32_t>(std::clamp<int64_t>(up(b), 0, h));
}

// Chroma row of capture row r read as part of view `field`.
int32_t chroma_row(const pattern_model& m, int32_t r, int field)
{
    const int sy = chroma_shift_y(m.capture);
    if (sy == 0) return r;
    if (field < 0) return r >> 1;
    // Interlaced 4:2:0: chroma row 2j + f holds field f's row j, which
    // covers the field's rows 2j and 2j + 1.
    return std::min(((r >> 2) << 1) + field, std::max(0, m.capture.plane_rows[1] - 1));
}

// The capture columns (absolute) read for the code: wholly inside the
// column, a column of margin on each side.
void code_columns(const pattern_model& m, int32_t& c0, int32_t& c1)
{
    const double cover = static_cast<double>(pattern_scanline_columns(m.pattern.width).end) *
                         capture_scale_x(m.region, m.pattern.width);
    c0 = 1;
    c1 = static_cast<int32_t>(std::floor(cover + 1e-9)) - 1;
    if (c1 <= c0) {
        c0 = std::max(0, static_cast<int32_t>(cover / 2));
        c1 = c0 + 1;
    }
    c0 += m.region.x;
    c1 = std::min(m.region.x + m.region.w, m.region.x + c1);
}

// The code a row shows, -1 when its level lies between codes.
int64_t read_code(const pattern_model& m, const frame_view& v, int32_t r, int32_t c0, int32_t c1)
{
    const double y = row_sum(v, 0, r, c0, c1) / static_cast<double>(c1 - c0);
    const double step = (m.scanline_level[7] - m.scanline_level[0]) / 7.0;
    int64_t best = -1;
    double off = 1e300;
    for (size_t c = 0; c < m.scanline_level.size(); ++c) {
        const double d = std::abs(y - m.scanline_level[c]);
        if (d < off) {
            off = d;
            best = static_cast<int64_t>(c);
        }
    }
    return off <= limits.code_tolerance * std::abs(step) ? best : -1;
}

// Runs of equal labels over the entries read, runs shorter than
// limits.least_part pattern rows dropped and neighbours left equal joined.
void make_runs(rows_scratch& s)
{
    s.runs.clear();
    std::vector<rows_scratch::run>& raw = s.runs;
    for (const rows_scratch::entry& e : s.entries) {
        if (e.label < 0) continue;
        if (!raw.empty() && raw.back().label == e.label) {
            raw.back().last = std::max(raw.back().last, e.row_end - 1);
            ++raw.back().rows;
        } else {
            raw.push_back({e.label, e.row, std::max(e.row, e.row_end - 1), 1});
        }
    }
    size_t out = 0;
    for (const rows_scratch::run& r : raw) {
        // At least two pattern rows and two rows read: one row of a
        // scaled capture spans several pattern rows.
        if (r.last - r.first + 1 < limits.least_part || r.rows < 2) continue;
        if (out > 0 && raw[out - 1].label == r.label) {
            raw[out - 1].last = r.last;
        } else {
            raw[out++] = r;
        }
    }
    raw.resize(out);
}

// Parts from runs whose labels are source frames: the first part from the
// top row, each later one bracketed between the last row read of the part
// above and its own first row read.
void parts_of_runs(const rows_scratch& s, std::vector<frame_part>& parts)
{
    parts.clear();
    if (s.runs.size() < 2) return;
    // Parts follow in display order down the picture, as a scan-out meets
    // newer frames; anything else is a misreading, not a tear.
    for (size_t i = 1; i < s.runs.size(); ++i)
        if (s.runs[i].label <= s.runs[i - 1].label ||
            s.runs[i].label - s.runs[i - 1].label > limits.reach)
            return;
    for (size_t i = 0; i < s.runs.size(); ++i) {
        frame_part p;
        p.frame = s.runs[i].label;
        if (i > 0) {
            p.row_low = std::min(s.runs[i - 1].last + 1, s.runs[i].first);
            p.row_high = s.runs[i].first;
            p.row = (p.row_low + p.row_high) / 2;
        }
        parts.push_back(p);
    }
}

// Source frames of runs labelled with codes (frame mod 8): the longest run
// takes the frame of the plan with its code nearest `ref`, every other run
// the frame of the plan nearest its neighbour's with its own code. False
// when a run has no such frame.
bool frames_of_codes(const pattern_model& m, rows_scratch& s, int64_t ref)
{
    if (s.runs.empty()) return false;
    constexpr int64_t K = pattern_scanline_codes;
    const auto nearest = [&m](int64_t code, int64_t near) -> int64_t {
        const int64_t d = ((code - near) % K + K) % K;  // 0..K-1
        const int64_t up = near + d;
        const int64_t down = up - K;
        const bool up_in = up >= m.first_frame && up <= m.last_frame;
        const bool down_in = down >= m.first_frame && down <= m.last_frame;
        if (up_in && down_in) return d <= K / 2 ? up : down;
        return up_in ? up : down_in ? down : -1;
    };
    size_t top = 0;
    for (size_t i = 1; i < s.runs.size(); ++i)
        if (s.runs[i].last - s.runs[i].first > s.runs[top].last - s.runs[top].first) top = i;
    s.runs[top].label = nearest(s.runs[top].label, std::max<int64_t>(ref, m.first_frame));
    if (s.runs[top].label < 0) return false;
    for (size_t i = top + 1; i < s.runs.size(); ++i) {
        s.runs[i].label = nearest(s.runs[i].label, s.runs[i - 1].label);
        if (s.runs[i].label < 0) return false;
    }
    for (size_t i = top; i-- > 0;) {
        s.runs[i].label = nearest(s.runs[i].label, s.runs[i + 1].label);
        if (s.runs[i].label < 0) return false;
    }
    return true;
}

// Reading with the code column: every row of the view.
void read_codes(const pattern_model& m, const frame_view& v, int field, rows_scratch& s)
{
    int32_t c0 = 0, c1 = 0;
    code_columns(m, c0, c1);
    const pattern_span code_rows = pattern_scanline_rows(m.pattern);
    int32_t first = 0, last = 0;
    capture_rows_of(m, code_rows.begin, code_rows.end, first, last);
    const int step = field < 0 ? 1 : 2;
    if (field >= 0 && (first & 1) != field) ++first;
    s.entries.clear();
    for (int32_t r = first; r < last; r += step) {
        s.entries.push_back(
            {rows_pattern_row(m, r), rows_pattern_row(m, r + step), read_code(m, v, r, c0, c1)});
    }
}

// How far a lane's bar stands from the background in luma (1 when it
// does not: the caller checks luma_tells first).
double luma_delta(const pattern_model& m, int lane)
{
    const auto li = static_cast<size_t>(lane);
    const double d = m.bar[li][0] - m.background[0];
    return d != 0 ? d : 1.0;
}

// Whether a level difference of `d` codes shows in luma alone: at least 8
// 8-bit codes.
bool luma_tells(const pattern_model& m, double d)
{
    return std::abs(d) >= 8.0 * std::ldexp(1.0, m.capture.bits - 8);
}

// One row's values along lane `lane`'s bar colour in region columns
// [lo, hi), into s.values, normalised to 0 (background: the median of 64
// columns spread over the row clear of the code column) .. 1 (the bar).
double lane_sample(const pattern_model& m, const frame_view& v, const std::array<double, 3>& dir,
                   int32_t r, int32_t cr, int32_t c)
{
    const int sx = chroma_shift_x(m.capture);
    double x = dir[0] * sample_at(v, 0, r, m.region.x + c);
    if (m.capture.chroma != y4m_chroma::mono && (dir[1] != 0.0 || dir[2] != 0.0)) {
        x += dir[1] * sample_at(v, 1, cr, (m.region.x + c) >> sx);
        x += dir[2] * sample_at(v, 2, cr, (m.region.x + c) >> sx);
    }
    return x;
}

void lane_row_values(const pattern_model& m, const frame_view& v, int lane, int32_t r, int field,
                     int32_t lo, int32_t hi, rows_scratch& s, bool luma_only = false)
{
    const auto li = static_cast<size_t>(lane);
    const std::array<double, 3> luma{1.0, 0.0, 0.0};
    const std::array<double, 3>& dir = luma_only ? luma : m.bar_direction[li];
    const int32_t cr = chroma_row(m, r, field);
    if (s.values.size() < static_cast<size_t>(m.region.w))
        s.values.resize(static_cast<size_t>(m.region.w));
    std::array<double, 64> spread{};
    const int32_t hidden = std::min(m.free_column, m.region.w - 1);
    const int32_t visible = m.region.w - hidden;
    const auto n = static_cast<size_t>(std::min<int32_t>(64, visible));
    for (size_t i = 0; i < n; ++i)
        spread[i] = lane_sample(
            m, v, dir, r, cr,
            hidden + static_cast<int32_t>((2 * i + 1) * static_cast<size_t>(visible) / (2 * n)));
    const auto mid = spread.begin() + static_cast<long>(n / 2);
    std::nth_element(spread.begin(), mid, spread.begin() + static_cast<long>(n));
    const double bg = *mid;
    double delta = m.bar_delta[li] != 0 ? m.bar_delta[li] : 1.0;
    if (luma_only) delta = luma_delta(m, lane);
    for (int32_t c = std::max(lo, 0); c < std::min(hi, m.region.w); ++c)
        s.values[static_cast<size_t>(c)] = (lane_sample(m, v, dir, r, cr, c) - bg) / delta;
}

// Candidate frames around `ref` inside the run.
struct candidates {
    std::array<int64_t, 2 * limits.reach + 1> frame{};
    size_t count = 0;
};

candidates candidates_around(const pattern_model& m, int64_t ref)
{
    candidates c;
    for (int64_t j = ref - limits.reach; j <= ref + limits.reach; ++j)
        if (j >= m.first_frame && j <= m.last_frame) c.frame[c.count++] = j;
    return c;
}

// A candidate's predicted bar in one lane: region columns [first, first +
// cover.size()) and the share of each the bar covers (none under the code
// column).
struct predicted_bar {
    int32_t first = 0;
    std::vector<double> cover;
    double at(int32_t c) const
    {
        const int32_t i = c - first;
        return i >= 0 && i < static_cast<int32_t>(cover.size()) ? cover[static_cast<size_t>(i)]
                                                                : 0.0;
    }
};

void predict(const pattern_model& m, int lane, int64_t frame, predicted_bar& b)
{
    b.cover.clear();
    b.first = 0;
    const pattern_span bar = pattern_bar_columns(m.pattern, lane, frame);
    if (bar.end <= bar.begin) return;
    const capture_extent e = capture_columns_of(m.region, m.pattern.width, bar);
    const auto c0 = std::max(static_cast<int32_t>(std::floor(e.begin)), m.free_column);
    const auto c1 = std::min(static_cast<int32_t>(std::ceil(e.end)), m.region.w);
    b.first = c0;
    for (int32_t c = c0; c < c1; ++c)
        b.cover.push_back(std::max(0.0, std::min(e.end, c + 1.0) - std::max(e.begin, double(c))));
}

}  // namespace

// Predictions of every candidate in every usable lane.
struct rows_lane_predictions {
    candidates cand;
    std::array<std::array<predicted_bar, 2 * limits.reach + 1>, 4> bar;
    std::array<int32_t, 4> lo{};
    std::array<int32_t, 4> hi{};
};

namespace {

void predict_all(const pattern_model& m, const candidates& c, rows_lane_predictions& p)
{
    p.cand = c;
    for (int lane = pattern_first_lane; lane <= pattern_last_lane; ++lane) {
        const auto li = static_cast<size_t>(lane);
        p.lo[li] = m.region.w;
        p.hi[li] = 0;
        if (!m.lane_usable[li]) continue;
        for (size_t i = 0; i < c.count; ++i) {
            predicted_bar& b = p.bar[li][i];
            predict(m, lane, c.frame[i], b);
            if (b.cover.empty()) continue;
            p.lo[li] = std::min(p.lo[li], b.first);
            p.hi[li] = std::max(p.hi[li], b.first + static_cast<int32_t>(b.cover.size()));
        }
    }
}

// The candidate a lane row (s.values) shows clearly, -1 for none: nearer
// its prediction than halfway (limits.lane_apart) to every other
// candidate's that differs, and no other indistinguishable from it.
int64_t lane_row_frame(const rows_scratch& s, const rows_lane_predictions& p, int lane)
{
    const auto li = static_cast<size_t>(lane);
    const candidates& c = p.cand;
    if (p.hi[li] <= p.lo[li]) return -1;
    std::array<double, 2 * limits.reach + 1> err{};
    for (size_t i = 0; i < c.count; ++i) {
        double e = 0.0;
        for (int32_t col = p.lo[li]; col < p.hi[li]; ++col) {
            const double d = s.values[static_cast<size_t>(col)] - p.bar[li][i].at(col);
            e += d * d;
        }
        err[i] = e;
    }
    size_t best = 0;
    for (size_t i = 1; i < c.count; ++i)
        if (err[i] < err[best]) best = i;
    double least_d = 1e300;
    for (size_t k = 0; k < c.count; ++k) {
        if (k == best) continue;
        double d = 0.0;
        for (int32_t col = p.lo[li]; col < p.hi[li]; ++col) {
            const double x = p.bar[li][best].at(col) - p.bar[li][k].at(col);
            d += x * x;
        }
        if (d < limits.least_energy) return -1;
        if (err[k] - err[best] < limits.lane_apart * d) return -1;
        least_d = std::min(least_d, d);
    }
    if (err[best] > limits.lane_misfit * least_d + 1.0) return -1;
    return c.frame[best];
}

// The band block a row lights clearly, -1 for none.
int64_t band_row_block(const pattern_model& m, const frame_view& v, int32_t r, int field)
{
    const int sx = chroma_shift_x(m.capture);
    const int32_t cr = chroma_row(m, r, field);
    std::array<std::array<double, 3>, 6> mean{};
    for (size_t k = 0; k < 6; ++k) {
        const patch& p = m.band[k];
        mean[k][0] = row_sum(v, 0, r, p.c0, p.c1) / (p.c1 - p.c0);
        const int32_t cc0 = p.c0 >> sx;
        const int32_t cc1 = std::max(cc0 + 1, p.c1 >> sx);
        for (int c = 1; c < 3; ++c)
            mean[k][static_cast<size_t>(c)] = row_sum(v, c, cr, cc0, cc1) / (cc1 - cc0);
    }
    std::array<double, 3> bg{};
    for (size_t c = 0; c < 3; ++c) {
        std::array<double, 6> vals{};
        for (size_t k = 0; k < 6; ++k) vals[k] = mean[k][c];
        std::sort(vals.begin(), vals.end());
        bg[c] = (vals[2] + vals[3]) / 2;
    }
    double total = 0.0;
    double top = 0.0;
    int64_t lit = -1;
    for (size_t k = 0; k < 6; ++k) {
        double num = 0, den = 0;
        for (size_t c = 0; c < 3; ++c) {
            const double e = m.band_lit[k][c] - m.background[c];
            num += (mean[k][c] - bg[c]) * e;
            den += e * e;
        }
        const double x = den > 0 ? std::max(0.0, num / den) : 0.0;
        total += x;
        if (x > top) {
            top = x;
            lit = static_cast<int64_t>(k);
        }
    }
    if (total < limits.band_least_gain || top < limits.band_lit_share * total) return -1;
    return lit;
}

// Whether a band row's luma agrees with block `lit` lit: it is (where its
// luma tells) at least half way to its lit level, and no other block whose
// luma tells is. Luma alone, so that the cheap look reads one plane.
bool band_row_agrees(const pattern_model& m, const frame_view& v, int32_t r, int64_t lit)
{
    std::array<double, 6> y{};
    for (size_t k = 0; k < 6; ++k) {
        const patch& p = m.band[k];
        y[k] = row_sum(v, 0, r, p.c0, p.c1) / (p.c1 - p.c0);
    }
    std::array<double, 6> sorted = y;
    std::sort(sorted.begin(), sorted.end());
    const double bg = (sorted[2] + sorted[3]) / 2;
    for (size_t k = 0; k < 6; ++k) {
        const double d = m.band_lit[k][0] - m.background[0];
        if (!luma_tells(m, d)) continue;
        const bool on = (y[k] - bg) / d >= 0.5;
        if (on != (static_cast<int64_t>(k) == lit)) return false;
    }
    return true;
}

// The candidate lighting block k nearest `ref`, -1 for none or a tie.
int64_t band_frame(const candidates& c, int64_t k, int64_t ref)
{
    int64_t best = -1;
    bool tie = false;
    for (size_t i = 0; i < c.count; ++i) {
        if (pattern_lit_block(c.frame[i]) != k) continue;
        if (best < 0 || std::abs(c.frame[i] - ref) < std::abs(best - ref)) {
            best = c.frame[i];
            tie = false;
        } else if (std::abs(c.frame[i] - ref) == std::abs(best - ref)) {
            tie = true;
        }
    }
    return tie ? -1 : best;
}

// The rows of the code column a cheap look reads: four at its top, four
// in its middle and four at its foot. The top part of a torn picture holds
// the first and its bottom part the last, and parts follow in display
// order, so the two differ whenever the picture is torn; the middle ones
// stand in when an end is unreadable.
std::vector<int64_t> code_sample_rows(pattern_span rows)
{
    std::vector<int64_t> out;
    const int64_t len = rows.end - rows.begin;
    for (int64_t start : {rows.begin, rows.begin + len / 2 - 2, rows.end - 4})
        for (int64_t pr = std::max(start, rows.begin); pr < std::min(start + 4, rows.end); ++pr)
            if (out.empty() || pr > out.back()) out.push_back(pr);
    return out;
}

// Pattern rows of the band read row by row: below the strip's rows when
// it is drawn, above the band's last two.
// `strip`: the frame-number strip is drawn (the job says so, or the
// capture shows it unasked).
pattern_span band_rows(const pattern_model& m, bool strip)
{
    const int64_t H = m.pattern.height;
    const int64_t top =
        strip || m.pattern.frame_id != 0 ? pattern_strip_rows(static_cast<int32_t>(H)).end : 0;
    return {top, pattern_band_rows(H) - 2};
}

// A lane's bar rows read row by row: the bar's rows less one at each end.
pattern_span lane_rows(const pattern_model& m, int lane)
{
    const pattern_span bar = pattern_lane(lane, m.pattern.height).bar;
    return {bar.begin + 1, bar.end - 1};
}

// Every band and lane row of the view, each given the candidate it shows.
void read_rows(const pattern_model& m, const frame_view& v, int field, int64_t ref, bool strip,
               rows_scratch& s, rows_lane_predictions& p)
{
    predict_all(m, candidates_around(m, ref), p);
    s.entries.clear();
    const int step = field < 0 ? 1 : 2;
    auto each_row = [&](pattern_span rows, auto&& label) {
        int32_t first = 0, last = 0;
        capture_rows_of(m, rows.begin, rows.end, first, last);
        if (field >= 0 && (first & 1) != field) ++first;
        for (int32_t r = first; r < last; r += step)
            s.entries.push_back({rows_pattern_row(m, r), rows_pattern_row(m, r + step), label(r)});
    };
    if (m.band_usable) {
        each_row(band_rows(m, strip), [&](int32_t r) {
            const int64_t k = band_row_block(m, v, r, field);
            return k < 0 ? int64_t{-1} : band_frame(p.cand, k, ref);
        });
    }
    for (int lane = pattern_first_lane; lane <= pattern_last_lane; ++lane) {
        if (!m.lane_usable[static_cast<size_t>(lane)]) continue;
        each_row(lane_rows(m, lane), [&](int32_t r) {
            lane_row_values(m, v, lane, r, field, p.lo[static_cast<size_t>(lane)],
                            p.hi[static_cast<size_t>(lane)], s);
            return lane_row_frame(s, p, lane);
        });
    }
}

// The capture row an edge check reads for pattern row `pr`: the first at
// or below it (the next one serves the other field).
int32_t edge_row(const pattern_model& m, int64_t pr)
{
    int32_t first = 0, last = 0;
    capture_rows_of(m, pr, pr + 1, first, last);
    return first;
}

// The two rows an edge check reads: the first row read of the band (or
// the first lane) and the last of the last lane; where (0 the band, else
// the lane). A tear anywhere else leaves the band and the lanes' averaged
// rows disagreeing with each other; a tear above the band's averaged rows
// or below the last lane's leaves only these.
struct edge_places {
    std::array<int64_t, 2> row{-1, -1};
    std::array<int, 2> where{};
};

edge_places edges_of(const pattern_model& m, bool strip)
{
    edge_places e;
    int first = -1, last = -1;
    for (int lane = pattern_first_lane; lane <= pattern_last_lane; ++lane) {
        if (!m.lane_usable[static_cast<size_t>(lane)]) continue;
        if (first < 0) first = lane;
        last = lane;
    }
    const pattern_span band = band_rows(m, strip);
    const bool with_band = m.band_usable && band.end > band.begin;
    if (with_band) {
        e.row[0] = band.begin;
    } else if (first > 0) {
        e.row[0] = lane_rows(m, first).begin;
        e.where[0] = first;
    }
    if (last > 0) {
        e.row[1] = lane_rows(m, last).end - 1;
        e.where[1] = last;
    } else if (with_band) {
        e.row[1] = band.end - 1;
    }
    return e;
}

// Whether the edge rows agree with the whole view's frame j.
bool edges_agree(const pattern_model& m, const frame_view& v, int field, int64_t j, rows_scratch& s,
                 rows_lane_predictions& p)
{
    candidates c;
    for (int64_t d = -1; d <= 1; ++d)
        if (j + d >= m.first_frame && j + d <= m.last_frame) c.frame[c.count++] = j + d;
    predict_all(m, c, p);
    size_t self = 0;
    while (self < c.count && c.frame[self] != j) ++self;
    const edge_places e = edges_of(m, true);
    for (size_t i = 0; i < 2; ++i) {
        if (e.row[i] < 0) continue;
        int32_t r = edge_row(m, e.row[i]);
        if (field >= 0 && (r & 1) != field) ++r;
        if (r >= m.region.y + m.region.h) continue;
        const int lane = e.where[i];
        if (lane == 0) {
            if (!band_row_agrees(m, v, r, pattern_lit_block(j))) return false;
            continue;
        }
        const auto li = static_cast<size_t>(lane);
        if (p.hi[li] <= p.lo[li] || self == c.count) continue;
        if (!luma_tells(m, m.bar[li][0] - m.background[0])) continue;
        lane_row_values(m, v, lane, r, field, p.lo[li], p.hi[li], s, true);
        double err = 0.0;
        for (int32_t col = p.lo[li]; col < p.hi[li]; ++col) {
            const double d = s.values[static_cast<size_t>(col)] - p.bar[li][self].at(col);
            err += d * d;
        }
        if (err / (p.hi[li] - p.lo[li]) > limits.edge_misfit) return false;
    }
    return true;
}

// A frame to read the parts around when nothing places the picture yet
// (the capture's first frames all torn): the frame of the plan's first
// period whose bars best match one row from the middle of each lane's bar,
// its band block the first band row's. The best frame is within a part or
// two of every part; -1 when nothing can be read.
int64_t first_guess(const pattern_model& m, const frame_view& v, int field, rows_scratch& s)
{
    const int64_t span = std::min<int64_t>(m.period, int64_t{m.last_frame} - m.first_frame + 1);
    if (span <= 0) return -1;
    std::array<std::vector<double>, 4> prefix;
    bool any = false;
    for (int lane = pattern_first_lane; lane <= pattern_last_lane; ++lane) {
        const auto li = static_cast<size_t>(lane);
        if (!m.lane_usable[li]) continue;
        const pattern_span rows = lane_rows(m, lane);
        if (rows.end <= rows.begin) continue;
        int32_t r = edge_row(m, (rows.begin + rows.end) / 2);
        if (field >= 0 && (r & 1) != field) ++r;
        if (r >= m.region.y + m.region.h) continue;
        lane_row_values(m, v, lane, r, field, 0, m.region.w, s);
        std::vector<double>& pre = prefix[li];
        pre.assign(static_cast<size_t>(m.region.w) + 1, 0.0);
        for (int32_t c = 0; c < m.region.w; ++c)
            pre[static_cast<size_t>(c) + 1] =
                pre[static_cast<size_t>(c)] + s.values[static_cast<size_t>(c)];
        any = true;
    }
    int64_t block = -1;
    if (m.band_usable) {
        const int32_t r = edge_row(m, band_rows(m, true).begin);
        if (r < m.region.y + m.region.h) block = band_row_block(m, v, r, field);
    }
    if (!any && block < 0) return -1;
    int64_t best = -1;
    double best_score = -1e300;
    for (int64_t j = m.first_frame; j < m.first_frame + span; ++j) {
        double score = block >= 0 && pattern_lit_block(j) == block ? 0.5 : 0.0;
        for (int lane = pattern_first_lane; lane <= pattern_last_lane; ++lane) {
            const auto li = static_cast<size_t>(lane);
            if (prefix[li].empty()) continue;
            // Mean of the row over the bar's columns less one half: 0.5 for
            // the bar seen whole, -0.5 for background there.
            const capture_extent e = capture_columns_of(m.region, m.pattern.width,
                                                        pattern_bar_columns(m.pattern, lane, j));
            const auto c0 = std::clamp(static_cast<int32_t>(std::ceil(e.begin)),
                                       std::min(m.free_column, m.region.w), m.region.w);
            const auto c1 = std::clamp(static_cast<int32_t>(std::floor(e.end)), c0, m.region.w);
            if (c1 <= c0) continue;
            const double sum =
                prefix[li][static_cast<size_t>(c1)] - prefix[li][static_cast<size_t>(c0)];
            score += sum / (c1 - c0) - 0.5;
        }
        if (score > best_score) {
            best_score = score;
            best = j;
        }
    }
    return best_score > 0 ? best : -1;
}

}  // namespace

int32_t rows_pattern_row(const pattern_model& m, int32_t r)
{
    if (m.region.h <= 0) return 0;
    return static_cast<int32_t>((int64_t{r} - m.region.y) * m.pattern.height / m.region.h);
}

std::vector<row_run> rows_needed(const pattern_model& m, bool closer)
{
    std::vector<row_run> runs;
    const int sy = chroma_shift_y(m.capture);
    int32_t first = 0, last = 0;
    auto add = [&](pattern_span rows, bool chroma) {
        capture_rows_of(m, rows.begin, rows.end, first, last);
        if (last <= first) return;
        runs.push_back({0, first, last});
        if (!chroma || m.capture.chroma == y4m_chroma::mono) return;
        // Whole chroma rows under them, for either reading (frame or field).
        const int32_t c0 = std::max(0, (first >> sy) - 1);
        const int32_t c1 = ((last - 1) >> sy) + 2;
        runs.push_back({1, c0, c1});
        runs.push_back({2, c0, c1});
    };
    if (m.pattern.scanline_id != 0) {
        const pattern_span rows = pattern_scanline_rows(m.pattern);
        if (closer) {
            add(rows, false);
        } else {
            for (int64_t pr : code_sample_rows(rows)) add({pr, pr + 1}, false);
        }
        return runs;
    }
    if (closer) {
        if (m.band_usable) add(band_rows(m, false), true);
        for (int lane = pattern_first_lane; lane <= pattern_last_lane; ++lane)
            if (m.lane_usable[static_cast<size_t>(lane)]) add(lane_rows(m, lane), true);
        return runs;
    }
    // The edge rows the cheap look compares, for either field.
    // The first band row below the strip's rows, whether or not the
    // capture shows the strip (one place to read: a tear above it is seen
    // only when the frame is looked at closely for another reason).
    const edge_places e = edges_of(m, true);
    for (int64_t pr : e.row) {
        if (pr < 0) continue;
        const int32_t r = edge_row(m, pr);
        runs.push_back({0, r, r + 2});  // luma only
    }
    return runs;
}

namespace {

// Reads the rows a closer look needs of the frame `r` read last, when it
// reads a file (a stream's reader kept them all).
void fill_rows(y4m_reader& r, const pattern_model& m, rows_scratch& s)
{
    if (!r.seekable || r.frames_read == 0 || r.frame.empty()) return;
    if (s.fill.empty()) {
        for (const row_run& run : rows_needed(m, true)) {
            const auto plane = static_cast<size_t>(run.plane);
            const int64_t bytes = r.info.plane_row_bytes[plane];
            const int32_t last = std::min(run.last, r.info.plane_rows[plane]);
            if (run.first >= last) continue;
            s.fill.emplace_back(r.info.plane_offset[plane] + bytes * run.first,
                                bytes * (last - run.first));
        }
    }
    const int64_t base = r.offset - r.info.frame_samples;
    for (const auto& [start, size] : s.fill) {
        int64_t done = 0;
        while (done < size) {
            const ssize_t got = ::pread(r.fd, r.frame.data() + start + done,
                                        static_cast<size_t>(size - done), base + start + done);
            if (got <= 0) return;
            done += got;
        }
    }
}

// Whether the sampled rows of the code column show more than one code.
bool codes_differ(const pattern_model& m, const frame_view& v, int field)
{
    int32_t c0 = 0, c1 = 0;
    code_columns(m, c0, c1);
    int64_t seen = -1;
    for (int64_t pr : code_sample_rows(pattern_scanline_rows(m.pattern))) {
        int32_t first = 0, last = 0;
        capture_rows_of(m, pr, pr + 1, first, last);
        if (first >= last) continue;
        int32_t r = first;
        if (field >= 0 && (r & 1) != field) ++r;
        if (r >= m.region.y + m.region.h) continue;
        const int64_t code = read_code(m, v, r, c0, c1);
        if (code < 0) continue;
        if (seen >= 0 && code != seen) return true;
        seen = code;
    }
    return false;
}

}  // namespace

void rows_read_parts(const pattern_model& m, const frame_view& v, int field, const identity& whole,
                     int64_t expected, rows_scratch& s, std::vector<frame_part>& parts,
                     y4m_reader* reader)
{
    parts.clear();
    if (m.region.h <= 0 || m.pattern.height <= 0) return;
    const int64_t ref = whole.known ? whole.frame : expected;
    if (m.pattern.scanline_id != 0 && m.scanline_level[7] != m.scanline_level[0]) {
        if (!codes_differ(m, v, field)) return;
        if (reader != nullptr) fill_rows(*reader, m, s);
        read_codes(m, v, field, s);
        make_runs(s);
        if (s.runs.size() < 2) return;
        if (frames_of_codes(m, s, ref)) parts_of_runs(s, parts);
        return;
    }
    const int64_t start = ref >= 0 ? ref : first_guess(m, v, field, s);
    if (start < 0) return;
    if (s.predictions == nullptr) s.predictions = std::make_shared<rows_lane_predictions>();
    rows_lane_predictions& p = *s.predictions;
    const bool single = whole.known && whole.second < 0 && !whole.interpolated;
    const bool strip = whole.absolute || whole.disagree;
    if (single && edges_agree(m, v, field, whole.frame, s, p)) return;
    if (reader != nullptr) fill_rows(*reader, m, s);
    read_rows(m, v, field, start, strip, s, p);
    make_runs(s);
    parts_of_runs(s, parts);
}

void rows_torn_identity(identity& id, const std::vector<frame_part>& parts, int32_t height)
{
    if (parts.size() < 2) return;
    id.parts = parts;
    id.known = true;
    id.second = -1;
    id.second_weight = 0.0;
    id.interpolated = false;
    id.combed = false;
    id.disagree = false;
    // The part with the most rows, the upper one on a tie; the last part
    // runs to the picture's foot.
    size_t top = 0;
    int32_t most = -1;
    for (size_t i = 0; i < parts.size(); ++i) {
        const int32_t end = i + 1 < parts.size() ? parts[i + 1].row : height;
        if (end - parts[i].row > most) {
            most = end - parts[i].row;
            top = i;
        }
    }
    id.frame = static_cast<int32_t>(parts[top].frame);
}

void rows_examine(const pattern_model& m, const frame_view& v, int field, int64_t expected,
                  rows_scratch& s, std::vector<frame_part>& parts, identity& id, y4m_reader* reader)
{
    rows_read_parts(m, v, field, id, expected, s, parts, reader);
    rows_torn_identity(id, parts, m.pattern.height);
}
