// Events, ideal schedule, drops, stalls, cadence and judder (see timeline.h).
//
// Offsets are kept scaled: with r = N / D (N = source num x capture den,
// D = source den x capture num), "floor(k r + c) = s" holds for c D in
// [s D - k N, (s + 1) D - k N). Products of a frame number and a rate part
// need more than 64 bits, so the schedule works in 128-bit integers.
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

// A stretch of capture frames that one offset explains, in one segment.
struct schedule_run {
    int64_t k0;
    int64_t k1;
    int32_t segment;
    ratio r;
    wide lo;  // c D in [lo, hi)
    wide hi;
    wide mid() const { return lo + (hi - lo) / 2; }
};

// Smallest rotation of a pattern, written "a:b:c"; "n:n" for one element.
std::string pattern_text(std::vector<int64_t> p)
{
    // A pattern that shows nothing is no cadence.
    if (std::all_of(p.begin(), p.end(), [](int64_t n) { return n == 0; })) return "irregular";
    if (p.size() == 1) return std::to_string(p[0]) + ":" + std::to_string(p[0]);
    std::vector<int64_t> best = p;
    for (size_t i = 1; i < p.size(); ++i) {
        std::rotate(p.begin(), p.begin() + 1, p.end());
        if (p < best) best = p;
    }
    std::string s;
    for (size_t i = 0; i < best.size(); ++i) {
        if (i > 0) s += ':';
        s += std::to_string(best[i]);
    }
    return s;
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
    for (size_t period = 1; period <= 24; ++period) {
        if (n < 2 * period + 1) break;
        size_t match = 0;
        for (size_t i = 0; i + period < n; ++i) match += counts[i] == counts[i + period] ? 1 : 0;
        if (static_cast<double>(match) < 0.8 * static_cast<double>(n - period)) continue;
        // The window of this length seen most often is the pattern.
        std::map<std::vector<int64_t>, size_t> seen;
        for (size_t i = 0; i + period <= n; ++i) {
            std::vector<int64_t> w(counts.begin() + static_cast<long>(i),
                                   counts.begin() + static_cast<long>(i + period));
            // Rotations are one pattern: count them together.
            std::vector<int64_t> canon = w;
            for (size_t r = 1; r < period; ++r) {
                std::rotate(w.begin(), w.begin() + 1, w.end());
                if (w < canon) canon = w;
            }
            ++seen[canon];
        }
        const auto top =
            std::max_element(seen.begin(), seen.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        // A window that repeats a shorter pattern (2:2:2 is 2:2) is that one.
        const std::vector<int64_t>& w = top->first;
        for (size_t p = 1; p <= w.size(); ++p) {
            if (w.size() % p != 0) continue;
            bool repeats = true;
            for (size_t i = p; i < w.size() && repeats; ++i) repeats = w[i] == w[i - p];
            if (repeats)
                return pattern_text(
                    std::vector<int64_t>(w.begin(), w.begin() + static_cast<long>(p)));
        }
        return pattern_text(w);
    }
    return "irregular";
}

std::string ideal_cadence(rate source, rate capture)
{
    const ratio r = ratio_of(source, capture);
    if (r.n <= 0 || r.d <= 0) return "irregular";
    std::vector<int64_t> counts;
    for (int64_t f = 0; f < 2400; ++f) counts.push_back(shows_of(f, r, 0));
    return cadence_of_counts(counts);
}

const frame_record& timeline_add(analysis& a, const identity& id)
{
    frame_record rec;
    rec.capture_frame = static_cast<int64_t>(a.frames.size());
    rec.id = id;
    const int64_t previous = a.previous;
    if (!id.known) {
        rec.event = frame_event::unknown;
    } else if (id.second >= 0) {
        rec.event = frame_event::blend;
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
        a.previous_capture = rec.capture_frame;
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

void timeline_finish(analysis& a)
{
    a.identified = a.blended = a.out_of_order = a.unknown = 0;
    a.strip_frames = a.strip_disagree = 0;
    a.first_source = a.last_source = -1;
    a.dropped.clear();
    a.stalled.clear();
    a.segment_reports.clear();
    a.runs.clear();

    std::vector<int64_t> shown;
    for (const frame_record& r : a.frames) {
        if (r.id.disagree) ++a.strip_disagree;
        if (r.id.absolute) ++a.strip_frames;
        if (!r.id.known) {
            ++a.unknown;
            continue;
        }
        ++a.identified;
        if (r.event == frame_event::blend) ++a.blended;
        if (r.event == frame_event::back) ++a.out_of_order;
        shown.push_back(r.id.frame);
        if (r.id.second >= 0) shown.push_back(r.id.second);
    }
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    if (shown.empty()) return;
    a.first_source = shown.front();
    a.last_source = shown.back();

    // Schedule runs over the single (unblended) identified frames.
    std::vector<schedule_run> runs;
    std::map<int64_t, size_t> first_run_of;  // source frame -> run of its first showing
    int64_t previous_single = -1;
    std::map<int64_t, int64_t> show_count;   // source frame -> capture frames showing it alone
    std::map<int64_t, int64_t> heavy_count;  // the same with blends counted for their heavier frame
    for (const frame_record& rec : a.frames)
        if (rec.id.known) ++heavy_count[rec.id.frame];
    for (const frame_record& rec : a.frames) {
        if (!rec.id.known || rec.id.second >= 0) continue;
        const int64_t s = rec.id.frame;
        const int64_t k = rec.capture_frame;
        const int seg = timeline_segment_of(a, s);
        if (seg < 0) continue;
        const ratio r = ratio_of(a.segments[static_cast<size_t>(seg)].source_rate, a.capture_rate);
        if (r.n <= 0 || r.d <= 0) continue;
        const wide lo = wide{s} * r.d - wide{k} * r.n;
        const wide hi = lo + r.d;
        bool joined = false;
        const bool again = s == previous_single;
        previous_single = s;
        if (!runs.empty() && runs.back().segment == seg) {
            schedule_run& run = runs.back();
            const wide nlo = std::max(run.lo, lo);
            const wide nhi = std::min(run.hi, hi);
            if (nlo < nhi) {
                run.lo = nlo;
                run.hi = nhi;
                run.k1 = k;
                joined = true;
            }
        }
        // A repeat the run cannot take is a stall: the schedule is fitted
        // again from the next new frame, not from inside the stall.
        if (!joined && !(again && !runs.empty())) runs.push_back({k, k, seg, r, lo, hi});
        first_run_of.emplace(s, runs.size() - 1);
        ++show_count[s];
    }

    // Stalls: a frame shown alone for more capture frames than the run of
    // its first showing gives it.
    for (const auto& [s, n] : show_count) {
        const schedule_run& run = runs[first_run_of[s]];
        if (n > shows_of(s, run.r, run.mid())) a.stalled.push_back(s);
    }

    // Drops: frames between the first and last shown that no capture frame
    // shows, where the schedule would have shown them (always, when the
    // capture rate is at least the source rate).
    size_t next_shown = 0;
    for (int64_t f = a.first_source; f <= a.last_source; ++f) {
        while (next_shown < shown.size() && shown[next_shown] < f) ++next_shown;
        if (next_shown < shown.size() && shown[next_shown] == f) continue;
        const int seg = timeline_segment_of(a, f);
        if (seg < 0) continue;
        const ratio r = ratio_of(a.segments[static_cast<size_t>(seg)].source_rate, a.capture_rate);
        if (r.n <= r.d) {
            a.dropped.push_back(f);
            continue;
        }
        // The run whose shown frames span f; else the last one before f;
        // else the first one after it (all in f's segment).
        const schedule_run* run = nullptr;
        const schedule_run* before = nullptr;
        const schedule_run* after = nullptr;
        for (const schedule_run& x : runs) {
            if (x.segment != seg) continue;
            const int64_t s0 = a.frames[static_cast<size_t>(x.k0)].id.frame;
            const int64_t s1 = a.frames[static_cast<size_t>(x.k1)].id.frame;
            if (s0 <= f && f <= s1) run = &x;
            if (s1 < f) before = &x;
            if (s0 > f && after == nullptr) after = &x;
        }
        if (run == nullptr) run = before != nullptr ? before : after;
        if (run == nullptr || shows_of(f, run->r, run->mid()) > 0) a.dropped.push_back(f);
    }

    for (const schedule_run& x : runs) {
        analysis::run out;
        out.k0 = x.k0;
        out.k1 = x.k1;
        out.segment = x.segment;
        out.offset = static_cast<double>(x.mid()) / static_cast<double>(x.r.d);
        out.ratio = static_cast<double>(x.r.n) / static_cast<double>(x.r.d);
        a.runs.push_back(out);
    }

    // Per segment covered: cadence from the show counts of its frames
    // between the first and last it shows (those two may be cut short by
    // the capture's ends), and the judder of the shown durations.
    for (size_t si = 0; si < a.segments.size(); ++si) {
        const source_segment& seg = a.segments[si];
        const auto from = heavy_count.lower_bound(seg.first);
        const auto to = heavy_count.lower_bound(seg.first + seg.frames);
        if (from == to) continue;  // the capture shows nothing of this segment
        const int64_t lo = from->first;
        const int64_t hi = std::prev(to)->first;
        segment_report rep;
        rep.segment = seg.index;
        rep.source_rate = seg.source_rate;
        rep.capture_rate = a.capture_rate;
        rep.ideal_cadence = ideal_cadence(seg.source_rate, a.capture_rate);
        std::vector<int64_t> counts;
        double sq = 0.0;
        const double source_ms = 1000.0 / rate_hz(seg.source_rate);
        const double capture_ms = 1000.0 / rate_hz(a.capture_rate);
        for (int64_t f = lo + 1; f < hi; ++f) {
            const auto it = heavy_count.find(f);
            const int64_t n = it == heavy_count.end() ? 0 : it->second;
            counts.push_back(n);
            const double d = static_cast<double>(n) * capture_ms - source_ms;
            sq += d * d;
        }
        rep.measured_cadence = cadence_of_counts(counts);
        rep.cadence_ok = rep.measured_cadence == rep.ideal_cadence;
        rep.judder_ms = counts.empty() ? 0.0 : std::sqrt(sq / static_cast<double>(counts.size()));
        a.segment_reports.push_back(rep);
    }
}
