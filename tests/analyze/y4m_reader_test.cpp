// Y4M capture reader: header fields and rejections, frames from a file and
// from a pipe, rows on request, and how a capture may end.
//
// Every capture is read twice, from a memory file (the pread path) and from
// a pipe (the read path), and both must give the same result. Expected
// sizes are worked out by hand in the tables; sample values come from a
// formula the test applies itself. Streams the generator's writer makes are
// read back with the sizes the writer used.
#include "analyze/y4m_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "picture/picture.h"
#include "tests/support/picture.h"
#include "writers/y4m.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes to_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

void append(bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// Where a capture is read from.
enum class source_kind { file, pipe };

const char* kind_name(source_kind k) { return k == source_kind::file ? "file" : "pipe"; }

// A capture ready to read: a memory file, or a pipe fed by a writer thread
// in pieces of `chunk` bytes (0: all at once).
struct capture_source {
    int fd = -1;
    int write_fd = -1;
    std::thread writer;

    capture_source(source_kind kind, const bytes& data, size_t chunk = 0)
    {
        if (kind == source_kind::file) {
            fd = memfd_create("capture", MFD_CLOEXEC);
            EXPECT_GE(fd, 0) << std::strerror(errno);
            size_t done = 0;
            while (done < data.size()) {
                const ssize_t n = write(fd, data.data() + done, data.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            EXPECT_EQ(done, data.size());
            return;
        }
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
        fd = fds[0];
        write_fd = fds[1];
        writer = std::thread([this, data, chunk] {
            size_t done = 0;
            while (done < data.size()) {
                size_t n = data.size() - done;
                if (chunk != 0 && n > chunk) n = chunk;
                const ssize_t k = write(write_fd, data.data() + done, n);
                if (k < 0 && errno == EINTR) continue;
                if (k <= 0) break;  // the reader stopped early (EPIPE)
                done += static_cast<size_t>(k);
            }
            close(write_fd);
        });
    }

    ~capture_source()
    {
        // Closing the read end first lets a writer blocked on a full pipe end.
        if (fd >= 0) close(fd);
        if (writer.joinable()) writer.join();
    }
};

// A stopped reader closes the pipe while the writer may still write.
class ignore_sigpipe : public ::testing::Environment {
public:
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};
const auto* const sigpipe_env = ::testing::AddGlobalTestEnvironment(new ignore_sigpipe);

// ---------------------------------------------------------------------------
// Good headers

struct good_header {
    const char* name;
    std::string text;
    int32_t width;
    int32_t height;
    int32_t rate_num;
    int32_t rate_den;
    int32_t aspect_num;
    int32_t aspect_den;
    char interlace;
    y4m_chroma chroma;
    int32_t bits;
    int32_t color_range;
    int32_t chroma_width;
    int32_t chroma_height;
    int64_t frame_samples;
    int64_t offset1;  // plane_offset[1] and [2]
    int64_t offset2;
    const char* layout;
};

void PrintTo(const good_header& c, std::ostream* os) { *os << c.name; }

constexpr auto c420 = y4m_chroma::c420;
constexpr auto c422 = y4m_chroma::c422;
constexpr auto c444 = y4m_chroma::c444;
constexpr auto mono = y4m_chroma::mono;

// A header line of exactly 256 bytes, line feed included: the longest accepted.
std::string header_of_size(size_t size)
{
    std::string s = "YUV4MPEG2 W2 H2 X";
    s += std::string(size - s.size() - 1, 'a');
    return s + "\n";
}

const good_header good_headers[] = {
    // 1920x1080: Y 2073600, Cb/Cr 960x540 = 518400 each.
    {"c420jpeg_hd", "YUV4MPEG2 W1920 H1080 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG\n", 1920,
     1080, 30000, 1001, 1, 1, 'p', c420, 8, 0, 960, 540, 3110400, 2073600, 2592000, "420jpeg"},
    // 720x576: Y 414720, Cb/Cr 360x288 = 103680.
    {"c420paldv_top_first", "YUV4MPEG2 W720 H576 F25:1 It A16:15 C420paldv\n", 720, 576, 25, 1, 16,
     15, 't', c420, 8, 0, 360, 288, 622080, 414720, 518400, "420jpeg"},
    // 720x480: Y 345600, Cb/Cr 360x240 = 86400.
    {"c420mpeg2_bottom_first_full",
     "YUV4MPEG2 W720 H480 F30000:1001 Ib A10:11 C420mpeg2 XCOLORRANGE=FULL\n", 720, 480, 30000,
     1001, 10, 11, 'b', c420, 8, 2, 360, 240, 518400, 345600, 432000, "420jpeg"},
    // Odd sizes round the chroma up: 7x5 gives 4x3.
    {"c420_odd_mixed", "YUV4MPEG2 W7 H5 F1:1 Im C420\n", 7, 5, 1, 1, 0, 0, 'm', c420, 8, 0, 4, 3,
     59, 35, 47, "420jpeg"},
    {"c422_odd_no_rate", "YUV4MPEG2 W7 H5 C422\n", 7, 5, 0, 0, 0, 0, '?', c422, 8, 0, 4, 5, 75, 35,
     55, "422"},
    {"c444", "YUV4MPEG2 W7 H5 C444\n", 7, 5, 0, 0, 0, 0, '?', c444, 8, 0, 7, 5, 105, 35, 70, "444"},
    {"mono", "YUV4MPEG2 W7 H5 Cmono\n", 7, 5, 0, 0, 0, 0, '?', mono, 8, 0, 0, 0, 35, 35, 35,
     "mono"},
    // 10 bits: two bytes a sample. Y 4147200, Cb/Cr 1036800.
    {"c420p10_limited",
     "YUV4MPEG2 W1920 H1080 F50:1 Ip A1:1 C420p10 XYSCSS=420P10 XCOLORRANGE=LIMITED\n", 1920, 1080,
     50, 1, 1, 1, 'p', c420, 10, 1, 960, 540, 6220800, 4147200, 5184000, "420p10"},
    {"c422p10", "YUV4MPEG2 W3 H3 C422p10\n", 3, 3, 0, 0, 0, 0, '?', c422, 10, 0, 2, 3, 42, 18, 30,
     "422p10"},
    {"c444p10", "YUV4MPEG2 W3 H3 C444p10\n", 3, 3, 0, 0, 0, 0, '?', c444, 10, 0, 3, 3, 54, 18, 36,
     "444p10"},
    {"mono10", "YUV4MPEG2 W3 H3 Cmono10\n", 3, 3, 0, 0, 0, 0, '?', mono, 10, 0, 0, 0, 18, 18, 18,
     "mono10"},
    {"c420p12_odd", "YUV4MPEG2 W5 H3 C420p12\n", 5, 3, 0, 0, 0, 0, '?', c420, 12, 0, 3, 2, 54, 30,
     42, "420p12"},
    {"c422p12", "YUV4MPEG2 W4 H2 C422p12\n", 4, 2, 0, 0, 0, 0, '?', c422, 12, 0, 2, 2, 32, 16, 24,
     "422p12"},
    {"c444p12", "YUV4MPEG2 W2 H2 C444p12\n", 2, 2, 0, 0, 0, 0, '?', c444, 12, 0, 2, 2, 24, 8, 16,
     "444p12"},
    {"mono12", "YUV4MPEG2 W2 H2 Cmono12\n", 2, 2, 0, 0, 0, 0, '?', mono, 12, 0, 0, 0, 8, 8, 8,
     "mono12"},
    {"c420p16_one_pixel", "YUV4MPEG2 W1 H1 C420p16\n", 1, 1, 0, 0, 0, 0, '?', c420, 16, 0, 1, 1, 6,
     2, 4, "420p16"},
    {"c422p16", "YUV4MPEG2 W3 H1 C422p16\n", 3, 1, 0, 0, 0, 0, '?', c422, 16, 0, 2, 1, 14, 6, 10,
     "422p16"},
    {"c444p16", "YUV4MPEG2 W1 H2 C444p16\n", 1, 2, 0, 0, 0, 0, '?', c444, 16, 0, 1, 2, 12, 4, 8,
     "444p16"},
    {"mono16_widest", "YUV4MPEG2 W65536 H2 Cmono16\n", 65536, 2, 0, 0, 0, 0, '?', mono, 16, 0, 0, 0,
     262144, 262144, 262144, "mono16"},
    // No C token: 8-bit 4:2:0. 640x360: Y 230400, Cb/Cr 320x180 = 57600.
    {"no_colour_space", "YUV4MPEG2 W640 H360 F24000:1001\n", 640, 360, 24000, 1001, 0, 0, '?', c420,
     8, 0, 320, 180, 345600, 230400, 288000, "420jpeg"},
    // Any order; unknown tokens and X tokens pass; runs of spaces separate.
    {"any_order_unknown_tokens", "YUV4MPEG2 C444 H2  W3 Zfoo XCOLORRANGE=FULL Xanything=1\n", 3, 2,
     0, 0, 0, 0, '?', c444, 8, 2, 3, 2, 18, 6, 12, "444"},
    {"unknown_interlace", "YUV4MPEG2 W2 H2 I? C444\n", 2, 2, 0, 0, 0, 0, '?', c444, 8, 0, 2, 2, 12,
     4, 8, "444"},
    {"unknown_aspect", "YUV4MPEG2 W2 H2 A0:0 F2147483647:2147483647\n", 2, 2, 2147483647,
     2147483647, 0, 0, '?', c420, 8, 0, 1, 1, 6, 4, 5, "420jpeg"},
    {"longest_header_line", header_of_size(256), 2, 2, 0, 0, 0, 0, '?', c420, 8, 0, 1, 1, 6, 4, 5,
     "420jpeg"},
    // Exactly the frame limit, 2^30 bytes: accepted (nothing is allocated yet).
    {"frame_at_limit", "YUV4MPEG2 W32768 H32768 Cmono\n", 32768, 32768, 0, 0, 0, 0, '?', mono, 8, 0,
     0, 0, 1073741824, 1073741824, 1073741824, "mono"},
};

class y4m_good_header : public ::testing::TestWithParam<good_header> {};

TEST_P(y4m_good_header, fields_from_file_and_pipe)
{
    const good_header& c = GetParam();
    for (source_kind kind : {source_kind::file, source_kind::pipe}) {
        SCOPED_TRACE(kind_name(kind));
        capture_source src(kind, to_bytes(c.text));
        y4m_reader r;
        y4m_error err;
        ASSERT_TRUE(y4m_open(r, src.fd, err)) << err.message;
        EXPECT_EQ(err.status, 0);
        EXPECT_EQ(r.seekable, kind == source_kind::file);
        const y4m_info& i = r.info;
        EXPECT_EQ(i.width, c.width);
        EXPECT_EQ(i.height, c.height);
        EXPECT_EQ(i.rate_num, c.rate_num);
        EXPECT_EQ(i.rate_den, c.rate_den);
        EXPECT_EQ(i.aspect_num, c.aspect_num);
        EXPECT_EQ(i.aspect_den, c.aspect_den);
        EXPECT_EQ(i.interlace, c.interlace);
        EXPECT_EQ(i.chroma, c.chroma);
        EXPECT_EQ(i.bits, c.bits);
        EXPECT_EQ(i.color_range, c.color_range);
        EXPECT_EQ(i.chroma_width, c.chroma_width);
        EXPECT_EQ(i.chroma_height, c.chroma_height);
        EXPECT_EQ(i.header_bytes, static_cast<int64_t>(c.text.size()));
        EXPECT_EQ(r.offset, static_cast<int64_t>(c.text.size()));
        EXPECT_EQ(i.frame_samples, c.frame_samples);
        EXPECT_EQ(i.plane_offset[0], 0);
        EXPECT_EQ(i.plane_offset[1], c.offset1);
        EXPECT_EQ(i.plane_offset[2], c.offset2);
        const int64_t sample = c.bits > 8 ? 2 : 1;
        EXPECT_EQ(i.plane_row_bytes[0], c.width * sample);
        EXPECT_EQ(i.plane_row_bytes[1], c.chroma_width * sample);
        EXPECT_EQ(i.plane_row_bytes[2], c.chroma_width * sample);
        EXPECT_EQ(i.plane_rows[0], c.height);
        EXPECT_EQ(i.plane_rows[1], c.chroma_height);
        EXPECT_EQ(i.plane_rows[2], c.chroma_height);
        EXPECT_EQ(y4m_layout_name(i), c.layout);
        // Nothing is allocated for frames before a FRAME line is read.
        EXPECT_EQ(r.frame.capacity(), 0u);
        // Header only: the capture ends cleanly with no frame.
        EXPECT_EQ(y4m_next_frame(r, err), 0) << err.message;
        EXPECT_EQ(r.frames_read, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, y4m_good_header, ::testing::ValuesIn(good_headers),
                         [](const ::testing::TestParamInfo<good_header>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Bad headers

struct bad_header {
    const char* name;
    std::string text;
    int status;
    std::string message;
};

void PrintTo(const bad_header& c, std::ostream* os) { *os << c.name; }

const bad_header bad_headers[] = {
    {"empty", "", 2, "capture header: empty capture"},
    {"short_magic", "YUV4MPEG W2 H2\n", 2,
     "capture header: not a YUV4MPEG2 capture (starts with 'YUV4MPEG W')"},
    {"magic_run_on", "YUV4MPEG2X W2 H2\n", 2,
     "capture header: not a YUV4MPEG2 capture (starts with 'YUV4MPEG2X')"},
    {"binary", std::string("\x89PNG\r\n\x1a\n", 8), 2,
     "capture header: not a YUV4MPEG2 capture (starts with '\\x89PNG\\x0d\\x0a\\x1a\\x0a')"},
    {"magic_cut", "YUV4M", 2, "capture header: cut short (5 bytes, no line feed)"},
    {"no_line_feed", "YUV4MPEG2 W2 H2", 2, "capture header: cut short (15 bytes, no line feed)"},
    {"line_too_long", header_of_size(257), 2,
     "capture header: header too long (no line feed in the first 256 bytes)"},
    {"width_zero", "YUV4MPEG2 W0 H2\n", 2, "capture header: bad width 'W0' at byte 10"},
    {"width_too_large", "YUV4MPEG2 W65537 H2\n", 2,
     "capture header: bad width 'W65537' at byte 10"},
    {"width_negative", "YUV4MPEG2 W-1 H2\n", 2, "capture header: bad width 'W-1' at byte 10"},
    {"width_overflow", "YUV4MPEG2 W4294967298 H2\n", 2,
     "capture header: bad width 'W4294967298' at byte 10"},
    {"width_empty", "YUV4MPEG2 W H2\n", 2, "capture header: bad width 'W' at byte 10"},
    {"width_control_byte", "YUV4MPEG2 W\x01 H2\n", 2,
     "capture header: bad width 'W\\x01' at byte 10"},
    {"height_zero", "YUV4MPEG2 W2 H0\n", 2, "capture header: bad height 'H0' at byte 13"},
    {"height_trailing", "YUV4MPEG2 W2 H2x\n", 2, "capture header: bad height 'H2x' at byte 13"},
    {"height_carriage_return", "YUV4MPEG2 W2 H2\r\n", 2,
     "capture header: bad height 'H2\\x0d' at byte 13"},
    {"no_width", "YUV4MPEG2 H2\n", 2, "capture header: no width (W token) at byte 12"},
    {"no_height", "YUV4MPEG2 W2\n", 2, "capture header: no height (H token) at byte 12"},
    {"no_tokens", "YUV4MPEG2\n", 2, "capture header: no width (W token) at byte 9"},
    {"rate_zero", "YUV4MPEG2 W2 H2 F0:1\n", 2, "capture header: bad frame rate 'F0:1' at byte 16"},
    {"rate_zero_den", "YUV4MPEG2 W2 H2 F30:0\n", 2,
     "capture header: bad frame rate 'F30:0' at byte 16"},
    {"rate_negative", "YUV4MPEG2 W2 H2 F-30:1\n", 2,
     "capture header: bad frame rate 'F-30:1' at byte 16"},
    {"rate_no_colon", "YUV4MPEG2 W2 H2 F30\n", 2,
     "capture header: bad frame rate 'F30' at byte 16"},
    {"rate_no_den", "YUV4MPEG2 W2 H2 F30:\n", 2,
     "capture header: bad frame rate 'F30:' at byte 16"},
    {"rate_too_large", "YUV4MPEG2 W2 H2 F2147483648:1\n", 2,
     "capture header: bad frame rate 'F2147483648:1' at byte 16"},
    {"aspect_zero_den", "YUV4MPEG2 W2 H2 A1:0\n", 2,
     "capture header: bad aspect ratio 'A1:0' at byte 16"},
    {"aspect_zero_num", "YUV4MPEG2 W2 H2 A0:1\n", 2,
     "capture header: bad aspect ratio 'A0:1' at byte 16"},
    {"aspect_no_colon", "YUV4MPEG2 W2 H2 A1\n", 2,
     "capture header: bad aspect ratio 'A1' at byte 16"},
    {"interlace_letter", "YUV4MPEG2 W2 H2 Ix\n", 2,
     "capture header: bad interlace 'Ix' at byte 16"},
    {"interlace_two_letters", "YUV4MPEG2 W2 H2 Ipp\n", 2,
     "capture header: bad interlace 'Ipp' at byte 16"},
    {"interlace_nul", std::string("YUV4MPEG2 W2 H2 I\0\n", 19), 2,
     "capture header: bad interlace 'I\\x00' at byte 16"},
    {"interlace_empty", "YUV4MPEG2 W2 H2 I\n", 2, "capture header: bad interlace 'I' at byte 16"},
    {"colour_alpha", "YUV4MPEG2 W2 H2 C444alpha\n", 2,
     "capture header: unknown colour space 'C444alpha' at byte 16"},
    {"colour_411", "YUV4MPEG2 W2 H2 C411\n", 2,
     "capture header: unknown colour space 'C411' at byte 16"},
    {"colour_9_bits", "YUV4MPEG2 W2 H2 C420p9\n", 2,
     "capture header: unknown colour space 'C420p9' at byte 16"},
    {"colour_upper_case", "YUV4MPEG2 W2 H2 C420P10\n", 2,
     "capture header: unknown colour space 'C420P10' at byte 16"},
    {"colour_empty", "YUV4MPEG2 W2 H2 C\n", 2,
     "capture header: unknown colour space 'C' at byte 16"},
    // 65536 x 65536 x 3 planes x 2 bytes = 25769803776.
    {"frame_too_large", "YUV4MPEG2 W65536 H65536 C444p16\n", 2,
     "capture header: a frame of 25769803776 bytes (65536x65536 444p16) is more than the limit "
     "of 1073741824 bytes"},
    // One row more than the largest accepted: 32768 x 32769 = 1073774592.
    {"frame_just_over_limit", "YUV4MPEG2 W32768 H32769 Cmono\n", 2,
     "capture header: a frame of 1073774592 bytes (32768x32769 mono) is more than the limit of "
     "1073741824 bytes"},
    // The first bad token is reported even when a later one is bad too.
    {"first_bad_token_wins", "YUV4MPEG2 W2 H2 Ix F0:0\n", 2,
     "capture header: bad interlace 'Ix' at byte 16"},
};

class y4m_bad_header : public ::testing::TestWithParam<bad_header> {};

TEST_P(y4m_bad_header, rejected_from_file_and_pipe)
{
    const bad_header& c = GetParam();
    for (source_kind kind : {source_kind::file, source_kind::pipe}) {
        SCOPED_TRACE(kind_name(kind));
        // Frames behind the header change nothing.
        bytes data = to_bytes(c.text);
        capture_source src(kind, data);
        y4m_reader r;
        y4m_error err;
        EXPECT_FALSE(y4m_open(r, src.fd, err));
        EXPECT_EQ(err.status, c.status);
        EXPECT_EQ(err.message, c.message);
        EXPECT_EQ(r.frame.capacity(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, y4m_bad_header, ::testing::ValuesIn(bad_headers),
                         [](const ::testing::TestParamInfo<bad_header>& info) {
                             return std::string(info.param.name);
                         });

TEST(y4m_read_error, is_status_1_with_the_system_reason)
{
    // A folder is not a regular file, so it is read as a stream: EISDIR.
    const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    y4m_reader r;
    y4m_error err;
    EXPECT_FALSE(y4m_open(r, fd, err));
    EXPECT_EQ(err.status, 1);
    EXPECT_EQ(err.message, std::string("capture header: read error: ") + std::strerror(EISDIR));
    close(fd);
}

// ---------------------------------------------------------------------------
// Frames

// A capture layout for the frame tests, with the chroma size by hand.
struct layout_case {
    const char* name;
    std::string header;
    int32_t width;
    int32_t height;
    int32_t chroma_width;  // 0 for mono
    int32_t chroma_height;
    int32_t bits;
};

void PrintTo(const layout_case& c, std::ostream* os) { *os << c.name; }

// The sample at (x, y) of a plane of a frame: never 0, so that a row never
// read (left at 0) cannot pass for one read.
uint32_t sample_value(int frame, int plane, int32_t x, int32_t y, int32_t bits)
{
    const uint32_t max = (uint32_t{1} << bits) - 1;
    const uint32_t h = static_cast<uint32_t>(frame) * 7919u +
                       static_cast<uint32_t>(plane) * 104729u + static_cast<uint32_t>(x) * 31u +
                       static_cast<uint32_t>(y) * 1009u;
    return 1 + h % max;
}

int32_t plane_width(const layout_case& c, int plane)
{
    return plane == 0 ? c.width : c.chroma_width;
}
int32_t plane_height(const layout_case& c, int plane)
{
    return plane == 0 ? c.height : c.chroma_height;
}

// Row y of a plane as the capture stores it.
bytes expected_row(const layout_case& c, int frame, int plane, int32_t y)
{
    bytes row;
    for (int32_t x = 0; x < plane_width(c, plane); ++x) {
        const uint32_t v = sample_value(frame, plane, x, y, c.bits);
        row.push_back(static_cast<uint8_t>(v & 0xff));
        if (c.bits > 8) row.push_back(static_cast<uint8_t>(v >> 8));
    }
    return row;
}

// Header, then `frames` frames; frame lines alternate between a bare FRAME
// and one with parameters.
bytes make_capture(const layout_case& c, int frames)
{
    bytes data = to_bytes(c.header);
    for (int f = 0; f < frames; ++f) {
        append(data, f % 2 == 0 ? "FRAME\n" : "FRAME Ixyz Xnote=1\n");
        for (int plane = 0; plane < (c.chroma_width > 0 ? 3 : 1); ++plane) {
            for (int32_t y = 0; y < plane_height(c, plane); ++y) {
                const bytes row = expected_row(c, f, plane, y);
                data.insert(data.end(), row.begin(), row.end());
            }
        }
    }
    return data;
}

bytes row_of(const y4m_reader& r, int plane, int32_t y)
{
    const uint8_t* p = y4m_row(r, plane, y);
    return bytes(p, p + r.info.plane_row_bytes[plane]);
}

const layout_case frame_layouts[] = {
    {"c420_odd_width", "YUV4MPEG2 W7 H5 F25:1 Ip C420jpeg\n", 7, 5, 4, 3, 8},
    {"c420_even", "YUV4MPEG2 W6 H4 C420mpeg2\n", 6, 4, 3, 2, 8},
    {"c420_one_column", "YUV4MPEG2 W1 H3\n", 1, 3, 1, 2, 8},
    {"c420p12_odd", "YUV4MPEG2 W5 H5 C420p12\n", 5, 5, 3, 3, 12},
    {"c422p10_odd", "YUV4MPEG2 W5 H3 C422p10\n", 5, 3, 3, 3, 10},
    {"c444p16", "YUV4MPEG2 W3 H2 C444p16\n", 3, 2, 3, 2, 16},
    {"mono12", "YUV4MPEG2 W4 H3 Cmono12\n", 4, 3, 0, 0, 12},
    {"mono", "YUV4MPEG2 W3 H2 Cmono\n", 3, 2, 0, 0, 8},
};

// Reads every frame and checks every row of every plane.
void read_and_check_all(const layout_case& c, int fd, int frames, int64_t size)
{
    y4m_reader r;
    y4m_error err;
    ASSERT_TRUE(y4m_open(r, fd, err)) << err.message;
    const int planes = c.chroma_width > 0 ? 3 : 1;
    for (int f = 0; f < frames; ++f) {
        ASSERT_EQ(y4m_next_frame(r, err), 1) << "frame " << f << ": " << err.message;
        EXPECT_EQ(r.frames_read, f + 1);
        for (int plane = 0; plane < planes; ++plane) {
            for (int32_t y = 0; y < plane_height(c, plane); ++y) {
                ASSERT_EQ(row_of(r, plane, y), expected_row(c, f, plane, y))
                    << "frame " << f << " plane " << plane << " row " << y;
            }
        }
    }
    EXPECT_EQ(y4m_next_frame(r, err), 0) << err.message;
    EXPECT_EQ(err.status, 0);
    EXPECT_EQ(r.offset, size);
    // The end stays the end.
    EXPECT_EQ(y4m_next_frame(r, err), 0);
}

class y4m_frames : public ::testing::TestWithParam<layout_case> {};

TEST_P(y4m_frames, every_row_from_file_and_pipe)
{
    const layout_case& c = GetParam();
    constexpr int frames = 3;
    const bytes data = make_capture(c, frames);
    {
        SCOPED_TRACE("file");
        capture_source src(source_kind::file, data);
        read_and_check_all(c, src.fd, frames, static_cast<int64_t>(data.size()));
    }
    // Pieces of 1 and 5 bytes split header, FRAME lines and rows everywhere.
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{5}}) {
        SCOPED_TRACE("pipe, pieces of " + std::to_string(chunk));
        capture_source src(source_kind::pipe, data, chunk);
        read_and_check_all(c, src.fd, frames, static_cast<int64_t>(data.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(cases, y4m_frames, ::testing::ValuesIn(frame_layouts),
                         [](const ::testing::TestParamInfo<layout_case>& info) {
                             return std::string(info.param.name);
                         });

TEST(y4m_frames_large, hd_10_bit_through_a_pipe_and_a_file)
{
    // Frames far larger than the pipe and the read-ahead: the samples go
    // straight into the frame buffer.
    const layout_case c{"hd", "YUV4MPEG2 W1920 H1080 F50:1 Ip A1:1 C420p10\n", 1920, 1080, 960, 540,
                        10};
    constexpr int frames = 2;
    const bytes data = make_capture(c, frames);
    for (size_t chunk : {size_t{0}, size_t{100003}}) {
        SCOPED_TRACE("pipe, pieces of " + std::to_string(chunk));
        capture_source src(source_kind::pipe, data, chunk);
        read_and_check_all(c, src.fd, frames, static_cast<int64_t>(data.size()));
    }
    capture_source src(source_kind::file, data);
    read_and_check_all(c, src.fd, frames, static_cast<int64_t>(data.size()));
}

TEST(y4m_frames_longest_frame_line, is_256_bytes)
{
    const layout_case c{"mono", "YUV4MPEG2 W3 H2 Cmono\n", 3, 2, 0, 0, 8};
    bytes data = to_bytes(c.header);
    append(data, "FRAME " + std::string(249, 'x') + "\n");  // 256 bytes
    const bytes row0 = expected_row(c, 0, 0, 0);
    const bytes row1 = expected_row(c, 0, 0, 1);
    data.insert(data.end(), row0.begin(), row0.end());
    data.insert(data.end(), row1.begin(), row1.end());
    for (source_kind kind : {source_kind::file, source_kind::pipe}) {
        SCOPED_TRACE(kind_name(kind));
        capture_source src(kind, data);
        read_and_check_all(c, src.fd, 1, static_cast<int64_t>(data.size()));
    }
}

// ---------------------------------------------------------------------------
// Rows on request

TEST(y4m_want_rows, file_reads_only_the_rows_asked_for)
{
    // 8x6 4:2:0: Y 8 bytes x 6 rows, Cb and Cr 4 bytes x 3 rows.
    const layout_case c{"c420", "YUV4MPEG2 W8 H6 C420jpeg\n", 8, 6, 4, 3, 8};
    constexpr int frames = 3;
    const bytes data = make_capture(c, frames);
    auto ask = [](y4m_reader& r) {
        y4m_want_rows(r, 0, 1, 3);
        y4m_want_rows(r, 0, 2, 4);    // overlaps: Y rows 1..3
        y4m_want_rows(r, 0, 5, 99);   // clipped to row 5
        y4m_want_rows(r, 0, -4, -1);  // outside: ignored
        y4m_want_rows(r, 1, 0, 1);    // Cb row 0
        y4m_want_rows(r, 1, 2, 3);    // Cb row 2
        y4m_want_rows(r, 2, 2, 1);    // empty: Cr gets nothing
        y4m_want_rows(r, 3, 0, 1);    // no such plane
        y4m_want_rows(r, -1, 0, 1);
    };
    const std::vector<std::vector<bool>> wanted = {
        {false, true, true, true, false, true}, {true, false, true}, {false, false, false}};

    capture_source file(source_kind::file, data);
    capture_source pipe(source_kind::pipe, data);
    y4m_reader rf;
    y4m_reader rp;
    y4m_error err;
    ASSERT_TRUE(y4m_open(rf, file.fd, err)) << err.message;
    ASSERT_TRUE(y4m_open(rp, pipe.fd, err)) << err.message;
    ask(rf);
    ask(rp);
    using runs = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(rf.wanted[0], (runs{{1, 4}, {5, 6}}));
    EXPECT_EQ(rf.wanted[1], (runs{{0, 1}, {2, 3}}));
    EXPECT_EQ(rf.wanted[2], runs{});
    for (int f = 0; f < frames; ++f) {
        ASSERT_EQ(y4m_next_frame(rf, err), 1) << err.message;
        ASSERT_EQ(y4m_next_frame(rp, err), 1) << err.message;
        for (int plane = 0; plane < 3; ++plane) {
            for (int32_t y = 0; y < plane_height(c, plane); ++y) {
                SCOPED_TRACE("frame " + std::to_string(f) + " plane " + std::to_string(plane) +
                             " row " + std::to_string(y));
                if (wanted[plane][y]) {
                    EXPECT_EQ(row_of(rf, plane, y), expected_row(c, f, plane, y));
                    EXPECT_EQ(row_of(rp, plane, y), row_of(rf, plane, y));
                } else {
                    // Never read from the file, never copied from the
                    // stream: still the zero the buffer started as.
                    EXPECT_EQ(row_of(rf, plane, y), bytes(row_of(rf, plane, y).size(), 0));
                    EXPECT_EQ(row_of(rp, plane, y), bytes(row_of(rp, plane, y).size(), 0));
                }
            }
        }
    }
    EXPECT_EQ(y4m_next_frame(rf, err), 0) << err.message;
    EXPECT_EQ(y4m_next_frame(rp, err), 0) << err.message;
}

// Reads `frames` frames asking for `asks` (plane, first, last) and checks
// that the rows in `wanted` (per plane) hold the capture's bytes and the
// others are still zero, from a file and from a pipe written in pieces of
// `piece` bytes (and all at once).
void check_wanted_rows(const layout_case& c, int frames,
                       const std::vector<std::vector<int32_t>>& asks,
                       const std::vector<std::vector<bool>>& wanted, size_t piece = 3)
{
    const bytes data = make_capture(c, frames);
    for (source_kind kind : {source_kind::file, source_kind::pipe}) {
        for (size_t chunk : {size_t{0}, piece}) {
            if (kind == source_kind::file && chunk != 0) continue;
            SCOPED_TRACE(std::string(kind_name(kind)) + ", pieces of " + std::to_string(chunk));
            capture_source src(kind, data, chunk);
            y4m_reader r;
            y4m_error err;
            ASSERT_TRUE(y4m_open(r, src.fd, err)) << err.message;
            for (const auto& a : asks) y4m_want_rows(r, a[0], a[1], a[2]);
            for (int f = 0; f < frames; ++f) {
                ASSERT_EQ(y4m_next_frame(r, err), 1) << err.message;
                for (int plane = 0; plane < (c.chroma_width > 0 ? 3 : 1); ++plane) {
                    for (int32_t y = 0; y < plane_height(c, plane); ++y) {
                        const bytes row = row_of(r, plane, y);
                        if (wanted[plane][y]) {
                            ASSERT_EQ(row, expected_row(c, f, plane, y))
                                << "frame " << f << " plane " << plane << " row " << y;
                        } else {
                            ASSERT_EQ(row, bytes(row.size(), 0))
                                << "frame " << f << " plane " << plane << " row " << y;
                        }
                    }
                }
            }
            EXPECT_EQ(y4m_next_frame(r, err), 0) << err.message;
        }
    }
}

TEST(y4m_want_rows, rows_run_on_across_planes)
{
    // The last Y row and the first Cb row are neighbours in the capture;
    // both must come back right when asked for together.
    const layout_case c{"c444p10", "YUV4MPEG2 W3 H4 C444p10\n", 3, 4, 3, 4, 10};
    check_wanted_rows(
        c, 2, {{0, 3, 4}, {1, 0, 4}, {2, 0, 1}},
        {{false, false, false, true}, {true, true, true, true}, {true, false, false, false}});
}

TEST(y4m_want_rows, chroma_rows_of_mono_are_ignored)
{
    const layout_case c{"mono", "YUV4MPEG2 W4 H3 Cmono\n", 4, 3, 0, 0, 8};
    check_wanted_rows(c, 2, {{1, 0, 2}, {2, 0, 2}, {0, 2, 3}}, {{false, false, true}});
}

TEST(y4m_want_rows, large_frames_rows_split_across_reads)
{
    // 1920x1080 10-bit rows are 3840 bytes; a stream arrives in pieces that
    // are no multiple of that, so wanted rows straddle the pieces.
    const layout_case c{"hd", "YUV4MPEG2 W1920 H1080 F50:1 C420p10\n", 1920, 1080, 960, 540, 10};
    std::vector<std::vector<bool>> wanted = {std::vector<bool>(1080, false),
                                             std::vector<bool>(540, false),
                                             std::vector<bool>(540, false)};
    std::vector<std::vector<int32_t>> asks;
    for (int32_t y = 0; y < 1080; y += 10) {
        asks.push_back({0, y, y + 1});
        wanted[0][y] = true;
    }
    asks.push_back({0, 300, 400});  // one long run of Y
    for (int32_t y = 300; y < 400; ++y) wanted[0][y] = true;
    asks.push_back({0, 1079, 1080});
    wanted[0][1079] = true;
    for (int32_t y : {0, 269, 539}) {
        asks.push_back({1, y, y + 1});
        asks.push_back({2, y, y + 1});
        wanted[1][y] = wanted[2][y] = true;
    }
    check_wanted_rows(c, 2, asks, wanted, 100003);
}

// ---------------------------------------------------------------------------
// How a capture ends

// 4x2 4:2:0 8-bit: 8 Y bytes, 2 + 2 chroma bytes; header 25 bytes, a frame
// with "FRAME\n" 6 + 12 = 18 bytes, so frame 1 starts at byte 43.
const std::string small_header = "YUV4MPEG2 W4 H2 C420jpeg\n";
const std::string small_frame = "FRAME\n" + std::string(12, 'a');

// The same capture with a 254-byte header line.
const std::string padded_small_header =
    "YUV4MPEG2 W4 H2 C420jpeg X" + std::string(254 - 27, 'p') + "\n";

struct ending_case {
    const char* name;
    std::string data;
    int frames;  // frames read before the end
    int status;  // 0: clean end
    std::string message;
};

void PrintTo(const ending_case& c, std::ostream* os) { *os << c.name; }

const ending_case endings[] = {
    {"no_frames", small_header, 0, 0, ""},
    {"two_frames", small_header + small_frame + small_frame, 2, 0, ""},
    {"cut_in_samples", small_header + small_frame + "FRAME\nabcde", 1, 2,
     "frame 1 at byte 43: cut short (11 of 18 bytes: 6 of the FRAME line and 12 of samples)"},
    {"cut_after_frame_line", small_header + small_frame + "FRAME Ip\n", 1, 2,
     "frame 1 at byte 43: cut short (9 of 21 bytes: 9 of the FRAME line and 12 of samples)"},
    {"one_sample_short", small_header + "FRAME\n" + std::string(11, 'a'), 0, 2,
     "frame 0 at byte 25: cut short (17 of 18 bytes: 6 of the FRAME line and 12 of samples)"},
    {"cut_in_frame_word", small_header + small_frame + "FRA", 1, 2,
     "frame 1 at byte 43: cut short in the FRAME line (3 bytes, no line feed)"},
    {"cut_in_frame_parameters", small_header + "FRAME Ixx", 0, 2,
     "frame 0 at byte 25: cut short in the FRAME line (9 bytes, no line feed)"},
    {"missing_frame_word", small_header + "XRAME\n" + std::string(12, 'a'), 0, 2,
     "frame 0 at byte 25: expected FRAME, found 'XRAME\\x0a'"},
    {"frame_word_run_on", small_header + "FRAMES\n" + std::string(12, 'a'), 0, 2,
     "frame 0 at byte 25: expected FRAME, found 'FRAMES'"},
    {"samples_run_long", small_header + small_frame + "a" + small_frame, 1, 2,
     "frame 1 at byte 43: expected FRAME, found 'aFRAME'"},
    {"stray_line_feed", small_header + small_frame + "\n", 1, 2,
     "frame 1 at byte 43: expected FRAME, found '\\x0a'"},
    // A 254-byte header: the first read of a stream (256 bytes) takes only
    // 2 bytes past it, yet the message shows the same 6 bytes as from a file.
    {"mismatch_behind_long_header", padded_small_header + "BADFRAME\n" + std::string(12, 'a'), 0, 2,
     "frame 0 at byte 254: expected FRAME, found 'BADFRA'"},
    {"frame_line_too_long", small_header + "FRAME " + std::string(250, 'x') + "\n", 0, 2,
     "frame 0 at byte 25: FRAME line too long (no line feed in the first 256 bytes)"},
};

class y4m_endings : public ::testing::TestWithParam<ending_case> {};

TEST_P(y4m_endings, same_from_file_and_pipe)
{
    const ending_case& c = GetParam();
    for (source_kind kind : {source_kind::file, source_kind::pipe}) {
        for (size_t chunk : {size_t{0}, size_t{1}}) {
            if (kind == source_kind::file && chunk != 0) continue;
            SCOPED_TRACE(std::string(kind_name(kind)) + ", pieces of " + std::to_string(chunk));
            capture_source src(kind, to_bytes(c.data), chunk);
            y4m_reader r;
            y4m_error err;
            ASSERT_TRUE(y4m_open(r, src.fd, err)) << err.message;
            for (int f = 0; f < c.frames; ++f) {
                ASSERT_EQ(y4m_next_frame(r, err), 1) << err.message;
                EXPECT_EQ(row_of(r, 0, 1), bytes(4, 'a'));
            }
            EXPECT_EQ(y4m_next_frame(r, err), c.status == 0 ? 0 : -1);
            EXPECT_EQ(err.status, c.status);
            EXPECT_EQ(err.message, c.message);
            EXPECT_EQ(r.frames_read, c.frames);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(cases, y4m_endings, ::testing::ValuesIn(endings),
                         [](const ::testing::TestParamInfo<ending_case>& info) {
                             return std::string(info.param.name);
                         });

TEST(y4m_huge_frame, memory_follows_the_data_not_the_header)
{
    // The header claims 2^30-byte frames but the capture holds 100 bytes of
    // one: the file is found short before anything is allocated, and the
    // stream allocates in step with what arrived.
    bytes data = to_bytes("YUV4MPEG2 W32768 H32768 Cmono\n");
    append(data, "FRAME\n");
    data.resize(data.size() + 100, 7);
    const std::string message = "frame 0 at byte 30: cut short (106 of 1073741830 bytes: 6 of the "
                                "FRAME line and 1073741824 of samples)";
    for (source_kind kind : {source_kind::file, source_kind::pipe}) {
        SCOPED_TRACE(kind_name(kind));
        capture_source src(kind, data);
        y4m_reader r;
        y4m_error err;
        ASSERT_TRUE(y4m_open(r, src.fd, err)) << err.message;
        EXPECT_EQ(y4m_next_frame(r, err), -1);
        EXPECT_EQ(err.status, 2);
        EXPECT_EQ(err.message, message);
        if (kind == source_kind::file) {
            EXPECT_EQ(r.frame.capacity(), 0u);
        } else {
            EXPECT_LE(r.frame.capacity(), size_t{32} << 20);  // far below the 1 GiB claimed
        }
    }
}

// ---------------------------------------------------------------------------
// Streams the generator writes

// The writer and the reader agree on every layout the writer makes: the
// record size the writer packs is the one the reader expects, the stream
// reads back frame for frame, and the file holds as many records as were
// written. Odd sizes of a subsampled axis are here too: the picture holds
// width/2 (height/2) chroma samples there, the stream (width+1)/2, and the
// writer fills the last column (row) from the picture's last one.
TEST(y4m_writer_streams, read_back_with_the_sizes_written)
{
    struct row {
        int32_t chroma_format;
        int32_t bits;
        int32_t width;
        int32_t height;
        y4m_chroma chroma;
        const char* tag;
    };
    std::vector<row> rows;
    for (int32_t bits : {10, 12}) {
        for (int32_t w : {4, 5}) {
            for (int32_t h : {2, 3}) {
                rows.push_back(
                    {CHROMA_420, bits, w, h, y4m_chroma::c420, bits == 10 ? "420p10" : "420p12"});
                rows.push_back(
                    {CHROMA_422, bits, w, h, y4m_chroma::c422, bits == 10 ? "422p10" : "422p12"});
                rows.push_back(
                    {CHROMA_444, bits, w, h, y4m_chroma::c444, bits == 10 ? "444p10" : "444p12"});
            }
        }
    }
    for (const row& c : rows) {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, c.chroma_format, c.width, c.height, c.bits));
        ASSERT_NE(p, nullptr);
        // The picture's own planes, by hand: Y, and chroma of width/2
        // (height/2) where subsampled.
        const int32_t have_w[2] = {c.width, c.chroma_format == CHROMA_444 ? c.width : c.width / 2};
        const int32_t have_h[2] = {c.height,
                                   c.chroma_format == CHROMA_420 ? c.height / 2 : c.height};
        auto have_width = [&](int plane) { return have_w[plane == 0 ? 0 : 1]; };
        auto have_height = [&](int plane) { return have_h[plane == 0 ? 0 : 1]; };
        for (int plane = 0; plane < 3; ++plane) {
            for (int32_t y = 0; y < have_height(plane); ++y) {
                for (int32_t x = 0; x < have_width(plane); ++x) {
                    p->planes[plane][y][x] =
                        static_cast<int32_t>(sample_value(0, plane, x, y, c.bits));
                }
            }
        }
        // The stream's chroma size: (w + 1) / 2 and (h + 1) / 2 where subsampled.
        const int32_t cw = c.chroma_format == CHROMA_444 ? c.width : (c.width + 1) / 2;
        const int32_t ch = c.chroma_format == CHROMA_420 ? (c.height + 1) / 2 : c.height;
        const int64_t record = 6 + 2 * (int64_t{c.width} * c.height + 2 * int64_t{cw} * ch);
        EXPECT_EQ(y4m_frame_size(p.get()), static_cast<size_t>(record));

        const std::string header =
            y4m_header_text(c.width, c.height, 25, 1, c.chroma_format, c.bits);
        bytes data = to_bytes(header);
        y4m_append_frame(p.get(), data);
        y4m_append_frame(p.get(), data);
        ASSERT_EQ(data.size(), header.size() + 2 * static_cast<size_t>(record));

        for (source_kind kind : {source_kind::file, source_kind::pipe}) {
            SCOPED_TRACE(kind_name(kind));
            capture_source src(kind, data);
            y4m_reader r;
            y4m_error err;
            ASSERT_TRUE(y4m_open(r, src.fd, err)) << err.message;
            EXPECT_EQ(r.info.chroma, c.chroma);
            EXPECT_EQ(r.info.bits, c.bits);
            EXPECT_EQ(y4m_layout_name(r.info), c.tag);
            EXPECT_EQ(r.info.chroma_width, cw);
            EXPECT_EQ(r.info.chroma_height, ch);
            EXPECT_EQ(r.info.frame_samples + 6, record);
            EXPECT_EQ(y4m_frames_in_file(r.info, static_cast<int64_t>(data.size())), 2);
            for (int f = 0; f < 2; ++f) {
                ASSERT_EQ(y4m_next_frame(r, err), 1) << "frame " << f << ": " << err.message;
                for (int plane = 0; plane < 3; ++plane) {
                    const int32_t rows_of = plane == 0 ? c.height : ch;
                    const int32_t columns = plane == 0 ? c.width : cw;
                    for (int32_t y = 0; y < rows_of; ++y) {
                        bytes expected;
                        for (int32_t x = 0; x < columns; ++x) {
                            const uint32_t v =
                                sample_value(0, plane, std::min(x, have_width(plane) - 1),
                                             std::min(y, have_height(plane) - 1), c.bits);
                            expected.push_back(static_cast<uint8_t>(v & 0xff));
                            expected.push_back(static_cast<uint8_t>(v >> 8));
                        }
                        ASSERT_EQ(row_of(r, plane, y), expected)
                            << "frame " << f << " plane " << plane << " row " << y;
                    }
                }
            }
            EXPECT_EQ(y4m_next_frame(r, err), 0) << err.message;
            EXPECT_EQ(r.offset, static_cast<int64_t>(data.size()));
        }
    }
}

// The records a file holds, with bare FRAME lines, for the progress count:
// what remains after the header, in whole records.
TEST(y4m_frames_in_file, whole_records_after_the_header)
{
    // 4x2 4:2:0 8-bit: 8 + 2 + 2 sample bytes, 18 with the FRAME line.
    y4m_info info;
    info.header_bytes = 25;
    info.frame_samples = 12;
    EXPECT_EQ(y4m_frames_in_file(info, 25), 0);
    EXPECT_EQ(y4m_frames_in_file(info, 25 + 17), 0);
    EXPECT_EQ(y4m_frames_in_file(info, 25 + 18), 1);
    EXPECT_EQ(y4m_frames_in_file(info, 25 + 3 * 18 + 5), 3);
}

}  // namespace
