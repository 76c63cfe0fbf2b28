// The analysis as text: the summary for standard output, one CSV row per
// capture frame, the JSON summary and the SVG plot. Each routine returns a
// string; the caller writes it where it belongs.
#pragma once

#include <string>
#include <vector>

#include "analyze/levels.h"
#include "analyze/timeline.h"

// What the summary says about the capture itself.
struct capture_facts {
    std::string name;  // path as given, "-" for standard input
    y4m_info info;
    capture_region region;
    bool rate_overridden = false;  // CAPTURE_RATE replaced the header's rate
    // What ended the reading before the capture's end: "SIGINT", "SIGTERM",
    // "SIGHUP", "cut" (the capture ended inside a frame), "malformed" (a bad
    // FRAME line or frame), "read_error"; empty when read to its end.
    std::string stopped_by;
    bool header_read = true;  // false: stopped before the capture's header
    bool running = false;     // a summary written while the capture runs (ANALYSIS_REFRESH)
    // What the pattern lets the analyzer read in this capture: frames are
    // known modulo reading_period from the band and lanes (0: not worked
    // out); readable_parts names what can be read when that is only part
    // of the pattern ("" when all of it).
    int64_t reading_period = 0;
    std::string readable_parts;
    int64_t plan_frames = 0;   // frames in the job's range
    bool strip_asked = false;  // FRAME_ID in the job, with room for the strip
    int32_t pattern_width = 0;
    int32_t pattern_height = 0;
};

// The warnings about what the analysis cannot see or about a configuration
// that may not fit the capture, each a line without its line feed.
std::vector<std::string> fit_warnings(const analysis& a, const capture_facts& c,
                                      const levels_report& lv);

// "capture_frame,time_seconds,source_frame,second_frame,second_weight,event,skipped,field,parts\n"
std::string csv_header();
std::string csv_row(const frame_record& r, rate capture_rate);

std::string summary_text(const analysis& a, const capture_facts& c, const levels_report& lv);
std::string summary_json(const analysis& a, const capture_facts& c, const levels_report& lv);
// `stopped_by` as capture_facts has it ("": read to its end).
std::string plot_svg(const analysis& a, const std::string& stopped_by = "");

// One line of the events log (ANALYSIS_EVENTS): a JSON object and a line
// feed. "event" names the kind, then "capture_frame", "time_seconds" (of the
// moment, at the moment rate), "field" (read by fields only), "source_frame"
// and what the kind adds.
std::string event_line(const timeline_event& e, const analysis& a);
// The "skew" line of a segment whose skew was measured ("" otherwise), at
// the capture frame and time of the last moment.
std::string skew_event_line(const analysis& a, const segment_report& r);
// The events written once at the end: "field_order" (a field order other
// than flagged), "skew" (per segment whose skew was measured and whose line
// is not in `skew_written`, plan segment indexes), "levels" (a levels
// fault) and "stopped" (what ended the reading early), each with the
// capture frame and time of the last moment.
std::string closing_event_lines(const analysis& a, const capture_facts& c, const levels_report& lv,
                                const std::vector<int32_t>& skew_written = {});

// Status the analysis ends with: 3 when the capture has no frame, a frame
// was dropped, shown out of order or not identified, or (levels_strict) the
// levels show a fault; else 0.
int analysis_status(const analysis& a, const levels_report& lv, bool levels_strict);
