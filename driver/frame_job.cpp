#include "driver/frame_job.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/diag.h"
#include "common/printable.h"
#include "convert/chroma.h"
#include "convert/color.h"
#include "convert/convert_status.h"
#include "convert/fields.h"
#include "dpx/dpx_writer.h"
#include "driver/frame_pattern.h"
#include "driver/stop_signals.h"
#include "picture/render.h"
#include "writers/ppm.h"
#include "writers/y4m.h"
#include "writers/yuv.h"

namespace {

// Directory separator between OUT_DIR and the file name.
#ifdef _WIN32
constexpr char path_separator = '\\';
#else
constexpr char path_separator = '/';
#endif

// Conversion destinations take rows on demand: the conversions fill them
// row by row, sharing the rows that repeat.
picture* new_ycbcr_picture(const pattern_settings& pattern, int32_t chroma_format,
                           picture_pool* pool)
{
    picture* p = pcreate_in(pool, picture_storage::on_demand_no_alpha, 0, COLOR_YCBCR_709,
                            chroma_format, pattern.width, pattern.height, pattern.bits);
    if (p == nullptr) alloc_failure_exit();
    p->transfer_curve = TRANSFER_BT2100_PQ;
    p->colorimetry = COLORIMETRY_BT2020;
    return p;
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

// Records why the frame stops; false, for the caller to return.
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
bool write_frame_file(frame_context& c, output_kind kind, manifest_kind listed_as, Write&& write)
{
    frame_file& ff = c.files[static_cast<size_t>(c.file_count++)];
    ff.kind = kind;
    ff.listed_as = listed_as;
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

// Output frame `frame` as RGB: the plan's frame itself, or with FIELD_ORDER
// the plan's fields 2 frame and 2 frame + 1, each rendered as a frame of its
// own (its own strip and code column), woven with the first in time on the
// even rows (tff) or on the odd rows (bff).
picture* render_output_frame(const job& j, int32_t frame, picture_pool* pool)
{
    if (j.fields == field_order::progressive) return render_pattern(j.pattern, frame, pool);
    picture* first = render_pattern(j.pattern, 2 * frame, pool);
    picture* second = render_pattern(j.pattern, 2 * frame + 1, pool);
    const bool top_first = j.fields == field_order::tff;
    picture* woven = weave_fields(top_first ? first : second, top_first ? second : first, pool);
    pdestroy(second);
    pdestroy(first);
    return woven;
}

}  // namespace

void frame_path(char* path, const job_outputs& out, const char* extension, int32_t frame)
{
    std::snprintf(path, frame_path_size, "%s%c%s_%06d.%s", out.out_dir.c_str(), path_separator,
                  out.base_filename.c_str(), frame, extension);
}

bool run_frame(int32_t frame, const job& j, frame_context& c)
{
    c.outcome = frame_outcome{};
    c.file_count = 0;
    c.y4m.clear();
    const bool interlaced = j.fields != field_order::progressive;
    picture* pic = render_output_frame(j, frame, c.pool);
    bool ok = true;

    if (j.out.ppm) {
        frame_path(c.path, j.out, "ppm", frame);
        ok = write_frame_file(c, output_kind::ppm, manifest_kind::ppm, [&](out_file& f) {
            convert_status conversion = convert_status::ok;
            const int status = write_ppm(f, pic, c.writers, &conversion);
            report_conversion(conversion, pic);
            return status;
        });
    }

    if (ok && job_ycbcr(j)) {
        picture* dst = new_ycbcr_picture(j.pattern, CHROMA_444, c.pool);
        report_conversion(rgb2yuv(pic, dst), pic);
        pdestroy(pic);
        pic = dst;
        if (j.chroma == job_chroma::y422 || j.chroma == job_chroma::y420) {
            dst = new_ycbcr_picture(j.pattern, CHROMA_422, c.pool);
            report_conversion(yuv444to422(pic, dst), pic);
            pdestroy(pic);
            pic = dst;
        }
        if (j.chroma == job_chroma::y420) {
            dst = new_ycbcr_picture(j.pattern, CHROMA_420, c.pool);
            // An interlaced frame's chroma is made field by field.
            report_conversion(
                interlaced ? yuv422to420_by_field(pic, dst, c.pool) : yuv422to420(pic, dst), pic);
            pdestroy(pic);
            pic = dst;
        }
    }

    if (ok && !j.out.y4m.empty()) y4m_append_frame(pic, c.y4m);

    if (ok && interlaced) {
        // The DPX headers say the frame is woven and which field comes first
        // in time: field 1 the top (even rows), field 2 the bottom.
        pic->interlaced = 1;
        pic->field_number = j.fields == field_order::tff ? 1 : 2;
    }

    if (ok && j.out.dpx_frame_info && interlaced) {
        // The woven frame's place among the output frames, the frame rate
        // (half the fields'), and the time code and sampling rates derived
        // from them (the vertical one is the field rate).
        frame_timing t;
        if (plan_woven_frame_timing(j.segments, frame, t)) {
            pic->frame_position = frame;
            pic->sequence_length = static_cast<int32_t>(j.total / 2);
            pic->frame_rate = static_cast<float>(tfr_rates[static_cast<size_t>(t.tfr_code)] / 2);
        }
    } else if (ok && j.out.dpx_frame_info) {
        // The DPX headers then carry the frame's place in the plan, its
        // rate and the time code and sampling rates derived from them.
        frame_timing t;
        if (plan_frame_timing(j.segments, frame, t)) {
            pic->frame_position = frame;
            pic->sequence_length = static_cast<int32_t>(j.total);
            pic->frame_rate = static_cast<float>(tfr_rates[static_cast<size_t>(t.tfr_code)]);
        }
    }

    if (ok && j.out.yuv) {
        frame_path(c.path, j.out, "yuv", frame);
        const yuv_layout layout{j.out.yuv_format};
        ok = write_frame_file(c, output_kind::yuv, manifest_kind::yuv, [&](out_file& f) {
            return write_yuv(f, pic, frame, layout, c.writers);
        });
    }

    if (ok && j.out.dpx) {
        frame_path(c.path, j.out, "dpx", frame);
        ok = write_frame_file(c, output_kind::dpx, manifest_kind::dpx, [&](out_file& f) {
            return dpx_write(f, pic, dpx_options_for(pic, j.out.dpx_packing), c.writers);
        });
    }

    if (ok && j.out.hdr_dpx) {
        frame_path(c.path, j.out, "dpx", frame);
        // The header is checked and filled before the file is created.
        std::memset(c.hdr_template.bytes, 0xFF, sizeof c.hdr_template.bytes);
        if (hdr_dpx_prepare(&c.hdr_template, pic, &c.hdr_header) != 0) {
            ok = frame_failed(c, frame_stop::write_failed, output_kind::dpx, 0);
        } else {
            ok = write_frame_file(c, output_kind::dpx, manifest_kind::hdr_dpx, [&](out_file& f) {
                return hdr_dpx_write(f, pic, &c.hdr_header, nullptr, c.writers);
            });
        }
    }

    pdestroy(pic);
    return ok;
}

bool commit_frame(frame_context& c)
{
    c.committed_count = 0;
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
    c.committed_count = c.file_count;
    c.file_count = 0;
    return true;
}

void hold_sent_frame(const frame_context& c, temp_registry& registry)
{
    for (int i = 0; i < c.committed_count; ++i)
        registry.paths.push_back(c.files[static_cast<size_t>(i)].committed_path);
}

void release_sent_frame(frame_context& c, temp_registry& registry, bool sent)
{
    for (int i = 0; i < c.committed_count; ++i) {
        const std::string& path = c.files[static_cast<size_t>(i)].committed_path;
        if (!sent) ::unlink(path.c_str());
        std::vector<std::string>& paths = registry.paths;
        const auto it = std::find(paths.begin(), paths.end(), path);
        if (it != paths.end()) paths.erase(it);
    }
    c.committed_count = 0;
}

void discard_frame(frame_context& c)
{
    for (int i = 0; i < c.file_count; ++i) pending_discard(c.files[static_cast<size_t>(i)].pending);
    c.file_count = 0;
}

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
