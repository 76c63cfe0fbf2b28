/*
 * Carries the run's non-frame outputs from first byte to final name. Stream bytes go out through
 * y4m_send during the run; at the end commit_run_outputs collects the manifest texts and the
 * stream file in one vector, whose order is the rename order, and commit_final_outputs renames
 * them or undoes the whole group. The first error travels back in an output_failure, which the
 * report functions turn into a message and exit status 1.
 */
#include "driver/run_outputs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/diag.h"
#include "common/printable.h"
#include "writers/y4m.h"

namespace {

// Writes one manifest text under its temporary name; the name stays
// pending in `outputs`. False (failure filled) when it could not be written.
bool write_manifest_text(out_file& out, const std::string& path, const std::string& text,
                         std::vector<final_output>& outputs, output_failure& failure)
{
    // The entry is added before the file is created, so a failure at any later step still leaves
    // its pending file where discard_all finds it.
    final_output& o = outputs.emplace_back();
    // The caller's out_file is reused for each text, so settings left from earlier use are cleared
    // first.
    out.whole = false;
    out.hash = nullptr;
    bool ok = out_create(out, path.c_str(), o.pending);
    if (ok) {
        out_write(out, text.data(), text.size());
        ok = out_close(out);
    }
    if (!ok) failure = {path, out.error, false};
    return ok;
}

void discard_all(std::vector<final_output>& outputs)
{
    for (final_output& each : outputs) pending_discard(each.pending);
}

}  // namespace

bool y4m_send(y4m_output& y4m, std::span<const uint8_t> bytes)
{
    // The first error sticks: later calls send nothing and keep returning false.
    if (y4m.error != 0) return false;
    if (!y4m.to_file) {
        y4m.error = fd_write_all(y4m.fd, bytes);
        return y4m.error == 0;
    }
    if (y4m.hash != nullptr) sha256_update(*y4m.hash, bytes.data(), bytes.size());
    out_write(y4m.file, bytes.data(), bytes.size());
    // Flushing on each call makes a write error show up with the bytes that caused it, not at a
    // later call.
    if (!out_flush(y4m.file)) y4m.error = y4m.file.error;
    return y4m.error == 0;
}

bool commit_final_outputs(std::vector<final_output>& outputs, out_file& out,
                          output_failure& failure)
{
    pending_file kept;  // the file the stream replaces, renamed back on a failure
    for (size_t i = 0; i < outputs.size(); ++i) {
        final_output& o = outputs[i];
        // Copied before the rename because the name is needed afterwards, as the committed name or
        // in the failure.
        const std::string final_path = o.pending.final_path;
        if (o.is_stream) out_keep_link(out, final_path.c_str(), kept);
        const int error = pending_commit(o.pending);
        if (error == 0) {
            o.committed = final_path;
            continue;
        }
        // The unlinks must come before the kept file is put back. If P.sha256 fails at index 4,
        // index 3 is the new stream file; restoring the old one first would let this loop delete
        // it.
        for (size_t j = 0; j < i; ++j) ::unlink(outputs[j].committed.c_str());
        discard_all(outputs);
        if (!kept.temp_path.empty() && pending_commit(kept) != 0) pending_discard(kept);
        failure = {final_path, error, o.is_stream};
        return false;
    }
    // All renames succeeded, so the second name of the replaced file is no longer needed.
    pending_discard(kept);
    return true;
}

bool commit_run_outputs(const std::vector<manifest_row>& rows, const std::string& manifest,
                        out_file& out, y4m_output& y4m, output_failure& failure)
{
    std::vector<final_output> outputs;
    outputs.reserve(4);
    manifest_texts texts;
    const bool listed = !manifest.empty();
    auto written = [&](const std::string& path, const std::string& text) {
        if (write_manifest_text(out, path, text, outputs, failure)) return true;
        discard_all(outputs);
        // Until the stream is moved into outputs further down, discard_all does not reach its
        // temporary file, so it is discarded separately.
        if (y4m.to_file) pending_discard(y4m.pending);
        return false;
    };
    if (listed) {
        manifest_make_texts(rows, manifest, texts);
        if (!written(manifest + ".csv", texts.csv)) return false;
        if (!written(manifest + ".ffconcat", texts.ffconcat)) return false;
        if (!written(manifest + ".setts", texts.setts)) return false;
    }
    if (y4m.to_file) {
        final_output& o = outputs.emplace_back();
        o.pending = std::move(y4m.pending);
        o.is_stream = true;
        // The digest is finished here, after the last stream bytes, and its line must join the
        // text before P.sha256 is written.
        if (listed && y4m.hash != nullptr) {
            manifest_append_sha256(texts.sha256, sha256_hex_digest(*y4m.hash), o.pending.final_path,
                                   manifest);
        }
    }
    if (listed && !written(manifest + ".sha256", texts.sha256)) return false;
    return commit_final_outputs(outputs, out, failure);
}

bool check_manifest_folder(const std::string& manifest, temp_registry* registry,
                           output_failure& failure)
{
    const std::string path = manifest + ".csv";
    out_file probe;
    probe.registry = registry;
    pending_file pending;
    if (!out_create(probe, path.c_str(), pending)) {
        failure = {path, probe.error, false};
        return false;
    }
    pending_discard(pending);
    // The temporary names are short; a final name the file system cannot
    // hold would fail only at the rename after the last frame. Checked here
    // in the order the files are committed.
    const size_t slash = manifest.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : manifest.substr(0, slash + 1);
    // For "out/run" the slash is at 3, so the folder is "out/" and the base is 7 - 3 - 1 = 3
    // characters; ".ffconcat" then makes a name of 12.
    const size_t base = slash == std::string::npos ? manifest.size() : manifest.size() - slash - 1;
    const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const long path_max = ::pathconf(folder.c_str(), _PC_PATH_MAX);
    for (const char* extension : {".csv", ".ffconcat", ".setts", ".sha256"}) {
        const size_t name = base + std::strlen(extension);
        const size_t whole = manifest.size() + std::strlen(extension);
        // pathconf gives -1 when there is no limit or it cannot tell, and that check is then
        // skipped. The path limit counts the terminating null, hence >= there and > for the name.
        if ((name_max > 0 && name > static_cast<size_t>(name_max)) ||
            (path_max > 0 && whole >= static_cast<size_t>(path_max))) {
            failure = {manifest + extension, ENAMETOOLONG, false};
            return false;
        }
    }
    return true;
}

void report_stream_failure(const std::string& stream_path, int error)
{
    begin_process_end();
    std::fprintf(stderr, "Error writing Y4M stream %s\n", printable_text(stream_path).c_str());
    std::fprintf(stderr, "reason: %s\n", std::strerror(error));
    terminate_process(1);
}

void report_manifest_failure(const std::string& path, int error)
{
    begin_process_end();
    std::fprintf(stderr, "Error writing manifest file %s\n", printable_text(path).c_str());
    if (error != 0) std::fprintf(stderr, "reason: %s\n", std::strerror(error));
    terminate_process(1);
}

void report_output_failure(const output_failure& failure, const std::string& stream_path)
{
    // report_stream_failure does not return, so the manifest report is reached only for other
    // outputs.
    if (failure.is_stream) report_stream_failure(stream_path, failure.error);
    report_manifest_failure(failure.path, failure.error);
}
