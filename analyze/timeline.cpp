// Events, schedule model, drops, stalls, frames held short, cadence, skew,
// durations and judder (see timeline.h).
//
// The ideal cadence is worked out in exact integer arithmetic: with r =
// N / D (N = source num x capture den, D = source den x capture num),
// "floor(k r + c) = s" holds for c D in [s D - k N, (s + 1) D - k N).
// Products of a frame number and a rate part need more than 64 bits, so it
// works in 128-bit integers. The capture's schedule model works in doubles
// on frame starts: p = D / N capture frames per source frame, frame s
// starts at capture frame ceil(p s + phase); a start seen at capture frame
// k bounds the phase to (k - p s - min(1, p), k - p s].
#include "analyze/timeline.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

namespace {

__extension__ typedef __int128 wide;

wide floor_div(wide a, wide b)
{
    wide q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
wide ceil_div(wide a, wide b) { return -floor_div(-a, b); }

// r = N / D for a segment's source rate against the capture rate.
struct ratio {
    wide n;
    wide d;
};

ratio ratio_of(rate source, rate capture)
{
    return {wide{source.num} * capture.den, wide{source.den} * capture.num};
}

// Capture frames that show source frame f when capture frame k shows
// floor(k r + c), c = cd / D: the k with f D <= k N + cd < (f + 1) D.
int64_t shows_of(int64_t f, ratio r, wide cd)
{
    const wide lo = ceil_div(wide{f} * r.d - cd, r.n);
    const wide hi = ceil_div(wide{f + 1} * r.d - cd, r.n);
    return static_cast<int64_t>(hi - lo);
}

// Where the smallest rotation of a sequence starts (Booth's least rotation,
// linear in its length).
size_t least_rotation(const std::vector<int64_t>& p)
{
    const auto n = static_cast<long>(p.size());
    std::vector<long> fail(static_cast<size_t>(2 * n), -1);
    long k = 0;
    auto at = [&](long i) { return p[static_cast<size_t>(i % n)]; };
    for (long j = 1; j < 2 * n; ++j) {
        long i = fail[static_cast<size_t>(j - k - 1)];
        while (i != -1 && at(j) != at(k + i + 1)) {
            if (at(j) < at(k + i + 1)) k = j - i - 1;
            i = fail[static_cast<size_t>(i)];
        }
        if (i == -1 && at(j) != at(k)) {
            if (at(j) < at(k)) k = j;
            fail[static_cast<size_t>(j - k)] = -1;
        } else {
            fail[static_cast<size_t>(j - k)] = i + 1;
        }
    }
    return static_cast<size_t>(k % std::max(n, 1L));
}

// Patterns up to this many counts are written out in full.
constexpr size_t written_in_full = 12;
// Longest repeating pattern worked out (source frames).
constexpr int64_t longest_period = 10000;

// A sequence of counts in the cadence notation: counts joined by ':'; past
// `written_in_full` counts, a count repeated N times is written "cxN" and a
// group of up to 12 counts repeated N times "(a:b:c)xN", the longest
// stretch first.
std::string counts_text(const std::vector<int64_t>& p)
{
    std::string s;
    if (p.size() <= written_in_full) {
        for (size_t i = 0; i < p.size(); ++i) s += (i > 0 ? ":" : "") + std::to_string(p[i]);
        return s;
    }
    size_t i = 0;
    while (i < p.size()) {
        size_t best_len = 0;
        size_t best_times = 1;
        for (size_t len = 1; len <= written_in_full && i + 2 * len <= p.size(); ++len) {
            size_t times = 1;
            while (i + (times + 1) * len <= p.size() &&
                   std::equal(p.begin() + static_cast<long>(i),
                              p.begin() + static_cast<long>(i + len),
                              p.begin() + static_cast<long>(i + times * len)))
                ++times;
            if (times >= 2 && times * len > best_times * best_len) {
                best_len = len;
                best_times = times;
            }
        }
        if (!s.empty()) s += ':';
        if (best_len == 0) {
            s += std::to_string(p[i]);
            ++i;
            continue;
        }
        if (best_len == 1) {
            s += std::to_string(p[i]);
        } else {
            s += '(';
            for (size_t j = 0; j < best_len; ++j)
                s += (j > 0 ? ":" : "") + std::to_string(p[i + j]);
            s += ')';
        }
        s += 'x' + std::to_string(best_times);
        i += best_len * best_times;
    }
    return s;
}

// A repeating pattern: its smallest rotation in the cadence notation; "n:n"
// for one element; "irregular" when it shows nothing.
std::string pattern_text(std::vector<int64_t> p)
{
    if (std::all_of(p.begin(), p.end(), [](int64_t n) { return n == 0; })) return "irregular";
    if (p.size() == 1) return std::to_string(p[0]) + ":" + std::to_string(p[0]);
    std::rotate(p.begin(), p.begin() + static_cast<long>(least_rotation(p)), p.end());
    return counts_text(p);
}

// Source frames after which the schedule of a rate pair repeats (0 when
// longer than longest_period).
int64_t period_of(rate source, rate capture)
{
    const ratio r = ratio_of(source, capture);
    if (r.n <= 0 || r.d <= 0) return 0;
    wide x = r.n;
    wide y = r.d;
    while (y != 0) {
        const wide t = x % y;
        x = y;
        y = t;
    }
    const wide period = r.n / x;
    return period <= longest_period ? static_cast<int64_t>(period) : 0;
}

}  // namespace

const char* frame_event_name(frame_event e)
{
    switch (e) {
    case frame_event::new_frame:
        return "new";
    case frame_event::repeat:
        return "repeat";
    case frame_event::skip:
        return "skip";
    case frame_event::back:
        return "back";
    case frame_event::blend:
        return "blend";
    case frame_event::interpolated:
        return "interpolated";
    case frame_event::torn:
        return "torn";
    case frame_event::combed:
        return "combed";
    case frame_event::unknown:
        break;
    }
    return "unknown";
}

double rate_hz(rate r) { return r.den != 0 ? static_cast<double>(r.num) / r.den : 0.0; }

int timeline_segment_of(const analysis& a, int64_t f)
{
    // Segments are in plan order: the last one starting at or before f.
    const auto it =
        std::upper_bound(a.segments.begin(), a.segments.end(), f,
                         [](int64_t x, const source_segment& s) { return x < s.first; });
    if (it == a.segments.begin()) return -1;
    const auto i = static_cast<size_t>(it - a.segments.begin()) - 1;
    const source_segment& s = a.segments[i];
    return f < s.first + s.frames ? static_cast<int>(i) : -1;
}

std::string cadence_of_counts(const std::vector<int64_t>& counts)
{
    const size_t n = counts.size();
    for (size_t period = 1; 2 * period <= n; ++period) {
        bool repeats = true;
        for (size_t i = period; i < n && repeats; ++i) repeats = counts[i] == counts[i - period];
        if (repeats)
            return pattern_text(
                std::vector<int64_t>(counts.begin(), counts.begin() + static_cast<long>(period)));
    }
    return "irregular";
}

std::string ideal_cadence(rate source, rate capture)
{
    const ratio r = ratio_of(source, capture);
    const int64_t period = period_of(source, capture);
    if (period <= 0) return "irregular";
    std::vector<int64_t> counts;
    for (int64_t f = 0; f < period; ++f) counts.push_back(shows_of(f, r, 0));
    return pattern_text(counts);
}

const frame_record& timeline_add(analysis& a, const identity& id, int64_t capture_frame, int field)
{
    frame_record rec;
    rec.moment = static_cast<int64_t>(a.frames.size());
    rec.capture_frame = capture_frame >= 0 ? capture_frame : rec.moment;
    rec.field = field;
    rec.id = id;
    const int64_t previous = a.previous;
    if (!id.known) {
        rec.event = frame_event::unknown;
    } else if (!id.parts.empty()) {
        rec.event = frame_event::torn;
    } else if (id.combed) {
        rec.event = frame_event::combed;
    } else if (id.second >= 0) {
        rec.event = id.interpolated ? frame_event::interpolated : frame_event::blend;
        const int64_t earlier = std::min(id.frame, id.second);
        rec.skipped = previous >= 0 ? std::max<int64_t>(0, earlier - previous - 1) : 0;
    } else if (previous < 0 || id.frame == previous + 1) {
        rec.event = frame_event::new_frame;
    } else if (id.frame == previous) {
        rec.event = frame_event::repeat;
    } else if (id.frame > previous) {
        rec.event = frame_event::skip;
        rec.skipped = id.frame - previous - 1;
    } else {
        rec.event = frame_event::back;
    }
    if (id.known) {
        a.previous = std::max<int64_t>(id.frame, id.second);
        // A torn frame has shown every one of its parts.
        for (const frame_part& part : id.parts) a.previous = std::max(a.previous, part.frame);
        a.previous_capture = rec.moment;
    }
    a.frames.push_back(rec);
    return a.frames.back();
}

int64_t timeline_expected(const analysis& a)
{
    if (a.previous < 0) return -1;
    const auto k = static_cast<int64_t>(a.frames.size());
    const int seg = timeline_segment_of(a, a.previous);
    const double r = seg >= 0 ? rate_hz(a.segments[static_cast<size_t>(seg)].source_rate) /
                                    rate_hz(a.capture_rate)
                              : 1.0;
    return a.previous + std::llround(static_cast<double>(k - a.previous_capture) * r);
}

namespace {

// The earliest and latest source frames a capture frame shows: a blend's
// or in-between's two, every part of a torn frame.
void shown_range(const identity& id, int64_t& lo, int64_t& hi)
{
    lo = id.second >= 0 ? std::min(id.frame, id.second) : id.frame;
    hi = std::max(id.frame, id.second);
    for (const frame_part& part : id.parts) {
        lo = std::min(lo, part.frame);
        hi = std::max(hi, part.frame);
    }
}

// A capture frame that shows one source frame alone.
bool plain(const identity& id) { return id.known && id.second < 0 && !id.interpolated; }

// A showing: consecutive plain capture frames showing one source frame.
struct showing {
    int64_t s = -1;            // the source frame
    int64_t k0 = 0;            // its first capture frame
    int64_t n = 0;             // capture frames
    int seg = -1;              // index into the segments, -1 outside the plan
    bool seen_before = false;  // the capture frame before it is plain (its start is seen)
    bool seen_after = false;   // the capture frame after it is plain (its end is seen)
};

// Calls fn for each showing in capture order. Capture frame k is a.frames[k].
template <class F>
void for_each_showing(const analysis& a, F fn)
{
    const std::vector<frame_record>& fr = a.frames;
    size_t i = 0;
    while (i < fr.size()) {
        if (!plain(fr[i].id)) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < fr.size() && plain(fr[j].id) && fr[j].id.frame == fr[i].id.frame) ++j;
        showing sh;
        sh.s = fr[i].id.frame;
        sh.k0 = static_cast<int64_t>(i);
        sh.n = static_cast<int64_t>(j - i);
        sh.seg = timeline_segment_of(a, sh.s);
        sh.seen_before = i > 0 && plain(fr[i - 1].id);
        sh.seen_after = j < fr.size() && plain(fr[j].id);
        fn(sh);
        i = j;
    }
}

// Capture frames per source frame at the nominal rates (0: no rate).
double nominal_p(rate source, rate capture)
{
    const double src = rate_hz(source);
    return src > 0 ? rate_hz(capture) / src : 0.0;
}

// A frame start two frames of which are a new source frame, later than the
// one before, whose start the capture shows: the points the model is fitted on.
struct start_filter {
    int64_t last_s = -1;
    int last_seg = -1;
    // True when sh is such a start; remembers sh either way.
    bool take(const showing& sh)
    {
        const bool ok = sh.seg >= 0 && sh.seen_before && sh.seg == last_seg && sh.s > last_s;
        last_s = sh.s;
        last_seg = sh.seg;
        return ok;
    }
};

// A start at least one capture frame off the line through the one before
// is a fault that ends the stretch: the starts of one line stay within a
// band one capture frame wide.
bool breaks_stretch(double e, double e_last) { return std::fabs(e - e_last) >= 1.0 - 1e-9; }

// Per segment, the skew fit: least squares of start capture frame against
// source frame, one slope, one intercept per stretch.
struct skew_fit {
    double p = 0.0;  // slope in use
    bool have_last = false;
    double e_last = 0.0;
    // The open stretch, relative to its first point.
    int64_t n = 0;
    int64_t s_ref = 0;
    int64_t k_ref = 0;
    double ss = 0, sk = 0, sss = 0, ssk = 0;
    int64_t s_last = 0;
    // Pooled over closed stretches.
    double sxx = 0, sxy = 0;
    int64_t longest = 0;  // source frames spanned by the longest stretch

    void close()
    {
        if (n >= 2) {
            const double dn = static_cast<double>(n);
            sxx += sss - ss * ss / dn;
            sxy += ssk - ss * sk / dn;
            longest = std::max(longest, s_last - s_ref);
        }
        n = 0;
        ss = sk = sss = ssk = 0;
    }
    void add(int64_t s, int64_t k)
    {
        const double e = static_cast<double>(k) - p * static_cast<double>(s);
        if (have_last && breaks_stretch(e, e_last)) close();
        have_last = true;
        e_last = e;
        if (n == 0) {
            s_ref = s;
            k_ref = k;
        }
        const double x = static_cast<double>(s - s_ref);
        const double y = static_cast<double>(k - k_ref);
        ss += x;
        sk += y;
        sss += x * x;
        ssk += x * y;
        s_last = s;
        ++n;
    }
};

// One stretch of the schedule model: from capture frame k0 of one segment
// on, phase in (lo, hi].
struct stretch {
    int64_t k0 = 0;
    int seg = 0;
    double lo = 0;
    double hi = 0;
    double phase() const { return lo + (hi - lo) / 2; }
};

// Capture frames the schedule shows source frame f for.
int64_t ideal_count(int64_t f, double p, double phase)
{
    const double a = std::ceil(p * static_cast<double>(f) + phase);
    const double b = std::ceil(p * static_cast<double>(f + 1) + phase);
    return static_cast<int64_t>(b - a);
}

// Fits the stretches of one segment's starts (fed in order).
struct stretch_fit {
    double p = 0.0;
    int seg = 0;
    std::vector<stretch>* out = nullptr;
    bool open = false;
    double e_last = 0.0;
    // Starts since a start that missed the stretch's phase (at most a few):
    // capture frame and phase bounds.
    struct start {
        int64_t k;
        double lo;
        double hi;
    };
    std::vector<start> pending;
    int since_miss = 0;

    void begin(int64_t k, double lo, double hi)
    {
        out->push_back({k, seg, lo, hi});
        open = true;
    }
    // The phase each start after a gap found, before it was taken in: the
    // schedule that decides which frames of the gap are drops follows the
    // content up to the gap, not past it.
    std::vector<std::pair<int64_t, double>>* gap_phase = nullptr;

    void add(int64_t s, int64_t k, int64_t s_before)
    {
        const double e = static_cast<double>(k) - p * static_cast<double>(s);
        const double lo = e - std::min(1.0, p);
        const double hi = e;
        const bool fault = open && breaks_stretch(e, e_last);
        if (open && s > s_before + 1) gap_phase->push_back({k, out->back().phase()});
        e_last = e;
        if (!open || fault) {
            pending.clear();
            begin(k, lo, hi);
            return;
        }
        stretch& cur = out->back();
        const double nlo = std::max(cur.lo, lo);
        const double nhi = std::min(cur.hi, hi);
        if (nlo < nhi) {
            cur.lo = nlo;
            cur.hi = nhi;
            if (!pending.empty()) {
                pending.push_back({k, lo, hi});
                // A single start off the phase (two counts swapped) is
                // forgotten after a few that keep it.
                if (++since_miss > 3) pending.clear();
            }
            return;
        }
        if (pending.empty()) {
            pending.push_back({k, lo, hi});
            since_miss = 0;
            return;
        }
        // The second start off the phase within a few: the cadence has
        // slipped; the phase follows the content from the first one.
        pending.push_back({k, lo, hi});
        stretch next{pending.front().k, seg, pending.front().lo, pending.front().hi};
        for (size_t i = 1; i < pending.size(); ++i) {
            const double plo = std::max(next.lo, pending[i].lo);
            const double phi = std::min(next.hi, pending[i].hi);
            if (plo < phi) {
                next.lo = plo;
                next.hi = phi;
            }
        }
        out->push_back(next);
        pending.clear();
    }
};

// The nearest-rank percentile q (0 < q <= 100) of a histogram of counts.
int64_t nearest_rank(const std::map<int64_t, int64_t>& hist, int64_t total, double q)
{
    const auto rank = std::max<int64_t>(
        1, static_cast<int64_t>(std::ceil(q / 100.0 * static_cast<double>(total))));
    int64_t seen = 0;
    for (const auto& [value, times] : hist) {
        seen += times;
        if (seen >= rank) return value;
    }
    return hist.empty() ? 0 : hist.rbegin()->first;
}

}  // namespace

namespace {

// A frame shown as a part of a torn frame is not dropped.
void shown_in_part(analysis& a, const identity& id)
{
    for (const frame_part& part : id.parts) {
        const auto it = std::lower_bound(a.dropped.begin(), a.dropped.end(), part.frame);
        if (it != a.dropped.end() && *it == part.frame) a.dropped.erase(it);
    }
}

}  // namespace

void timeline_finish(analysis& a)
{
    a.torn = 0;
    a.identified = a.blended = a.interpolated = a.out_of_order = a.unknown = 0;
    a.strip_frames = a.strip_disagree = 0;
    a.first_source = a.last_source = -1;
    a.dropped.clear();
    a.stalled.clear();
    a.held_short.clear();
    a.segment_reports.clear();
    a.runs.clear();

    for (const frame_record& r : a.frames) {
        if (r.id.disagree) ++a.strip_disagree;
        if (r.id.absolute) ++a.strip_frames;
        if (!r.id.known) {
            ++a.unknown;
            continue;
        }
        ++a.identified;
        if (r.event == frame_event::blend) ++a.blended;
        if (r.event == frame_event::interpolated) ++a.interpolated;
        if (r.event == frame_event::back) ++a.out_of_order;
        if (r.event == frame_event::torn) ++a.torn;
        int64_t lo = 0, hi = 0;
        shown_range(r.id, lo, hi);
        a.first_source = a.first_source < 0 ? lo : std::min(a.first_source, lo);
        a.last_source = std::max(a.last_source, hi);
    }
    if (a.first_source < 0) return;

    const size_t nseg = a.segments.size();
    std::vector<double> p_nom(nseg);
    for (size_t i = 0; i < nseg; ++i)
        p_nom[i] = nominal_p(a.segments[i].source_rate, a.capture_rate);

    // The skew: a first slope from the first and last starts of each
    // segment, then twice the pooled least-squares slope over the
    // stretches that slope cuts.
    std::vector<skew_fit> fit(nseg);
    {
        std::vector<int64_t> s0(nseg, -1), k0(nseg, 0), s1(nseg, -1), k1(nseg, 0);
        start_filter sf;
        for_each_showing(a, [&](const showing& sh) {
            if (!sf.take(sh)) return;
            const auto i = static_cast<size_t>(sh.seg);
            if (s0[i] < 0) {
                s0[i] = sh.s;
                k0[i] = sh.k0;
            }
            s1[i] = sh.s;
            k1[i] = sh.k0;
        });
        for (size_t i = 0; i < nseg; ++i) {
            fit[i].p = s1[i] > s0[i]
                           ? static_cast<double>(k1[i] - k0[i]) / static_cast<double>(s1[i] - s0[i])
                           : p_nom[i];
        }
    }
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < nseg; ++i) fit[i] = skew_fit{fit[i].p};
        start_filter sf;
        for_each_showing(a, [&](const showing& sh) {
            if (sf.take(sh)) fit[static_cast<size_t>(sh.seg)].add(sh.s, sh.k0);
        });
        for (skew_fit& f : fit) {
            f.close();
            if (f.sxx > 0) f.p = f.sxy / f.sxx;
        }
    }

    // The schedule model at the nominal rates, stretch by stretch.
    std::vector<stretch> stretches;
    std::vector<std::pair<int64_t, double>> gap_phase;  // capture frame -> phase
    {
        std::vector<stretch_fit> sfit(nseg);
        for (size_t i = 0; i < nseg; ++i) {
            sfit[i].p = p_nom[i];
            sfit[i].seg = static_cast<int>(i);
            sfit[i].out = &stretches;
            sfit[i].gap_phase = &gap_phase;
        }
        start_filter sf;
        for_each_showing(a, [&](const showing& sh) {
            const int64_t before = sf.last_s;
            if (!sf.take(sh) || p_nom[static_cast<size_t>(sh.seg)] <= 0) return;
            sfit[static_cast<size_t>(sh.seg)].add(sh.s, sh.k0, before);
        });
        // Stretches in capture order (segments may interleave when the
        // capture goes back).
        std::stable_sort(stretches.begin(), stretches.end(),
                         [](const stretch& x, const stretch& y) { return x.k0 < y.k0; });
    }
    // The stretch of segment seg in effect at capture frame k: the last one
    // of that segment starting at or before k, else its first; null if none.
    auto stretch_at = [&](int seg, int64_t k) -> const stretch* {
        const stretch* found = nullptr;
        const stretch* first = nullptr;
        const auto end = std::upper_bound(stretches.begin(), stretches.end(), k,
                                          [](int64_t x, const stretch& y) { return x < y.k0; });
        for (auto it = end; it != stretches.begin();) {
            --it;
            if (it->seg == seg) {
                found = &*it;
                break;
            }
        }
        if (found != nullptr) return found;
        for (const stretch& x : stretches)
            if (x.seg == seg) {
                first = &x;
                break;
            }
        return first;
    };

    // Stalls and frames held short: each showing whose whole extent the
    // capture shows, between an earlier and a later frame, against the
    // count its stretch's schedule gives it.
    {
        showing prev;
        bool have_prev = false;
        int64_t before_prev = -1;
        for_each_showing(a, [&](const showing& sh) {
            if (have_prev && prev.seg >= 0 && prev.seen_before && prev.seen_after &&
                before_prev >= 0 && before_prev < prev.s && sh.s > prev.s) {
                const double p = p_nom[static_cast<size_t>(prev.seg)];
                const stretch* st = stretch_at(prev.seg, prev.k0);
                if (st != nullptr && p > 0) {
                    const int64_t ideal = ideal_count(prev.s, p, st->phase());
                    if (prev.n > std::max<int64_t>(ideal, 1)) a.stalled.push_back(prev.s);
                    if (ideal >= 2 && prev.n < ideal) a.held_short.push_back(prev.s);
                }
            }
            before_prev = have_prev ? prev.s : -1;
            prev = sh;
            have_prev = true;
        });
        // A frame shown in two places is listed once.
        for (std::vector<int64_t>* v : {&a.stalled, &a.held_short}) {
            std::sort(v->begin(), v->end());
            v->erase(std::unique(v->begin(), v->end()), v->end());
        }
    }

    // Drops: the frames a gap between the frames shown passes over that the
    // schedule before the gap would have shown (every one, when the capture
    // rate is at least the source rate); a frame shown later after all is
    // taken back off the list.
    {
        int64_t last = -1;  // the latest source frame shown so far
        int64_t last_k = 0;
        for (const frame_record& r : a.frames) {
            if (!r.id.known) continue;
            int64_t lo = 0, hi = 0;
            shown_range(r.id, lo, hi);
            if (last >= 0 && lo > last + 1) {
                for (int64_t f = last + 1; f < lo; ++f) {
                    const int seg = timeline_segment_of(a, f);
                    if (seg < 0) continue;
                    const double p = p_nom[static_cast<size_t>(seg)];
                    if (p <= 0) continue;
                    if (p >= 1.0 - 1e-12) {
                        a.dropped.push_back(f);
                        continue;
                    }
                    // The phase the content had up to the gap; else its
                    // stretch's; with no stretch, the phase that puts the
                    // last frame's start half a frame before where it was seen.
                    const stretch* st = stretch_at(seg, last_k);
                    const auto gp = std::lower_bound(
                        gap_phase.begin(), gap_phase.end(), r.moment,
                        [](const std::pair<int64_t, double>& x, int64_t k) { return x.first < k; });
                    double phase =
                        static_cast<double>(last_k) - p * static_cast<double>(last) - 0.5 * p;
                    if (gp != gap_phase.end() && gp->first == r.moment) {
                        phase = gp->second;
                    } else if (st != nullptr) {
                        phase = st->phase();
                    }
                    if (ideal_count(f, p, phase) > 0) a.dropped.push_back(f);
                }
            } else {
                for (int64_t f : {lo, hi}) {
                    const auto it = std::lower_bound(a.dropped.begin(), a.dropped.end(), f);
                    if (it != a.dropped.end() && *it == f) a.dropped.erase(it);
                }
                shown_in_part(a, r.id);
            }
            if (hi > last) {
                last = hi;
                last_k = r.moment;
            }
        }
    }

    // The plot's ideal staircase: each stretch up to the next of its segment;
    // the first from the capture's first frame, whose source frame started
    // before the capture did.
    for (size_t i = 0; i < stretches.size(); ++i) {
        const stretch& x = stretches[i];
        int64_t k_end = static_cast<int64_t>(a.frames.size()) - 1;
        for (size_t j = i + 1; j < stretches.size(); ++j) {
            k_end = stretches[j].k0 - 1;
            break;
        }
        const double p = p_nom[static_cast<size_t>(x.seg)];
        analysis::run out;
        out.k0 = i == 0 ? 0 : x.k0;
        out.k1 = std::max(x.k0, k_end);
        out.segment = x.seg;
        out.ratio = 1.0 / p;
        // floor(k / p - phase / p) is the frame whose start is the last at
        // or before k.
        out.offset = -x.phase() / p;
        a.runs.push_back(out);
    }

    // Per segment: the count of capture frames each source frame is shown
    // for (a blend counts for its heavier frame, an in-between frame for
    // none), its first and last source frame left out. Counts are gathered
    // run by run of capture frames with the same heavier frame.
    struct segment_state {
        bool seen = false;
        int64_t frames = 0;  // capture frames counted (plain and blends)
        int64_t interpolated = 0;
        int64_t first = -1;   // first and last source frame counted
        int64_t staged = -1;  // the latest frame, held back until one follows
        int64_t staged_n = 0;
        std::vector<int64_t> counts;           // inner frames in order, 0 for frames not shown
        std::map<int64_t, int64_t> durations;  // count -> frames (shown frames only)
        int64_t counted = 0;
    };
    std::vector<segment_state> st(nseg);
    auto flush = [&](int64_t f, int64_t n) {
        const int seg = timeline_segment_of(a, f);
        if (seg < 0 || n <= 0) return;
        segment_state& x = st[static_cast<size_t>(seg)];
        if (x.first < 0) {
            x.first = f;  // cut by the segment's start
            x.staged = f;
            x.staged_n = 0;
            return;
        }
        if (f <= x.staged) {
            // Shown again after a later frame: added to its count.
            if (f == x.staged) {
                x.staged_n += n;
            } else if (f > x.first) {
                int64_t& c = x.counts[static_cast<size_t>(f - x.first - 1)];
                if (c > 0 && --x.durations[c] == 0) x.durations.erase(c);
                x.counted += c > 0 ? 0 : 1;
                c += n;
                ++x.durations[c];
            }
            return;
        }
        if (x.staged != x.first) {
            x.counts.push_back(x.staged_n);
            ++x.durations[x.staged_n];
            ++x.counted;
        }
        for (int64_t g = x.staged + 1; g < f; ++g) x.counts.push_back(0);
        x.staged = f;
        x.staged_n = n;
    };
    {
        int64_t cur = -1;
        int64_t cur_n = 0;
        for (const frame_record& r : a.frames) {
            if (!r.id.known) continue;
            const int seg = timeline_segment_of(a, r.id.frame);
            if (seg >= 0) {
                segment_state& x = st[static_cast<size_t>(seg)];
                x.seen = true;
                if (r.id.interpolated) ++x.interpolated;
                else ++x.frames;
            }
            if (r.id.interpolated) continue;
            if (r.id.frame != cur) {
                if (cur >= 0) flush(cur, cur_n);
                cur = r.id.frame;
                cur_n = 0;
            }
            ++cur_n;
        }
        if (cur >= 0) flush(cur, cur_n);
    }

    const double capture_ms = 1000.0 / rate_hz(a.capture_rate);
    for (size_t si = 0; si < nseg; ++si) {
        const source_segment& seg = a.segments[si];
        const segment_state& x = st[si];
        if (!x.seen) continue;  // the capture shows nothing of this segment
        segment_report rep;
        rep.segment = seg.index;
        rep.source_rate = seg.source_rate;
        rep.capture_rate = a.capture_rate;
        rep.ideal_cadence = ideal_cadence(seg.source_rate, a.capture_rate);
        rep.interpolated = x.interpolated;
        // In-between frames making up most of the segment leave no cadence
        // of plain frames to measure.
        // The measured cadence: over the longest run of inner frames none of
        // which is a fault (all of them when every one is), the repeating
        // pattern; a run shorter than two periods of the ideal gives the
        // counts seen, and the ideal becomes the schedule's counts over the
        // same frames.
        auto fault = [&](int64_t f) {
            for (const std::vector<int64_t>* v : {&a.stalled, &a.held_short, &a.dropped})
                if (std::binary_search(v->begin(), v->end(), f)) return true;
            return false;
        };
        size_t run_b = 0;
        size_t run_e = 0;
        for (size_t i = 0, b = 0; i <= x.counts.size(); ++i) {
            if (i == x.counts.size() || fault(x.first + 1 + static_cast<int64_t>(i))) {
                if (i - b > run_e - run_b) {
                    run_b = b;
                    run_e = i;
                }
                b = i + 1;
            }
        }
        const int64_t period = period_of(seg.source_rate, a.capture_rate);
        const bool short_segment = period > 0 && static_cast<int64_t>(x.counts.size()) < 2 * period;
        if (short_segment || run_e - run_b < 2 ||
            (period > 0 && static_cast<int64_t>(run_e - run_b) < 2 * period)) {
            run_b = 0;
            run_e = x.counts.size();
        }
        const std::vector<int64_t> run(x.counts.begin() + static_cast<long>(run_b),
                                       x.counts.begin() + static_cast<long>(run_e));
        const stretch* first_stretch = stretch_at(static_cast<int>(si), 0);
        if (x.interpolated > x.frames) {
            rep.measured_cadence = "interpolated";
        } else if (short_segment && first_stretch != nullptr && !run.empty()) {
            rep.measured_cadence = counts_text(run);
            std::vector<int64_t> ideal;
            for (size_t i = run_b; i < run_e; ++i)
                ideal.push_back(ideal_count(x.first + 1 + static_cast<int64_t>(i), p_nom[si],
                                            first_stretch->phase()));
            rep.ideal_cadence = counts_text(ideal);
        } else {
            rep.measured_cadence = cadence_of_counts(run);
        }
        rep.cadence_ok = rep.measured_cadence == rep.ideal_cadence;
        double sq = 0.0;
        const double source_ms = 1000.0 / rate_hz(seg.source_rate);
        for (int64_t n : x.counts) {
            const double d = static_cast<double>(n) * capture_ms - source_ms;
            sq += d * d;
        }
        rep.judder_ms =
            x.counts.empty() ? 0.0 : std::sqrt(sq / static_cast<double>(x.counts.size()));
        if (x.counted > 0) {
            rep.durations = x.counted;
            auto ms = [&](int64_t n) { return static_cast<double>(n) * capture_ms; };
            rep.display_min = ms(x.durations.begin()->first);
            rep.display_p50 = ms(nearest_rank(x.durations, x.counted, 50));
            rep.display_p95 = ms(nearest_rank(x.durations, x.counted, 95));
            rep.display_p99 = ms(nearest_rank(x.durations, x.counted, 99));
            rep.display_max = ms(x.durations.rbegin()->first);
        }
        const skew_fit& f = fit[si];
        if (f.longest >= 2 && f.p > 0 && p_nom[si] > 0) {
            const double h = 1.0 / static_cast<double>(f.longest);
            rep.skew_ppm_low = (p_nom[si] / (f.p + h) - 1.0) * 1e6;
            rep.skew_ppm_high = f.p - h > 0 ? (p_nom[si] / (f.p - h) - 1.0) * 1e6 : std::nan("");
            if (std::isfinite(rep.skew_ppm_high)) {
                rep.skew_ppm = (rep.skew_ppm_low + rep.skew_ppm_high) / 2;
                if (rep.skew_ppm_low > 0 || rep.skew_ppm_high < 0)
                    rep.slip_period_seconds =
                        1.0 / (std::fabs(rep.skew_ppm) * 1e-6 * rate_hz(seg.source_rate));
            } else {
                rep.skew_ppm_low = std::nan("");
            }
        }
        a.segment_reports.push_back(rep);
    }
}
