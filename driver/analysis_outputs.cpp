#include "driver/analysis_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>

#include "common/diag.h"
#include "common/printable.h"

namespace {

analysis_outputs* the_outputs = nullptr;

// Whatever ends the process removes the temporary files first.
void remove_temporary_outputs()
{
    if (the_outputs == nullptr) return;
    temp_registry_remove_all(the_outputs->temps);
}

std::array<analysis_output*, 3> each(analysis_outputs& o) { return {&o.csv, &o.json, &o.plot}; }

[[noreturn]] void output_failure(const analysis_output& out, int error)
{
    begin_process_end();
    std::fprintf(stderr, "Error writing %s %s\nreason: %s\n", out.what,
                 printable_text(out.path).c_str(), std::strerror(error));
    terminate_process(1);
}

[[noreturn]] void events_failure(const analysis_outputs& o, int error)
{
    begin_process_end();
    std::fprintf(stderr, "Error writing analysis events %s\nreason: %s\n",
                 printable_text(o.events_path).c_str(), std::strerror(error));
    terminate_process(1);
}

// The capture's file, when it is one: "-" is standard input.
bool capture_identity(const char* capture_name, struct stat& st)
{
    if (std::strcmp(capture_name, "-") == 0) return ::fstat(0, &st) == 0;
    return ::stat(capture_name, &st) == 0;
}

}  // namespace

int analysis_events_claim_stdout()
{
    std::fflush(stdout);
    const int fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (fd < 0 || ::dup2(2, 1) < 0) {
        errno_error_exit(errno, "cannot take standard output for ANALYSIS_EVENTS");
    }
    return fd;
}

void analysis_outputs_open(analysis_outputs& o, const job_capture& settings,
                           const char* capture_name, int events_stdout)
{
    the_outputs = &o;
    set_process_end_cleanup(remove_temporary_outputs);
    o.csv.what = "analysis CSV";
    o.csv.parameter = "ANALYSIS_CSV";
    o.csv.path = settings.csv;
    o.json.what = "analysis JSON";
    o.json.parameter = "ANALYSIS_JSON";
    o.json.path = settings.json;
    o.plot.what = "analysis plot";
    o.plot.parameter = "ANALYSIS_PLOT";
    o.plot.path = settings.plot;

    // An output that is the capture itself (the same file, by any name or
    // link) would be truncated while it is read.
    struct stat capture {};
    const bool capture_is_file =
        capture_identity(capture_name, capture) && S_ISREG(capture.st_mode);
    auto is_capture = [&](const std::string& path) {
        struct stat st {};
        return capture_is_file && ::stat(path.c_str(), &st) == 0 && st.st_dev == capture.st_dev &&
               st.st_ino == capture.st_ino;
    };
    for (const analysis_output* out : each(o)) {
        if (out->path.empty() || !is_capture(out->path)) continue;
        error_exit("%s %s is the capture itself: name another file", out->parameter,
                   printable_text(out->path).c_str());
    }
    o.events_path = settings.events;
    if (!o.events_path.empty() && o.events_path != "-" && is_capture(o.events_path)) {
        error_exit("ANALYSIS_EVENTS %s is the capture itself: name another file",
                   printable_text(o.events_path).c_str());
    }
    // Two outputs of one name would leave only the one renamed last.
    struct named {
        const char* parameter;
        const std::string* path;
    };
    const named names[] = {{"ANALYSIS_CSV", &o.csv.path},
                           {"ANALYSIS_JSON", &o.json.path},
                           {"ANALYSIS_PLOT", &o.plot.path},
                           {"ANALYSIS_EVENTS", &o.events_path}};
    const auto same_file = [](const std::string& x, const std::string& y) {
        std::error_code ex;
        std::error_code ey;
        const std::filesystem::path px = std::filesystem::weakly_canonical(x, ex);
        const std::filesystem::path py = std::filesystem::weakly_canonical(y, ey);
        return !ex && !ey ? px == py : x == y;
    };
    for (size_t i = 0; i < std::size(names); ++i) {
        for (size_t k = 0; k < i; ++k) {
            const std::string& x = *names[k].path;
            const std::string& y = *names[i].path;
            // ANALYSIS_EVENTS "-" is standard output, no file.
            const bool to_stdout = i == std::size(names) - 1 && y == "-";
            if (x.empty() || y.empty() || to_stdout || !same_file(x, y)) continue;
            error_exit("%s %s names the same file as %s: name another file", names[i].parameter,
                       printable_text(y).c_str(), names[k].parameter);
        }
    }

    for (analysis_output* out : each(o)) {
        if (out->path.empty()) continue;
        out->file.registry = &o.temps;
        if (!out_create(out->file, out->path.c_str(), out->pending)) {
            output_failure(*out, out->file.error);
        }
    }
    // The events log is written in place: it is read while it grows.
    if (o.events_path == "-") {
        o.events_fd = events_stdout;
    } else if (!o.events_path.empty()) {
        do {
            o.events_fd =
                ::open(o.events_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        } while (o.events_fd < 0 && errno == EINTR);
        if (o.events_fd < 0) events_failure(o, errno);
    }
}

void analysis_events_write(analysis_outputs& o, const std::string& lines)
{
    if (o.events_fd < 0 || lines.empty()) return;
    const char* p = lines.data();
    size_t n = lines.size();
    while (n > 0) {
        const ssize_t k = ::write(o.events_fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            // A line written in part is taken back (a pipe cannot be).
            struct stat st {};
            if (::fstat(o.events_fd, &st) == 0 && S_ISREG(st.st_mode))
                (void)!::ftruncate(o.events_fd, static_cast<off_t>(o.events_whole));
            events_failure(o, error);
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    o.events_whole += static_cast<int64_t>(lines.size());
}

void analysis_json_refresh(analysis_outputs& o, const std::string& text)
{
    if (o.json.path.empty()) return;
    out_file f;
    f.registry = &o.temps;
    f.sync_on_close = false;  // replaced again soon; the final one is synced
    pending_file pending;
    int error = 0;
    if (!out_create(f, o.json.path.c_str(), pending)) {
        error = f.error;
    } else {
        out_write(f, text.data(), text.size());
        if (!out_close(f)) {
            error = f.error;
        } else {
            std::lock_guard<std::recursive_mutex> held(o.temps.lock);
            error = pending_commit(pending);
        }
    }
    if (error != 0) output_failure(o.json, error);
}

void analysis_output_write(analysis_output& out, const std::string& text)
{
    if (out.path.empty()) return;
    out_write(out.file, text.data(), text.size());
}

void analysis_outputs_commit(analysis_outputs& o)
{
    for (analysis_output* out : each(o)) {
        if (out->path.empty()) continue;
        if (!out_close(out->file)) output_failure(*out, out->file.error);
    }
    // The events log is whole once closed (a file system may report a
    // failed write only then).
    if (o.events_fd >= 0) {
        const int fd = o.events_fd;
        o.events_fd = -1;
        if (::close(fd) != 0 && errno != EINTR) events_failure(o, errno);
    }
    // Renamed together under the lock that whatever ends the process takes:
    // a stop signal sees all of them renamed or none. A file of that name
    // from an earlier run is kept under a second name until every rename
    // succeeded, and put back when one fails.
    std::lock_guard<std::recursive_mutex> held(o.temps.lock);
    std::array<pending_file, 3> kept;
    std::array<bool, 3> renamed{};
    const std::array<analysis_output*, 3> outs = each(o);
    for (size_t i = 0; i < outs.size(); ++i) {
        analysis_output& out = *outs[i];
        if (out.path.empty()) continue;
        out_keep_link(out.file, out.path.c_str(), kept[i]);
        const int error = pending_commit(out.pending);
        if (error == 0) {
            renamed[i] = true;
            continue;
        }
        for (size_t j = 0; j < i; ++j) {
            if (!renamed[j]) continue;
            if (kept[j].temp_path.empty() || pending_commit(kept[j]) != 0) {
                ::unlink(outs[j]->path.c_str());
            }
        }
        if (!kept[i].temp_path.empty() && pending_commit(kept[i]) != 0) pending_discard(kept[i]);
        for (analysis_output* rest : outs) pending_discard(rest->pending);
        output_failure(out, error);
    }
    for (pending_file& k : kept) pending_discard(k);
}
