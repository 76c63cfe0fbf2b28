// The frame job: one frame of the plan rendered, converted and written to
// its files under temporary names (run_frame), then renamed onto their final
// names together (commit_frame) or removed (discard_frame). A frame is all
// or nothing. Each worker has its own frame_context; nothing in it is shared
// with another worker. The job record says what to write; no parameter
// variable is read here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/out_file.h"
#include "common/sha256.h"
#include "dpx/hdr_dpx.h"
#include "driver/job.h"
#include "driver/manifest.h"
#include "picture/picture.h"
#include "writers/writer_context.h"

// The output files of a frame, by the messages their failures print (HDR
// DPX files share the DPX messages).
enum class output_kind { ppm, yuv, dpx };

// One file of a frame, written under its temporary name.
struct frame_file {
    output_kind kind = output_kind::ppm;
    manifest_kind listed_as = manifest_kind::other;
    pending_file pending;
    std::string committed_path;  // the final name once renamed onto it
    uint64_t bytes = 0;          // with a manifest: the file's length and digest
    std::string sha256;
};

// Why a frame did not complete.
enum class frame_stop { none, signal, open_failed, write_failed };

struct frame_outcome {
    frame_stop stop = frame_stop::none;
    output_kind kind = output_kind::ppm;
    int error = 0;     // errno behind the failure, 0 when there is none
    std::string path;  // final name of the file that failed
};

constexpr size_t frame_path_size = 2080;

// What one frame needs besides the job: the output handle (whose buffer
// serves file after file), the writers' working memory, the frame's files,
// the HDR DPX headers and the path buffer.
struct frame_context {
    picture_pool* pool = nullptr;  // rows of this worker's pictures
    out_file out;
    writer_context writers;
    std::array<frame_file, 3> files;
    int file_count = 0;
    int committed_count = 0;  // files of the last committed frame (committed_path)
    bool manifest = false;    // keep each file whole and hash it
    hdr_dpx_header hdr_template;
    hdr_dpx_header hdr_header;
    char path[frame_path_size];
    frame_outcome outcome;
    std::vector<uint8_t> y4m;  // the frame's record of the Y4M stream
};

// "<OUT_DIR>/<BASE_FILENAME>_NNNNNN.<extension>" into path (cut at
// frame_path_size - 1 bytes).
void frame_path(char* path, const job_outputs& out, const char* extension, int32_t frame);

// Renders output frame `frame` (the plan's frame, or with FIELD_ORDER the
// frame woven from its fields 2 frame and 2 frame + 1) and writes its files,
// named by that number, under their temporary names.
// False when a file failed or a stop signal arrived (c.outcome says which);
// the frame's temporary files are then still pending. A conversion that
// cannot be done and a refused allocation end the process.
bool run_frame(int32_t frame, const job& j, frame_context& c);

// Renames every file of the frame onto its final name. False when a rename
// fails: the files of the frame already renamed are removed again, and
// c.outcome names the file that failed as one that could not be opened.
bool commit_frame(frame_context& c);

// Removes the frame's temporary files that were not committed.
void discard_frame(frame_context& c);

// A committed frame whose record is still to reach the Y4M stream: its files
// are listed with the run's temporary files while it is sent (hold), so
// that a stop signal during a stalled send removes them too, and taken off
// the list afterwards (release), removed as well when the send failed. The
// caller holds the registry's lock around each call.
void hold_sent_frame(const frame_context& c, temp_registry& registry);
void release_sent_frame(frame_context& c, temp_registry& registry, bool sent);

// The messages of a failed file, on the streams and with the status they
// always had, then the system's reason when there is one.
[[noreturn]] void report_frame_failure(const frame_outcome& o);
