// YUV4MPEG2 capture reader: header checks, the FRAME line, and the frame
// samples from a regular file (pread, requested rows only) or from a stream
// (read, whole frames straight into the frame buffer).
//
// The header line and each FRAME line are scanned by the same routines on
// both paths, so a capture gives the same frames and the same messages
// whether it comes from a file or through a pipe.
#include "analyze/y4m_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

constexpr size_t magic_size = sizeof y4m_magic - 1;
constexpr size_t frame_word_size = sizeof y4m_frame_word - 1;

// Longest header line and FRAME line (line feed included) accepted.
constexpr size_t max_line = y4m_max_line;

// Stream read-ahead: FRAME lines and the first bytes of a frame come
// through it; the rest of a frame is read straight into the frame buffer.
constexpr size_t pending_capacity = size_t{128} << 10;

// Pipe size asked for when reading from a pipe or FIFO.
constexpr int pipe_size = 1 << 20;

// A stream's frame buffer of a frame up to this size is allocated whole
// at the first FRAME line (one allocation, no copying while it fills).
// Above it the buffer grows with the bytes that arrive (doubling, at least
// this much at a time) up to the frame size, so a header that claims a huge
// frame costs memory only when the data is really there.
constexpr int64_t min_frame_growth = int64_t{16} << 20;

bool fail(y4m_error& err, int status, std::string message, y4m_fault fault = y4m_fault::malformed)
{
    err.status = status;
    err.fault = status == 1 ? y4m_fault::read_error : fault;
    err.message = std::move(message);
    return false;
}

// Outside bytes shown in a message: printable ASCII as is, anything else
// as \xNN, at most 40 bytes.
std::string quoted(const uint8_t* p, size_t n)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string s = "'";
    for (size_t i = 0; i < n && i < 40; ++i) {
        const uint8_t c = p[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            s += static_cast<char>(c);
        } else {
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        }
    }
    s += n > 40 ? "'..." : "'";
    return s;
}

// A decimal number of digits only, 0..INT32_MAX; false for anything else.
bool parse_number(const uint8_t* p, size_t n, int32_t* value)
{
    if (n == 0) return false;
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
        if (v > INT32_MAX) return false;
    }
    *value = static_cast<int32_t>(v);
    return true;
}

// "<num>:<den>", both decimal numbers.
bool parse_ratio(const uint8_t* p, size_t n, int32_t* num, int32_t* den)
{
    const auto* colon = static_cast<const uint8_t*>(std::memchr(p, ':', n));
    if (colon == nullptr) return false;
    const size_t k = static_cast<size_t>(colon - p);
    return parse_number(p, k, num) && parse_number(colon + 1, n - k - 1, den);
}

bool token_is(const uint8_t* p, size_t n, const char* text)
{
    return std::strlen(text) == n && std::memcmp(p, text, n) == 0;
}

// What a line scan found in the bytes read so far.
enum class scan { line, need_more, end, not_magic, too_long, cut_short };

// Looks for a line that starts with `word` followed by a space or a line
// feed within the first max_line bytes of p[0, n). `eof`: no byte follows
// p[n - 1]. On `line`, *line_size is the line's size with its line feed.
scan scan_line(const uint8_t* p, size_t n, bool eof, const char* word, size_t word_size,
               size_t* line_size)
{
    if (n == 0 && eof) return scan::end;
    // The word and the byte after it are compared together, so that a
    // mismatch is reported with the same bytes however the data arrived.
    if (n <= word_size && !eof) return scan::need_more;
    if (std::memcmp(p, word, std::min(n, word_size)) != 0) return scan::not_magic;
    if (n > word_size && p[word_size] != ' ' && p[word_size] != '\n') return scan::not_magic;
    const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', std::min(n, max_line)));
    if (lf != nullptr) {
        *line_size = static_cast<size_t>(lf - p) + 1;
        return scan::line;
    }
    if (n >= max_line) return scan::too_long;
    return eof ? scan::cut_short : scan::need_more;
}

// Fills `info` from the header line p[0, n) (line feed included).
bool parse_header(const uint8_t* p, size_t n, y4m_info& info, y4m_error& err)
{
    info = y4m_info{};
    info.interlace = '?';
    info.header_bytes = static_cast<int64_t>(n);
    bool have_width = false;
    bool have_height = false;
    const size_t end = n - 1;  // the line feed
    size_t pos = magic_size;
    while (pos < end) {
        if (p[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t stop = pos;
        while (stop < end && p[stop] != ' ') ++stop;
        const uint8_t* t = p + pos;
        const size_t tn = stop - pos;
        const uint8_t* v = t + 1;  // the value after the token's letter
        const size_t vn = tn - 1;
        auto bad = [&](const char* what) {
            return fail(err, 2,
                        std::string("capture header: ") + what + " " + quoted(t, tn) + " at byte " +
                            std::to_string(pos));
        };
        switch (t[0]) {
        case 'W':
            if (!parse_number(v, vn, &info.width) || info.width < 1 ||
                info.width > y4m_max_dimension) {
                return bad("bad width");
            }
            have_width = true;
            break;
        case 'H':
            if (!parse_number(v, vn, &info.height) || info.height < 1 ||
                info.height > y4m_max_dimension) {
                return bad("bad height");
            }
            have_height = true;
            break;
        case 'F':
            if (!parse_ratio(v, vn, &info.rate_num, &info.rate_den) || info.rate_num == 0 ||
                info.rate_den == 0) {
                return bad("bad frame rate");
            }
            break;
        case 'A':
            // A0:0 is an unknown aspect ratio; otherwise both parts are positive.
            if (!parse_ratio(v, vn, &info.aspect_num, &info.aspect_den) ||
                (info.aspect_num == 0) != (info.aspect_den == 0)) {
                return bad("bad aspect ratio");
            }
            break;
        case 'I':
            // p, t, b, m; '?' is the format's own "unknown", as when absent.
            if (vn != 1 || std::memchr(y4m_interlace_letters, v[0],
                                       sizeof y4m_interlace_letters - 1) == nullptr) {
                return bad("bad interlace");
            }
            info.interlace = static_cast<char>(v[0]);
            break;
        case 'C': {
            const y4m_layout_row* found =
                y4m_find_layout(std::string_view(reinterpret_cast<const char*>(v), vn));
            if (found == nullptr) return bad("unknown colour space");
            info.chroma = found->chroma;
            info.bits = found->bits;
            break;
        }
        case 'X':
            // Free-form extensions; only the colour range is of interest.
            if (token_is(t, tn, y4m_limited_range_token)) info.color_range = 1;
            if (token_is(t, tn, y4m_full_range_token)) info.color_range = 2;
            break;
        default:
            break;  // other tokens carry nothing the reader needs
        }
        pos = stop;
    }
    const std::string at = " at byte " + std::to_string(end);
    if (!have_width) return fail(err, 2, "capture header: no width (W token)" + at);
    if (!have_height) return fail(err, 2, "capture header: no height (H token)" + at);

    // Sizes, in 64 bits from range-checked dimensions (which always fit).
    y4m_frame_layout f;
    y4m_frame_sizes(info.width, info.height, info.chroma, y4m_bytes_per_sample(info.bits), f);
    info.chroma_width = f.plane_columns[1];
    info.chroma_height = f.plane_rows[1];
    for (int plane = 0; plane < 3; ++plane) {
        info.plane_offset[plane] = f.plane_offset[plane];
        info.plane_row_bytes[plane] = f.plane_row_bytes[plane];
        info.plane_rows[plane] = f.plane_rows[plane];
    }
    info.frame_samples = f.sample_bytes;
    if (info.frame_samples > y4m_max_frame_bytes) {
        return fail(err, 2,
                    "capture header: a frame of " + std::to_string(info.frame_samples) +
                        " bytes (" + std::to_string(info.width) + "x" +
                        std::to_string(info.height) + " " + y4m_layout_name(info) +
                        ") is more than the limit of " + std::to_string(y4m_max_frame_bytes) +
                        " bytes");
    }
    return true;
}

// Turns a header scan result other than `line` into an error.
bool header_scan_error(scan s, const uint8_t* p, size_t n, y4m_error& err)
{
    switch (s) {
    case scan::end:
        return fail(err, 2, "capture header: empty capture");
    case scan::not_magic:
        return fail(err, 2,
                    "capture header: not a YUV4MPEG2 capture (starts with " +
                        quoted(p, std::min(n, magic_size + 1)) + ")");
    case scan::too_long:
        return fail(err, 2,
                    "capture header: header too long (no line feed in the first " +
                        std::to_string(max_line) + " bytes)");
    default:
        return fail(err, 2,
                    "capture header: cut short (" + std::to_string(n) + " bytes, no line feed)");
    }
}

std::string frame_at(const y4m_reader& r)
{
    return "frame " + std::to_string(r.frames_read) + " at byte " + std::to_string(r.offset);
}

// Turns a FRAME line scan result other than `line` or `end` into an error.
int frame_scan_error(const y4m_reader& r, scan s, const uint8_t* p, size_t n, y4m_error& err)
{
    switch (s) {
    case scan::not_magic:
        fail(err, 2,
             frame_at(r) + ": expected FRAME, found " +
                 quoted(p, std::min(n, frame_word_size + 1)));
        break;
    case scan::too_long:
        fail(err, 2,
             frame_at(r) + ": FRAME line too long (no line feed in the first " +
                 std::to_string(max_line) + " bytes)");
        break;
    default:
        fail(err, 2,
             frame_at(r) + ": cut short in the FRAME line (" + std::to_string(n) +
                 " bytes, no line feed)",
             y4m_fault::cut);
        break;
    }
    return -1;
}

int cut_short(const y4m_reader& r, int64_t have, int64_t line, y4m_error& err)
{
    fail(err, 2,
         frame_at(r) + ": cut short (" + std::to_string(have) + " of " +
             std::to_string(line + r.info.frame_samples) + " bytes: " + std::to_string(line) +
             " of the FRAME line and " + std::to_string(r.info.frame_samples) + " of samples)",
         y4m_fault::cut);
    return -1;
}

int read_error(const y4m_reader& r, int e, y4m_error& err)
{
    fail(err, 1, frame_at(r) + ": read error: " + std::strerror(e));
    return -1;
}

// pread until n bytes or end of file; *got is what was read. 0 or errno.
int pread_full(int fd, uint8_t* buf, size_t n, int64_t at, size_t* got)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t k =
            pread(fd, buf + done, n - done, static_cast<off_t>(at + static_cast<int64_t>(done)));
        if (k < 0) {
            if (errno == EINTR) continue;
            *got = done;
            return errno;
        }
        if (k == 0) break;
        done += static_cast<size_t>(k);
    }
    *got = done;
    return 0;
}

// Waits until the stream has bytes (or ends), asking stop_requested every
// fifth of a second; false when it asked to stop.
bool wait_for_bytes(y4m_reader& r)
{
    if (r.stop_requested == nullptr) return true;
    for (;;) {
        if (r.stop_requested() != 0) return false;
        pollfd p{r.fd, POLLIN, 0};
        const int n = poll(&p, 1, 200);
        if (n > 0 || (n < 0 && errno != EINTR)) return true;
    }
}

// Reads more stream bytes into pending behind the unread ones. 0, errno,
// or ECANCELED when stop_requested asked to stop.
int refill(y4m_reader& r)
{
    if (!wait_for_bytes(r)) return ECANCELED;
    if (r.pending.size() < pending_capacity) r.pending.resize(pending_capacity);
    if (r.pending_pos > 0) {
        std::memmove(r.pending.data(), r.pending.data() + r.pending_pos,
                     r.pending_end - r.pending_pos);
        r.pending_end -= r.pending_pos;
        r.pending_pos = 0;
    }
    for (;;) {
        const ssize_t k =
            read(r.fd, r.pending.data() + r.pending_end, r.pending.size() - r.pending_end);
        if (k < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (k == 0) r.stream_ended = true;
        r.pending_end += static_cast<size_t>(k);
        return 0;
    }
}

// Reads the byte runs to keep of the frame whose samples start at byte
// `at` of the file: one pread a run.
int read_file_rows(y4m_reader& r, int64_t at, int64_t line, y4m_error& err)
{
    for (const auto& [start, size] : r.keep) {
        size_t got = 0;
        const int e =
            pread_full(r.fd, r.frame.data() + start, static_cast<size_t>(size), at + start, &got);
        if (e != 0) return read_error(r, e, err);
        if (static_cast<int64_t>(got) < size) {
            return cut_short(r, line + start + static_cast<int64_t>(got), line, err);
        }
    }
    return 0;
}

int next_file_frame(y4m_reader& r, y4m_error& err)
{
    uint8_t buf[max_line];
    size_t got = 0;
    const int e = pread_full(r.fd, buf, max_line, r.offset, &got);
    if (e != 0) return read_error(r, e, err);
    size_t line = 0;
    const scan s = scan_line(buf, got, got < max_line, y4m_frame_word, frame_word_size, &line);
    if (s == scan::end) return 0;
    if (s != scan::line) return frame_scan_error(r, s, buf, got, err);

    // The whole frame must lie within the file (which may have grown).
    const int64_t need = static_cast<int64_t>(line) + r.info.frame_samples;
    if (r.offset + need > r.file_size) {
        struct stat st {};
        if (fstat(r.fd, &st) == 0) r.file_size = st.st_size;
        if (r.offset + need > r.file_size) {
            return cut_short(r, r.file_size - r.offset, static_cast<int64_t>(line), err);
        }
    }
    if (r.frame.empty()) r.frame.resize(static_cast<size_t>(r.info.frame_samples));
    if (read_file_rows(r, r.offset + static_cast<int64_t>(line), static_cast<int64_t>(line), err) !=
        0) {
        return -1;
    }
    r.offset += need;
    ++r.frames_read;
    return 1;
}

int next_stream_frame(y4m_reader& r, y4m_error& err)
{
    // The FRAME line, from the read-ahead.
    size_t line = 0;
    for (;;) {
        const uint8_t* p = r.pending.data() + r.pending_pos;
        const size_t n = r.pending_end - r.pending_pos;
        const scan s = scan_line(p, n, r.stream_ended, y4m_frame_word, frame_word_size, &line);
        if (s == scan::line) break;
        if (s == scan::end) return 0;
        if (s != scan::need_more) return frame_scan_error(r, s, p, n, err);
        const int e = refill(r);
        if (e == ECANCELED) return y4m_stopped;
        if (e != 0) return read_error(r, e, err);
    }
    r.pending_pos += line;

    const int64_t total = r.info.frame_samples;
    auto grow = [&](int64_t want) {
        const auto size = static_cast<int64_t>(r.frame.size());
        if (size >= want) return;
        const int64_t next = std::min(total, std::max({want, 2 * size, min_frame_growth}));
        r.frame.resize(static_cast<size_t>(next));
    };
    int64_t have = 0;
    if (r.rows_requested) {
        // Every byte passes through the read-ahead, which stays in the
        // cache; only the runs to keep are copied into the frame buffer.
        size_t run = 0;
        while (have < total) {
            if (r.pending_pos == r.pending_end) {
                if (r.stream_ended)
                    return cut_short(r, static_cast<int64_t>(line) + have, line, err);
                const int e = refill(r);
                if (e == ECANCELED) return y4m_stopped;
                if (e != 0) return read_error(r, e, err);
                continue;
            }
            const int64_t n =
                std::min(static_cast<int64_t>(r.pending_end - r.pending_pos), total - have);
            const uint8_t* p = r.pending.data() + r.pending_pos;
            for (; run < r.keep.size() && r.keep[run].first < have + n; ++run) {
                const int64_t from = std::max(r.keep[run].first, have);
                const int64_t to = std::min(r.keep[run].first + r.keep[run].second, have + n);
                grow(to);
                std::memcpy(r.frame.data() + from, p + (from - have),
                            static_cast<size_t>(to - from));
                if (to < r.keep[run].first + r.keep[run].second)
                    break;  // goes on in the next piece
            }
            r.pending_pos += static_cast<size_t>(n);
            have += n;
        }
        // A whole frame arrived: the buffer spans it, so that y4m_row of any
        // row stays within it.
        grow(total);
    } else {
        // The whole frame: first what the read-ahead holds, then straight
        // from the stream into the frame buffer.
        const size_t ahead = r.pending_end - r.pending_pos;
        const int64_t take = std::min(static_cast<int64_t>(ahead), total);
        if (take > 0) {
            grow(take);
            std::memcpy(r.frame.data(), r.pending.data() + r.pending_pos,
                        static_cast<size_t>(take));
            r.pending_pos += static_cast<size_t>(take);
            have = take;
        }
        while (have < total) {
            if (r.stream_ended) return cut_short(r, static_cast<int64_t>(line) + have, line, err);
            grow(have + 1);
            // The buffer never exceeds the frame size, so its room is what is left.
            const size_t room = r.frame.size() - static_cast<size_t>(have);
            if (!wait_for_bytes(r)) return y4m_stopped;
            const ssize_t k = read(r.fd, r.frame.data() + have, room);
            if (k < 0) {
                if (errno == EINTR) continue;
                return read_error(r, errno, err);
            }
            if (k == 0) r.stream_ended = true;
            have += k;
        }
    }
    r.offset += static_cast<int64_t>(line) + total;
    ++r.frames_read;
    return 1;
}

}  // namespace

bool y4m_open(y4m_reader& r, int fd, y4m_error& err)
{
    int (*const stop_requested)() = r.stop_requested;
    r = y4m_reader{};
    r.stop_requested = stop_requested;
    r.fd = fd;
    err = y4m_error{};
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return fail(err, 1, std::string("capture header: cannot stat: ") + std::strerror(errno));
    }
    r.seekable = S_ISREG(st.st_mode);
    // A larger pipe lets the writer run further ahead: fewer switches
    // between writer and reader. Only ever grown; failure changes nothing.
    if (S_ISFIFO(st.st_mode) && fcntl(fd, F_GETPIPE_SZ) < pipe_size) {
        (void)fcntl(fd, F_SETPIPE_SZ, pipe_size);
    }
    r.file_size = r.seekable ? st.st_size : 0;

    // The header line into a bounded buffer; from a stream, bytes read past
    // it stay in the read-ahead for the first frame.
    uint8_t buf[max_line];
    size_t n = 0;
    size_t line = 0;
    bool eof = false;
    for (;;) {
        const scan s = scan_line(buf, n, eof, y4m_magic, magic_size, &line);
        if (s == scan::line) break;
        if (s != scan::need_more) return header_scan_error(s, buf, n, err);
        if (!r.seekable && !wait_for_bytes(r)) return false;  // err.status 0: stopped
        const ssize_t k = r.seekable ? pread(fd, buf + n, max_line - n, static_cast<off_t>(n))
                                     : read(fd, buf + n, max_line - n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return fail(err, 1, std::string("capture header: read error: ") + std::strerror(errno));
        }
        if (k == 0) eof = true;
        n += static_cast<size_t>(k);
    }
    if (!parse_header(buf, line, r.info, err)) return false;
    r.offset = r.info.header_bytes;
    r.keep.assign(1, {0, r.info.frame_samples});  // every row until rows are asked for
    if (!r.seekable) {
        r.pending.resize(pending_capacity);
        std::memcpy(r.pending.data(), buf + line, n - line);
        r.pending_end = n - line;
        r.stream_ended = eof;
    }
    return true;
}

void y4m_want_rows(y4m_reader& r, int plane, int32_t first, int32_t last)
{
    r.rows_requested = true;
    if (plane < 0 || plane > 2) return;
    first = std::max(first, int32_t{0});
    last = std::min(last, r.info.plane_rows[plane]);
    if (first >= last) return;
    auto& runs = r.wanted[plane];
    runs.emplace_back(first, last);
    std::sort(runs.begin(), runs.end());
    // Merge overlapping and touching runs.
    size_t out = 0;
    for (size_t i = 1; i < runs.size(); ++i) {
        if (runs[i].first <= runs[out].second) {
            runs[out].second = std::max(runs[out].second, runs[i].second);
        } else {
            runs[++out] = runs[i];
        }
    }
    runs.resize(out + 1);

    // The byte runs to keep, in frame order; touching runs (the last rows of
    // a plane and the first of the next) become one.
    const y4m_info& i = r.info;
    r.keep.clear();
    for (int p = 0; p < 3; ++p) {
        for (const auto& [a, b] : r.wanted[p]) {
            const int64_t start = i.plane_offset[p] + int64_t{a} * i.plane_row_bytes[p];
            const int64_t size = int64_t{b - a} * i.plane_row_bytes[p];
            if (!r.keep.empty() && r.keep.back().first + r.keep.back().second == start) {
                r.keep.back().second += size;
            } else {
                r.keep.emplace_back(start, size);
            }
        }
    }
}

int y4m_next_frame(y4m_reader& r, y4m_error& err)
{
    err = y4m_error{};
    if (r.seekable && r.stop_requested != nullptr && r.stop_requested() != 0) return y4m_stopped;
    return r.seekable ? next_file_frame(r, err) : next_stream_frame(r, err);
}

std::string y4m_layout_name(const y4m_info& info)
{
    const char* tag = y4m_layout_tag(info.chroma, info.bits);
    return tag != nullptr ? tag : "?";
}

int64_t y4m_frames_in_file(const y4m_info& info, int64_t file_size)
{
    return y4m_frame_records(file_size, info.header_bytes,
                             static_cast<int64_t>(y4m_frame_line_size) + info.frame_samples);
}
