// Levels and colour (see levels.h).
//
// The transforms work on code triples scaled to 8 bits (a 10-bit code
// divided by 4) and a state: the range and the matrix the codes are in.
// Codes start as limited-range BT.709. A range step re-encodes them
// (limited_to_full reads limited codes and writes full-range ones,
// full_to_limited reads them as full range and writes limited ones, which is
// what a converter told the wrong input range does); a matrix step decodes
// with one matrix and encodes with another in the range the codes are in; a
// primaries step decodes with the matrix the codes are in, takes R'G'B' to
// linear light with the BT.709 transfer curve (BT.2020's has the same
// constants), moves it from one set of primaries to another (both with the
// D65 white), and returns through the same curve and matrix. Double
// precision throughout.
#include "analyze/levels.h"

#include <algorithm>
#include <cmath>

#include "analyze/sampling.h"
#include "picture/frame_id.h"
#include "picture/pattern_geometry.h"

namespace {

constexpr size_t region_background = 0;
constexpr size_t region_band = 1;          // + k, k = 0..5
constexpr size_t region_bar = 7;           // + lane - 1
constexpr size_t region_strip_black = 10;  // luma only
constexpr size_t region_strip_white = 11;
constexpr size_t region_count = 12;
// The most steps a candidate chains: primaries, matrix and range.
constexpr int max_steps = 3;
// Samples the effective depth is judged from.
constexpr int64_t effective_depth_samples = 1 << 18;

struct matrix_k {
    double kr;
    double kb;
};
constexpr matrix_k bt601{0.299, 0.114};
constexpr matrix_k bt709{0.2126, 0.0722};
constexpr matrix_k bt2020{0.2627, 0.0593};

// Chromaticities (x, y) of red, green and blue; the white is D65 for all.
struct primaries_xy {
    std::array<std::array<double, 2>, 3> rgb;
};
constexpr primaries_xy primaries_bt709{{{{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}}}};
constexpr primaries_xy primaries_bt2020{{{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}}}};
// SMPTE 170M, the 525-line BT.601 primaries.
constexpr primaries_xy primaries_bt601{{{{0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}}}};
constexpr std::array<double, 2> white_d65{0.3127, 0.3290};

using mat3 = std::array<std::array<double, 3>, 3>;

struct codes {
    double y, cb, cr;
    bool full;
    matrix_k matrix = bt709;
};

// The steps a name is made of, each with what it does.
enum class step_kind { range, matrix, primaries };
struct step_row {
    const char* name;
    step_kind kind;
    bool to_full;  // range steps
    matrix_k from, to;
    const primaries_xy* from_primaries;
    const primaries_xy* to_primaries;
};
constexpr step_row step_rows[] = {
    {"limited_to_full", step_kind::range, true, {}, {}, nullptr, nullptr},
    {"full_to_limited", step_kind::range, false, {}, {}, nullptr, nullptr},
    {"bt709_to_bt601", step_kind::matrix, false, bt709, bt601, nullptr, nullptr},
    {"bt601_to_bt709", step_kind::matrix, false, bt601, bt709, nullptr, nullptr},
    {"bt709_to_bt2020", step_kind::matrix, false, bt709, bt2020, nullptr, nullptr},
    {"bt709_to_bt2020_primaries",
     step_kind::primaries,
     false,
     {},
     {},
     &primaries_bt709,
     &primaries_bt2020},
    {"bt709_to_bt601_primaries",
     step_kind::primaries,
     false,
     {},
     {},
     &primaries_bt709,
     &primaries_bt601},
};

const step_row* find_step(const std::string& name)
{
    for (const step_row& r : step_rows)
        if (name == r.name) return &r;
    return nullptr;
}

// Normalised Y' (0..1) and Pb, Pr (-0.5..0.5) of 8-bit-scaled codes.
void decode(const codes& c, double& y, double& pb, double& pr)
{
    if (c.full) {
        y = c.y / 255.0;
        pb = (c.cb - 128.0) / 255.0;
        pr = (c.cr - 128.0) / 255.0;
    } else {
        y = (c.y - 16.0) / 219.0;
        pb = (c.cb - 128.0) / 224.0;
        pr = (c.cr - 128.0) / 224.0;
    }
}

codes encode(double y, double pb, double pr, bool full, matrix_k m)
{
    if (full) return {y * 255.0, 128.0 + pb * 255.0, 128.0 + pr * 255.0, true, m};
    return {16.0 + y * 219.0, 128.0 + pb * 224.0, 128.0 + pr * 224.0, false, m};
}

std::array<double, 3> to_rgb(double y, double pb, double pr, matrix_k m)
{
    const double r = y + 2.0 * (1.0 - m.kr) * pr;
    const double b = y + 2.0 * (1.0 - m.kb) * pb;
    const double g = (y - m.kr * r - m.kb * b) / (1.0 - m.kr - m.kb);
    return {r, g, b};
}

void from_rgb(const std::array<double, 3>& rgb, matrix_k m, double& y, double& pb, double& pr)
{
    y = m.kr * rgb[0] + (1.0 - m.kr - m.kb) * rgb[1] + m.kb * rgb[2];
    pb = (rgb[2] - y) / (2.0 * (1.0 - m.kb));
    pr = (rgb[0] - y) / (2.0 * (1.0 - m.kr));
}

codes change_matrix(const codes& c, matrix_k from, matrix_k to)
{
    double y, pb, pr;
    decode(c, y, pb, pr);
    from_rgb(to_rgb(y, pb, pr, from), to, y, pb, pr);
    return encode(y, pb, pr, c.full, to);
}

// The BT.709 transfer curve and its inverse, mirrored below zero.
double to_linear(double v)
{
    const double a = std::abs(v);
    const double l = a < 4.5 * 0.018 ? a / 4.5 : std::pow((a + 0.099) / 1.099, 1.0 / 0.45);
    return std::copysign(l, v);
}

double from_linear(double l)
{
    const double a = std::abs(l);
    const double v = a < 0.018 ? 4.5 * a : 1.099 * std::pow(a, 0.45) - 0.099;
    return std::copysign(v, l);
}

mat3 multiply(const mat3& a, const mat3& b)
{
    mat3 p{};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            for (size_t k = 0; k < 3; ++k) p[i][j] += a[i][k] * b[k][j];
    return p;
}

mat3 inverse(const mat3& m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    mat3 r{};
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
            // Cofactor of (j, i), cyclic indices carry the sign.
            const size_t j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            const size_t i1 = (i + 1) % 3, i2 = (i + 2) % 3;
            r[i][j] = (m[j1][i1] * m[j2][i2] - m[j1][i2] * m[j2][i1]) / det;
        }
    }
    return r;
}

// Linear RGB to CIE XYZ for a set of primaries and the D65 white: the
// columns are the primaries' XYZ (Y = 1) scaled so that RGB 1, 1, 1 gives
// the white.
mat3 rgb_to_xyz(const primaries_xy& p)
{
    mat3 m{};
    for (size_t c = 0; c < 3; ++c) {
        const double x = p.rgb[c][0], y = p.rgb[c][1];
        m[0][c] = x / y;
        m[1][c] = 1.0;
        m[2][c] = (1.0 - x - y) / y;
    }
    const double wx = white_d65[0] / white_d65[1];
    const double wz = (1.0 - white_d65[0] - white_d65[1]) / white_d65[1];
    const mat3 inv = inverse(m);
    for (size_t c = 0; c < 3; ++c) {
        const double s = inv[c][0] * wx + inv[c][1] + inv[c][2] * wz;
        for (size_t r = 0; r < 3; ++r) m[r][c] *= s;
    }
    return m;
}

codes change_primaries(const codes& c, const primaries_xy& from, const primaries_xy& to)
{
    const mat3 conv = multiply(inverse(rgb_to_xyz(to)), rgb_to_xyz(from));
    double y, pb, pr;
    decode(c, y, pb, pr);
    const std::array<double, 3> rgb = to_rgb(y, pb, pr, c.matrix);
    std::array<double, 3> lin{}, out{};
    for (size_t k = 0; k < 3; ++k) lin[k] = to_linear(rgb[k]);
    for (size_t r = 0; r < 3; ++r) {
        double l = 0.0;
        for (size_t k = 0; k < 3; ++k) l += conv[r][k] * lin[k];
        out[r] = from_linear(l);
    }
    from_rgb(out, c.matrix, y, pb, pr);
    return encode(y, pb, pr, c.full, c.matrix);
}

codes apply_step(const std::string& step, const codes& c)
{
    const step_row* r = find_step(step);
    if (r == nullptr) return c;
    double y, pb, pr;
    switch (r->kind) {
    case step_kind::range:
        decode({c.y, c.cb, c.cr, !r->to_full}, y, pb, pr);
        return encode(y, pb, pr, r->to_full, c.matrix);
    case step_kind::matrix:
        return change_matrix(c, r->from, r->to);
    case step_kind::primaries:
        return change_primaries(c, *r->from_primaries, *r->to_primaries);
    }
    return c;
}

codes apply_chain(const std::string& name, const codes& start)
{
    codes c = start;
    size_t from = 0;
    while (from <= name.size()) {
        const size_t plus = name.find('+', from);
        const std::string step =
            name.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
        c = apply_step(step, c);
        if (plus == std::string::npos) break;
        from = plus + 1;
    }
    return c;
}

// Candidates, simplest first: no step, one step, then chains of a primaries,
// a matrix and a range step, at most one of each. A matrix step gives the
// same codes before or after a primaries step (both decode and encode with
// the matrix the codes are in) and about the same before or after a range
// step (the range step only re-encodes normalised values), so those are
// named one way: primaries, then matrix, then range. A range squeeze read
// as full range changes what a primaries step (not linear) sees, so
// full_to_limited may also come first, where a converter told the wrong
// input range puts it.
std::vector<std::string> candidates()
{
    std::vector<std::string> ranges, matrices, primaries;
    for (const step_row& r : step_rows) {
        if (r.kind == step_kind::range) ranges.emplace_back(r.name);
        if (r.kind == step_kind::matrix) matrices.emplace_back(r.name);
        if (r.kind == step_kind::primaries) primaries.emplace_back(r.name);
    }
    std::vector<std::string> c = {"unchanged"};
    for (const step_row& r : step_rows) c.emplace_back(r.name);
    std::vector<std::string> heads = {""};
    for (const std::string& p : primaries) heads.push_back(p);
    // Each primaries step (or none), each matrix step (or none), each range
    // step (or none), in that order; no step at all and single steps are
    // listed above.
    for (const std::string& p : heads) {
        std::vector<std::string> mids = {p};
        for (const std::string& m : matrices) mids.push_back(p.empty() ? m : p + "+" + m);
        for (const std::string& pm : mids) {
            const bool single = pm.find('+') == std::string::npos;
            if (!single) c.push_back(pm);
            if (pm.empty()) continue;
            for (const std::string& r : ranges) c.push_back(pm + "+" + r);
            if (!p.empty()) c.push_back("full_to_limited+" + pm);
        }
    }
    return c;
}

int complexity(const std::string& name)
{
    if (name == "unchanged") return 0;
    return 1 + static_cast<int>(std::count(name.begin(), name.end(), '+'));
}

void note_sample(levels_state& s, uint32_t v)
{
    s.or_all |= v;
    ++s.samples;
    const int b = s.bits;
    for (int k = 1; k < b && k < static_cast<int>(s.repeats.size()); ++k) {
        if (!s.repeats[static_cast<size_t>(k)]) continue;
        if (b - k < k) {
            s.repeats[static_cast<size_t>(k)] = false;
            continue;
        }
        const uint32_t top = v >> k;
        const uint32_t widened = (top << k) | (top >> (b - 2 * k));
        if (widened != v) s.repeats[static_cast<size_t>(k)] = false;
    }
    if (s.distinct.size() < 64 &&
        std::find(s.distinct.begin(), s.distinct.end(), v) == s.distinct.end())
        s.distinct.push_back(v);
}

void add_region(levels_region& r, double y, double cb, double cr)
{
    r.sum[0] += y;
    r.sum[1] += cb;
    r.sum[2] += cr;
    ++r.count;
}

// One transform's fit: errors per region component, in capture codes.
struct fit_result {
    double rms = 0.0;
    double max_error = 0.0;
    bool ends_full = false;
};

}  // namespace

std::array<double, 3> levels_apply(const std::string& name, std::array<double, 3> ycbcr)
{
    const codes c = apply_chain(name, {ycbcr[0], ycbcr[1], ycbcr[2], false});
    return {c.y, c.cb, c.cr};
}

levels_state levels_begin(const pattern_model& m)
{
    levels_state s;
    s.bits = m.capture.bits;
    s.pattern_bits = m.pattern.bits;
    s.regions.resize(region_count);
    s.regions[region_background].expected = m.background;
    for (size_t k = 0; k < 6; ++k) s.regions[region_band + k].expected = m.band_lit[k];
    for (size_t lane = 1; lane < 4; ++lane) s.regions[region_bar + lane - 1].expected = m.bar[lane];
    const double grey = std::ldexp(128.0, m.capture.bits - 8);
    s.regions[region_strip_black].expected = {m.strip_black, grey, grey};
    s.regions[region_strip_white].expected = {m.strip_white, grey, grey};
    s.regions[region_strip_black].components = 1;
    s.regions[region_strip_white].components = 1;
    const bool mono = m.capture.chroma == y4m_chroma::mono;
    if (mono)
        for (levels_region& r : s.regions) r.components = 1;
    s.repeats.fill(true);
    return s;
}

void levels_add(levels_state& s, const pattern_model& m, const frame_view& v,
                const frame_measure& f, const identity& id)
{
    if (!id.known) return;
    // A blend still shows the background and the strip's guards as drawn;
    // its lit blocks and bars are mixes and are left out.
    const bool blend = id.second >= 0;
    const int64_t j = id.frame;
    const bool mono = m.capture.chroma == y4m_chroma::mono;
    const int sx = chroma_shift_x(m.capture);
    const int sy = chroma_shift_y(m.capture);
    if (m.band_usable && f.band_readable) {
        for (size_t k = 0; k < 6; ++k) {
            const auto& b = f.band[k];
            const bool lit = k == static_cast<size_t>(pattern_lit_block(j)) ||
                             (blend && k == static_cast<size_t>(pattern_lit_block(id.second)));
            if (lit && !blend) {
                add_region(s.regions[region_band + k], b[0], b[1], b[2]);
            } else if (!lit && f.band_weight[k] < 0.05) {
                add_region(s.regions[region_background], b[0], b[1], b[2]);
            }
        }
    }
    // Bars: the columns well inside the predicted bar.
    for (int lane = pattern_first_lane; lane <= pattern_last_lane && !blend; ++lane) {
        const auto li = static_cast<size_t>(lane);
        if (!m.lane_usable[li] || m.lane_rows[li].empty()) continue;
        const capture_extent bar =
            capture_columns_of(m.region, m.pattern.width, pattern_bar_columns(m.pattern, lane, j));
        const auto c0 = std::max(static_cast<int32_t>(std::ceil(bar.begin)) + 1, m.free_column);
        const auto c1 = static_cast<int32_t>(std::floor(bar.end)) - 1;  // exclusive
        if (c1 <= c0) continue;
        const int32_t cc0 = ((m.region.x + c0) >> sx) + (sx != 0 ? 1 : 0);
        const int32_t cc1 = (m.region.x + c1) >> sx;
        double sums[3] = {0, 0, 0};
        double counts[3] = {0, 0, 0};
        for (int32_t y : m.lane_rows[li]) {
            for (int32_t c = c0; c < c1; ++c) sums[0] += sample_at(v, 0, y, m.region.x + c);
            counts[0] += c1 - c0;
            if (mono || cc1 <= cc0) continue;
            for (int plane = 1; plane < 3; ++plane) {
                for (int32_t c = cc0; c < cc1; ++c) sums[plane] += sample_at(v, plane, y >> sy, c);
                counts[plane] += cc1 - cc0;
            }
        }
        levels_region& r = s.regions[region_bar + li - 1];
        if (!mono && cc1 <= cc0) r.components = 1;
        add_region(r, sums[0] / counts[0], counts[1] > 0 ? sums[1] / counts[1] : 0.0,
                   counts[2] > 0 ? sums[2] / counts[2] : 0.0);
        // The effective depth from one row of the lane, every column, in
        // the first frames (they show every level the pattern has).
        if (s.samples >= effective_depth_samples) continue;
        const int32_t y = m.lane_rows[li][0];
        for (int32_t c = 0; c < m.region.w; ++c) note_sample(s, sample_at(v, 0, y, m.region.x + c));
        if (!mono) {
            for (int plane = 1; plane < 3; ++plane)
                for (int32_t c = 0; c < m.region.w; c += 1 << sx)
                    note_sample(s, sample_at(v, plane, y >> sy, (m.region.x + c) >> sx));
        }
    }
    if (f.strip.present && f.strip_luma.size() == static_cast<size_t>(frame_id_cells)) {
        double black = 0, white = 0;
        int nb = 0, nw = 0;
        for (size_t i = 0; i < f.strip_luma.size(); ++i) {
            const int g = frame_id_guards[i];
            if (g == 0) {
                black += f.strip_luma[i];
                ++nb;
            } else if (g == 1) {
                white += f.strip_luma[i];
                ++nw;
            }
        }
        add_region(s.regions[region_strip_black], black / nb, 0, 0);
        add_region(s.regions[region_strip_white], white / nw, 0, 0);
    }
}

levels_report levels_finish(const levels_state& s, const y4m_info& capture)
{
    levels_report rep;
    rep.capture_bits = s.bits;
    rep.color_range_tag = capture.color_range;
    const double unit = std::ldexp(1.0, s.bits - 8);  // one 8-bit code in capture codes

    // Region means and the entries the fit uses (region, component).
    struct entry {
        size_t region;
        int component;
        double seen;
        bool used;
    };
    std::vector<entry> entries;
    for (size_t r = 0; r < s.regions.size(); ++r) {
        const levels_region& g = s.regions[r];
        if (g.count == 0) continue;
        for (int c = 0; c < g.components; ++c)
            entries.push_back({r, c, g.sum[static_cast<size_t>(c)] / g.count, true});
    }
    if (entries.empty()) {
        rep.transform = "unknown";
        return rep;
    }
    rep.measured = true;

    auto predict = [&](const std::string& name, const entry& e) {
        const std::array<double, 3>& x = s.regions[e.region].expected;
        const std::array<double, 3> p = levels_apply(name, {x[0] / unit, x[1] / unit, x[2] / unit});
        return p[static_cast<size_t>(e.component)] * unit;
    };
    auto fit = [&](const std::string& name) {
        fit_result f;
        double sq = 0.0;
        int n = 0;
        for (const entry& e : entries) {
            if (!e.used) continue;
            const double d = e.seen - predict(name, e);
            sq += d * d;
            f.max_error = std::max(f.max_error, std::abs(d));
            ++n;
        }
        f.rms = n > 0 ? std::sqrt(sq / n) : 0.0;
        f.ends_full = apply_chain(name, {0, 0, 0, false}).full;
        return f;
    };
    auto choose = [&]() {
        const std::vector<std::string> names = candidates();
        double best = 1e300;
        for (const std::string& n : names) best = std::min(best, fit(n).rms);
        // The simplest candidate that fits about as well as the best one.
        const double allowed = best + std::max(0.5 * unit, 0.25 * best);
        for (int level = 0; level <= max_steps; ++level) {
            std::string pick;
            double pick_rms = 1e300;
            for (const std::string& n : names) {
                if (complexity(n) != level) continue;
                const double r = fit(n).rms;
                if (r <= allowed && r < pick_rms) {
                    pick = n;
                    pick_rms = r;
                }
            }
            if (!pick.empty()) return pick;
        }
        return std::string("unchanged");
    };

    // Clipping: entries pinned at the lowest or highest value seen in their
    // component while a transform puts them clearly beyond it. Candidates
    // are judged against both the first fit and no change at all (a deep
    // clip can make a squeeze look like the best fit); they are left out,
    // the fit is made again, and those the new fit still puts beyond the
    // limit by more than the others' error are clipped.
    std::string name = choose();
    auto median_error = [&](const std::string& n) {
        std::vector<double> errors;
        for (const entry& e : entries)
            if (e.used) errors.push_back(std::abs(e.seen - predict(n, e)));
        if (errors.empty()) return 0.0;
        std::nth_element(errors.begin(), errors.begin() + static_cast<long>(errors.size() / 2),
                         errors.end());
        return errors[errors.size() / 2];
    };
    std::array<double, 3> lo{1e300, 1e300, 1e300};
    std::array<double, 3> hi{-1e300, -1e300, -1e300};
    for (const entry& e : entries) {
        const auto c = static_cast<size_t>(e.component);
        lo[c] = std::min(lo[c], e.seen);
        hi[c] = std::max(hi[c], e.seen);
    }
    auto beyond = [&](const std::string& n, const entry& e, double tol) {
        const auto c = static_cast<size_t>(e.component);
        const double p = predict(n, e);
        const bool low = p < e.seen - tol && e.seen <= lo[c] + 0.75 * unit;
        const bool high = p > e.seen + tol && e.seen >= hi[c] - 0.75 * unit;
        return low || high;
    };
    const double fit_tol = std::max(3.0 * unit, 4.0 * median_error(name));
    const double unchanged_tol = std::max(3.0 * unit, 4.0 * median_error("unchanged"));
    std::vector<size_t> candidates_clipped;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (beyond(name, entries[i], fit_tol) || beyond("unchanged", entries[i], unchanged_tol))
            candidates_clipped.push_back(i);
    }
    // Gain and offset per component: the least-squares line from the
    // stream's codes to what the capture shows, over the entries in use. A
    // component with one level seen gets gain 1 and the mean difference as
    // its offset.
    auto line_fit = [&](levels_report& r) {
        double sq = 0.0;
        int count = 0;
        for (size_t c = 0; c < 3; ++c) {
            double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (const entry& e : entries) {
                if (!e.used || static_cast<size_t>(e.component) != c) continue;
                const double x = s.regions[e.region].expected[c];
                n += 1;
                sx += x;
                sy += e.seen;
                sxx += x * x;
                sxy += x * e.seen;
            }
            if (n == 0) continue;
            r.gain_measured[c] = true;
            const double var = sxx - sx * sx / n;
            r.gain[c] = var > 1e-9 * (sxx + 1.0) ? (sxy - sx * sy / n) / var : 1.0;
            r.offset[c] = (sy - r.gain[c] * sx) / n;
            for (const entry& e : entries) {
                if (!e.used || static_cast<size_t>(e.component) != c) continue;
                const double d =
                    e.seen - (r.gain[c] * s.regions[e.region].expected[c] + r.offset[c]);
                sq += d * d;
                ++count;
            }
        }
        return count > 0 ? std::sqrt(sq / count) : 0.0;
    };

    std::vector<size_t> clipped;
    if (!candidates_clipped.empty() && candidates_clipped.size() < entries.size()) {
        for (size_t i : candidates_clipped) entries[i].used = false;
        const std::string refit = choose();
        const fit_result rest = fit(refit);
        const double tol = std::max(3.0 * unit, 4.0 * rest.rms);
        for (size_t i : candidates_clipped)
            if (beyond(refit, entries[i], tol)) clipped.push_back(i);
        for (entry& e : entries) e.used = true;
        // Clipping is named only where it explains the samples better than
        // a plain gain and offset per component over every region does: a
        // gain below 1 with an offset lifts the darkest region and lowers
        // the brightest as a clip at both ends would.
        levels_report line;
        if (!clipped.empty() && line_fit(line) > rest.rms) {
            name = refit;
            for (size_t i : clipped) entries[i].used = false;
        } else {
            clipped.clear();
        }
    }
    rep.clipped = !clipped.empty();
    rep.transform = name;
    const fit_result f = fit(name);
    rep.residual = f.rms;
    rep.max_code_error = f.max_error;
    rep.ends_full = f.ends_full;
    if (f.rms > levels_unexplained_residual * unit) rep.transform = "unexplained";
    line_fit(rep);

    // Effective depth: the most low bits that are always zero or always
    // repeat the top bits; with too few different values, the full depth.
    rep.effective_bits = s.bits;
    if (s.distinct.size() >= 8) {
        for (int k = s.bits - 1; k >= 1; --k) {
            const bool zero = (s.or_all & ((1u << k) - 1u)) == 0;
            const bool repeated = k < static_cast<int>(s.repeats.size()) &&
                                  s.repeats[static_cast<size_t>(k)] && s.bits - k >= k;
            if (zero || repeated) {
                rep.effective_bits = s.bits - k;
                break;
            }
        }
    }
    const int32_t reference_bits = std::min(s.bits, s.pattern_bits);
    rep.fault = rep.transform != "unchanged" || rep.clipped || rep.effective_bits < reference_bits;
    return rep;
}
