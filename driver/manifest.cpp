/*
 * Works out when each frame of a plan is shown and turns the rows describing written files into
 * the manifest texts. Plan timing is counted in whole ticks and becomes seconds only at the end;
 * manifest_row_for copies those seconds into a row, and manifest_make_texts sorts the rows and
 * formats them through the small append helpers. One relative path per row goes into the CSV,
 * checksum and ffconcat texts, each with its own quoting. No state is kept between calls, but
 * manifest_make_texts replaces the texts it is given, so manifest_append_sha256 has to come after
 * it.
 */
#include "driver/manifest.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Plain decimal notation, the fewest digits that read back as the same
// double.
void append_number(std::string& out, double v)
{
    char text[400];  // fixed notation of the largest double fits
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
    // to_chars writes no terminating zero, so the end of the text comes from r.ptr.
    out.append(text, r.ptr);
}

void append_integer(std::string& out, int64_t v)
{
    // The longest value, the most negative int64_t, takes 20 characters.
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, r.ptr);
}

// Quotes a field only when it needs it: a"b,c becomes "a""b,c", while a plain path is copied
// unchanged.
void append_csv_field(std::string& out, const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_sha256_line(std::string& out, const std::string& hex, const std::string& path)
{
    // The leading backslash tells the reader to undo the escapes, so the mark and the escaping
    // below must go together. The path a\b gives a line of backslash, digest, two spaces and a\\b.
    const bool escaped = path.find_first_of("\\\n\r") != std::string::npos;
    if (escaped) out += '\\';
    out += hex;
    out += "  ";
    if (!escaped) {
        out += path;
    } else {
        for (char c : path) {
            if (c == '\\') {
                out += "\\\\";
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else {
                out += c;
            }
        }
    }
    out += '\n';
}

// Everything between single quotes is literal; a single quote itself is
// written outside them, escaped: it's -> 'it'\''s'.
void append_ffconcat_quoted(std::string& out, const std::string& path)
{
    out += '\'';
    for (char c : path) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
}

// Raw YUV and other files get CSV and checksum rows but can neither start nor join the ffconcat
// list.
bool is_image_kind(manifest_kind k)
{
    return k == manifest_kind::ppm || k == manifest_kind::dpx || k == manifest_kind::hdr_dpx;
}

// Seconds rounded to whole microseconds (the nearest; ties cannot occur on
// the timeline, whose ticks are 25/6 us).
int64_t whole_microseconds(double seconds) { return std::llround(seconds * 1e6); }

// Seconds on the timeline back in ticks: every time there is a whole
// number of ticks, rounded once to a double.
int64_t timeline_ticks(double seconds)
{
    return std::llround(seconds * static_cast<double>(timeline_ticks_per_second));
}

}  // namespace

manifest_row manifest_row_for(int32_t frame, const frame_timing& t, std::string path,
                              uint64_t bytes, std::string sha256, manifest_kind kind)
{
    manifest_row r;
    r.frame = frame;
    r.segment = t.segment;
    r.tfr_code = t.tfr_code;
    r.rate_hz = t.rate_hz;
    r.start_seconds = t.start_seconds;
    r.duration_seconds = t.duration_seconds;
    r.path = std::move(path);
    r.bytes = bytes;
    r.sha256 = std::move(sha256);
    r.kind = kind;
    return r;
}

// Walks the plan, adding up frame counts and ticks until the segment holding the frame is reached.
// With segments of 3 and 2 frames, frame 4 is in segment 1 and starts after three frames of the
// first rate and one of the second. On false, out is left untouched.
bool plan_frame_timing(std::span<const plan_segment> plan, int32_t frame, frame_timing& out)
{
    if (frame < 0) return false;
    int64_t first = 0;        // number of the segment's first frame
    int64_t start_ticks = 0;  // start of the segment's first frame
    for (size_t s = 0; s < plan.size(); ++s) {
        const plan_segment& seg = plan[s];
        // An empty segment is passed over before its code is looked at, yet it still counts in s,
        // so out.segment stays an index into the whole plan.
        if (seg.frames <= 0) continue;
        const bool known = seg.tfr_code >= 1 && seg.tfr_code <= 13;
        // first is 64 bits wide, so this sum cannot overflow even when the plan's frame counts
        // exceed int32_t.
        if (frame < first + seg.frames) {
            if (!known) return false;
            const auto k = static_cast<size_t>(seg.tfr_code);
            const int64_t ticks = tfr_frame_ticks[k];
            out.segment = static_cast<int32_t>(s);
            out.tfr_code = seg.tfr_code;
            out.rate_hz =
                static_cast<double>(tfr_rate_fractions[k].num) / tfr_rate_fractions[k].den;
            out.start_ticks = start_ticks + (frame - first) * ticks;
            out.duration_ticks = ticks;
            out.start_seconds = static_cast<double>(out.start_ticks) / timeline_ticks_per_second;
            out.duration_seconds = static_cast<double>(ticks) / timeline_ticks_per_second;
            return true;
        }
        // Without this segment's frame duration no later start time can be known. A bad code after
        // the wanted frame does no harm, as the walk has already returned.
        if (!known) return false;
        first += seg.frames;
        start_ticks += int64_t{seg.frames} * tfr_frame_ticks[static_cast<size_t>(seg.tfr_code)];
    }
    return false;
}

bool plan_woven_frame_timing(std::span<const plan_segment> plan, int32_t frame, frame_timing& out)
{
    // Keeps 2 * frame within int32_t: the largest accepted frame, 1073741823, doubles to
    // 2147483646.
    if (frame < 0 || frame > INT32_MAX / 2) return false;
    if (!plan_frame_timing(plan, 2 * frame, out)) return false;
    // The start stays that of the first field. Fields of 4004 ticks at 59.94 Hz become a frame of
    // 8008 ticks at 29.97 Hz.
    out.rate_hz /= 2;
    out.duration_ticks *= 2;
    out.duration_seconds = static_cast<double>(out.duration_ticks) / timeline_ticks_per_second;
    return true;
}

std::string manifest_relative_path(const std::string& path, const std::string& prefix)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The prefix ends in a file name stem, so its parent is the folder: for out/run the path
    // out/frames/a.ppm becomes frames/a.ppm.
    const fs::path base = fs::absolute(fs::path(prefix), ec).lexically_normal().parent_path();
    if (ec) return path;
    const fs::path file = fs::absolute(fs::path(path), ec).lexically_normal();
    if (ec) return path;
    const fs::path relative = file.lexically_relative(base);
    // The relative form is empty when the two paths have no common root, such as different Windows
    // drives; the absolute path is used then.
    return relative.empty() ? file.string() : relative.string();
}

manifest_status manifest_make_texts(std::span<const manifest_row> rows, const std::string& prefix,
                                    manifest_texts& out)
{
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Sorts indices, leaving the caller's rows alone; stability keeps the files of one frame in
    // the order given.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return rows[a].frame < rows[b].frame; });

    // The column order here must match the order of the appends in the loop.
    out.csv = "frame,segment,tfr,rate_hz,start_seconds,duration_seconds,path,bytes,sha256\n";
    out.sha256.clear();
    out.ffconcat = "ffconcat version 1.0\n";
    manifest_status status = manifest_status::ok;

    bool have_kind = false;
    manifest_kind listed = manifest_kind::other;
    int64_t listed_ticks = 0;  // the listed frames' durations, summed
    for (size_t i : order) {
        const manifest_row& r = rows[i];
        const std::string path = manifest_relative_path(r.path, prefix);

        append_integer(out.csv, r.frame);
        out.csv += ',';
        append_integer(out.csv, r.segment);
        out.csv += ',';
        append_integer(out.csv, r.tfr_code);
        out.csv += ',';
        append_number(out.csv, r.rate_hz);
        out.csv += ',';
        append_number(out.csv, r.start_seconds);
        out.csv += ',';
        append_number(out.csv, r.duration_seconds);
        out.csv += ',';
        append_csv_field(out.csv, path);
        out.csv += ',';
        out.csv += std::to_string(r.bytes);
        out.csv += ',';
        out.csv += r.sha256;
        out.csv += '\n';

        append_sha256_line(out.sha256, r.sha256, path);

        // The first image row settles the kind for the whole list. If each frame has a PPM and
        // then a DPX file, just the PPM files are listed, so no frame plays twice.
        if (!have_kind && is_image_kind(r.kind)) {
            have_kind = true;
            listed = r.kind;
        }
        if (!have_kind || r.kind != listed) continue;
        if (path.find_first_of("\r\n") != std::string::npos) {
            // The file keeps its CSV and checksum lines, and the loop goes on; its duration is
            // left out of listed_ticks because the list does not play it.
            status = manifest_status::line_break_in_path;
            continue;
        }
        // Rounding the two ends, not the duration, stops errors from adding up. Frames of 4004
        // ticks end at 16683, 33367 and 50050 us, giving durations of 16683, 16684 and 16683.
        const int64_t start_us = whole_microseconds(r.start_seconds);
        const int64_t end_us = whole_microseconds(r.start_seconds + r.duration_seconds);
        const int64_t us = std::max<int64_t>(end_us - start_us, 0);
        char duration[48];
        // Integer division and remainder avoid another floating-point rounding: 16683 prints as
        // 0.016683.
        std::snprintf(duration, sizeof duration, "%" PRId64 ".%06" PRId64, us / 1000000,
                      us % 1000000);
        out.ffconcat += "file ";
        append_ffconcat_quoted(out.ffconcat, path);
        out.ffconcat += "\noption framerate ";
        append_integer(out.ffconcat, timeline_ticks_per_second);
        out.ffconcat += "\nduration ";
        out.ffconcat += duration;
        out.ffconcat += '\n';
        // Summed from the listed files, not taken from the last frame's end, because the rows may
        // begin partway through the plan while the list plays from zero.
        listed_ticks += timeline_ticks(r.duration_seconds);
    }
    // Each doubled backslash in the source puts one in the text. Three listed frames of 4004 ticks
    // give round(12012/240000/TB).
    out.setts = "setts=duration=if(eq(NEXT_PTS\\,NOPTS)\\,round(";
    append_integer(out.setts, listed_ticks);
    out.setts += '/';
    append_integer(out.setts, timeline_ticks_per_second);
    out.setts += "/TB)-PTS\\,NEXT_PTS-PTS)\n";
    return status;
}

void manifest_append_sha256(std::string& sha256_text, const std::string& hex,
                            const std::string& path, const std::string& prefix)
{
    append_sha256_line(sha256_text, hex, manifest_relative_path(path, prefix));
}
