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

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "analyze/fields.h"
#include "analyze/identify.h"
#include "analyze/levels.h"
#include "analyze/report.h"
#include "analyze/rows.h"
#include "analyze/timeline.h"
#include "analyze/y4m_reader.h"
#include "common/diag.h"
#include "common/printable.h"
#include "common/y4m_format.h"
#include "driver/analysis_outputs.h"
#include "driver/arguments.h"
#include "driver/job.h"
#include "driver/params.h"
#include "driver/progress.h"
#include "driver/stop_signals.h"

namespace {

void print_usage(std::FILE* to)
{
    std::fputs("Usage: zentrova-analyze -F <cfg_file> [-O\"PARAMETER <value>\" ...] CAPTURE\n", to);
    std::fputs(" CAPTURE is a YUV4MPEG2 file, or - for standard input.\n", to);
    std::fputs(" See README.txt for the parameters.\n", to);
}

// A command line the analyzer cannot use: the usage on standard error.
[[noreturn]] void usage()
{
    print_usage(stderr);
    terminate_process(2);
}

// -h, -help, --help: the usage asked for, on standard output.
[[noreturn]] void help()
{
    print_usage(stdout);
    std::fflush(stdout);
    terminate_process(0);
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
        // Interlaced output: the plan's frames are fields, and Y4M_RATE is
        // the rate of the frames woven from two of them.
        if (j.fields != field_order::progressive && j.capture.stream_rate_set)
            seg.source_rate.num *= 2;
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
    handlers.help = help;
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

// While the reader waits for a stream's bytes: asked every fifth of a
// second (verdicts waiting too long are decided and written, the JSON
// refreshed); set once the capture is read.
std::function<void()> while_waiting;

int reader_wait_hook()
{
    const int sig = stop_signal();
    if (sig != 0) return sig;
    if (while_waiting) while_waiting();
    return 0;
}

// Stop signals: the first ends the reading, and the frames read so far are
// reported like any capture; a second ends the process at once with
// 128 + its number, removing the outputs' temporary files.
std::atomic<int> stop_signals_taken{0};

void on_stop_signal(int sig)
{
    if (stop_signals_taken.fetch_add(1) == 0) return;
    if (!try_begin_process_end()) return;
    terminate_process(128 + sig);
}

const char* signal_text(int sig)
{
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal";
    }
}

const char* fault_text(y4m_fault f)
{
    switch (f) {
    case y4m_fault::cut:
        return "cut";
    case y4m_fault::read_error:
        return "read_error";
    default:
        return "malformed";
    }
}

// What the pattern lets the analyzer read in this capture, for the summary's
// warnings: the reading's period and, when only part of the pattern can be
// read and no strip places frames absolutely, which part.
void describe_reading(capture_facts& facts, const job& j, const pattern_model& model,
                      int64_t first_frame, int64_t last_frame)
{
    facts.reading_period = model.period;
    facts.plan_frames = last_frame - first_frame + 1;
    facts.strip_asked = j.pattern.frame_id != 0 && !model.strip.empty();
    facts.pattern_width = j.pattern.width;
    facts.pattern_height = j.pattern.height;
    int lanes = 0;
    for (int lane = 1; lane <= 3; ++lane)
        lanes += model.lane_usable[static_cast<size_t>(lane)] ? 1 : 0;
    if (facts.strip_asked || (model.band_usable && lanes == 3)) return;
    const std::string of_lanes = std::to_string(lanes) + " of the 3 lanes";
    if (model.band_usable) {
        facts.readable_parts = lanes == 0 ? "the band alone" : "the band and " + of_lanes;
    } else {
        facts.readable_parts =
            lanes == 0 ? "neither the band nor a lane" : of_lanes + ", not the band";
    }
}

// Opens the capture (standard input for "-") and reads its header into
// `reader`; returns the descriptor, or -1 when a stop signal came first. A
// capture that cannot be opened ends the process with status 1, a header
// that cannot be read with the reader's status.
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
    reader.stop_requested = reader_wait_hook;
    if (!y4m_open(reader, fd, err)) {
        if (err.status == 0) return -1;
        std::fprintf(stderr, "Capture %s: %s\n", shown_name.c_str(), err.message.c_str());
        terminate_process(err.status);
    }
    return fd;
}

// Which field a capture's frames are read as coming first: 0 the top, 1
// the bottom, -1 read as progressive frames. CAPTURE_FIELDS overrides the
// header's I token (It and Ib read by fields; Ip, Im, I? and none as
// progressive frames).
int flagged_first_field(const job_capture& settings, const y4m_info& info)
{
    switch (settings.fields) {
    case capture_fields::progressive:
        return -1;
    case capture_fields::tff:
        return 0;
    case capture_fields::bff:
        return 1;
    case capture_fields::from_header:
        break;
    }
    return info.interlace == 't' ? 0 : info.interlace == 'b' ? 1 : -1;
}

source_fields source_fields_of(const job& j)
{
    switch (j.fields) {
    case field_order::tff:
        return source_fields::tff;
    case field_order::bff:
        return source_fields::bff;
    case field_order::progressive:
        break;
    }
    return source_fields::progressive;
}

// A capture frame read field by field, held until the order of its two
// fields is known: its number and each field's identity (0 top, 1 bottom).
struct pending_frame {
    int64_t capture_frame = 0;
    std::array<identity, 2> field;
};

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
    // Events on standard output: everything else goes to standard error.
    const int events_stdout = j.capture.events == "-" ? analysis_events_claim_stdout() : -1;
    // A reader of the events or of standard output that goes away is a
    // write error, reported as such.
    std::signal(SIGPIPE, SIG_IGN);
    job_plan(j);
    const job_capture& settings = j.capture;
    analysis an;
    an.keep_frames = false;  // memory stays flat however long the capture
    an.segments = source_segments(j);
    const int64_t first_frame = j.first;
    const int64_t last_frame = int64_t{j.end} - 1;
    capture_region region = settings.region;
    rate capture_rate = settings.capture_rate;
    const bool region_set = settings.region_set;
    const bool rate_set = settings.rate_set;

    // The outputs, checked and begun before the capture is opened.
    analysis_outputs outputs;
    analysis_outputs_open(outputs, settings, capture_name, events_stdout);

    install_stop_signals(on_stop_signal);

    // The capture.
    const bool from_stdin = std::strcmp(capture_name, "-") == 0;
    const std::string shown_name = printable_text(capture_name);
    y4m_reader reader;
    const int fd = open_capture(capture_name, shown_name, reader);
    y4m_error yerr;
    const y4m_info& info = reader.info;
    capture_facts facts;
    facts.name = shown_name;
    facts.rate_overridden = rate_set;
    if (fd < 0) {
        // Stopped before the header: a capture of no frames.
        facts.stopped_by = signal_text(stop_signal());
        facts.header_read = false;
        analysis_output_write(outputs.csv, csv_header());
        an.capture_rate = rate_set ? capture_rate : rate{0, 1};
        timeline_finish(an);
        const levels_report lv{};
        std::fputs(summary_text(an, facts, lv).c_str(), stdout);
        if (!settings.json.empty())
            analysis_output_write(outputs.json, summary_json(an, facts, lv));
        if (!settings.plot.empty())
            analysis_output_write(outputs.plot, plot_svg(an, facts.stopped_by));
        analysis_events_write(outputs, closing_event_lines(an, facts, lv));
        std::fflush(stdout);
        analysis_outputs_commit(outputs);
        return analysis_status(an, lv, settings.levels_strict);
    }
    if (!rate_set) {
        if (info.rate_num <= 0 || info.rate_den <= 0) {
            error_exit("capture %s has no frame rate: set CAPTURE_RATE (N or N/D)",
                       shown_name.c_str());
        }
        capture_rate = {info.rate_num, info.rate_den};
        if (!capture_rate_accepted(capture_rate)) {
            error_exit("capture %s has a frame rate of %d/%d, outside 1/1000 to 10000 Hz: set "
                       "CAPTURE_RATE (N or N/D)",
                       shown_name.c_str(), info.rate_num, info.rate_den);
        }
    }
    // Read field by field, the timeline's moments are fields.
    const int flagged = flagged_first_field(settings, info);
    an.by_fields = flagged >= 0;
    an.capture_rate = an.by_fields ? rate{capture_rate.num * 2, capture_rate.den} : capture_rate;
    // A verdict that waits for what follows is decided within 120 capture
    // frames, or the moments of 2 s at the capture's rate if fewer.
    an.decision_delay =
        std::clamp<int64_t>(static_cast<int64_t>(2.0 * rate_hz(an.capture_rate)), 1, 120);
    if (!region_set) region = {0, 0, info.width, info.height};
    if (int64_t{region.x} + region.w > info.width || int64_t{region.y} + region.h > info.height) {
        error_exit("ANALYZE_REGION %d,%d,%d,%d lies outside the %dx%d capture", region.x, region.y,
                   region.w, region.h, info.width, info.height);
    }

    const pattern_model model = pattern_model_make(j.pattern, static_cast<int32_t>(first_frame),
                                                   static_cast<int32_t>(last_frame), info, region);
    for (const row_run& r : pattern_rows_needed(model))
        y4m_want_rows(reader, r.plane, r.first, r.last);
    // Each field's own reading: by luma alone where 4:2:0 chroma may mix the
    // fields, and with the whole frame's expected levels for the levels
    // report. A frame read as progressive uses them to look for combing.
    const bool luma_only = chroma_shift_y(info) == 1;
    std::array<pattern_model, 2> field_models;
    std::array<pattern_model, 2> field_levels_models;
    for (int p = 0; p < 2; ++p) {
        field_models[static_cast<size_t>(p)] = pattern_model_field(model, p, luma_only);
        for (const row_run& r : field_rows_needed(field_models[static_cast<size_t>(p)], p))
            y4m_want_rows(reader, r.plane, r.first, r.last);
        if (an.by_fields)
            field_levels_models[static_cast<size_t>(p)] = pattern_model_field(model, p, false);
    }
    const source_fields source = source_fields_of(j);
    an.woven_step = woven_step_of(source);
    field_order_votes votes;
    // Rows read one by one when a frame may be torn.
    for (const row_run& r : rows_needed(model, !reader.seekable))
        y4m_want_rows(reader, r.plane, r.first, r.last);

    // The CSV grows as frames are read.
    analysis_output_write(outputs.csv, csv_header());

    int64_t expected_frames = 0;  // unknown for a stream
    if (reader.seekable && info.frame_samples > 0) {
        expected_frames = y4m_frames_in_file(info, reader.file_size);
    }
    progress_line progress;
    progress_begin(progress, expected_frames);

    levels_state levels = levels_begin(an.by_fields ? field_levels_models[0] : model);
    frame_measure measure;
    rows_scratch rows;
    std::vector<frame_part> parts;
    frame_measure field_measure;
    facts.info = info;
    facts.region = region;
    describe_reading(facts, j, model, first_frame, last_frame);
    // Events go out as soon as they are decided; verdicts still waiting after
    // 2 s without a new frame are decided then; the JSON is rewritten every
    // ANALYSIS_REFRESH seconds.
    using clock = std::chrono::steady_clock;
    clock::time_point last_frame_at = clock::now();
    clock::time_point last_refresh_at = last_frame_at;
    const auto emit_events = [&] {
        if (an.events.empty()) return;
        std::string lines;
        for (const timeline_event& e : an.events) lines += event_line(e, an);
        an.events.clear();
        analysis_events_write(outputs, lines);
    };
    const auto refresh_due = [&](clock::time_point now) {
        if (settings.refresh <= 0 || settings.json.empty()) return;
        if (now - last_refresh_at < std::chrono::seconds(settings.refresh)) return;
        last_refresh_at = now;
        analysis snapshot = an;
        timeline_reports(snapshot);
        fields_finish(snapshot, snapshot.by_fields, votes, flagged, source);
        capture_facts running = facts;
        running.running = true;
        analysis_json_refresh(outputs,
                              summary_json(snapshot, running, levels_finish(levels, info)));
    };
    // A segment's skew line goes out once the capture has moved on past the
    // segment (its fit takes no more frames), the others' at the end.
    std::vector<int32_t> skew_written;
    int last_segment = -1;
    const auto segment_moved_on = [&] {
        if (outputs.events_fd < 0 || an.previous < 0) return;
        const int seg = timeline_segment_of(an, an.previous);
        if (seg <= last_segment) return;
        if (last_segment >= 0) {
            analysis snapshot = an;
            timeline_reports(snapshot);
            std::string lines;
            for (const segment_report& r : snapshot.segment_reports) {
                if (r.segment > an.segments[static_cast<size_t>(last_segment)].index) continue;
                if (std::find(skew_written.begin(), skew_written.end(), r.segment) !=
                    skew_written.end())
                    continue;
                lines += skew_event_line(an, r);
                skew_written.push_back(r.segment);
            }
            analysis_events_write(outputs, lines);
        }
        last_segment = seg;
    };
    // When each recent moment came, to hold a waiting verdict no longer
    // than 2 s of wall-clock time however slowly the frames come.
    std::deque<std::pair<int64_t, clock::time_point>> arrivals;
    const auto after_frame = [&] {
        last_frame_at = clock::now();
        arrivals.emplace_back(an.moments - 1, last_frame_at);
        int64_t due = -1;
        while (!arrivals.empty() &&
               last_frame_at - arrivals.front().second >= std::chrono::seconds(2)) {
            due = arrivals.front().first;
            arrivals.pop_front();
        }
        while (static_cast<int64_t>(arrivals.size()) > an.decision_delay + 1) arrivals.pop_front();
        if (due >= 0) timeline_decide_through(an, due);
        emit_events();
        segment_moved_on();
        refresh_due(last_frame_at);
    };
    while_waiting = [&] {
        const clock::time_point now = clock::now();
        if (now - last_frame_at >= std::chrono::seconds(2)) {
            timeline_decide_pending(an);
            emit_events();
        }
        refresh_due(now);
    };
    const auto write_csv_row = [&](const frame_record& rec) {
        if (!outputs.csv.path.empty())
            analysis_output_write(outputs.csv, csv_row(rec, an.capture_rate));
    };
    int fault_status = 0;  // 2 or 1 when the capture broke off
    // The next frame: 1 read, 0 the capture's end or a stop (the frames
    // before it are reported all the same: stopped_by says why).
    const auto next_frame = [&]() -> int {
        const int got = stop_signal() != 0 ? y4m_stopped : y4m_next_frame(reader, yerr);
        if (got == y4m_stopped) {
            facts.stopped_by = signal_text(stop_signal());
            return 0;
        }
        if (got < 0) {
            progress_end(progress);
            std::fprintf(stderr, "Capture %s: %s\n", shown_name.c_str(), yerr.message.c_str());
            facts.stopped_by = fault_text(yerr.fault);
            fault_status = yerr.status;
            return 0;
        }
        return got;
    };
    // Read field by field, a frame's fields go on the timeline in the order
    // the content shows; frames wait here until the votes tell it.
    std::vector<pending_frame> pending;
    int order = -1;
    // The frame the next field should show: the sequence's, or after the
    // frames waiting the latest they show.
    int64_t waiting_latest = -1;
    const auto place_pending = [&] {
        for (const pending_frame& pf : pending) {
            for (int i = 0; i < 2; ++i) {
                const int field = i == 0 ? order : 1 - order;
                write_csv_row(timeline_add(an, pf.field[static_cast<size_t>(field)],
                                           pf.capture_frame, field));
            }
        }
        pending.clear();
        waiting_latest = -1;
    };
    while (an.by_fields) {
        if (next_frame() == 0) break;
        const int64_t k = reader.frames_read - 1;
        const frame_view view = frame_view_of(reader);
        pending_frame pf;
        pf.capture_frame = k;
        for (int i = 0; i < 2; ++i) {
            const int field =
                order >= 0 ? (i == 0 ? order : 1 - order) : (i == 0 ? flagged : 1 - flagged);
            const int64_t expected =
                waiting_latest >= 0 ? waiting_latest + 1 : timeline_expected(an);
            const auto fi = static_cast<size_t>(field);
            identity& id = pf.field[fi];
            id = identify_field(field_models[fi], view, field, measure, expected);
            const identity field_whole = id;
            // A field is read row by row when its code column is there to
            // look at cheaply, or when it reads as no single frame: the
            // edge rows a frame's cheap look compares cannot be trusted in
            // a field whose 4:2:0 chroma was made from both fields.
            const bool single = id.known && id.second < 0 && !id.interpolated;
            if (j.pattern.scanline_id != 0 || !single)
                rows_examine(model, view, field, expected, rows, parts, id, &reader);
            if (id.parts.empty())
                levels_add(levels, field_levels_models[fi], field_view(view, field), measure,
                           field_whole);
            if (id.known) waiting_latest = std::max<int64_t>(id.frame, id.second);
        }
        field_order_vote(votes, pf.field[0], pf.field[1]);
        pending.push_back(pf);
        if (order < 0) order = field_order_choice(votes, flagged, pending.size() >= 32);
        if (order >= 0) place_pending();
        after_frame();
        progress_update(progress, k + 1);
    }
    if (!pending.empty()) {
        order = field_order_choice(votes, flagged, true);
        place_pending();
    }
    while (!an.by_fields) {
        if (next_frame() == 0) break;
        const int64_t k = an.moments;
        const int64_t expected = timeline_expected(an);
        const frame_view view = frame_view_of(reader);
        pattern_measure(model, view, measure);
        identity id = pattern_identify(model, measure, expected);
        const identity whole = id;
        // A frame whose rows of the two parities show two frames reads as a
        // blend or nothing as a whole; its fields tell. Otherwise, a frame
        // that may be torn is read row by row.
        if (combing_possible(id)) {
            const identity combed = combed_reading(field_models, view, field_measure, expected);
            if (combed.known) id = combed;
        }
        if (!id.combed) rows_examine(model, view, -1, expected, rows, parts, id, &reader);
        if (id.parts.empty()) levels_add(levels, model, view, measure, whole);
        write_csv_row(timeline_add(an, id));
        after_frame();
        progress_update(progress, k + 1);
    }
    progress_end(progress);
    if (!from_stdin) ::close(fd);

    while_waiting = nullptr;
    timeline_finish(an);
    fields_finish(an, an.by_fields, votes, flagged, source);
    const levels_report lv = levels_finish(levels, info);
    emit_events();
    facts.info = info;
    facts.region = region;
    const std::string summary = summary_text(an, facts, lv);
    std::fputs(summary.c_str(), stdout);
    if (!settings.json.empty()) analysis_output_write(outputs.json, summary_json(an, facts, lv));
    if (!settings.plot.empty()) analysis_output_write(outputs.plot, plot_svg(an, facts.stopped_by));
    analysis_events_write(outputs, closing_event_lines(an, facts, lv, skew_written));
    std::fflush(stdout);
    analysis_outputs_commit(outputs);
    if (fault_status != 0) return fault_status;
    return analysis_status(an, lv, settings.levels_strict);
}
