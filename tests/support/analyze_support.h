// Test helpers for zentrova-analyze: run the built analyzer; the job the
// interop tests generate and analyse; ffmpeg's framemd5 output and the
// analyzer's CSV and JSON reports read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run.h"

// Runs the built zentrova-analyze binary.
run_result run_analyze(const std::vector<std::string>& args);

// The generator's configuration of the interop tests, which the analyzer
// reads too: 640x360 10-bit 4:2:0, the frame pattern `plan`, the lanes
// -bw 0,5,10,2.5 -ma 0,50,-25,100, then `extra`.
std::vector<std::string> interop_job_args(const std::string& plan,
                                          const std::vector<std::string>& extra = {});

// True when ffmpeg lists `encoder` (e.g. "libx264") among its encoders.
bool ffmpeg_has_encoder(const std::string& encoder);

// The generator's Y4M stream of the job `args` into `stream` (no PPM files,
// OUT_DIR `dir`); a fatal test failure when the generator fails.
void make_stream(const std::vector<std::string>& args, const std::string& stream,
                 const scratch_dir& dir);

// ffmpeg (quiet, no questions) with `args`.
run_result ffmpeg(std::vector<std::string> args);

// The capture of `source` through ffmpeg into the Y4M file `capture`: the
// filter chain `vf` (none when empty), frame timing passed through, and
// when `x264` coded with libx264 at CRF 30 (veryfast, 4:2:0 8-bit) into
// dir/coded.mkv on the way. A fatal test failure when an ffmpeg run fails.
void ffmpeg_capture(const std::string& source, const std::string& vf, bool x264,
                    const scratch_dir& dir, const std::string& capture);

// One frame of ffmpeg's framemd5 output.
struct md5_line {
    int64_t pts = -1;
    std::string md5;
};

// The frames of a framemd5 file, in order.
std::vector<md5_line> frame_md5s(const std::string& path);

// The header line of the analyzer's CSV.
inline const std::string analysis_csv_header =
    "capture_frame,time_seconds,source_frame,second_frame,second_weight,event,skipped,field,parts";

// One row of the analyzer's CSV, each field as written ("" when empty).
struct csv_row {
    std::string capture_frame;
    std::string time_seconds;
    std::string source_frame;
    std::string second_frame;
    std::string second_weight;
    std::string event;
    std::string skipped;
    std::string field;
    std::string parts;
};

// The rows of the analyzer's CSV at `path`; its first line goes to `header`
// (left alone when the file is empty or missing).
std::vector<csv_row> read_csv(const std::string& path, std::string& header);

// Whether CSV row `r` shows source frame `frame` alone, as the capture frame
// after one whose latest source frame was `prev` (-1: the first capture
// frame): no second frame or weight, the event "new" (the first frame, or the
// next source frame), "repeat", "back" or "skip", and after the first frame
// the count of source frames skipped (0 unless "skip").
bool shows_alone(const csv_row& r, int64_t frame, int64_t prev);

// Parses `text` as one JSON value into `out`; false when it is not JSON.
bool parse_json(const std::string& text, nlohmann::json& out);
