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
struct csv_line {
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
std::vector<csv_line> read_csv(const std::string& path, std::string& header);

// Whether CSV row `r` shows source frame `frame` alone, as the capture frame
// after one whose latest source frame was `prev` (-1: the first capture
// frame): no second frame or weight, the event "new" (the first frame, or the
// next source frame), "repeat", "back" or "skip", and after the first frame
// the count of source frames skipped (0 unless "skip").
bool shows_alone(const csv_line& r, int64_t frame, int64_t prev);

// Parses `text` as one JSON value into `out`; false when it is not JSON.
bool parse_json(const std::string& text, nlohmann::json& out);

// A Y4M stream of 4:2:0 frames held whole: its header line (line feed
// included) and each frame's sample bytes (one or two bytes a sample).
struct y4m_420_stream {
    std::string header;
    int width = 0;
    int height = 0;
    int bytes = 1;
    std::vector<std::vector<uint8_t>> frames;
};

// Reads the 4:2:0 Y4M file at `path` (empty frames on failure).
y4m_420_stream read_y4m_420(const std::string& path);

// Writes `frames` behind `s`'s header into `path`; false on failure.
bool write_y4m_420(const std::string& path, const y4m_420_stream& s,
                   const std::vector<std::vector<uint8_t>>& frames);

// A frame put together row by row: part i shows source frame frames[i]
// from luma row rows[i] (rows[0] = 0) down to the next part; a chroma row
// comes from the part holding its first luma row (2j).
struct row_parts {
    std::vector<int64_t> frames;
    std::vector<int32_t> rows;
};
std::vector<uint8_t> compose_rows(const y4m_420_stream& s, const row_parts& parts);

// Capture frames made of rows of source frames 0..last of a picture
// `height` rows high: every fourth frame whole, the others (the first
// among them) torn 1 to 3 times at rows drawn from `seed` (parts at least
// 8 rows), each frame
// beginning with the frame the one before ended with (the next after a
// whole one).
std::vector<row_parts> torn_plan(int64_t last, int height, unsigned seed);

// How many of pattern rows [first, end) change from frame to frame: the
// band's and the lanes' bars' (the layout of the pattern).
int32_t moving_rows(int height, int32_t first, int32_t end);

// The analyzer's reading of a torn capture made from `truth`, capture frame
// k from truth[k], against it: a torn frame is right when it is called torn
// with its parts' frames, the first part from row 0 and every other part's
// row within `tolerance` of its true first row; with `brackets` (no code
// column) parts without moving rows are left out, parts with fewer than
// four may be, and each true first row must lie in the part's bracket
// (+-1). An untorn frame must not be called torn.
struct torn_score {
    int torn = 0;
    int right = 0;
    int untorn = 0;
    int untorn_called_torn = 0;
    std::vector<size_t> failures;  // capture frames
};
torn_score score_torn(const std::vector<row_parts>& truth, const std::vector<csv_line>& rows,
                      const nlohmann::json& summary, int height, int tolerance, bool brackets);
