// What the sequence of identified capture frames says: per capture frame an
// event relative to the frame before it, and over the whole capture the
// dropped source frames, the frames held longer or shorter than the cadence
// gives them, and per plan segment the ideal and the measured cadence, the
// clock skew, the on-screen durations and the judder.
//
// The schedule: capture frame k shows the source frame s whose start
// ceil(p s + phase) is the last at or before k, p = capture rate / source
// rate (capture frames per source frame). The model is fitted per segment
// in stretches: a stretch ends only where a frame starts a whole capture
// frame or more away from the line through the frames before it (a stall,
// a drop, a cut); a single frame starting off the stretch's phase (two
// counts of the cadence swapped) leaves the phase as it is, and the phase
// follows the content once two frames within a few start off it (the
// cadence has slipped, as a skewed clock makes it). Counts are judged
// against the nominal rates; the skew is measured apart, as one slope per
// segment fitted over the stretches by least squares.
//
// Everything is worked out as the moments come, so that a capture of any
// length costs the same memory: a verdict that depends on what follows (a
// frame passed over may yet be shown; a showing's count is known when the
// next one starts) waits analysis::decision_delay moments and is then
// final, and goes to analysis::events as it is decided. Only the lists of
// faults grow.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyze/identify.h"

enum class frame_event {
    new_frame,
    repeat,
    skip,
    back,
    blend,
    interpolated,
    unknown,
    torn,
    combed
};

// The event's name as the CSV writes it.
const char* frame_event_name(frame_event e);

// A rate as an exact fraction.
struct rate {
    int64_t num = 0;
    int64_t den = 1;
};
double rate_hz(rate r);

// A plan segment as the analyzer sees it: its frames [first, first + frames)
// and the rate they were made for.
struct source_segment {
    int32_t index = 0;  // position in the plan
    int64_t first = 0;
    int64_t frames = 0;
    rate source_rate;
};

// One line of the report: a capture frame, or one field of it when the
// capture is read field by field.
struct frame_record {
    int64_t capture_frame = 0;  // the capture frame (holding the field)
    int64_t moment = 0;         // position on the timeline: frame, or field (two per frame)
    int field = -1;             // -1 a progressive frame, 0 the top field, 1 the bottom
    identity id;
    frame_event event = frame_event::unknown;
    int64_t skipped = 0;
};

// Per segment covered by the capture.
struct segment_report {
    int32_t segment = 0;
    rate source_rate;
    rate capture_rate;
    std::string ideal_cadence;
    std::string measured_cadence;
    bool cadence_ok = false;
    double judder_ms = 0.0;
    // Clock skew: (measured source frames per capture frame / nominal - 1)
    // x 1e6, the interval of slopes that keep the longest stretch within
    // half a capture frame of its line at both ends, and how often the skew
    // adds or removes a source frame. NaN when not measured (fewer than
    // two frame starts a source frame apart); slip NaN while 0 lies in the
    // interval.
    double skew_ppm = std::nan("");
    double skew_ppm_low = std::nan("");
    double skew_ppm_high = std::nan("");
    double slip_period_seconds = std::nan("");
    // How long each inner source frame was on screen, in ms: capture frames
    // showing it (a blend counts for its heavier frame, an in-between frame
    // for none) x the capture period; nearest-rank percentiles. `durations`
    // is 0 when no frame was counted (the values are then NaN).
    int64_t durations = 0;
    double display_min = std::nan("");
    double display_p50 = std::nan("");
    double display_p95 = std::nan("");
    double display_p99 = std::nan("");
    double display_max = std::nan("");
    int64_t interpolated = 0;  // in-between capture frames of this segment
};

// A verdict as it is decided while the capture runs, for the events log.
// `kind` names it as the JSON summary does: "dropped" (one per dropped source
// frame), "stalled", "held_short", "blended", "interpolated", "unknown",
// "out_of_order", "torn", "combed". The moment is the one that revealed it
// (for a drop the first moment after the frames passed over; for a stall or
// a frame held short the first moment after its showing).
struct timeline_event {
    const char* kind = "";
    int64_t moment = 0;
    int64_t capture_frame = 0;
    int field = -1;
    int64_t source_frame = -1;
    int64_t second = -1;  // the other frame of a blend, in-between or combed frame
    double second_weight = std::nan("");
    int64_t shown = 0;                // stalled, held_short: capture frames it was shown for
    int64_t ideal = 0;                //   and the count its cadence gives it
    std::vector<frame_part> parts{};  // torn
};

// The timeline's working state while moments are added (timeline.cpp).
struct timeline_work;

// A stretch of moments [k0, k1) as the plot draws it: the source frames
// shown (lowest and highest; -1 when none) and which kinds of moment fell in
// it. The plot keeps at most plot_bins_kept of them, widening the stretch
// each stands for as the capture grows.
struct plot_bin {
    int64_t k0 = 0;
    int64_t k1 = 0;
    int64_t lo = -1;
    int64_t hi = -1;
    uint32_t kinds = 0;  // bit (1 << frame_event) for each event seen
    int64_t main = -1;   // the source frame of the bin's first moment identified
};
constexpr size_t plot_bins_kept = 2048;
// Bits of plot_bin::kinds beyond the events': verdicts decided later.
constexpr uint32_t plot_dropped_bit = 1u << 16;
constexpr uint32_t plot_stalled_bit = 1u << 17;
constexpr uint32_t plot_held_short_bit = 1u << 18;

struct analysis {
    // Every record is kept in `frames` (tests look at them); the program
    // keeps none, so memory does not grow with the capture.
    bool keep_frames = true;
    int64_t moments = 0;  // moments added
    frame_record last;    // the record timeline_add made last
    // Moments a verdict that depends on what follows (drops, stalls, frames
    // held short) waits before it is decided.
    int64_t decision_delay = 120;
    // Verdicts decided since the caller last emptied the list.
    std::vector<timeline_event> events;
    // A combed frame is a woven pair, not a fault, when its odd rows show
    // frame + woven_step (+1 for a top-field-first source, -1 for bottom
    // first; 0: never).
    int woven_step = 0;
    std::vector<plot_bin> plot;
    std::vector<std::pair<int64_t, int64_t>> drop_marks;  // (moment revealing it, frame) per drop
    int64_t plot_bin_moments = 1;                         // moments each bin stands for
    std::shared_ptr<timeline_work> work;

    // The rate of the timeline's moments: the capture's frame rate, or its
    // field rate (twice the frame rate) when it is read field by field.
    rate capture_rate;
    bool by_fields = false;  // read field by field: records carry `field`
    std::vector<source_segment> segments;
    std::vector<frame_record> frames;
    int64_t previous = -1;  // frame of the last identified capture frame (later one of a blend)
    int64_t previous_capture = -1;  // that capture frame's number
    // Filled by timeline_finish.
    int64_t identified = 0;
    int64_t first_source = -1;
    int64_t last_source = -1;
    std::vector<int64_t> dropped;
    std::vector<int64_t> stalled;  // source frames held longer than the cadence gives them
    std::vector<int64_t>
        held_short;  // source frames shown, but shorter than the cadence gives them
    int64_t blended = 0;
    int64_t interpolated = 0;  // in-between (motion-interpolated) capture frames
    int64_t out_of_order = 0;
    int64_t unknown = 0;
    int64_t torn = 0;           // capture frames (or fields) with rows of more than one frame
    int64_t combed = 0;         // progressive frames whose two fields show different frames
    int64_t combed_faults = 0;  // of those, the ones that are not a woven pair of the job's fields
    // The field order the fields' content shows ("tff", "bff", "progressive"
    // for a capture read as progressive; "" when no frame's fields differ)
    // and whether it agrees with the flag in force.
    std::string field_order = "progressive";
    bool field_order_ok = true;
    int64_t strip_frames = 0;    // placed by the frame-number strip
    int64_t strip_disagree = 0;  // the strip names a frame the band and lanes do not show
    std::vector<segment_report> segment_reports;
    std::vector<frame_record> torn_frames;  // every torn moment's record
    // Ideal schedule runs, for the plot: capture frames [k0, k1] of one
    // segment with offset c = c_num / c_den.
    struct run {
        int64_t k0 = 0;
        int64_t k1 = 0;
        int32_t segment = 0;  // index into segments
        double offset = 0.0;  // c
        double ratio = 0.0;   // r
    };
    std::vector<run> runs;
};

// Appends the next moment's identity and returns its record (the event is
// decided from the moments before it). capture_frame -1: the moment's own
// number (a capture read frame by frame); field -1 for a progressive frame.
const frame_record& timeline_add(analysis& a, const identity& id, int64_t capture_frame = -1,
                                 int field = -1);

// The source frame the next capture frame should show if the sequence goes
// on as it went: the last identified frame advanced by the capture frames
// since, at the rate ratio of its segment (1 outside the plan); -1 before
// any frame was identified. The identification tries it first.
int64_t timeline_expected(const analysis& a);

// Decides every verdict still waiting for what follows (as when the capture
// ends; also when no moment has come for a while).
void timeline_decide_pending(analysis& a);

// Decides the verdicts revealed at or before moment `through` that still
// wait (a capture whose frames come slower than their rate: a verdict
// waits no more than so long in wall-clock time).
void timeline_decide_through(analysis& a, int64_t through);

// Works out what is left once every frame is in: the verdicts still
// waiting, cadences, skew, durations and judder.
void timeline_finish(analysis& a);

// The per-segment reports and the plot's schedule runs from what is decided
// so far, without deciding anything (timeline_finish calls it last; a
// summary written while the capture runs calls it on a copy).
void timeline_reports(analysis& a);

// Index into a.segments of the segment holding source frame f, -1 if none.
int timeline_segment_of(const analysis& a, int64_t f);

// The cadence a rate pair calls for, e.g. "2:3" for 24000/1001 into
// 60000/1001: the repeating pattern of how many capture frames each source
// frame is shown for, rotated to its smallest form; "n:n" when every frame
// is shown n times.
std::string ideal_cadence(rate source, rate capture);

// The repeating pattern of a sequence of show counts (as ideal_cadence
// writes it), or "irregular" when no period up to 24 covers 80 % of it.
std::string cadence_of_counts(const std::vector<int64_t>& counts);
