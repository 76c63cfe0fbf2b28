// The job: what one set of parameters asks of both programs, read once.
//
// zentrova draws the job's frames, zentrova-analyze reads them back; both
// read the same parameters through the same checks, so a configuration the
// generator refuses is refused by the analyzer with the same "Error:" line
// and status, and the analyzer models exactly the pattern the generator
// drew (the same derived sizes, the same cropping for 4:2:2 and 4:2:0, the
// same full-range rule before a YCbCr output, the same plan).
//
// Reading takes two steps, because the generator must claim standard output
// for a Y4M stream between them: job_check checks the parameters and fills
// everything but the plan; job_plan reads FRAME_PATTERN (printing the plan
// and its warnings) and fills the segments and the frame range. Both end the
// process on a bad value (status 2, or 1 where the generator always gave 1).
//
// Which program reads decides what is checked beyond the pattern and plan:
// the generator's output settings (files, DPX options, Y4M stream, manifest,
// THREADS) only for the generator, the capture settings (ANALYZE_REGION,
// CAPTURE_RATE) only for the analyzer. Of the generator's warnings the
// analyzer repeats those of the frame plan (the plan lines and each segment
// not written the way it is read), as they say which frames it expects; it
// crops an odd width or height silently, as the crop warnings speak of the
// generator's image files.
//
// After reading, nothing below the program entries reads the parameter
// variables: the frame workers and the analyzer's loop take this record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analyze/identify.h"
#include "analyze/timeline.h"
#include "dpx/dpx_writer.h"
#include "driver/manifest.h"
#include "picture/render.h"

enum class job_program { generator, analyzer };

// The output colour model: RGB only, or YCbCr at one chroma format.
enum class job_chroma { rgb, y444, y422, y420 };

// The chroma format code (CHROMA_444, CHROMA_422, CHROMA_420) of a YCbCr
// output; CHROMA_444 for RGB.
int32_t job_chroma_format(job_chroma c);

// FIELD_ORDER: progressive frames, or frames woven from two fields, the top
// (even rows) or the bottom field (odd rows) first in time.
enum class field_order { progressive, tff, bff };

// CAPTURE_FIELDS: how the analyzer reads a capture's frames; from_header
// follows the capture's interlace flag (It, Ib; anything else progressive).
enum class capture_fields { from_header, progressive, tff, bff };

// The generator's outputs, fixed once.
struct job_outputs {
    bool ppm = false;
    bool yuv = false;
    int32_t yuv_format = 0;  // YUV_FILE_FORMAT
    bool dpx = false;
    bool hdr_dpx = false;
    dpx_options dpx_packing;  // packing, order, swaps and byte order of DPX files
    bool dpx_frame_info = false;
    std::string out_dir;
    std::string base_filename;
    std::string manifest;      // path prefix, "" for none
    std::string y4m;           // stream path, "-" standard output, "" for none
    int32_t y4m_rate_num = 0;  // the stream's rate; 0 until job_plan: the plan's own
    int32_t y4m_rate_den = 0;
    int32_t threads = 0;
};

// The analyzer's capture settings, fixed once.
struct job_capture {
    capture_region region;  // w = h = 0 until the capture's size is known
    bool region_set = false;
    rate capture_rate;
    bool rate_set = false;
    rate stream_rate;  // Y4M_RATE: the rate of every segment in the stream
    bool stream_rate_set = false;
    std::string csv;
    std::string json;
    std::string plot;
    bool levels_strict = false;
    capture_fields fields = capture_fields::from_header;
    std::string events;   // ANALYSIS_EVENTS: a path, "-" standard output, "" none
    int32_t refresh = 0;  // ANALYSIS_REFRESH: seconds, 0 off
};

struct job {
    job_program program = job_program::generator;
    pattern_settings pattern{};  // size after cropping, depth, range, lanes, FRAME_ID
    job_chroma chroma = job_chroma::rgb;
    // Interlaced output: the plan's frames are fields, two to an output frame.
    field_order fields = field_order::progressive;
    // Filled by job_plan: one entry per segment of FRAME_PATTERN (frame
    // count, 0 or below for none, and TFR code), the frames of the whole
    // plan and the range FIRST_FRAME..LAST_FRAME of it as [first, end).
    std::vector<plan_segment> segments;
    int64_t total = 0;
    int32_t first = 0;
    int32_t end = 0;
    // The generator's output frames [out_first, out_end), by output frame
    // number: the plan's frames as they are for progressive output; with
    // FIELD_ORDER frame k is woven from plan frames 2k and 2k + 1, the range
    // is FIRST_FRAME..LAST_FRAME of the total / 2 output frames, and first
    // and end above are 2 out_first and 2 out_end (whole pairs of fields).
    int32_t out_first = 0;
    int32_t out_end = 0;
    job_outputs out;      // the generator's
    job_capture capture;  // the analyzer's
};

bool job_ycbcr(const job& j);

// Capture rates the analyzer accepts: 1/1000 Hz to 10 000 Hz, inclusive.
bool capture_rate_accepted(rate r);

// Checks the parameters for `program` and fills the record but its plan.
// With FIELD_ORDER tff or bff, PIC_HEIGHT must be a multiple of 4 with
// OUTPUT_420 (each field's 4:2:0 chroma takes two of its rows) and even
// otherwise.
job job_check(job_program program);

// Reads FRAME_PATTERN into j's segments, total and frame range, printing the
// plan on standard output; the generator's stream then gets the plan's own
// rate when Y4M_RATE set none (a plan that mixes rates is refused). With
// FIELD_ORDER the plan's frames are fields: every segment must give an even
// number of them, and the stream's own rate is half the plan's.
void job_plan(job& j);
