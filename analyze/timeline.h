// What the sequence of identified capture frames says: per capture frame an
// event relative to the frame before it, and over the whole capture the
// dropped source frames, the frames held longer than the cadence gives them,
// and per plan segment the ideal and the measured cadence and the judder.
//
// The ideal schedule: capture frame k shows source frame floor(k r + c),
// r = source rate / capture rate, with the offset c that fits the capture.
// c is fitted as the interval of offsets every frame of a run agrees with; a
// frame that no offset of the run fits (a drop, a stall, a segment change)
// starts a new run, so the schedule is fitted again after each fault.
// Rates are exact fractions and the schedule is evaluated in exact integer
// arithmetic, so a 1000/1001 rate pair stays exact over any length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analyze/identify.h"

enum class frame_event { new_frame, repeat, skip, back, blend, unknown };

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

// One capture frame's line of the report.
struct frame_record {
    int64_t capture_frame = 0;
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
};

struct analysis {
    rate capture_rate;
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
    int64_t blended = 0;
    int64_t out_of_order = 0;
    int64_t unknown = 0;
    int64_t strip_frames = 0;    // placed by the frame-number strip
    int64_t strip_disagree = 0;  // the strip names a frame the band and lanes do not show
    std::vector<segment_report> segment_reports;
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

// Appends the next capture frame's identity and returns its record (the
// event is decided from the frames before it).
const frame_record& timeline_add(analysis& a, const identity& id);

// The source frame the next capture frame should show if the sequence goes
// on as it went: the last identified frame advanced by the capture frames
// since, at the rate ratio of its segment (1 outside the plan); -1 before
// any frame was identified. The identification tries it first.
int64_t timeline_expected(const analysis& a);

// Works out drops, stalls, cadences and judder once every frame is in.
void timeline_finish(analysis& a);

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
