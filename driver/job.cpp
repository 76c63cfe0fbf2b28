/*
 * Turns the parameter variables into one job record and refuses combinations that cannot be
 * produced. job_check runs first: it settles picture size, chroma layout and field order, then
 * takes the output settings for the generator or the capture settings for the analyzer. job_plan
 * then works on that record, expanding the frame pattern into segments, the range of frames to
 * make and, when none was given, the Y4M stream's rate. Unusable values end the process with a
 * message, so a job that is returned has passed these checks.
 */
#include "driver/job.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/diag.h"
#include "common/printable.h"
#include "common/y4m_format.h"
#include "driver/arguments.h"
#include "driver/frame_pattern.h"
#include "driver/params.h"
#include "picture/picture.h"

namespace {

// "x,y,w,h": four decimal numbers, x and y from 0, w and h from 1.
bool parse_region(const char* text, capture_region& r)
{
    // Wider than the result, so that a huge number is still seen as too large before the narrowing
    // to 32 bits.
    long long v[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        // Requiring a digit here keeps strtoll from accepting leading blanks or a sign:
        // "0,0,1920,1080" passes, "0, 0,1920,1080" does not.
        if (*p < '0' || *p > '9') return false;
        char* end = nullptr;
        v[i] = std::strtoll(p, &end, 10);
        // strtoll returns its largest value on overflow, so an endless row of digits is refused
        // here too.
        if (v[i] > 65536) return false;
        p = end;
        if (i < 3) {
            if (*p != ',') return false;
            ++p;
        }
    }
    if (*p != '\0' || v[2] < 1 || v[3] < 1) return false;
    // Written only after every check, so a rejected text leaves the caller's region as it was.
    r = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
         static_cast<int32_t>(v[3])};
    return true;
}

// Bit 0 swaps R and B, bit 1 Cb and Cr; a value other than 0 or 1 reaches
// the other bit, as the combination always did.
int32_t dpx_swap_flags()
{
    // The shift is done unsigned, where it is defined for every value. Both settings at 1 give 2 |
    // 1 = 3.
    return static_cast<int32_t>((static_cast<uint32_t>(SWAP_CB_AND_CR_OUT) << 1) |
                                static_cast<uint32_t>(SWAP_R_AND_B_OUT));
}

// Copies the settings as they stand; whether the Y4M stream suits the chroma layout is decided by
// job_check afterwards. It has to run before check_stream_rate, which looks at the stream's name
// copied here.
void check_generator_outputs(job& j)
{
    job_outputs& o = j.out;
    o.ppm = PPM_FILE_OUTPUT != 0;
    o.yuv = YUV_FILE_OUTPUT != 0;
    o.yuv_format = YUV_FILE_FORMAT;
    o.dpx = DPX_FILE_OUTPUT != 0;
    o.hdr_dpx = HDRDPX_FILE_OUTPUT != 0;
    o.dpx_packing.pad_ends = DPXW_PAD_ENDS;
    o.dpx_packing.datum_order = DPXW_DATUM_ORDER;
    o.dpx_packing.packing = DPXW_FORCE_PACKING;
    o.dpx_packing.swap_flags = dpx_swap_flags();
    o.dpx_packing.byte_swap = DPXW_BYTE_SWAP;
    o.dpx_frame_info = DPX_FRAME_INFO != 0;
    o.out_dir = OUT_DIR;
    o.base_filename = BASE_FILENAME;
    o.manifest = MANIFEST;
    o.y4m = Y4M_OUTPUT;
    o.threads = THREADS;
}

// The analyzer's own rows.
void check_capture_settings(job& j)
{
    job_capture& c = j.capture;
    // An empty text means the setting was not given; the flag keeps that apart from a region that
    // was parsed.
    c.region_set = ANALYZE_REGION[0] != '\0';
    if (c.region_set && !parse_region(ANALYZE_REGION, c.region)) {
        error_exit("ANALYZE_REGION '%s' is not a region: write x,y,w,h in capture pixels",
                   printable_text(ANALYZE_REGION).c_str());
    }
    c.rate_set = CAPTURE_RATE[0] != '\0';
    if (c.rate_set) {
        int32_t num = 0;
        int32_t den = 0;
        if (!parse_y4m_rate(CAPTURE_RATE, &num, &den))
            error_exit("CAPTURE_RATE '%s' is not a rate: write N or N/D",
                       printable_text(CAPTURE_RATE).c_str());
        c.capture_rate = {num, den};
        // A rate can be well formed and still out of range, hence a second message of its own.
        if (!capture_rate_accepted(c.capture_rate))
            error_exit("CAPTURE_RATE '%s' is outside 1/1000 to 10000 Hz",
                       printable_text(CAPTURE_RATE).c_str());
    }
    c.csv = ANALYSIS_CSV;
    c.json = ANALYSIS_JSON;
    c.plot = ANALYSIS_PLOT;
    c.levels_strict = ANALYZE_LEVELS_STRICT != 0;
    c.events = ANALYSIS_EVENTS;
    c.refresh = ANALYSIS_REFRESH;
    const std::string fields = CAPTURE_FIELDS;
    if (fields.empty()) {
        // Left empty, the choice is deferred to the capture's header; the words below must match
        // exactly, in lower case.
        c.fields = capture_fields::from_header;
    } else if (fields == "progressive") {
        c.fields = capture_fields::progressive;
    } else if (fields == "tff") {
        c.fields = capture_fields::tff;
    } else if (fields == "bff") {
        c.fields = capture_fields::bff;
    } else {
        error_exit("CAPTURE_FIELDS '%s' is not a field order: write tff, bff or progressive",
                   printable_text(CAPTURE_FIELDS).c_str());
    }
}

// Y4M_RATE: the generator reads it for its stream only, the analyzer as the
// rate of every segment of a stream the generator made.
void check_stream_rate(job& j)
{
    if (Y4M_RATE[0] == '\0') return;
    // Without a stream the generator does not even parse the setting, so a malformed rate goes
    // unreported there.
    if (j.program == job_program::generator && j.out.y4m.empty()) return;
    int32_t num = 0;
    int32_t den = 0;
    if (!parse_y4m_rate(Y4M_RATE, &num, &den)) {
        error_exit("Y4M_RATE '%s' is not a rate: write N, N/D or TFRk (k from 1 to 13)",
                   printable_text(Y4M_RATE).c_str());
    }
    // Stored in both places because the generator's stream and the analyzer read different parts
    // of the job. A nonzero numerator here also stops job_plan from deriving a rate.
    j.out.y4m_rate_num = num;
    j.out.y4m_rate_den = den;
    j.capture.stream_rate = {num, den};
    j.capture.stream_rate_set = true;
}

}  // namespace

int32_t job_chroma_format(job_chroma c)
{
    switch (c) {
    case job_chroma::y422:
        return CHROMA_422;
    case job_chroma::y420:
        return CHROMA_420;
    // RGB shares the 4:4:4 format, as neither layout has reduced planes.
    default:
        return CHROMA_444;
    }
}

bool job_ycbcr(const job& j) { return j.chroma != job_chroma::rgb; }

// Both terms must be positive for the cross-multiplied comparison to hold. 1/1000 passes since 1 *
// 1000 >= 1000, and 10000/1 passes as the upper limit, while 10001/1 fails.
bool capture_rate_accepted(rate r)
{
    // num / den within [1/1000, 10000], compared exactly in 64 bits.
    return r.num > 0 && r.den > 0 && r.num * 1000 >= r.den && r.num <= 10000 * r.den;
}

// The order matters: bar sizes use the width before cropping, the minimum size is tested after it,
// and the outputs are read before the stream rate. Segments and frame range are left for job_plan.
job job_check(job_program program)
{
    job j;
    j.program = program;
    const bool generator = program == job_program::generator;
    int32_t width = PIC_WIDTH;
    int32_t height = PIC_HEIGHT;

    // Bar widths are percentages of the configured width (before any
    // cropping), motion amounts percentages of the lane's bar width.
    for (int i = 0; i < 4; ++i) {
        j.pattern.bar_px[i] = derived_pixels(BAR_WIDTHS[i] / 100 * width, "BAR_WIDTHS", i);
        // Uses the bar width computed just above, so the two assignments cannot change places.
        j.pattern.motion_px[i] =
            derived_pixels(MOTION_AMOUNTS[i] / 100 * j.pattern.bar_px[i], "MOTION_AMOUNTS", i);
    }

    if (BITS_PER_COMPONENT != 10 && BITS_PER_COMPONENT != 12) {
        error_exit("Unsupported BITS_PER_COMPONENT value = %d", BITS_PER_COMPONENT);
    }
    // The analyzer writes neither kind of file, so it tolerates both flags being set.
    if (generator && DPX_FILE_OUTPUT != 0 && HDRDPX_FILE_OUTPUT != 0) {
        std::fputs("Only one of DPX_FILE_OUTPUT and HDRDPX_FILE_OUTPUT can be enabled\n", stderr);
        terminate_process(1);
    }
    if (OUTPUT_422 != 0 || OUTPUT_420 != 0) {
        if (width % 2 != 0) {
            // An odd width loses its last column, 1921 becoming 1920. Both programs crop alike, so
            // they agree on the picture size, but only the generator announces it.
            --width;
            if (generator) {
                std::printf("WARNING: 4:2:2 picture width is constrained to be a multiple of 2.\n"
                            "The image %s will be cropped to %d pixels wide.\n",
                            BASE_FILENAME, width);
            }
        }
        if (OUTPUT_420 != 0 && height % 2 != 0) {
            --height;
            if (generator) {
                std::printf("WARNING: 4:2:0 picture height is constrained to be a multiple of 2.\n"
                            "The image %s will be cropped to %d pixels high.\n",
                            BASE_FILENAME, height);
            }
        }
    }
    // Summed in 64 bits: each flag may be as large as 2147483647.
    if (int64_t{OUTPUT_Y444} + OUTPUT_422 + OUTPUT_420 > 1) {
        error_exit("ERROR: OUTPUT_420, OUTPUT_422, and OUTPUT_Y444 modes cannot be enabled at the "
                   "same time\n");
    }
    // With all three flags at zero the picture stays RGB.
    j.chroma = OUTPUT_Y444 != 0  ? job_chroma::y444
               : OUTPUT_422 != 0 ? job_chroma::y422
               : OUTPUT_420 != 0 ? job_chroma::y420
                                 : job_chroma::rgb;

    // A picture without samples has no bar position and nothing to write.
    const int32_t min_width = (OUTPUT_422 != 0 || OUTPUT_420 != 0) ? 2 : 1;
    const int32_t min_height = OUTPUT_420 != 0 ? 2 : 1;
    // Tested on the cropped size: a width of 1 with 4:2:2 has become 0 by now and is refused here.
    if (width < min_width) {
        error_exit("PIC_WIDTH is too small: the smallest accepted value is %d", min_width);
    }
    if (height < min_height) {
        error_exit("PIC_HEIGHT is too small: the smallest accepted value is %d", min_height);
    }
    if (FIRST_FRAME > LAST_FRAME) {
        error_exit("FIRST_FRAME (%d) is after LAST_FRAME (%d)", FIRST_FRAME, LAST_FRAME);
    }

    j.pattern.width = width;
    j.pattern.height = height;
    j.pattern.bits = BITS_PER_COMPONENT;
    // A YCbCr output is converted from full-range RGB.
    j.pattern.full_range = job_ycbcr(j) ? 1 : USE_FULL_RANGE;
    j.pattern.frame_id = FRAME_ID;
    j.pattern.scanline_id = SCANLINE_ID;
    const std::string order = FIELD_ORDER;
    if (order == "progressive") {
        j.fields = field_order::progressive;
    } else if (order == "tff") {
        j.fields = field_order::tff;
    } else if (order == "bff") {
        j.fields = field_order::bff;
    } else {
        error_exit("FIELD_ORDER '%s' is not a field order: write progressive, tff or bff",
                   printable_text(FIELD_ORDER).c_str());
    }
    // Two fields of equal height, and with 4:2:0 each field's chroma rows
    // made from pairs of its own rows.
    if (j.fields != field_order::progressive) {
        const int32_t multiple = OUTPUT_420 != 0 ? 4 : 2;
        // Looks at the configured height, not the cropped one, so an odd height is refused with
        // fields instead of cropped. With 4:2:0, 1080 passes (fields of 540 rows), but 1082 does
        // not, as its fields would have 541.
        if (PIC_HEIGHT % multiple != 0) {
            error_exit("PIC_HEIGHT %d does not suit FIELD_ORDER %s: the height must be a multiple "
                       "of %d%s",
                       PIC_HEIGHT, order.c_str(), multiple,
                       OUTPUT_420 != 0 ? " with OUTPUT_420" : "");
        }
    }

    if (generator) {
        check_generator_outputs(j);
        // Can only be tested once both the chroma layout and the output settings are in the job.
        if (!j.out.y4m.empty() && !job_ycbcr(j)) {
            error_exit("Y4M_OUTPUT needs OUTPUT_Y444, OUTPUT_422 or OUTPUT_420");
        }
    }
    check_stream_rate(j);
    if (!generator) check_capture_settings(j);
    return j;
}

// Call it once per run: parse_frame_pattern cuts FRAME_PATTERN at its commas, so a second call
// would find only the first segment.
void job_plan(job& j)
{
    int32_t segment_count = 0;
    int32_t* frame_counts = nullptr;
    int32_t* tfr_codes = nullptr;
    const bool fields = j.fields != field_order::progressive;
    parse_frame_pattern(&segment_count, &frame_counts, &tfr_codes, fields);
    std::fflush(stdout);
    j.segments.clear();
    j.total = 0;
    for (int32_t s = 0; s < segment_count; ++s) {
        j.segments.push_back({frame_counts[s], tfr_codes[s]});
        // Zero and negative counts stay in the segment list but add nothing to the total.
        if (frame_counts[s] > 0) j.total += frame_counts[s];
    }
    std::free(frame_counts);
    std::free(tfr_codes);

    // FIRST_FRAME..LAST_FRAME of the plan. The plan never holds more than
    // 2147483647 frames, so frame numbers and the end of the range fit in
    // 32 bits.
    j.first = static_cast<int32_t>(std::min<int64_t>(FIRST_FRAME, j.total));
    // The end is exclusive. With 55 frames planned, 10 to 1000 gives first 10 and end 55; starting
    // at 100 gives 55 and 55, an empty range. LAST_FRAME is widened before adding 1 because it may
    // be the largest 32-bit value.
    j.end = static_cast<int32_t>(
        std::max<int64_t>(j.first, std::min<int64_t>(j.total, int64_t{LAST_FRAME} + 1)));
    j.out_first = j.first;
    j.out_end = j.end;
    if (fields) {
        // FIRST_FRAME and LAST_FRAME count output frames of two fields each;
        // every segment holds whole pairs, so the plan holds total / 2.
        const int64_t frames = j.total / 2;
        j.out_first = static_cast<int32_t>(std::min<int64_t>(FIRST_FRAME, frames));
        j.out_end = static_cast<int32_t>(
            std::max<int64_t>(j.out_first, std::min<int64_t>(frames, int64_t{LAST_FRAME} + 1)));
        // Back from output frames to fields: 120 fields hold 60 frames, and frames 10 to 19 become
        // fields 20 up to but not including 40. Doubling cannot overflow, since out_end is at most
        // half the total.
        j.first = 2 * j.out_first;
        j.end = 2 * j.out_end;
    }

    if (j.program != job_program::generator || j.out.y4m.empty() || j.out.y4m_rate_num != 0) return;
    // The stream's rate is the plan's own, when every segment with frames
    // has one TFR code.
    int32_t code = 0;
    for (const plan_segment& seg : j.segments) {
        // A segment that yields no frames may carry another code without counting as a mix.
        // Segments outside the chosen frame range still count.
        if (seg.frames <= 0) continue;
        if (code != 0 && seg.tfr_code != code) {
            error_exit("the frame plan mixes frame rates: set Y4M_RATE (N, N/D or TFRk) for the "
                       "Y4M stream");
        }
        code = seg.tfr_code;
    }
    // With no frames in the whole plan, the first segment's code is taken; an entry that no token
    // filled has code 0 and falls back to code 10, which is 60 Hz in tfr_rates.
    if (code == 0) code = j.segments.empty() ? 0 : j.segments[0].tfr_code;
    if (code < 1 || code > 13) code = 10;
    j.out.y4m_rate_num = tfr_rate_fractions[static_cast<size_t>(code)].num;
    j.out.y4m_rate_den = tfr_rate_fractions[static_cast<size_t>(code)].den;
    if (fields) {
        // Frames of two fields: half the plan's rate.
        if (j.out.y4m_rate_num % 2 == 0) {
            // Halving stays exact in integers: 60/1 becomes 30/1, while an odd numerator doubles
            // the denominator instead, 25/1 becoming 25/2.
            j.out.y4m_rate_num /= 2;
        } else {
            j.out.y4m_rate_den *= 2;
        }
    }
}
