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

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyze/identify.h"
#include "analyze/levels.h"
#include "analyze/report.h"
#include "analyze/rows.h"
#include "analyze/timeline.h"
#include "analyze/y4m_reader.h"
#include "common/diag.h"
#include "common/printable.h"
#include "common/y4m_format.h"
#include "driver/arguments.h"
#include "driver/job.h"
#include "driver/params.h"
#include "driver/progress.h"

namespace {

[[noreturn]] void usage()
{
    std::fputs("Usage: zentrova-analyze -F <cfg_file> [-O\"PARAMETER <value>\" ...] CAPTURE\n",
               stderr);
    std::fputs(" CAPTURE is a YUV4MPEG2 file, or - for standard input.\n", stderr);
    std::fputs(" See README.txt for the parameters.\n", stderr);
    terminate_process(2);
}

// An output text written whole; false (errno set) when it could not be.
bool write_text_file(const std::string& path, const std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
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

// The plan's segments as the analyzer follows them: frames numbered through
// the segments that have frames, each at its TFR rate, or at the stream's
// rate when Y4M_RATE set one for the whole stream.
std::vector<source_segment> source_segments(const job& j)
{
    std::vector<source_segment> segments;
    int64_t total = 0;
    for (size_t s = 0; s < j.segments.size(); ++s) {
        const plan_segment& planned = j.segments[s];
        source_segment seg;
        seg.index = static_cast<int32_t>(s);
        seg.first = total;
        seg.frames = std::max(planned.frames, 0);
        const int32_t code =
            planned.tfr_code >= 1 && planned.tfr_code <= 13 ? planned.tfr_code : 10;
        const rate_fraction& tfr = tfr_rate_fractions[static_cast<size_t>(code)];
        seg.source_rate =
            j.capture.stream_rate_set ? j.capture.stream_rate : rate{tfr.num, tfr.den};
        total += seg.frames;
        segments.push_back(seg);
    }
    return segments;
}

// The command line: options, configuration files and overrides, and the
// capture, the one argument that is neither an option nor an option's
// value: "-" (standard input) or a path.
const char* read_command_line(int argc, char** argv)
{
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
    return capture_name;
}

// Opens the capture (standard input for "-") and reads its header into
// `reader`; returns the descriptor. A capture that cannot be opened ends
// the process with status 1, a header that cannot be read with the
// reader's status.
int open_capture(const char* name, const std::string& shown_name, y4m_reader& reader)
{
    int fd = 0;
    if (std::strcmp(name, "-") != 0) {
        do {
            fd = ::open(name, O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            std::fprintf(stderr, "Cannot open capture %s\nreason: %s\n", shown_name.c_str(),
                         std::strerror(errno));
            terminate_process(1);
        }
    }
    y4m_error err;
    if (!y4m_open(reader, fd, err)) {
        std::fprintf(stderr, "Capture %s: %s\n", shown_name.c_str(), err.message.c_str());
        terminate_process(err.status);
    }
    return fd;
}

}  // namespace

int zentrova_analyze_main(int argc, char** argv)
{
    static double bar_widths[4];
    static double motion_amounts[4];
    attach_param_arrays(bar_widths, motion_amounts);
    set_param_defaults();

    if (argc < 2) usage();
    const char* capture_name = read_command_line(argc, argv);

    // The pattern and the plan as the generator drew them, and the
    // analyzer's own settings.
    job j = job_check(job_program::analyzer);
    job_plan(j);
    const job_capture& settings = j.capture;
    analysis an;
    an.segments = source_segments(j);
    const int64_t first_frame = j.first;
    const int64_t last_frame = int64_t{j.end} - 1;
    capture_region region = settings.region;
    rate capture_rate = settings.capture_rate;
    const bool region_set = settings.region_set;
    const bool rate_set = settings.rate_set;

    // The capture.
    const bool from_stdin = std::strcmp(capture_name, "-") == 0;
    const std::string shown_name = printable_text(capture_name);
    y4m_reader reader;
    const int fd = open_capture(capture_name, shown_name, reader);
    y4m_error yerr;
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

    const pattern_model model = pattern_model_make(j.pattern, static_cast<int32_t>(first_frame),
                                                   static_cast<int32_t>(last_frame), info, region);
    for (const row_run& r : pattern_rows_needed(model))
        y4m_want_rows(reader, r.plane, r.first, r.last);
    for (const row_run& r : rows_needed(model, !reader.seekable))
        y4m_want_rows(reader, r.plane, r.first, r.last);

    // The CSV grows as frames are read.
    std::FILE* csv = nullptr;
    const char* csv_path = settings.csv.c_str();
    if (!settings.csv.empty()) {
        csv = std::fopen(csv_path, "wb");
        if (csv == nullptr) output_failure("analysis CSV", csv_path);
        const std::string header = csv_header();
        if (std::fputs(header.c_str(), csv) == EOF) output_failure("analysis CSV", csv_path);
    }

    int64_t expected_frames = 0;  // unknown for a stream
    if (reader.seekable && info.frame_samples > 0) {
        expected_frames = y4m_frames_in_file(info, reader.file_size);
    }
    progress_line progress;
    progress_begin(progress, expected_frames);

    levels_state levels = levels_begin(model);
    frame_measure measure;
    rows_scratch rows;
    std::vector<frame_part> parts;
    for (;;) {
        const int got = y4m_next_frame(reader, yerr);
        if (got < 0) {
            progress_end(progress);
            std::fprintf(stderr, "Capture %s: %s\n", shown_name.c_str(), yerr.message.c_str());
            terminate_process(yerr.status);
        }
        if (got == 0) break;
        const auto k = static_cast<int64_t>(an.frames.size());
        const int64_t expected = timeline_expected(an);
        const frame_view view = frame_view_of(reader);
        pattern_measure(model, view, measure);
        identity id = pattern_identify(model, measure, expected);
        rows_examine(model, view, -1, expected, rows, parts, id, &reader);
        if (id.parts.empty()) levels_add(levels, model, view, measure, id);
        const frame_record& rec = timeline_add(an, id);
        if (csv != nullptr) {
            const std::string row = csv_row(rec, capture_rate);
            if (std::fputs(row.c_str(), csv) == EOF) output_failure("analysis CSV", csv_path);
        }
        progress_update(progress, k + 1);
    }
    progress_end(progress);
    if (!from_stdin) ::close(fd);
    if (csv != nullptr && std::fclose(csv) != 0) output_failure("analysis CSV", csv_path);

    timeline_finish(an);
    const levels_report lv = levels_finish(levels, info);
    capture_facts facts;
    facts.name = shown_name;
    facts.info = info;
    facts.region = region;
    facts.rate_overridden = rate_set;
    const std::string summary = summary_text(an, facts, lv);
    std::fputs(summary.c_str(), stdout);
    if (!settings.json.empty() && !write_text_file(settings.json, summary_json(an, facts, lv))) {
        output_failure("analysis JSON", settings.json.c_str());
    }
    if (!settings.plot.empty() && !write_text_file(settings.plot, plot_svg(an))) {
        output_failure("analysis plot", settings.plot.c_str());
    }
    std::fflush(stdout);
    return analysis_status(an, lv, settings.levels_strict);
}
