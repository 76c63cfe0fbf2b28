#include "driver/driver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#if __has_include(<unistd.h>)
#include <unistd.h>
#define ZENTROVA_HAVE_ISATTY 1
#endif
#if __has_include(<fcntl.h>)
#include <fcntl.h>
#endif
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "common/diag.h"
#include "common/out_file.h"
#include "common/printable.h"
#include "common/y4m_format.h"
#include "convert/chroma.h"
#include "convert/color.h"
#include "convert/convert_status.h"
#include "dpx/dpx_writer.h"
#include "dpx/hdr_dpx.h"
#include "driver/arguments.h"
#include "driver/frame_pattern.h"
#include "driver/manifest.h"
#include "driver/ordered_frames.h"
#include "driver/params.h"
#include "driver/reader_hint.h"
#include "driver/stop_signals.h"
#include "picture/picture.h"
#include "picture/render.h"
#include "writers/ppm.h"
#include "writers/writer_context.h"
#include "writers/y4m.h"
#include "writers/yuv.h"

namespace {

// Directory separator between OUT_DIR and the file name.
#ifdef _WIN32
constexpr char path_separator = '\\';
#else
constexpr char path_separator = '/';
#endif

constexpr size_t path_buffer_size = 2080;

// What ends the process while the frame loop runs must know: the temporary
// files to remove and the first frame not complete. Made once before the
// frame loop and never released: the thread taking stop signals may read it
// until the process ends.
struct run_state {
    temp_registry temps;
    int32_t first_incomplete = 0;  // guarded by temps.lock
    bool finished = false;         // every output committed; guarded by temps.lock
};
run_state* the_run = nullptr;

// Removes the run's temporary files before the process ends. The lock is
// kept until the end, so that no worker renames or creates a file after.
void remove_run_files()
{
    if (the_run == nullptr) return;
    the_run->temps.lock.lock();
    temp_registry_remove_all(the_run->temps);
}

// A stop signal: the frame in progress is abandoned wherever it is (a
// blocked open or write, a long frame), its temporary files are removed and
// the frames committed so far are reported complete.
//
// The lock comes first: the main thread may hold it while it reports a
// failure of the run's last outputs, and then ends the process itself. When
// another thread is ending the process already, the signal changes nothing.
void end_on_stop_signal(int sig)
{
    std::unique_lock<std::recursive_mutex> held(the_run->temps.lock);
    if (the_run->finished) return;  // everything was committed: the run succeeded
    if (!try_begin_process_end()) return;
    temp_registry_remove_all(the_run->temps);
    std::fprintf(stderr, "interrupted: frames before %d are complete\n", the_run->first_incomplete);
    held.release();  // kept locked until the end
    terminate_process(128 + sig);
}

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

void make_path(char* path, const char* extension, int32_t frame)
{
    std::snprintf(path, path_buffer_size, "%s%c%s_%06d.%s", OUT_DIR, path_separator, BASE_FILENAME,
                  frame, extension);
}

// Conversion destinations take rows on demand: the conversions fill them
// row by row, sharing the rows that repeat.
picture* new_ycbcr_picture(int32_t chroma_format, picture_pool* pool)
{
    picture* p = pcreate_in(pool, picture_storage::on_demand_no_alpha, 0, COLOR_YCBCR_709,
                            chroma_format, PIC_WIDTH, PIC_HEIGHT, BITS_PER_COMPONENT);
    if (p == nullptr) alloc_failure_exit();
    p->transfer_curve = TRANSFER_BT2100_PQ;
    p->colorimetry = COLORIMETRY_BT2020;
    return p;
}

// One updating progress line on the standard error stream, only when it is
// a terminal, so scripted runs see exactly the documented streams.
struct progress_line {
    bool enabled = false;
    int64_t total = 0;
    std::chrono::steady_clock::time_point start{};
    std::chrono::steady_clock::time_point last{};
};

void progress_begin(progress_line& pl, int64_t total)
{
#ifdef ZENTROVA_HAVE_ISATTY
    pl.enabled = total > 0 && isatty(2) != 0;
#endif
    pl.total = total;
    pl.start = pl.last = std::chrono::steady_clock::now();
}

void progress_update(progress_line& pl, int64_t done)
{
    if (!pl.enabled) return;
    auto now = std::chrono::steady_clock::now();
    if (done < pl.total && now - pl.last < std::chrono::milliseconds(200)) return;
    pl.last = now;
    double elapsed = std::chrono::duration<double>(now - pl.start).count();
    double fps = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    double left = fps > 0 ? static_cast<double>(pl.total - done) / fps : 0.0;
    std::fprintf(stderr, "\rframe %lld of %lld (%3.0f%%), %.1f fps, %.0f s left   ",
                 static_cast<long long>(done), static_cast<long long>(pl.total),
                 100.0 * static_cast<double>(done) / static_cast<double>(pl.total), fps, left);
    std::fflush(stderr);
}

void progress_end(progress_line& pl)
{
    if (!pl.enabled) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

// Prints what a conversion reports and ends the process when it says so.
void report_conversion(convert_status status, const picture* src)
{
    if (status == convert_status::ok) return;
    const convert_report r = convert_report_of(status);
    if (r.exit_status != 0) begin_process_end();
    if (r.out != nullptr) std::fputs(r.out, stdout);
    if (r.err != nullptr) std::fprintf(stderr, r.err, src->bits);
    if (r.exit_status != 0) terminate_process(r.exit_status);
}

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

// What one frame needs besides the parameters: the output handle (whose
// buffer serves file after file), the writers' working memory, the frame's
// files, which are renamed onto their final names together once every one
// of them was written and closed, the HDR DPX headers and the path buffer.
// Nothing in it is shared with another frame loop.
struct frame_context {
    picture_pool* pool = nullptr;  // rows of this worker's pictures
    out_file out;
    writer_context writers;
    std::array<frame_file, 3> files;
    int file_count = 0;
    bool manifest = false;  // keep each file whole and hash it
    hdr_dpx_header hdr_template;
    hdr_dpx_header hdr_header;
    char path[path_buffer_size];
    frame_outcome outcome;
    std::vector<uint8_t> y4m;  // the frame's record of the Y4M stream
};

// What the frame loop needs besides the parameter variables, fixed once
// before the first frame.
struct run_plan {
    pattern_settings pattern{};
    std::vector<plan_segment> segments;
    int64_t total = 0;      // frames of the whole plan
    bool manifest = false;  // digests and lengths of every file are kept
    bool y4m = false;       // frames go to the Y4M stream too
    bool dpx_frame_info = false;
};

bool frame_failed(frame_context& c, frame_stop stop, output_kind kind, int error)
{
    c.outcome.stop = stop;
    c.outcome.kind = kind;
    c.outcome.error = error;
    c.outcome.path = c.path;
    return false;
}

// Writes one file of the frame, named by c.path, under its temporary name
// through `write` (a writer returning its status) and closes it. False when
// the file could not be created or written, or when a stop signal arrived
// meanwhile; c.outcome says which.
template <typename Write>
bool write_frame_file(frame_context& c, output_kind kind, Write&& write)
{
    frame_file& ff = c.files[static_cast<size_t>(c.file_count++)];
    ff.kind = kind;
    ff.listed_as = kind == output_kind::ppm   ? manifest_kind::ppm
                   : kind == output_kind::yuv ? manifest_kind::yuv
                   : HDRDPX_FILE_OUTPUT != 0  ? manifest_kind::hdr_dpx
                                              : manifest_kind::dpx;
    // With a manifest the whole file is kept until it is closed, so the
    // digest comes from the bytes as written, in file order, even where a
    // writer goes back to fill in its header.
    sha256_hasher hasher;
    c.out.whole = c.manifest;
    c.out.hash = c.manifest ? &hasher : nullptr;
    if (!out_create(c.out, c.path, ff.pending)) {
        return frame_failed(c, frame_stop::open_failed, kind, c.out.error);
    }
    const int status = write(c.out);
    ff.bytes = c.out.whole_length;
    const bool closed = out_close(c.out);
    c.out.hash = nullptr;
    if (status != 0 || !closed) return frame_failed(c, frame_stop::write_failed, kind, c.out.error);
    if (c.manifest) {
        ff.sha256 = sha256_hex_digest(hasher);
        // The digest's library fails only when it cannot get memory.
        if (ff.sha256.empty()) alloc_failure_exit();
    }
    if (stop_signal() != 0) {
        c.outcome.stop = frame_stop::signal;
        return false;
    }
    return true;
}

// Renders frame `frame` and writes its files under their temporary names.
// False when a file failed or a stop signal arrived (c.outcome says which);
// the frame's temporary files are then still pending.
bool run_frame(int32_t frame, const run_plan& plan, frame_context& c)
{
    c.outcome = frame_outcome{};
    c.file_count = 0;
    c.y4m.clear();
    picture* pic = render_pattern(plan.pattern, frame, c.pool);
    bool ok = true;

    if (PPM_FILE_OUTPUT != 0) {
        make_path(c.path, "ppm", frame);
        ok = write_frame_file(c, output_kind::ppm, [&](out_file& f) {
            convert_status conversion = convert_status::ok;
            const int status = write_ppm(f, pic, c.writers, &conversion);
            report_conversion(conversion, pic);
            return status;
        });
    }

    if (ok && (OUTPUT_Y444 != 0 || OUTPUT_422 != 0 || OUTPUT_420 != 0)) {
        picture* dst = new_ycbcr_picture(CHROMA_444, c.pool);
        report_conversion(rgb2yuv(pic, dst), pic);
        pdestroy(pic);
        pic = dst;
        if (OUTPUT_422 != 0 || OUTPUT_420 != 0) {
            dst = new_ycbcr_picture(CHROMA_422, c.pool);
            report_conversion(yuv444to422(pic, dst), pic);
            pdestroy(pic);
            pic = dst;
        }
        if (OUTPUT_420 != 0) {
            dst = new_ycbcr_picture(CHROMA_420, c.pool);
            report_conversion(yuv422to420(pic, dst), pic);
            pdestroy(pic);
            pic = dst;
        }
    }

    if (ok && plan.y4m) y4m_append_frame(pic, c.y4m);

    if (ok && plan.dpx_frame_info) {
        // The DPX headers then carry the frame's place in the plan, its
        // rate and the time code and sampling rates derived from them.
        frame_timing t;
        if (plan_frame_timing(plan.segments, frame, t)) {
            pic->frame_position = frame;
            pic->sequence_length = static_cast<int32_t>(plan.total);
            pic->frame_rate = static_cast<float>(tfr_rates[static_cast<size_t>(t.tfr_code)]);
        }
    }

    if (ok && YUV_FILE_OUTPUT != 0) {
        make_path(c.path, "yuv", frame);
        const yuv_layout layout{YUV_FILE_FORMAT};
        ok = write_frame_file(c, output_kind::yuv, [&](out_file& f) {
            return write_yuv(f, pic, frame, layout, c.writers);
        });
    }

    if (ok && DPX_FILE_OUTPUT != 0) {
        make_path(c.path, "dpx", frame);
        // Bit 0 swaps R and B, bit 1 Cb and Cr; a value other than 0 or 1
        // reaches the other bit, as the combination always did.
        auto swap_flags = static_cast<int32_t>((static_cast<uint32_t>(SWAP_CB_AND_CR_OUT) << 1) |
                                               static_cast<uint32_t>(SWAP_R_AND_B_OUT));
        dpx_options packing;
        packing.pad_ends = DPXW_PAD_ENDS;
        packing.datum_order = DPXW_DATUM_ORDER;
        packing.packing = DPXW_FORCE_PACKING;
        packing.swap_flags = swap_flags;
        packing.byte_swap = DPXW_BYTE_SWAP;
        ok = write_frame_file(c, output_kind::dpx, [&](out_file& f) {
            return dpx_write(f, pic, dpx_options_for(pic, packing), c.writers);
        });
    }

    if (ok && HDRDPX_FILE_OUTPUT != 0) {
        make_path(c.path, "dpx", frame);
        // The header is checked and filled before the file is created.
        std::memset(c.hdr_template.bytes, 0xFF, sizeof c.hdr_template.bytes);
        if (hdr_dpx_prepare(&c.hdr_template, pic, &c.hdr_header) != 0) {
            ok = frame_failed(c, frame_stop::write_failed, output_kind::dpx, 0);
        } else {
            ok = write_frame_file(c, output_kind::dpx, [&](out_file& f) {
                return hdr_dpx_write(f, pic, &c.hdr_header, nullptr, c.writers);
            });
        }
    }

    pdestroy(pic);
    return ok;
}

// Renames every file of the frame onto its final name. False when a rename
// fails; c.outcome then names that file as one that could not be opened.
bool commit_frame(frame_context& c)
{
    for (int i = 0; i < c.file_count; ++i) {
        frame_file& ff = c.files[static_cast<size_t>(i)];
        const std::string final_path = ff.pending.final_path;
        const int error = pending_commit(ff.pending);
        if (error != 0) {
            // A frame is all or nothing: the files of this frame already
            // renamed onto their final names go again.
            for (int j = 0; j < i; ++j) {
                ::unlink(c.files[static_cast<size_t>(j)].committed_path.c_str());
            }
            c.outcome = frame_outcome{frame_stop::open_failed, ff.kind, error, final_path};
            return false;
        }
        ff.committed_path = final_path;
    }
    c.file_count = 0;
    return true;
}

// Removes the frame's temporary files that were not committed.
void discard_frame(frame_context& c)
{
    for (int i = 0; i < c.file_count; ++i) pending_discard(c.files[static_cast<size_t>(i)].pending);
    c.file_count = 0;
}

// The messages of a failed file, on the streams and with the status they
// always had, then the system's reason when there is one.
[[noreturn]] void report_frame_failure(const frame_outcome& o)
{
    // A writer's buffer that could not be had is a refused allocation like
    // any other.
    if (o.error == ENOMEM) alloc_failure_exit();
    begin_process_end();  // a stop signal arriving now waits for this report
    const std::string shown = printable_text(o.path);
    const char* path = shown.c_str();
    if (o.stop == frame_stop::open_failed) {
        switch (o.kind) {
        case output_kind::ppm:
            std::fprintf(stderr, "Error writing PPM file %s\n", path);
            break;
        case output_kind::yuv:
            std::printf("Could not write YUV file %s\n", path);
            std::fprintf(stderr, "Error writing YUV file %s\n", path);
            break;
        case output_kind::dpx:
            std::fprintf(stderr, "Cannot open %s for output\n", path);
            break;
        }
    } else {
        const char* kind = o.kind == output_kind::ppm   ? "PPM"
                           : o.kind == output_kind::yuv ? "YUV"
                                                        : "DPX";
        std::fprintf(stderr, "Error writing %s file %s\n", kind, path);
    }
    if (o.error != 0) std::fprintf(stderr, "reason: %s\n", std::strerror(o.error));
    terminate_process(1);
}

[[noreturn]] void report_stream_failure(int error)
{
    begin_process_end();
    std::fprintf(stderr, "Error writing Y4M stream %s\n", printable_text(Y4M_OUTPUT).c_str());
    std::fprintf(stderr, "reason: %s\n", std::strerror(error));
    terminate_process(1);
}

[[noreturn]] void report_manifest_failure(const std::string& path, int error)
{
    begin_process_end();
    std::fprintf(stderr, "Error writing manifest file %s\n", printable_text(path).c_str());
    if (error != 0) std::fprintf(stderr, "reason: %s\n", std::strerror(error));
    terminate_process(1);
}

// The Y4M stream: standard output, a FIFO or a device is written as it is;
// a regular file (or a path where nothing is yet) is written under a
// temporary name and renamed with the run's last outputs, so that a failed
// run leaves the file that was there as it was.
struct y4m_output {
    int fd = -1;           // the stream written as it is, -1 for a file
    bool to_file = false;  // written through `file` under a temporary name
    out_file file;         // buffered, flushed after every frame
    pending_file pending;
    sha256_hasher* hash = nullptr;  // the stream's digest, for the manifest
    int error = 0;                  // errno of the first failed write
};

// Writes bytes of the stream; false (with y4m.error set) when that failed.
bool y4m_send(y4m_output& y4m, std::span<const uint8_t> bytes)
{
    if (y4m.error != 0) return false;
    if (!y4m.to_file) {
        y4m.error = fd_write_all(y4m.fd, bytes);
        return y4m.error == 0;
    }
    if (y4m.hash != nullptr) sha256_update(*y4m.hash, bytes.data(), bytes.size());
    out_write(y4m.file, bytes.data(), bytes.size());
    if (!out_flush(y4m.file)) y4m.error = y4m.file.error;
    return y4m.error == 0;
}

// One output of the run's end, written under its temporary name.
struct final_output {
    pending_file pending;
    bool is_stream = false;  // the Y4M file (its failure reports as the stream's)
    std::string committed;   // the final name once renamed onto it
};

// Writes one manifest text under its temporary name; the name stays pending.
void write_manifest_text(out_file& out, const std::string& path, const std::string& text,
                         std::vector<final_output>& outputs)
{
    final_output& o = outputs.emplace_back();
    out.whole = false;
    out.hash = nullptr;
    bool ok = out_create(out, path.c_str(), o.pending);
    if (ok) {
        out_write(out, text.data(), text.size());
        ok = out_close(out);
    }
    if (!ok) {
        for (final_output& each : outputs) pending_discard(each.pending);
        report_manifest_failure(path, out.error);
    }
}

// Renames the run's last outputs onto their final names in the given order.
// A failure removes those already renamed and reports; a file the stream
// replaced is put back (it is kept under a second name, a hard link, until
// the last rename succeeded).
void commit_final_outputs(std::vector<final_output>& outputs, out_file& out)
{
    pending_file kept;  // the file the stream replaces, renamed back on a failure
    for (size_t i = 0; i < outputs.size(); ++i) {
        final_output& o = outputs[i];
        const std::string final_path = o.pending.final_path;
        if (o.is_stream) out_keep_link(out, final_path.c_str(), kept);
        const int error = pending_commit(o.pending);
        if (error == 0) {
            o.committed = final_path;
            continue;
        }
        for (size_t j = 0; j < i; ++j) ::unlink(outputs[j].committed.c_str());
        for (final_output& each : outputs) pending_discard(each.pending);
        if (!kept.temp_path.empty() && pending_commit(kept) != 0) pending_discard(kept);
        if (o.is_stream) report_stream_failure(error);
        report_manifest_failure(final_path, error);
    }
    pending_discard(kept);
}

// The run's last outputs once every frame is committed: the Y4M file and
// the manifest beside the frames (MANIFEST.csv, .ffconcat, .setts and
// .sha256). All are written under temporary names first and then renamed,
// P.csv, P.ffconcat, P.setts, the Y4M file and P.sha256 last, so a P.sha256 present means
// every file it lists is complete; a failure leaves none of them.
void commit_run_outputs(const std::vector<manifest_row>& rows, out_file& out, y4m_output& y4m,
                        bool manifest)
{
    std::vector<final_output> outputs;
    outputs.reserve(4);
    manifest_texts texts;
    const std::string prefix = MANIFEST;
    if (manifest) {
        manifest_make_texts(rows, prefix, texts);
        write_manifest_text(out, prefix + ".csv", texts.csv, outputs);
        write_manifest_text(out, prefix + ".ffconcat", texts.ffconcat, outputs);
        write_manifest_text(out, prefix + ".setts", texts.setts, outputs);
    }
    if (y4m.to_file) {
        final_output& o = outputs.emplace_back();
        o.pending = std::move(y4m.pending);
        o.is_stream = true;
        if (manifest && y4m.hash != nullptr) {
            manifest_append_sha256(texts.sha256, sha256_hex_digest(*y4m.hash), o.pending.final_path,
                                   prefix);
        }
    }
    if (manifest) write_manifest_text(out, prefix + ".sha256", texts.sha256, outputs);
    commit_final_outputs(outputs, out);
}

// The folder of the manifest must take new files: the run creates (and
// removes again) the temporary file of P.csv there before the first frame,
// so that a missing folder, or one the run cannot write, ends the run at
// once with the message its commit would give, nothing rendered and
// nothing left behind.
void check_manifest_folder(temp_registry* registry)
{
    const std::string path = std::string(MANIFEST) + ".csv";
    out_file probe;
    probe.registry = registry;
    pending_file pending;
    if (out_create(probe, path.c_str(), pending)) {
        pending_discard(pending);
        return;
    }
    report_manifest_failure(path, probe.error);
}

// a * b + c in 64 bits; false when it does not fit.
bool add_product(uint64_t& total, uint64_t a, uint64_t b)
{
    uint64_t product = 0;
    return !__builtin_mul_overflow(a, b, &product) &&
           !__builtin_add_overflow(total, product, &total);
}

// The bytes one frame's files take at the least (PPM and YUV files exactly,
// DPX files their image offset and tightly packed samples, HDR DPX files
// their header); false when the count does not fit in 64 bits.
bool frame_file_bytes(uint64_t& bytes)
{
    const auto w = static_cast<uint64_t>(PIC_WIDTH);
    const auto h = static_cast<uint64_t>(PIC_HEIGHT);
    bytes = 0;
    bool ok = true;
    if (PPM_FILE_OUTPUT != 0) {
        char header[96];
        const int n = std::snprintf(header, sizeof header, "P6\n%d %d\n%d\n", PIC_WIDTH, PIC_HEIGHT,
                                    (1 << BITS_PER_COMPONENT) - 1);
        ok = ok && add_product(bytes, 1, static_cast<uint64_t>(n)) && add_product(bytes, w * 6, h);
    }
    // Samples of the YUV, DPX and HDR DPX files: the YCbCr layout's planes.
    const uint64_t chroma_w = OUTPUT_422 != 0 || OUTPUT_420 != 0 ? w / 2 : w;
    const uint64_t chroma_h = OUTPUT_420 != 0 ? h / 2 : h;
    uint64_t samples = 0;
    ok = ok && add_product(samples, w, h) && add_product(samples, 2 * chroma_w, chroma_h);
    if (YUV_FILE_OUTPUT != 0) {
        if (YUV_FILE_FORMAT == 1) {
            ok = ok && add_product(bytes, (w / 2) * 8, h);
        } else {
            ok = ok && add_product(bytes, samples, 2);
        }
    }
    if (DPX_FILE_OUTPUT != 0) {
        uint64_t bits = 0;
        ok = ok && add_product(bits, samples, static_cast<uint64_t>(BITS_PER_COMPONENT));
        ok = ok && add_product(bytes, 1, DPX_IMAGE_OFFSET) && add_product(bytes, bits / 8, 1);
    }
    if (HDRDPX_FILE_OUTPUT != 0) ok = ok && add_product(bytes, 1, 2048);
    return ok;
}

// A frame whose files cannot fit in the output folder's free space (or
// whose size cannot even be counted) is refused before anything is
// rendered, with status 1.
void check_frame_space()
{
    uint64_t bytes = 0;
    if (!frame_file_bytes(bytes)) {
        std::fprintf(stderr,
                     "Error: the files of one %d x %d frame are too large: more than %llu "
                     "bytes\n",
                     PIC_WIDTH, PIC_HEIGHT, static_cast<unsigned long long>(UINT64_MAX));
        terminate_process(1);
    }
    struct statvfs fs {};
    if (bytes == 0 || ::statvfs(OUT_DIR, &fs) != 0) return;
    uint64_t free_bytes = 0;
    if (!add_product(free_bytes, fs.f_bavail, fs.f_frsize)) return;
    if (bytes <= free_bytes) return;
    std::fprintf(stderr,
                 "Error: the files of one %d x %d frame take %llu bytes, more than the %llu "
                 "bytes free in %s\n",
                 PIC_WIDTH, PIC_HEIGHT, static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(free_bytes), printable_text(OUT_DIR).c_str());
    terminate_process(1);
}

[[noreturn]] void report_interrupted(int32_t first_incomplete, int sig)
{
    begin_process_end();
    std::fprintf(stderr, "interrupted: frames before %d are complete\n", first_incomplete);
    terminate_process(128 + sig);
}

}  // namespace

int zentrova_main(int argc, char** argv)
{
#ifdef ZENTROVA_HAVE_ISATTY
    // Fully buffered when it is not a terminal, so that nothing reaches
    // standard output before a Y4M stream may claim it (see below).
    if (isatty(1) == 0) std::setvbuf(stdout, nullptr, _IOFBF, size_t{1} << 16);
#endif
    std::printf("zentrova test pattern generator model version 0.1\n");
    std::printf("(c) the zentrova authors\n\n");

    static double bar_widths[4];
    static double motion_amounts[4];
    attach_param_arrays(bar_widths, motion_amounts);
    set_param_defaults();

    if (argc == 1) usage();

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

    // Bar widths are percentages of the configured width (before any
    // cropping), motion amounts percentages of the lane's bar width.
    int32_t bar_px[4];
    int32_t motion_px[4];
    for (int i = 0; i < 4; ++i) {
        bar_px[i] = derived_pixels(BAR_WIDTHS[i] / 100 * PIC_WIDTH, "BAR_WIDTHS", i);
        motion_px[i] = derived_pixels(MOTION_AMOUNTS[i] / 100 * bar_px[i], "MOTION_AMOUNTS", i);
    }

    if (BITS_PER_COMPONENT != 10 && BITS_PER_COMPONENT != 12) {
        error_exit("Unsupported BITS_PER_COMPONENT value = %d", BITS_PER_COMPONENT);
    }
    if (DPX_FILE_OUTPUT != 0 && HDRDPX_FILE_OUTPUT != 0) {
        std::fputs("Only one of DPX_FILE_OUTPUT and HDRDPX_FILE_OUTPUT can be enabled\n", stderr);
        terminate_process(1);
    }
    if (OUTPUT_422 != 0 || OUTPUT_420 != 0) {
        if (PIC_WIDTH % 2 != 0) {
            --PIC_WIDTH;
            std::printf("WARNING: 4:2:2 picture width is constrained to be a multiple of 2.\n"
                        "The image %s will be cropped to %d pixels wide.\n",
                        BASE_FILENAME, PIC_WIDTH);
        }
        if (OUTPUT_420 != 0 && PIC_HEIGHT % 2 != 0) {
            --PIC_HEIGHT;
            std::printf("WARNING: 4:2:0 picture height is constrained to be a multiple of 2.\n"
                        "The image %s will be cropped to %d pixels high.\n",
                        BASE_FILENAME, PIC_HEIGHT);
        }
    }
    // Summed in 64 bits: each flag may be as large as 2147483647.
    if (int64_t{OUTPUT_Y444} + OUTPUT_422 + OUTPUT_420 > 1) {
        error_exit("ERROR: OUTPUT_420, OUTPUT_422, and OUTPUT_Y444 modes cannot be enabled at the "
                   "same time\n");
    }
    const bool ycbcr = OUTPUT_Y444 != 0 || OUTPUT_422 != 0 || OUTPUT_420 != 0;
    if (ycbcr) USE_FULL_RANGE = 1;

    // A picture without samples has no bar position and nothing to write.
    const int32_t min_width = (OUTPUT_422 != 0 || OUTPUT_420 != 0) ? 2 : 1;
    const int32_t min_height = OUTPUT_420 != 0 ? 2 : 1;
    if (PIC_WIDTH < min_width) {
        error_exit("PIC_WIDTH is too small: the smallest accepted value is %d", min_width);
    }
    if (PIC_HEIGHT < min_height) {
        error_exit("PIC_HEIGHT is too small: the smallest accepted value is %d", min_height);
    }

    if (FIRST_FRAME > LAST_FRAME) {
        error_exit("FIRST_FRAME (%d) is after LAST_FRAME (%d)", FIRST_FRAME, LAST_FRAME);
    }
    const bool y4m = Y4M_OUTPUT[0] != '\0';
    if (y4m && !ycbcr) error_exit("Y4M_OUTPUT needs OUTPUT_Y444, OUTPUT_422 or OUTPUT_420");
    int32_t y4m_num = 0;
    int32_t y4m_den = 0;
    if (y4m && Y4M_RATE[0] != '\0' && !parse_y4m_rate(Y4M_RATE, &y4m_num, &y4m_den)) {
        error_exit("Y4M_RATE '%s' is not a rate: write N, N/D or TFRk (k from 1 to 13)",
                   printable_text(Y4M_RATE).c_str());
    }
    // The stream owns standard output: what the program prints there goes
    // to standard error instead. Nothing was flushed to standard output yet
    // (it is fully buffered when it is not a terminal), so the banner and
    // the warnings above follow as well.
    int y4m_fd = -1;
    const bool y4m_to_stdout = y4m && std::strcmp(Y4M_OUTPUT, "-") == 0;
    if (y4m_to_stdout) {
        y4m_fd = ::dup(1);
        if (y4m_fd < 0 || ::dup2(2, 1) < 0) {
            const int error = errno;
            std::fprintf(stderr, "Cannot open Y4M stream %s\nreason: %s\n",
                         printable_text(Y4M_OUTPUT).c_str(), std::strerror(error));
            terminate_process(1);
        }
    }

    int32_t segment_count = 0;
    int32_t* frame_counts = nullptr;
    int32_t* tfr_codes = nullptr;
    parse_frame_pattern(&segment_count, &frame_counts, &tfr_codes);
    std::fflush(stdout);

    run_plan plan;
    for (int32_t s = 0; s < segment_count; ++s) {
        plan.segments.push_back({frame_counts[s], tfr_codes[s]});
        if (frame_counts[s] > 0) plan.total += frame_counts[s];
    }
    plan.pattern.width = PIC_WIDTH;
    plan.pattern.height = PIC_HEIGHT;
    plan.pattern.bits = BITS_PER_COMPONENT;
    plan.pattern.full_range = USE_FULL_RANGE;
    plan.pattern.frame_id = FRAME_ID;
    for (int i = 0; i < 4; ++i) {
        plan.pattern.bar_px[i] = bar_px[i];
        plan.pattern.motion_px[i] = motion_px[i];
    }
    plan.manifest = MANIFEST[0] != '\0';
    plan.y4m = y4m;
    plan.dpx_frame_info = DPX_FRAME_INFO != 0;
    const int64_t total = plan.total;

    if (y4m && y4m_num == 0) {
        // The plan's own rate, when every segment with frames has one TFR code.
        int32_t code = 0;
        for (const plan_segment& seg : plan.segments) {
            if (seg.frames <= 0) continue;
            if (code != 0 && seg.tfr_code != code) {
                error_exit("the frame plan mixes frame rates: set Y4M_RATE (N, N/D or TFRk) for "
                           "the Y4M stream");
            }
            code = seg.tfr_code;
        }
        if (code == 0) code = plan.segments.empty() ? 0 : plan.segments[0].tfr_code;
        if (code < 1 || code > 13) code = 10;
        y4m_num = tfr_rate_fractions[static_cast<size_t>(code)].num;
        y4m_den = tfr_rate_fractions[static_cast<size_t>(code)].den;
    }

    // FIRST_FRAME..LAST_FRAME of the plan. The plan never holds more than
    // 2147483647 frames, so frame numbers and the end of the range fit in
    // 32 bits.
    const auto first = static_cast<int32_t>(std::min<int64_t>(FIRST_FRAME, total));
    const auto end = static_cast<int32_t>(
        std::max<int64_t>(first, std::min<int64_t>(total, int64_t{LAST_FRAME} + 1)));
    if (end > first) check_frame_space();

    // Stop signals are taken from here on: before this point no output file
    // exists and the default action ends the process. From here on whatever
    // ends the process removes the run's temporary files first.
    the_run = new (std::nothrow) run_state;
    if (the_run == nullptr) alloc_failure_exit();
    the_run->first_incomplete = first;
    set_process_end_cleanup(remove_run_files);
    install_stop_signals(end_on_stop_signal);

    const int workers = worker_count_for(THREADS, int64_t{end} - first);
    std::vector<frame_context> contexts(static_cast<size_t>(workers));
    // Room for every temporary file at once, so that recording one never
    // allocates: the frames' files, the manifest's and the stream's.
    the_run->temps.paths.reserve(contexts.size() * 3 + 8);
    for (frame_context& c : contexts) {
        c.pool = picture_pool_create();
        c.manifest = plan.manifest;
        c.out.registry = &the_run->temps;
    }

    // Outputs that are not frame files are checked before the first frame:
    // the manifest's folder here, the stream's path when it is created below.
    if (plan.manifest) check_manifest_folder(&the_run->temps);

    // The stream: its header now, each frame's record when the frame commits.
    y4m_output stream;
    sha256_hasher stream_hash;
    if (y4m) {
        std::signal(SIGPIPE, SIG_IGN);  // a reader that quits gives EPIPE, not a silent end
        if (y4m_to_stdout) {
            stream.fd = y4m_fd;
        } else {
            struct stat st {};
            const int found = ::stat(Y4M_OUTPUT, &st);
            stream.to_file = (found == 0 && S_ISREG(st.st_mode)) || (found != 0 && errno == ENOENT);
        }
        if (stream.to_file) {
            stream.file.registry = &the_run->temps;
            if (plan.manifest) stream.hash = &stream_hash;
            if (!out_create(stream.file, Y4M_OUTPUT, stream.pending)) {
                std::fprintf(stderr, "Cannot open Y4M stream %s\nreason: %s\n",
                             printable_text(Y4M_OUTPUT).c_str(), std::strerror(stream.file.error));
                terminate_process(1);
            }
        } else if (!y4m_to_stdout) {
            // A named pipe to a reader, or a device, is a stream: opened as
            // it is (a stop signal ends the run while the open waits).
            do {
                stream.fd = ::open(Y4M_OUTPUT, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            } while (stream.fd < 0 && errno == EINTR && stop_signal() == 0);
            if (stream.fd < 0) {
                const int error = errno;
                if (stop_signal() != 0) report_interrupted(first, stop_signal());
                std::fprintf(stderr, "Cannot open Y4M stream %s\nreason: %s\n",
                             printable_text(Y4M_OUTPUT).c_str(), std::strerror(error));
                terminate_process(1);
            }
        }
        const std::string header = y4m_header_text(PIC_WIDTH, PIC_HEIGHT, y4m_num, y4m_den,
                                                   OUTPUT_Y444 != 0  ? CHROMA_444
                                                   : OUTPUT_422 != 0 ? CHROMA_422
                                                                     : CHROMA_420,
                                                   BITS_PER_COMPONENT);
        if (!y4m_send(stream,
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(header.data()),
                                               header.size()))) {
            report_stream_failure(stream.error);
        }
    }
    std::vector<manifest_row> manifest_rows;

    // Once, with the other warnings, whether or not anyone watches: a render
    // farm's logs are where a misread set of files must be noticed.
    if (DPX_FILE_OUTPUT != 0 && end > first) {
        const int32_t chroma = OUTPUT_420 != 0   ? CHROMA_420
                               : OUTPUT_422 != 0 ? CHROMA_422
                                                 : CHROMA_444;
        const auto swap = static_cast<int32_t>((static_cast<uint32_t>(SWAP_CB_AND_CR_OUT) << 1) |
                                               static_cast<uint32_t>(SWAP_R_AND_B_OUT));
        const char* hint = dpx_reader_hint(
            {ycbcr ? COLOR_YCBCR_709 : COLOR_RGB, chroma, BITS_PER_COMPONENT, PIC_WIDTH,
             DPXW_PAD_ENDS, DPXW_DATUM_ORDER, DPXW_FORCE_PACKING, swap, DPXW_BYTE_SWAP});
        if (hint != nullptr) std::fputs(hint, stdout);
    }
    progress_line progress;
    progress_begin(progress, total);
    int64_t done = 0;
    frame_outcome failure;  // the outcome of the frame whose commit stopped the run

    ordered_frames_callbacks cb;
    // An allocation the standard library refuses by exception ends the run
    // with the same report as any other refused allocation.
    cb.produce = [&](int w, int32_t frame) {
        frame_context& c = contexts[static_cast<size_t>(w)];
        try {
            run_frame(frame, plan, c);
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
            if (c.outcome.stop == frame_stop::none && plan.manifest) {
                frame_timing t;
                plan_frame_timing(plan.segments, frame, t);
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
                std::lock_guard<std::recursive_mutex> held(the_run->temps.lock);
                committed = commit_frame(c);
            }
            if (!committed) {
                discard_frame(c);
                failure = c.outcome;
                return false;
            }
            if (y4m && !y4m_send(stream, c.y4m)) return false;
            {
                std::lock_guard<std::recursive_mutex> held(the_run->temps.lock);
                the_run->first_incomplete = frame + 1;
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

    const ordered_frames_result result = run_ordered_frames(workers, first, end, cb);
    progress_end(progress);
    // The pools go before any report that ends the process.
    for (frame_context& c : contexts) picture_pool_destroy(c.pool);
    if (result.halted) {
        if (stream.error != 0) report_stream_failure(stream.error);
        if (failure.stop == frame_stop::none || failure.stop == frame_stop::signal) {
            report_interrupted(result.first_uncommitted, stop_signal());
        }
        report_frame_failure(failure);
    }
    if (stream.to_file && !out_close(stream.file)) report_stream_failure(stream.file.error);
    if (y4m && !stream.to_file && !y4m_to_stdout && ::close(stream.fd) != 0) {
        const int error = errno;
        report_stream_failure(error);
    }
    {
        std::lock_guard<std::recursive_mutex> held(the_run->temps.lock);
        commit_run_outputs(manifest_rows, contexts[0].out, stream, plan.manifest);
        the_run->finished = true;
    }
    std::free(frame_counts);
    std::free(tfr_codes);
    return 0;
}
