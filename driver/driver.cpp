// The generator's program entry: start-up, arguments, the job, the outputs
// beside the frames, the frame loop and the run's end.
#include "driver/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/diag.h"
#include "common/out_file.h"
#include "common/printable.h"
#include "driver/arguments.h"
#include "driver/frame_job.h"
#include "driver/free_space.h"
#include "driver/job.h"
#include "driver/ordered_frames.h"
#include "driver/params.h"
#include "driver/progress.h"
#include "driver/reader_hint.h"
#include "driver/run_outputs.h"
#include "driver/run_state.h"
#include "driver/stop_signals.h"
#include "writers/y4m.h"

namespace {

[[noreturn]] void usage()
{
    std::fputs("Usage: zentrova <options>\n", stdout);
    std::fputs(" Option list:\n", stdout);
    std::fputs("  -help => print this message\n", stdout);
    std::fputs("  -F <cfg_file> => Specify configuration file (required)\n", stdout);
    std::fputs(
        "  -O\"PARAMETER <value>\" => override config file parameter PARAMETER with new value\n",
        stdout);
    std::fputs("  See README.txt for a list of parameters.\n", stdout);
    terminate_process(1);
}

// The command line: options, configuration files and overrides, and the
// one positional argument, the base name of the frame files.
void read_command_line(int argc, char** argv)
{
    bool positional_taken = false;
    argument_handlers handlers;
    handlers.usage = usage;
    handlers.positional = [&positional_taken](const char* argument) {
        if (positional_taken) {
            std::fprintf(stderr, "ERROR: Unexpected argument %s (out=%s)",
                         printable_text(argument).c_str(), printable_text(OUT_DIR).c_str());
            usage();
        }
        size_t len = std::strlen(argument);
        if (len > static_cast<size_t>(CMD_TEXT_SIZE - 1)) {
            error_exit("BASE_FILENAME value is too long (%zu characters, at most %d)", len,
                       CMD_TEXT_SIZE - 1);
        }
        std::memcpy(BASE_FILENAME, argument, len + 1);
        positional_taken = true;
    };
    read_arguments(argc, argv, handlers);
}

// The stream owns standard output: what the program prints there goes to
// standard error instead. Nothing was flushed to standard output yet (it is
// fully buffered when it is not a terminal), so the banner and the warnings
// before follow as well. Returns the stream's descriptor.
int claim_standard_output(const std::string& stream_path)
{
    const int fd = ::dup(1);
    if (fd < 0 || ::dup2(2, 1) < 0) {
        const int error = errno;
        std::fprintf(stderr, "Cannot open Y4M stream %s\nreason: %s\n",
                     printable_text(stream_path).c_str(), std::strerror(error));
        terminate_process(1);
    }
    return fd;
}

// Opens the stream and sends its header. `stdout_fd` is the claimed
// standard output when the stream goes there, else -1.
void open_stream(const job& j, run_state& run, int stdout_fd, y4m_output& stream,
                 sha256_hasher* hash)
{
    const std::string& path = j.out.y4m;
    std::signal(SIGPIPE, SIG_IGN);  // a reader that quits gives EPIPE, not a silent end
    if (stdout_fd >= 0) {
        stream.fd = stdout_fd;
    } else {
        struct stat st {};
        const int found = ::stat(path.c_str(), &st);
        stream.to_file = (found == 0 && S_ISREG(st.st_mode)) || (found != 0 && errno == ENOENT);
    }
    if (stream.to_file) {
        stream.file.registry = &run.temps;
        stream.hash = hash;
        if (!out_create(stream.file, path.c_str(), stream.pending)) {
            std::fprintf(stderr, "Cannot open Y4M stream %s\nreason: %s\n",
                         printable_text(path).c_str(), std::strerror(stream.file.error));
            terminate_process(1);
        }
    } else if (stdout_fd < 0) {
        // A named pipe to a reader, or a device, is a stream: opened as it is
        // (a stop signal ends the run while the open waits).
        do {
            stream.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        } while (stream.fd < 0 && errno == EINTR && stop_signal() == 0);
        if (stream.fd < 0) {
            const int error = errno;
            if (stop_signal() != 0) report_interrupted(j.out_first, stop_signal());
            std::fprintf(stderr, "Cannot open Y4M stream %s\nreason: %s\n",
                         printable_text(path).c_str(), std::strerror(error));
            terminate_process(1);
        }
    }
    const char interlace = j.fields == field_order::tff   ? 't'
                           : j.fields == field_order::bff ? 'b'
                                                          : 'p';
    const std::string header =
        y4m_header_text(j.pattern.width, j.pattern.height, j.out.y4m_rate_num, j.out.y4m_rate_den,
                        job_chroma_format(j.chroma), j.pattern.bits, interlace);
    if (!y4m_send(stream, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(header.data()),
                                                   header.size()))) {
        report_stream_failure(path, stream.error);
    }
}

// Once, with the other warnings, whether or not anyone watches: a render
// farm's logs are where a misread set of files must be noticed.
void print_reader_hint(const job& j)
{
    const char* hint = dpx_reader_hint(
        {job_ycbcr(j) ? COLOR_YCBCR_709 : COLOR_RGB, job_chroma_format(j.chroma), j.pattern.bits,
         j.pattern.width, j.out.dpx_packing.pad_ends, j.out.dpx_packing.datum_order,
         j.out.dpx_packing.packing, j.out.dpx_packing.swap_flags, j.out.dpx_packing.byte_swap});
    if (hint != nullptr) std::fputs(hint, stdout);
}

}  // namespace

int zentrova_main(int argc, char** argv)
{
    // Fully buffered when it is not a terminal, so that nothing reaches
    // standard output before a Y4M stream may claim it.
    if (isatty(1) == 0) std::setvbuf(stdout, nullptr, _IOFBF, size_t{1} << 16);
    std::printf("zentrova test pattern generator model version 0.1\n");
    std::printf("(c) the zentrova authors\n\n");

    static double bar_widths[4];
    static double motion_amounts[4];
    attach_param_arrays(bar_widths, motion_amounts);
    set_param_defaults();
    if (argc == 1) usage();
    read_command_line(argc, argv);

    job j = job_check(job_program::generator);
    const bool y4m = !j.out.y4m.empty();
    const int stdout_fd = y4m && j.out.y4m == "-" ? claim_standard_output(j.out.y4m) : -1;
    job_plan(j);
    const bool manifest = !j.out.manifest.empty();
    // Output frames: the plan's, or its pairs of fields with FIELD_ORDER.
    const bool interlaced = j.fields != field_order::progressive;
    const int64_t output_total = interlaced ? j.total / 2 : j.total;
    if (j.out_end > j.out_first) check_frame_space(j);

    run_state& run = run_state_begin(j.out_first);
    const int workers = worker_count_for(j.out.threads, int64_t{j.out_end} - j.out_first);
    std::vector<frame_context> contexts(static_cast<size_t>(workers));
    // Room for every temporary file at once, so that recording one never
    // allocates: the frames' files, the manifest's and the stream's.
    run.temps.paths.reserve(contexts.size() * 3 + 8);
    for (frame_context& c : contexts) {
        c.pool = picture_pool_create();
        c.manifest = manifest;
        c.out.registry = &run.temps;
    }

    // Outputs that are not frame files are checked before the first frame:
    // the manifest's folder here, the stream's path when it is opened.
    output_failure failure_at_end;
    if (manifest && !check_manifest_folder(j.out.manifest, &run.temps, failure_at_end)) {
        report_output_failure(failure_at_end, j.out.y4m);
    }
    y4m_output stream;
    sha256_hasher stream_hash;
    if (y4m) open_stream(j, run, stdout_fd, stream, manifest ? &stream_hash : nullptr);
    std::vector<manifest_row> manifest_rows;

    if (j.out.dpx && j.out_end > j.out_first) print_reader_hint(j);
    progress_line progress;
    progress_begin(progress, output_total, output_total > 0);
    int64_t done = 0;
    frame_outcome failure;  // the outcome of the frame whose commit stopped the run

    ordered_frames_callbacks cb;
    // An allocation the standard library refuses by exception ends the run
    // with the same report as any other refused allocation.
    cb.produce = [&](int w, int32_t frame) {
        frame_context& c = contexts[static_cast<size_t>(w)];
        try {
            run_frame(frame, j, c);
        } catch (const std::bad_alloc&) {
            alloc_failure_exit();
        }
    };
    cb.commit = [&](int w, int32_t frame) {
        frame_context& c = contexts[static_cast<size_t>(w)];
        try {
            if (c.outcome.stop == frame_stop::none && stop_signal() != 0) {
                c.outcome.stop = frame_stop::signal;
            }
            if (c.outcome.stop == frame_stop::none && manifest) {
                frame_timing t;
                if (interlaced) {
                    plan_woven_frame_timing(j.segments, frame, t);
                } else {
                    plan_frame_timing(j.segments, frame, t);
                }
                for (int i = 0; i < c.file_count; ++i) {
                    const frame_file& ff = c.files[static_cast<size_t>(i)];
                    manifest_rows.push_back(manifest_row_for(frame, t, ff.pending.final_path,
                                                             ff.bytes, ff.sha256, ff.listed_as));
                }
            }
            bool committed = false;
            if (c.outcome.stop == frame_stop::none) {
                // The frame's files reach their final names together: no
                // stop signal removes the run's files half-way through.
                std::lock_guard<std::recursive_mutex> held(run.temps.lock);
                committed = commit_frame(c);
            }
            if (!committed) {
                discard_frame(c);
                failure = c.outcome;
                return false;
            }
            if (y4m) {
                // The frame's files go again when its record cannot be sent:
                // the stream and the files hold the same frames.
                {
                    std::lock_guard<std::recursive_mutex> held(run.temps.lock);
                    hold_sent_frame(c, run.temps);
                }
                const bool sent = y4m_send(stream, c.y4m);
                {
                    std::lock_guard<std::recursive_mutex> held(run.temps.lock);
                    release_sent_frame(c, run.temps, sent);
                }
                if (!sent) return false;
            }
            {
                std::lock_guard<std::recursive_mutex> held(run.temps.lock);
                run.first_incomplete = frame + 1;
            }
        } catch (const std::bad_alloc&) {
            alloc_failure_exit();
        }
        ++done;
        progress_update(progress, done);
        return true;
    };
    cb.abandon = [&](int w, int32_t) { discard_frame(contexts[static_cast<size_t>(w)]); };
    cb.should_stop = [] { return stop_signal() != 0; };
    cb.workers_started = [](int started, int wanted, int error) {
        std::printf("WARNING: only %d of %d worker threads could be started (%s).\n", started,
                    wanted, std::strerror(error));
        std::fflush(stdout);
    };

    const ordered_frames_result result = run_ordered_frames(workers, j.out_first, j.out_end, cb);
    progress_end(progress);
    // The pools go before any report that ends the process.
    for (frame_context& c : contexts) picture_pool_destroy(c.pool);
    if (result.halted) {
        if (stream.error != 0) report_stream_failure(j.out.y4m, stream.error);
        if (failure.stop == frame_stop::none || failure.stop == frame_stop::signal) {
            report_interrupted(result.first_uncommitted, stop_signal());
        }
        report_frame_failure(failure);
    }
    if (stream.to_file && !out_close(stream.file)) {
        report_stream_failure(j.out.y4m, stream.file.error);
    }
    if (y4m && !stream.to_file && stdout_fd < 0 && ::close(stream.fd) != 0) {
        const int error = errno;
        report_stream_failure(j.out.y4m, error);
    }
    {
        std::lock_guard<std::recursive_mutex> held(run.temps.lock);
        if (!commit_run_outputs(manifest_rows, j.out.manifest, contexts[0].out, stream,
                                failure_at_end)) {
            report_output_failure(failure_at_end, j.out.y4m);
        }
        run.finished = true;
    }
    return 0;
}
