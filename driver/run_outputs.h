// The generator's outputs beside the frame files: the Y4M stream and the run
// manifest, and how they are committed.
//
// The stream's frames are sent as each frame commits (y4m_send). Standard
// output, a FIFO or a device is written as it is; a regular file (or a path
// where nothing is yet) is written under a temporary name and renamed with
// the run's last outputs, so that a failed run leaves the file that was
// there as it was.
//
// The run's last outputs, once every frame is committed: the manifest texts
// (P.csv, P.ffconcat, P.setts, P.sha256) and the Y4M file. All are written
// under temporary names first and then renamed, P.csv, P.ffconcat, P.setts,
// the Y4M file and P.sha256 last, so a P.sha256 present means every file it
// lists is complete; a failure leaves none of them and puts back a file the
// stream replaced. These routines return what failed; the caller reports it
// (report_output_failure) and ends the process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/out_file.h"
#include "common/sha256.h"
#include "driver/manifest.h"

struct y4m_output {
    int fd = -1;           // the stream written as it is, -1 for a file
    bool to_file = false;  // written through `file` under a temporary name
    out_file file;         // buffered, flushed after every frame
    pending_file pending;
    sha256_hasher* hash = nullptr;  // the stream's digest, for the manifest
    int error = 0;                  // errno of the first failed write
};

// Writes bytes of the stream; false (with y4m.error set) when that failed.
bool y4m_send(y4m_output& y4m, std::span<const uint8_t> bytes);

// One output of the run's end, written under its temporary name.
struct final_output {
    pending_file pending;
    bool is_stream = false;  // the Y4M file (its failure reports as the stream's)
    std::string committed;   // the final name once renamed onto it
};

// What failed at the run's end: the final name, the errno (0 when there is
// none) and whether it was the stream.
struct output_failure {
    std::string path;
    int error = 0;
    bool is_stream = false;
};

// Renames `outputs` onto their final names in order. On a failure the ones
// already renamed are removed, every pending one is discarded, a file the
// stream replaced is put back (it is kept under a second name, a hard link,
// until the last rename succeeded), and false is returned with `failure`.
bool commit_final_outputs(std::vector<final_output>& outputs, out_file& out,
                          output_failure& failure);

// Writes the manifest texts of `rows` for prefix `manifest` (none when it is
// empty) and commits them with the Y4M file, when the stream is one. False,
// with `failure` filled and nothing of them left, when a text could not be
// written or renamed.
bool commit_run_outputs(const std::vector<manifest_row>& rows, const std::string& manifest,
                        out_file& out, y4m_output& y4m, output_failure& failure);

// The folder of the manifest must take new files: the temporary file of
// P.csv is created there and removed again, before the first frame. False,
// with `failure` filled, when it cannot be created.
bool check_manifest_folder(const std::string& manifest, temp_registry* registry,
                           output_failure& failure);

// "Error writing Y4M stream <path>" and the reason, status 1.
[[noreturn]] void report_stream_failure(const std::string& stream_path, int error);
// "Error writing manifest file <path>" and the reason when there is one,
// status 1.
[[noreturn]] void report_manifest_failure(const std::string& path, int error);
// The failure's report: the stream's (named `stream_path`) or the manifest's.
[[noreturn]] void report_output_failure(const output_failure& failure,
                                        const std::string& stream_path);
