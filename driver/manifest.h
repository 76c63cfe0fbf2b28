// Run manifest: the timing of each frame on the plan's timeline, and the
// three texts written beside the frames for a path prefix P:
//
//   P.csv       a header line, then one row per written file:
//               frame,segment,tfr,rate_hz,start_seconds,duration_seconds,path,bytes,sha256
//   P.sha256    "<hex>  <path>" lines that `sha256sum -c P.sha256` checks
//               when run from the folder P is in
//   P.ffconcat  "ffconcat version 1.0", then per frame of one image kind
//               its file, an option line and its duration, so that
//               `ffmpeg -f concat -safe 0 -i P.ffconcat ...` plays the
//               frames with the plan's timing
//   P.setts     ffmpeg's `setts` bitstream filter with the duration of
//               every frame of P.ffconcat, the last one included, for
//               `-bsf:v "$(cat P.setts)"` when muxing the list
//
// Paths in all three texts are relative to the folder P is in (worked out
// lexically from the absolute forms of both; ".." where the file lies
// outside it), so the manifest stays valid when that folder moves with the
// frames. Nothing here writes files, prints or ends the process; the driver
// writes the texts. The SHA-256 digests come from common/sha256.h, fed as
// the files are written.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "common/y4m_format.h"

// The timeline counts in ticks of 1/240000 s: a frame of every TFR rate
// lasts a whole number of ticks (1001/60000 s is 4004 ticks), so start
// times are exact integers however long the run.
constexpr int64_t timeline_ticks_per_second = 240000;

// Ticks per frame by TFR code 1..13 (index 0 unused).
constexpr std::array<int64_t, 14> tfr_frame_ticks = [] {
    std::array<int64_t, 14> ticks{};
    for (size_t k = 1; k < ticks.size(); ++k) {
        ticks[k] =
            timeline_ticks_per_second * tfr_rate_fractions[k].den / tfr_rate_fractions[k].num;
    }
    return ticks;
}();

constexpr bool tfr_frame_ticks_are_exact()
{
    for (size_t k = 1; k < tfr_frame_ticks.size(); ++k) {
        if (tfr_frame_ticks[k] * tfr_rate_fractions[k].num !=
            timeline_ticks_per_second * tfr_rate_fractions[k].den)
            return false;
    }
    return true;
}
static_assert(tfr_frame_ticks_are_exact());

// One segment of the frame plan: its frame count (0 or below: no frames)
// and its TFR code.
struct plan_segment {
    int32_t frames;
    int32_t tfr_code;
};

// Where a frame sits on the plan's timeline.
struct frame_timing {
    int32_t segment = 0;  // index of the frame's segment in the plan
    int32_t tfr_code = 0;
    double rate_hz = 0.0;     // num / den of the exact rate
    int64_t start_ticks = 0;  // sum of the durations of all earlier frames
    int64_t duration_ticks = 0;
    double start_seconds = 0.0;  // start_ticks / 240000, rounded once
    double duration_seconds = 0.0;
};

// Timing of frame `frame`, the frames being numbered from 0 through the
// segments that have frames, in plan order. Returns false when the frame
// is outside the plan, or its segment's TFR code is outside 1..13.
bool plan_frame_timing(std::span<const plan_segment> plan, int32_t frame, frame_timing& out);

// Timing of output frame `frame` of interlaced output, woven from the plan's
// fields 2 frame and 2 frame + 1 (one segment holds both, as every segment
// holds whole pairs): the first field's start and segment, the two fields'
// duration and half their rate; tfr_code stays the fields' code. False as
// plan_frame_timing.
bool plan_woven_frame_timing(std::span<const plan_segment> plan, int32_t frame, frame_timing& out);

// What a written file holds; P.ffconcat lists one image kind.
enum class manifest_kind : int32_t { ppm, dpx, hdr_dpx, yuv, other };

// One written file.
struct manifest_row {
    int32_t frame = 0;
    int32_t segment = 0;
    int32_t tfr_code = 0;
    double rate_hz = 0.0;
    double start_seconds = 0.0;
    double duration_seconds = 0.0;
    std::string path;  // as the run opened it (relative to the working folder, or absolute)
    uint64_t bytes = 0;
    std::string sha256;  // 64 lowercase hexadecimal digits
    manifest_kind kind = manifest_kind::other;
};

// The row of one written file of frame `frame`, timed by `t` (from
// plan_frame_timing).
manifest_row manifest_row_for(int32_t frame, const frame_timing& t, std::string path,
                              uint64_t bytes, std::string sha256, manifest_kind kind);

struct manifest_texts {
    std::string csv;
    std::string sha256;
    std::string ffconcat;
    std::string setts;
};

enum class manifest_status {
    ok,
    line_break_in_path,  // a listed path holds a line feed or carriage return:
                         // P.ffconcat cannot name it (the file is left out)
};

// Builds the three texts for the path prefix P from the rows, which may
// come in any order: the texts list them by frame number, the files of one
// frame in the order given.
//
// Formats, exact and stable:
// - Numbers: integers in decimal; rate, start and duration in plain
//   decimal notation with the fewest digits that read back as the same
//   double (25, 0.04, 59.94005994005994). Lines end in a line feed.
// - CSV: a path holding a comma, double quote, line feed or carriage
//   return is enclosed in double quotes with inner quotes doubled
//   (RFC 4180).
// - SHA-256 lines: a path holding a backslash, line feed or carriage
//   return is written with them escaped as \\, \n and \r and the line
//   starts with a backslash, the way sha256sum writes and reads it.
// - ffconcat: the image kind of the first row (in frame order) that is a
//   PPM, DPX or HDR DPX file; `file '<path>'` with each single quote
//   written as '\'' (close the quote, escaped quote, reopen); then
//   `option framerate 240000`, which gives the image reader a time base
//   of one timeline tick (its default of 1/25 s would round every
//   timestamp to 40 ms); then `duration <seconds>` in whole microseconds
//   (what the concat reader keeps), each the difference of the frame's
//   end and start rounded to the microsecond, so the running sum never
//   drifts from the plan's timeline. The option line needs `-safe 0`.
// - setts: one line,
//     setts=duration=if(eq(NEXT_PTS\,NOPTS)\,round(<T>/240000/TB)-PTS\,NEXT_PTS-PTS)
//   where T is the listed frames' total duration in timeline ticks. The concat
//   reader gives each image a duration of one tick, and a muxer takes the
//   last frame's duration from its packet: the filter gives every packet
//   the time to the next one, and the last packet the time to T, in
//   whatever time base TB the packets carry. The commas are escaped for
//   ffmpeg's list of bitstream filters.
manifest_status manifest_make_texts(std::span<const manifest_row> rows, const std::string& prefix,
                                    manifest_texts& out);

// Appends the P.sha256 line of a file listed there alone (not per frame in
// P.csv: the Y4M file), its path made relative as above.
void manifest_append_sha256(std::string& sha256_text, const std::string& hex,
                            const std::string& path, const std::string& prefix);

// `path` relative to the folder the prefix P is in (see above).
std::string manifest_relative_path(const std::string& path, const std::string& prefix);
