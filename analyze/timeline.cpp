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
#include <deque>
#include <iterator>
#include <map>
#include <memory>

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
        for (size_t i = 0; i < p.size(); ++i) {
            if (i > 0) s += ':';
            s += std::to_string(p[i]);
        }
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
            for (size_t j = 0; j < best_len; ++j) {
                if (j > 0) s += ':';
                s += std::to_string(p[i + j]);
            }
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

namespace {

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

// Counts of a segment's inner frames kept for the measured cadence: at
// least two periods of the ideal cadence, and a few thousand.
constexpr size_t kept_counts_least = 4096;

// The skew of one segment, fitted as the starts come: a stretch ends where
// a start lies a capture frame or more off the line through the segment's
// first start and its latest (the nominal slope until they are 8 source
// frames apart); the slope is the least-squares slope pooled over the
// stretches.
struct skew_online {
    skew_fit fit;
    int64_t first_s = -1;
    int64_t first_k = 0;
    void add(int64_t s, int64_t k)
    {
        if (first_s < 0) {
            first_s = s;
            first_k = k;
        } else if (s - first_s >= 8) {
            fit.p = static_cast<double>(k - first_k) / static_cast<double>(s - first_s);
        }
        fit.add(s, k);
    }
};

// The show counts of one segment's inner frames (its first and last frame
// left out), taken in as they become final.
struct segment_counts {
    bool seen = false;
    int64_t frames = 0;  // capture frames counted (plain and blends)
    int64_t interpolated = 0;
    int64_t first = -1;   // first source frame counted (cut by the segment's start)
    int64_t staged = -1;  // the latest frame, held back until one follows
    int64_t staged_n = 0;
    // Counts not final yet: frames recent_first, recent_first + 1, ..., and
    // the moment each was set down.
    int64_t recent_first = 0;
    std::deque<int64_t> recent;
    std::deque<int64_t> recent_moment;
    // Counts taken in.
    int64_t total = 0;                     // inner frames
    std::map<int64_t, int64_t> durations;  // count -> frames (shown frames only)
    int64_t counted = 0;
    double judder_sq = 0.0;
    size_t kept = kept_counts_least;  // counts kept of each sequence below
    std::vector<int64_t> prefix;      // the first counts
    // The longest run of counts none of which is a fault (the first of the
    // longest), and the run going on: where each starts, its length and its
    // first counts.
    int64_t best_b = 0;
    int64_t best_len = 0;
    std::vector<int64_t> best;
    int64_t cur_b = 0;
    int64_t cur_len = 0;
    std::vector<int64_t> cur;
};

// A verdict waiting for what follows: a frame passed over (drop), or a
// showing to judge against its cadence (stall, held short).
struct pending_drop {
    int64_t f = 0;
    int seg = 0;
    int64_t reveal = 0;  // the moment after the gap
    int64_t last = 0;    // the latest frame shown before the gap, and its moment
    int64_t last_k = 0;
};
struct pending_showing {
    showing sh;
    int64_t reveal = 0;  // the first moment after it
};

}  // namespace

struct timeline_work {
    bool ready = false;
    std::vector<double> p_nom;  // capture frames per source frame, per segment
    // Showings.
    bool open = false;
    showing building;
    bool last_plain = false;  // the moment before is plain
    start_filter starts;
    // Per segment: the schedule's stretches (in moment order), the skew.
    std::vector<std::vector<stretch>> stretches;
    std::vector<stretch_fit> sfit;
    std::vector<skew_online> skew;
    std::vector<std::pair<int64_t, double>> gap_phase;  // moment -> phase
    // Stalls: the showing before the last and the one before it.
    bool have_prev = false;
    showing prev;
    int64_t before_prev = -1;
    // Drops: the latest frame shown so far and its moment.
    int64_t last = -1;
    int64_t last_k = 0;
    std::deque<pending_drop> drops;
    std::deque<pending_showing> showings;
    // Durations: the heavier frame of the run of moments going on.
    int64_t run_frame = -1;
    int64_t run_n = 0;
    std::vector<segment_counts> counts;
    // Capture frame and field of the recent moments, from places_first on,
    // for the events decided after them.
    int64_t places_first = 0;
    std::deque<std::pair<int64_t, int>> places;
};

namespace {

void work_begin(analysis& a)
{
    if (a.work == nullptr) a.work = std::make_shared<timeline_work>();
    timeline_work& w = *a.work;
    if (w.ready) return;
    w.ready = true;
    const size_t nseg = a.segments.size();
    w.p_nom.resize(nseg);
    w.stretches.resize(nseg);
    w.sfit.resize(nseg);
    w.skew.resize(nseg);
    w.counts.resize(nseg);
    for (size_t i = 0; i < nseg; ++i) {
        w.p_nom[i] = nominal_p(a.segments[i].source_rate, a.capture_rate);
        w.sfit[i].p = w.p_nom[i];
        w.sfit[i].seg = static_cast<int>(i);
        w.sfit[i].out = &w.stretches[i];
        w.sfit[i].gap_phase = &w.gap_phase;
        w.skew[i].fit.p = w.p_nom[i];
        const int64_t period = period_of(a.segments[i].source_rate, a.capture_rate);
        w.counts[i].kept = std::max<size_t>(kept_counts_least, static_cast<size_t>(2 * period));
    }
}

// The stretch of segment seg in effect at moment k: the last one starting
// at or before k, else its first; null if none.
const stretch* stretch_at(const timeline_work& w, int seg, int64_t k)
{
    if (seg < 0 || static_cast<size_t>(seg) >= w.stretches.size()) return nullptr;
    const std::vector<stretch>& v = w.stretches[static_cast<size_t>(seg)];
    if (v.empty()) return nullptr;
    const auto it = std::upper_bound(v.begin(), v.end(), k,
                                     [](int64_t x, const stretch& y) { return x < y.k0; });
    return it == v.begin() ? &v.front() : &*(it - 1);
}

// Sorted insertion without duplicates; true when f was new.
bool insert_sorted(std::vector<int64_t>& v, int64_t f)
{
    const auto it = std::lower_bound(v.begin(), v.end(), f);
    if (it != v.end() && *it == f) return false;
    v.insert(it, f);
    return true;
}

timeline_event event_at(const analysis& a, const char* kind, int64_t moment, int64_t source)
{
    timeline_event e;
    e.kind = kind;
    e.moment = moment;
    e.capture_frame = moment;
    e.field = -1;
    // The moment's capture frame and field, from the places of the recent
    // moments.
    const timeline_work& w = *a.work;
    const int64_t i = moment - w.places_first;
    if (i >= 0 && i < static_cast<int64_t>(w.places.size())) {
        e.capture_frame = w.places[static_cast<size_t>(i)].first;
        e.field = w.places[static_cast<size_t>(i)].second;
    }
    e.source_frame = source;
    return e;
}

// A drop waiting for what follows, decided.
void decide_drop(analysis& a, const timeline_work& w, const pending_drop& d)
{
    const double p = w.p_nom[static_cast<size_t>(d.seg)];
    bool dropped = p >= 1.0 - 1e-12;
    if (!dropped) {
        // The phase the content had up to the gap; else its stretch's; with
        // no stretch, the phase that puts the last frame's start half a
        // frame before where it was seen.
        const stretch* st = stretch_at(w, d.seg, d.last_k);
        const auto gp = std::lower_bound(
            w.gap_phase.begin(), w.gap_phase.end(), d.reveal,
            [](const std::pair<int64_t, double>& x, int64_t k) { return x.first < k; });
        double phase = static_cast<double>(d.last_k) - p * static_cast<double>(d.last) - 0.5 * p;
        if (gp != w.gap_phase.end() && gp->first == d.reveal) {
            phase = gp->second;
        } else if (st != nullptr) {
            phase = st->phase();
        }
        dropped = ideal_count(d.f, p, phase) > 0;
    }
    if (dropped && insert_sorted(a.dropped, d.f)) {
        a.events.push_back(event_at(a, "dropped", d.reveal, d.f));
        a.drop_marks.emplace_back(d.reveal, d.f);
        // Marked in the plot at the moment that revealed it.
        if (!a.plot.empty()) {
            const auto bin = static_cast<size_t>(d.reveal / a.plot_bin_moments);
            if (bin < a.plot.size()) a.plot[bin].kinds |= plot_dropped_bit;
        }
    }
}

// A showing judged against its cadence.
void decide_showing(analysis& a, const timeline_work& w, const pending_showing& ps)
{
    const showing& sh = ps.sh;
    const double p = w.p_nom[static_cast<size_t>(sh.seg)];
    const stretch* st = stretch_at(w, sh.seg, sh.k0);
    if (st == nullptr || p <= 0) return;
    const int64_t ideal = ideal_count(sh.s, p, st->phase());
    auto mark = [&](std::vector<int64_t>& list, const char* kind, uint32_t bit) {
        if (!insert_sorted(list, sh.s)) return;
        timeline_event e = event_at(a, kind, ps.reveal, sh.s);
        e.shown = sh.n;
        e.ideal = ideal;
        a.events.push_back(e);
        const auto bin = static_cast<size_t>(sh.k0 / a.plot_bin_moments);
        if (bin < a.plot.size()) a.plot[bin].kinds |= bit;
    };
    if (sh.n > std::max<int64_t>(ideal, 1)) mark(a.stalled, "stalled", plot_stalled_bit);
    if (ideal >= 2 && sh.n < ideal) mark(a.held_short, "held_short", plot_held_short_bit);
}

bool is_fault(const analysis& a, int64_t f)
{
    for (const std::vector<int64_t>* v : {&a.stalled, &a.held_short, &a.dropped})
        if (std::binary_search(v->begin(), v->end(), f)) return true;
    return false;
}

// Takes a final count of an inner frame of segment seg into its figures.
void take_count(const analysis& a, size_t seg, segment_counts& x, int64_t f, int64_t n)
{
    const double capture_ms = 1000.0 / rate_hz(a.capture_rate);
    const double source_ms = 1000.0 / rate_hz(a.segments[seg].source_rate);
    const double d = static_cast<double>(n) * capture_ms - source_ms;
    x.judder_sq += d * d;
    if (n > 0) {
        ++x.durations[n];
        ++x.counted;
    }
    if (x.prefix.size() < x.kept) x.prefix.push_back(n);
    const int64_t i = x.total++;
    if (is_fault(a, f)) {
        x.cur_b = i + 1;
        x.cur_len = 0;
        x.cur.clear();
        return;
    }
    if (x.cur.size() < x.kept) x.cur.push_back(n);
    ++x.cur_len;
    if (x.cur_len > x.best_len) {
        // The run going on is the longest: copied once when it overtakes,
        // then followed count by count.
        if (x.best_b != x.cur_b || x.best_len == 0) {
            x.best = x.cur;
        } else if (x.best.size() < x.cur.size()) {
            x.best.push_back(x.cur.back());
        }
        x.best_b = x.cur_b;
        x.best_len = x.cur_len;
    }
}

// Takes in the counts of segment seg that are final: set down at least
// `age` moments before `now` (all of them when age < 0).
void settle_counts(const analysis& a, size_t seg, int64_t now, int64_t age)
{
    segment_counts& x = a.work->counts[seg];
    while (!x.recent.empty() && (age < 0 || x.recent_moment.front() + age <= now)) {
        take_count(a, seg, x, x.recent_first, x.recent.front());
        x.recent.pop_front();
        x.recent_moment.pop_front();
        ++x.recent_first;
    }
}

// A run of n moments whose heavier frame is f, in the durations' counts.
void count_run(analysis& a, int64_t f, int64_t n, int64_t now)
{
    const int seg = timeline_segment_of(a, f);
    if (seg < 0 || n <= 0) return;
    segment_counts& x = a.work->counts[static_cast<size_t>(seg)];
    if (x.first < 0) {
        x.first = f;  // cut by the segment's start
        x.staged = f;
        x.staged_n = 0;
        x.recent_first = f + 1;
        return;
    }
    if (f <= x.staged) {
        // Shown again after a later frame: added to its count while that
        // count is not final.
        if (f == x.staged) {
            x.staged_n += n;
        } else if (f >= x.recent_first &&
                   f - x.recent_first < static_cast<int64_t>(x.recent.size())) {
            x.recent[static_cast<size_t>(f - x.recent_first)] += n;
        }
        return;
    }
    auto set_down = [&](int64_t count) {
        x.recent.push_back(count);
        x.recent_moment.push_back(now);
    };
    if (x.staged != x.first) set_down(x.staged_n);
    // Frames passed over count 0; a jump of more than the counts kept is
    // taken in at once, so that nothing grows with it.
    int64_t gap = f - x.staged - 1;
    if (gap > static_cast<int64_t>(2 * x.kept)) {
        settle_counts(a, static_cast<size_t>(seg), now, -1);
        const int64_t skipped = gap - static_cast<int64_t>(2 * x.kept);
        for (int64_t g = 0; g < skipped; ++g) {
            // Every skipped frame is a 0 count: a fault (dropped) or not.
            take_count(a, static_cast<size_t>(seg), x, x.recent_first + g, 0);
        }
        x.recent_first += skipped;
        gap -= skipped;
    }
    for (int64_t g = 0; g < gap; ++g) set_down(0);
    x.staged = f;
    x.staged_n = n;
}

// A showing complete: the schedule's fits, then its judgement queued.
void showing_done(timeline_work& w, showing sh)
{
    const int64_t before = w.starts.last_s;
    if (w.starts.take(sh)) {
        const auto seg = static_cast<size_t>(sh.seg);
        if (w.p_nom[seg] > 0) w.sfit[seg].add(sh.s, sh.k0, before);
        w.skew[seg].add(sh.s, sh.k0);
    }
    if (w.have_prev && w.prev.seg >= 0 && w.prev.seen_before && w.prev.seen_after &&
        w.before_prev >= 0 && w.before_prev < w.prev.s && sh.s > w.prev.s) {
        w.showings.push_back({w.prev, sh.k0});
    }
    w.before_prev = w.have_prev ? w.prev.s : -1;
    w.prev = sh;
    w.have_prev = true;
}

// Decides what has waited long enough at moment `now` (everything when
// now < 0).
void decide_due(analysis& a, int64_t now)
{
    timeline_work& w = *a.work;
    const int64_t delay = a.decision_delay;
    while (!w.showings.empty() && (now < 0 || w.showings.front().reveal + delay <= now)) {
        decide_showing(a, w, w.showings.front());
        w.showings.pop_front();
    }
    while (!w.drops.empty() && (now < 0 || w.drops.front().reveal + delay <= now)) {
        decide_drop(a, w, w.drops.front());
        w.drops.pop_front();
    }
    // Counts are final once the faults of their frames are decided.
    for (size_t i = 0; i < w.counts.size(); ++i) settle_counts(a, i, now, now < 0 ? -1 : 2 * delay);
}

// The plot's bins: moment k falls in bin k / plot_bin_moments; past
// plot_bins_kept bins, neighbours merge and each stands for twice as many.
plot_bin& plot_bin_of(analysis& a, int64_t k)
{
    while (static_cast<size_t>(k / a.plot_bin_moments) >= plot_bins_kept) {
        std::vector<plot_bin> merged;
        merged.reserve(plot_bins_kept);
        for (size_t i = 0; i < a.plot.size(); i += 2) {
            plot_bin b = a.plot[i];
            if (i + 1 < a.plot.size()) {
                const plot_bin& c = a.plot[i + 1];
                b.k1 = c.k1;
                if (b.lo < 0 || (c.lo >= 0 && c.lo < b.lo)) b.lo = c.lo;
                b.hi = std::max(b.hi, c.hi);
                b.kinds |= c.kinds;
                if (b.main < 0) b.main = c.main;
            }
            merged.push_back(b);
        }
        a.plot = std::move(merged);
        a.plot_bin_moments *= 2;
    }
    const auto i = static_cast<size_t>(k / a.plot_bin_moments);
    while (a.plot.size() <= i) {
        plot_bin b;
        b.k0 = static_cast<int64_t>(a.plot.size()) * a.plot_bin_moments;
        b.k1 = b.k0 + a.plot_bin_moments;
        a.plot.push_back(b);
    }
    return a.plot[i];
}

// The earliest and latest source frames a moment shows: a blend's,
// in-between's or combed frame's two, every part of a torn frame.
void shown_range(const identity& id, int64_t& lo, int64_t& hi)
{
    lo = id.second >= 0 ? std::min(id.frame, id.second) : id.frame;
    hi = std::max(id.frame, id.second);
    for (const frame_part& part : id.parts) {
        lo = std::min(lo, part.frame);
        hi = std::max(hi, part.frame);
    }
}

// What the moment adds to the counters, the events and the waiting verdicts.
void take_moment(analysis& a, const frame_record& r)
{
    work_begin(a);
    timeline_work& w = *a.work;
    const identity& id = r.id;
    const int64_t k = r.moment;
    w.places.emplace_back(r.capture_frame, r.field);
    while (static_cast<int64_t>(w.places.size()) > 4 * a.decision_delay + 16) {
        w.places.pop_front();
        ++w.places_first;
    }
    if (id.disagree) ++a.strip_disagree;
    if (id.absolute) ++a.strip_frames;

    plot_bin& bin = plot_bin_of(a, k);
    // A woven pair of the source's fields is the frame it should be: drawn
    // as a frame shown, not as a fault.
    const bool woven_pair =
        r.event == frame_event::combed && a.woven_step != 0 && id.second == id.frame + a.woven_step;
    bin.kinds |= 1u << static_cast<unsigned>(woven_pair ? frame_event::new_frame : r.event);

    // Showings end where a moment is not the same plain frame.
    const bool is_plain = plain(id);
    if (w.open && !(is_plain && id.frame == w.building.s)) {
        w.building.seen_after = is_plain;
        showing_done(w, w.building);
        w.open = false;
    }
    if (is_plain) {
        if (!w.open) {
            w.building = showing{};
            w.building.s = id.frame;
            w.building.k0 = k;
            w.building.seg = timeline_segment_of(a, id.frame);
            w.building.seen_before = w.last_plain;
            w.open = true;
        }
        ++w.building.n;
    }
    w.last_plain = is_plain;

    const char* kind = nullptr;
    if (!id.known) {
        ++a.unknown;
        kind = "unknown";
    } else {
        ++a.identified;
        if (r.event == frame_event::blend) {
            ++a.blended;
            kind = "blended";
        }
        if (r.event == frame_event::interpolated) {
            ++a.interpolated;
            kind = "interpolated";
        }
        if (r.event == frame_event::back) {
            ++a.out_of_order;
            kind = "out_of_order";
        }
        if (r.event == frame_event::torn) {
            ++a.torn;
            a.torn_frames.push_back(r);
            kind = "torn";
        }
        if (r.event == frame_event::combed) {
            ++a.combed;
            if (!woven_pair) ++a.combed_faults;
            kind = "combed";
        }
        int64_t lo = 0;
        int64_t hi = 0;
        shown_range(id, lo, hi);
        a.first_source = a.first_source < 0 ? lo : std::min(a.first_source, lo);
        a.last_source = std::max(a.last_source, hi);
        bin.lo = bin.lo < 0 ? lo : std::min(bin.lo, lo);
        bin.hi = std::max(bin.hi, hi);
        if (bin.main < 0) bin.main = id.frame;

        // Drops: the frames a gap passes over wait for what follows; a
        // frame shown within the wait is taken back off the waiting list.
        if (w.last >= 0 && lo > w.last + 1) {
            for (int64_t f = w.last + 1; f < lo; ++f) {
                const int seg = timeline_segment_of(a, f);
                if (seg < 0 || w.p_nom[static_cast<size_t>(seg)] <= 0) continue;
                w.drops.push_back({f, seg, k, w.last, w.last_k});
            }
        } else {
            auto take_back = [&](int64_t f) {
                for (auto it = w.drops.begin(); it != w.drops.end(); ++it) {
                    if (it->f == f) {
                        w.drops.erase(it);
                        return;
                    }
                }
            };
            take_back(lo);
            take_back(hi);
            // A frame shown as a part of a torn frame is not dropped.
            for (const frame_part& part : id.parts) take_back(part.frame);
        }
        if (hi > w.last) {
            w.last = hi;
            w.last_k = k;
        }

        // Durations: runs of moments with one heavier frame.
        const int seg = timeline_segment_of(a, id.frame);
        if (seg >= 0) {
            segment_counts& x = w.counts[static_cast<size_t>(seg)];
            x.seen = true;
            if (id.interpolated) {
                ++x.interpolated;
            } else {
                ++x.frames;
            }
        }
        if (!id.interpolated) {
            if (id.frame != w.run_frame) {
                if (w.run_frame >= 0) count_run(a, w.run_frame, w.run_n, k);
                w.run_frame = id.frame;
                w.run_n = 0;
            }
            ++w.run_n;
        }
    }
    if (kind != nullptr) {
        timeline_event e = event_at(a, kind, k, id.known ? id.frame : -1);
        if (id.known && id.second >= 0) {
            e.second = id.second;
            if (!id.combed) e.second_weight = id.second_weight;
        }
        if (r.event == frame_event::torn) e.parts = id.parts;
        a.events.push_back(std::move(e));
    }
    decide_due(a, k);
}

}  // namespace

const frame_record& timeline_add(analysis& a, const identity& id, int64_t capture_frame, int field)
{
    frame_record rec;
    rec.moment = a.moments;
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
    ++a.moments;
    a.last = rec;
    take_moment(a, a.last);
    if (!a.keep_frames) return a.last;
    a.frames.push_back(std::move(rec));
    return a.frames.back();
}

int64_t timeline_expected(const analysis& a)
{
    if (a.previous < 0) return -1;
    const int64_t k = a.moments;
    const int seg = timeline_segment_of(a, a.previous);
    const double r = seg >= 0 ? rate_hz(a.segments[static_cast<size_t>(seg)].source_rate) /
                                    rate_hz(a.capture_rate)
                              : 1.0;
    return a.previous + std::llround(static_cast<double>(k - a.previous_capture) * r);
}

void timeline_decide_through(analysis& a, int64_t through)
{
    if (a.work == nullptr || through < 0) return;
    // As if the moment the last of them waits for had come.
    decide_due(a, through + a.decision_delay);
}

void timeline_decide_pending(analysis& a)
{
    if (a.work == nullptr) return;
    decide_due(a, -1);
}

void timeline_finish(analysis& a)
{
    a.segment_reports.clear();
    a.runs.clear();
    if (a.work == nullptr) return;
    timeline_work& w = *a.work;
    // The showing going on ends with the capture; the last run of moments
    // is its segment's last frame and is left out, as the first is.
    if (w.open) {
        w.building.seen_after = false;
        showing_done(w, w.building);
        w.open = false;
    }
    if (w.run_frame >= 0) count_run(a, w.run_frame, w.run_n, a.moments);
    w.run_frame = -1;
    w.run_n = 0;
    decide_due(a, -1);
    timeline_reports(a);
}

void timeline_reports(analysis& a)
{
    a.segment_reports.clear();
    a.runs.clear();
    if (a.work == nullptr || a.first_source < 0) return;
    const timeline_work& w = *a.work;
    const size_t nseg = a.segments.size();

    // The plot's ideal staircase: each stretch up to the next of any
    // segment; the first from the capture's first moment, whose source frame
    // started before the capture did.
    std::vector<stretch> all;
    for (const std::vector<stretch>& v : w.stretches) all.insert(all.end(), v.begin(), v.end());
    std::stable_sort(all.begin(), all.end(),
                     [](const stretch& x, const stretch& y) { return x.k0 < y.k0; });
    for (size_t i = 0; i < all.size(); ++i) {
        const stretch& x = all[i];
        const int64_t k_end = i + 1 < all.size() ? all[i + 1].k0 - 1 : a.moments - 1;
        const double p = w.p_nom[static_cast<size_t>(x.seg)];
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

    const double capture_ms = 1000.0 / rate_hz(a.capture_rate);
    for (size_t si = 0; si < nseg; ++si) {
        const source_segment& seg = a.segments[si];
        const segment_counts& x = w.counts[si];
        if (!x.seen) continue;  // the capture shows nothing of this segment
        segment_report rep;
        rep.segment = seg.index;
        rep.source_rate = seg.source_rate;
        rep.capture_rate = a.capture_rate;
        rep.ideal_cadence = ideal_cadence(seg.source_rate, a.capture_rate);
        rep.interpolated = x.interpolated;
        // The measured cadence: over the longest run of inner frames none of
        // which is a fault (all of them when every one is), the repeating
        // pattern; a run shorter than two periods of the ideal gives the
        // counts seen, and the ideal becomes the schedule's counts over the
        // same frames. In-between frames making up most of the segment leave
        // no cadence of plain frames to measure.
        const int64_t period = period_of(seg.source_rate, a.capture_rate);
        const bool short_segment = period > 0 && x.total < 2 * period;
        const bool whole =
            short_segment || x.best_len < 2 || (period > 0 && x.best_len < 2 * period);
        const std::vector<int64_t>& run = whole ? x.prefix : x.best;
        const int64_t run_b = whole ? 0 : x.best_b;
        const stretch* first_stretch = stretch_at(w, static_cast<int>(si), 0);
        if (x.interpolated > x.frames) {
            rep.measured_cadence = "interpolated";
        } else if (short_segment && first_stretch != nullptr && !run.empty()) {
            rep.measured_cadence = counts_text(run);
            std::vector<int64_t> ideal;
            for (size_t i = 0; i < run.size(); ++i)
                ideal.push_back(ideal_count(x.first + 1 + run_b + static_cast<int64_t>(i),
                                            w.p_nom[si], first_stretch->phase()));
            rep.ideal_cadence = counts_text(ideal);
        } else {
            rep.measured_cadence = cadence_of_counts(run);
        }
        rep.cadence_ok = rep.measured_cadence == rep.ideal_cadence;
        rep.judder_ms = x.total == 0 ? 0.0 : std::sqrt(x.judder_sq / static_cast<double>(x.total));
        if (x.counted > 0) {
            rep.durations = x.counted;
            auto ms = [&](int64_t n) { return static_cast<double>(n) * capture_ms; };
            rep.display_min = ms(x.durations.begin()->first);
            rep.display_p50 = ms(nearest_rank(x.durations, x.counted, 50));
            rep.display_p95 = ms(nearest_rank(x.durations, x.counted, 95));
            rep.display_p99 = ms(nearest_rank(x.durations, x.counted, 99));
            rep.display_max = ms(x.durations.rbegin()->first);
        }
        skew_fit f = w.skew[si].fit;
        f.close();
        if (f.sxx > 0) f.p = f.sxy / f.sxx;
        if (f.longest >= 2 && f.p > 0 && w.p_nom[si] > 0) {
            const double h = 1.0 / static_cast<double>(f.longest);
            rep.skew_ppm_low = (w.p_nom[si] / (f.p + h) - 1.0) * 1e6;
            rep.skew_ppm_high = f.p - h > 0 ? (w.p_nom[si] / (f.p - h) - 1.0) * 1e6 : std::nan("");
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
