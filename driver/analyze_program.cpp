// zentrova-analyze: start-up, parameters, the capture loop and the reports.
//
// The parameters are read exactly as the generator reads them (the same
// table, configuration files and overrides), so one job file describes the
// frames and how to read them back. The one argument that is neither an
// option nor an option's value is the capture.
#include "driver/analyze_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyze/identify.h"
#include "analyze/levels.h"
#include "analyze/report.h"
#include "analyze/timeline.h"
#include "analyze/y4m_reader.h"
#include "common/diag.h"
#include "common/printable.h"
#include "driver/arguments.h"
#include "driver/frame_pattern.h"
#include "driver/params.h"
#include "picture/render.h"
#include "writers/y4m.h"

namespace {

[[noreturn]] void usage()
{
    std::fputs("Usage: zentrova-analyze -F <cfg_file> [-O\"PARAMETER <value>\" ...] CAPTURE\n",
               stderr);
    std::fputs(" CAPTURE is a YUV4MPEG2 file, or - for standard input.\n", stderr);
    std::fputs(" See README.txt for the parameters.\n", stderr);
    terminate_process(2);
}

// "x,y,w,h": four decimal numbers, x and y from 0, w and h from 1.
bool parse_region(const char* text, capture_region& r)
{
    long long v[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9') return false;
        char* end = nullptr;
        v[i] = std::strtoll(p, &end, 10);
        if (v[i] > 65536) return false;
        p = end;
        if (i < 3) {
            if (*p != ',') return false;
            ++p;
        }
    }
    if (*p != '\0' || v[2] < 1 || v[3] < 1) return false;
    r = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
         static_cast<int32_t>(v[3])};
    return true;
}

// An output text written whole; false (errno set) when it could not be.
bool write_text_file(const char* path, const std::string& text)
{
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int saved = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written) errno = saved;
    return written && closed;
}

[[noreturn]] void output_failure(const char* what, const char* path)
{
    std::fprintf(stderr, "Error writing %s %s\nreason: %s\n", what, printable_text(path).c_str(),
                 std::strerror(errno));
    terminate_process(1);
}

// Progress on the standard error stream when it is a terminal.
struct progress_line {
    bool enabled = false;
    int64_t total = 0;  // 0: unknown (a stream)
    std::chrono::steady_clock::time_point start{};
    std::chrono::steady_clock::time_point last{};
};

void progress_update(progress_line& pl, int64_t done, bool final)
{
    if (!pl.enabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (!final && now - pl.last < std::chrono::milliseconds(200)) return;
    pl.last = now;
    const double elapsed = std::chrono::duration<double>(now - pl.start).count();
    const double fps = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    if (pl.total > 0) {
        std::fprintf(stderr, "\rframe %lld of %lld (%3.0f%%), %.1f fps   ",
                     static_cast<long long>(done), static_cast<long long>(pl.total),
                     100.0 * static_cast<double>(done) / static_cast<double>(pl.total), fps);
    } else {
        std::fprintf(stderr, "\rframe %lld, %.1f fps   ", static_cast<long long>(done), fps);
    }
    std::fflush(stderr);
}

}  // namespace

int zentrova_analyze_main(int argc, char** argv)
{
    static double bar_widths[4];
    static double motion_amounts[4];
    attach_param_arrays(bar_widths, motion_amounts);
    set_param_defaults();

    if (argc < 2) usage();
    // The capture is the one argument that is neither an option nor an
    // option's value: "-" (standard input) or a path.
    const char* capture_name = nullptr;
    argument_handlers handlers;
    handlers.usage = usage;
    handlers.dash_is_positional = true;
    handlers.positional = [&capture_name](const char* argument) {
        if (capture_name != nullptr) {
            std::fprintf(stderr, "ERROR: Unexpected argument %s: one capture only\n",
                         printable_text(argument).c_str());
            usage();
        }
        capture_name = argument;
    };
    read_arguments(argc, argv, handlers);
    if (capture_name == nullptr) {
        std::fputs("ERROR: no capture given\n", stderr);
        usage();
    }

    // The pattern as the generator drew it: the same derived sizes, the same
    // cropping for 4:2:2 and 4:2:0, full-range RGB before a YCbCr output.
    pattern_settings pattern{};
    for (int i = 0; i < 4; ++i) {
        pattern.bar_px[i] = derived_pixels(BAR_WIDTHS[i] / 100 * PIC_WIDTH, "BAR_WIDTHS", i);
        pattern.motion_px[i] =
            derived_pixels(MOTION_AMOUNTS[i] / 100 * pattern.bar_px[i], "MOTION_AMOUNTS", i);
    }
    if (BITS_PER_COMPONENT != 10 && BITS_PER_COMPONENT != 12) {
        error_exit("Unsupported BITS_PER_COMPONENT value = %d", BITS_PER_COMPONENT);
    }
    if ((OUTPUT_422 != 0 || OUTPUT_420 != 0) && PIC_WIDTH % 2 != 0) --PIC_WIDTH;
    if (OUTPUT_420 != 0 && PIC_HEIGHT % 2 != 0) --PIC_HEIGHT;
    const bool ycbcr = OUTPUT_Y444 != 0 || OUTPUT_422 != 0 || OUTPUT_420 != 0;
    if (ycbcr) USE_FULL_RANGE = 1;
    if (PIC_WIDTH < 1 || PIC_HEIGHT < 1) error_exit("PIC_WIDTH and PIC_HEIGHT must be at least 1");
    if (FIRST_FRAME > LAST_FRAME) {
        error_exit("FIRST_FRAME (%d) is after LAST_FRAME (%d)", FIRST_FRAME, LAST_FRAME);
    }
    pattern.width = PIC_WIDTH;
    pattern.height = PIC_HEIGHT;
    pattern.bits = BITS_PER_COMPONENT;
    pattern.full_range = USE_FULL_RANGE;
    pattern.frame_id = FRAME_ID;

    capture_region region;
    const bool region_set = ANALYZE_REGION[0] != '\0';
    if (region_set && !parse_region(ANALYZE_REGION, region)) {
        error_exit("ANALYZE_REGION '%s' is not a region: write x,y,w,h in capture pixels",
                   printable_text(ANALYZE_REGION).c_str());
    }
    rate capture_rate;
    const bool rate_set = CAPTURE_RATE[0] != '\0';
    if (rate_set) {
        int32_t num = 0;
        int32_t den = 0;
        if (!parse_y4m_rate(CAPTURE_RATE, &num, &den))
            error_exit("CAPTURE_RATE '%s' is not a rate: write N or N/D",
                       printable_text(CAPTURE_RATE).c_str());
        capture_rate = {num, den};
    }
    int32_t stream_num = 0;
    int32_t stream_den = 0;
    if (Y4M_RATE[0] != '\0' && !parse_y4m_rate(Y4M_RATE, &stream_num, &stream_den)) {
        error_exit("Y4M_RATE '%s' is not a rate: write N, N/D or TFRk (k from 1 to 13)",
                   printable_text(Y4M_RATE).c_str());
    }

    // The plan: segments of frames at their rates (the stream's rate when
    // Y4M_RATE set one for the whole stream).
    int32_t segment_count = 0;
    int32_t* frame_counts = nullptr;
    int32_t* tfr_codes = nullptr;
    parse_frame_pattern(&segment_count, &frame_counts, &tfr_codes);
    std::fflush(stdout);
    analysis an;
    int64_t total = 0;
    for (int32_t s = 0; s < segment_count; ++s) {
        source_segment seg;
        seg.index = s;
        seg.first = total;
        seg.frames = std::max(frame_counts[s], 0);
        const int32_t code = tfr_codes[s] >= 1 && tfr_codes[s] <= 13 ? tfr_codes[s] : 10;
        seg.source_rate = stream_num != 0 ? rate{stream_num, stream_den}
                                          : rate{tfr_rate_fractions[static_cast<size_t>(code)].num,
                                                 tfr_rate_fractions[static_cast<size_t>(code)].den};
        total += seg.frames;
        an.segments.push_back(seg);
    }
    std::free(frame_counts);
    std::free(tfr_codes);
    const int64_t first_frame = std::min<int64_t>(FIRST_FRAME, total);
    const int64_t last_frame = std::min<int64_t>(LAST_FRAME, total - 1);

    // The capture.
    int fd = 0;
    const bool from_stdin = std::strcmp(capture_name, "-") == 0;
    const std::string shown_name = printable_text(capture_name);
    if (!from_stdin) {
        do {
            fd = ::open(capture_name, O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            std::fprintf(stderr, "Cannot open capture %s\nreason: %s\n", shown_name.c_str(),
                         std::strerror(errno));
            terminate_process(1);
        }
    }
    y4m_reader reader;
    y4m_error yerr;
    if (!y4m_open(reader, fd, yerr)) {
        std::fprintf(stderr, "Capture %s: %s\n", shown_name.c_str(), yerr.message.c_str());
        terminate_process(yerr.status);
    }
    const y4m_info& info = reader.info;
    if (!rate_set) {
        if (info.rate_num <= 0 || info.rate_den <= 0) {
            error_exit("capture %s has no frame rate: set CAPTURE_RATE (N or N/D)",
                       shown_name.c_str());
        }
        capture_rate = {info.rate_num, info.rate_den};
    }
    an.capture_rate = capture_rate;
    if (!region_set) region = {0, 0, info.width, info.height};
    if (int64_t{region.x} + region.w > info.width || int64_t{region.y} + region.h > info.height) {
        error_exit("ANALYZE_REGION %d,%d,%d,%d lies outside the %dx%d capture", region.x, region.y,
                   region.w, region.h, info.width, info.height);
    }

    const pattern_model model = pattern_model_make(pattern, static_cast<int32_t>(first_frame),
                                                   static_cast<int32_t>(last_frame), info, region);
    for (const row_run& r : pattern_rows_needed(model))
        y4m_want_rows(reader, r.plane, r.first, r.last);

    // The CSV grows as frames are read.
    std::FILE* csv = nullptr;
    if (ANALYSIS_CSV[0] != '\0') {
        csv = std::fopen(ANALYSIS_CSV, "wb");
        if (csv == nullptr) output_failure("analysis CSV", ANALYSIS_CSV);
        const std::string header = csv_header();
        if (std::fputs(header.c_str(), csv) == EOF) output_failure("analysis CSV", ANALYSIS_CSV);
    }

    progress_line progress;
    progress.enabled = isatty(2) != 0;
    if (reader.seekable && info.frame_samples > 0) {
        progress.total = (reader.file_size - info.header_bytes) / (info.frame_samples + 6);
    }
    progress.start = progress.last = std::chrono::steady_clock::now();

    levels_state levels = levels_begin(model);
    frame_measure measure;
    for (;;) {
        const int got = y4m_next_frame(reader, yerr);
        if (got < 0) {
            if (progress.enabled) std::fputs("\r\033[K", stderr);
            std::fprintf(stderr, "Capture %s: %s\n", shown_name.c_str(), yerr.message.c_str());
            terminate_process(yerr.status);
        }
        if (got == 0) break;
        const auto k = static_cast<int64_t>(an.frames.size());
        const int64_t expected = timeline_expected(an);
        const frame_view view = frame_view_of(reader);
        pattern_measure(model, view, measure);
        const identity id = pattern_identify(model, measure, expected);
        levels_add(levels, model, view, measure, id);
        const frame_record& rec = timeline_add(an, id);
        if (csv != nullptr) {
            const std::string row = csv_row(rec, capture_rate);
            if (std::fputs(row.c_str(), csv) == EOF) output_failure("analysis CSV", ANALYSIS_CSV);
        }
        progress_update(progress, k + 1, false);
    }
    if (progress.enabled) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    if (!from_stdin) ::close(fd);
    if (csv != nullptr && std::fclose(csv) != 0) output_failure("analysis CSV", ANALYSIS_CSV);

    timeline_finish(an);
    const levels_report lv = levels_finish(levels, info);
    capture_facts facts;
    facts.name = shown_name;
    facts.info = info;
    facts.region = region;
    facts.rate_overridden = rate_set;
    const std::string summary = summary_text(an, facts, lv);
    std::fputs(summary.c_str(), stdout);
    if (ANALYSIS_JSON[0] != '\0' && !write_text_file(ANALYSIS_JSON, summary_json(an, facts, lv))) {
        output_failure("analysis JSON", ANALYSIS_JSON);
    }
    if (ANALYSIS_PLOT[0] != '\0' && !write_text_file(ANALYSIS_PLOT, plot_svg(an))) {
        output_failure("analysis plot", ANALYSIS_PLOT);
    }
    std::fflush(stdout);
    return analysis_status(an, lv, ANALYZE_LEVELS_STRICT != 0);
}
