#include "driver/analysis_outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

// The capture's file, when it is one: "-" is standard input.
bool capture_identity(const char* capture_name, struct stat& st)
{
    if (std::strcmp(capture_name, "-") == 0) return ::fstat(0, &st) == 0;
    return ::stat(capture_name, &st) == 0;
}

}  // namespace

void analysis_outputs_open(analysis_outputs& o, const job_capture& settings,
                           const char* capture_name)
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
    for (const analysis_output* out : each(o)) {
        if (out->path.empty() || !capture_is_file) continue;
        struct stat st {};
        if (::stat(out->path.c_str(), &st) == 0 && st.st_dev == capture.st_dev &&
            st.st_ino == capture.st_ino) {
            error_exit("%s %s is the capture itself: name another file", out->parameter,
                       printable_text(out->path).c_str());
        }
    }

    for (analysis_output* out : each(o)) {
        if (out->path.empty()) continue;
        out->file.registry = &o.temps;
        if (!out_create(out->file, out->path.c_str(), out->pending)) {
            output_failure(*out, out->file.error);
        }
    }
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
