// Y4M stream writer: header text, frame byte layout, and the descriptor
// writer's status. Rate parsing is the format's (tests/common).
#include "writers/y4m.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

namespace {

using bytes = std::vector<uint8_t>;

// The six bytes that open each frame. It counts towards y4m_frame_size, and with_tag puts it
// before the expected samples.
const std::string frame_tag = "FRAME\n";

// Arguments of one y4m_header_text call and the whole line it must return, newline included.
struct header_case {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t num;
    int32_t den;
    int32_t chroma_format;
    int32_t bits;
    const char* text;  // "" when there is no Y4M tag
};

// Gives gtest a readable name for the parameter in place of a byte dump.
void PrintTo(const header_case& c, std::ostream* os) { *os << c.name; }

class y4m_header : public ::testing::TestWithParam<header_case> {};

TEST_P(y4m_header, text)
{
    const header_case& c = GetParam();
    // The result is compared by content, so a case whose text is "" requires an empty string back
    // for an unsupported depth or chroma format.
    EXPECT_EQ(y4m_header_text(c.width, c.height, c.num, c.den, c.chroma_format, c.bits), c.text);
}

// Rates must appear exactly as passed, without reduction: the 1x1 case gives the largest int32_t
// for both parts and expects 2147483647:2147483647, not 1:1. The last four cases each break one
// condition, two by depth and two by chroma format, and keep the other arguments valid.
INSTANTIATE_TEST_SUITE_P(
    cases, y4m_header,
    ::testing::Values(
        header_case{"c420p10", 1920, 1080, 30000, 1001, CHROMA_420, 10,
                    "YUV4MPEG2 W1920 H1080 F30000:1001 Ip A1:1 C420p10 XCOLORRANGE=LIMITED\n"},
        header_case{"c422p10", 720, 486, 60000, 1001, CHROMA_422, 10,
                    "YUV4MPEG2 W720 H486 F60000:1001 Ip A1:1 C422p10 XCOLORRANGE=LIMITED\n"},
        header_case{"c444p10", 7, 5, 25, 1, CHROMA_444, 10,
                    "YUV4MPEG2 W7 H5 F25:1 Ip A1:1 C444p10 XCOLORRANGE=LIMITED\n"},
        header_case{"c420p12", 640, 480, 24000, 1001, CHROMA_420, 12,
                    "YUV4MPEG2 W640 H480 F24000:1001 Ip A1:1 C420p12 XCOLORRANGE=LIMITED\n"},
        header_case{"c422p12", 3840, 2160, 50, 1, CHROMA_422, 12,
                    "YUV4MPEG2 W3840 H2160 F50:1 Ip A1:1 C422p12 XCOLORRANGE=LIMITED\n"},
        header_case{"c444p12", 1, 1, 2147483647, 2147483647, CHROMA_444, 12,
                    "YUV4MPEG2 W1 H1 F2147483647:2147483647 Ip A1:1 C444p12 XCOLORRANGE=LIMITED\n"},
        // Chroma format 3 is 4:4:4 as well.
        header_case{"format3_is_444", 16, 9, 120, 1, 3, 10,
                    "YUV4MPEG2 W16 H9 F120:1 Ip A1:1 C444p10 XCOLORRANGE=LIMITED\n"},
        header_case{"bits_8_has_no_tag", 16, 9, 25, 1, CHROMA_422, 8, ""},
        header_case{"bits_16_has_no_tag", 16, 9, 25, 1, CHROMA_444, 16, ""},
        header_case{"chroma_4_has_no_tag", 16, 9, 25, 1, 4, 10, ""},
        header_case{"chroma_negative_has_no_tag", 16, 9, 25, 1, -1, 12, ""}),
    [](const ::testing::TestParamInfo<header_case>& info) { return std::string(info.param.name); });

// One picture and its encoding. The list lengths must match the plane sizes that chroma_format,
// width and height imply, because fill_plane writes as many cells as the list holds, with no
// bounds check.
struct frame_case {
    const char* name;
    int32_t chroma_format;
    int32_t bits;
    int32_t width;
    int32_t height;
    std::vector<int32_t> y, cb, cr;  // row-major samples of each plane
    bytes expected;                  // the samples after "FRAME\n"
};

// Fills a plane row-major from a list.
void fill_plane(picture* p, int plane, int32_t cols, const std::vector<int32_t>& values)
{
    // The index splits into row i / cols and column i % cols: with 3 columns, value 4 goes to row
    // 1, column 1. cols must not be 0, and cells beyond the end of the list are left as they were.
    for (size_t i = 0; i < values.size(); ++i)
        p->planes[plane][i / static_cast<size_t>(cols)][i % static_cast<size_t>(cols)] = values[i];
}

picture_ptr make_picture(const frame_case& c)
{
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, c.chroma_format, c.width, c.height, c.bits));
    // Only the column count is needed here; the number of chroma rows follows from the length of
    // the lists. A 4:2:2 picture 2 wide has one chroma column, so its two Cb values fill two rows.
    const int32_t chroma_cols = c.chroma_format == CHROMA_444 ? c.width : c.width / 2;
    fill_plane(p.get(), 0, c.width, c.y);
    fill_plane(p.get(), 1, chroma_cols, c.cb);
    fill_plane(p.get(), 2, chroma_cols, c.cr);
    return p;
}

// Builds the complete expected frame, so the tables need to list only sample bytes.
bytes with_tag(const bytes& samples)
{
    bytes b(frame_tag.begin(), frame_tag.end());
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

// Without this, gtest would print the raw bytes of the struct, vectors included, when a case
// fails.
void PrintTo(const frame_case& c, std::ostream* os) { *os << c.name; }

class y4m_frame_layout : public ::testing::TestWithParam<frame_case> {};

TEST_P(y4m_frame_layout, frame_tag_then_y_cb_cr_16bit_little_endian)
{
    const frame_case& c = GetParam();
    picture_ptr p = make_picture(c);
    bytes out;
    y4m_append_frame(p.get(), out);
    EXPECT_EQ(out, with_tag(c.expected));
    // The reported size must include the tag as well as the samples: a 2x2 4:2:0 frame has 4 + 1 +
    // 1 samples of two bytes, so 6 + 12 = 18.
    EXPECT_EQ(y4m_frame_size(p.get()), frame_tag.size() + c.expected.size());
}

// Samples are stored right-aligned, low byte first, so 12-bit 4095 is FF 0F and not F0 FF. Many
// values have two different bytes, which exposes a swapped order, and the differing values in each
// plane expose misplaced rows or columns.
INSTANTIATE_TEST_SUITE_P(
    cases, y4m_frame_layout,
    ::testing::Values(
        // 4:2:0: chroma is width/2 x height/2.
        frame_case{"c420_10bit_2x2",
                   CHROMA_420,
                   10,
                   2,
                   2,
                   {64, 940, 1023, 512},
                   {960},
                   {1},
                   {0x40, 0x00, 0xAC, 0x03, 0xFF, 0x03, 0x00, 0x02,  // Y 64 940 / 1023 512
                    0xC0, 0x03,                                      // Cb 960
                    0x01, 0x00}},                                    // Cr 1
        frame_case{"c420_12bit_4x2",
                   CHROMA_420,
                   12,
                   4,
                   2,
                   {0, 4095, 256, 3760, 1, 2, 3, 4},
                   {2048, 100},
                   {3840, 7},
                   {0x00, 0x00, 0xFF, 0x0F, 0x00, 0x01, 0xB0, 0x0E,  // Y 0 4095 256 3760
                    0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00,  // Y 1 2 3 4
                    0x00, 0x08, 0x64, 0x00,                          // Cb 2048 100
                    0x00, 0x0F, 0x07, 0x00}},                        // Cr 3840 7
        // 4:2:2: chroma is width/2 x height, every row.
        frame_case{"c422_10bit_2x2",
                   CHROMA_422,
                   10,
                   2,
                   2,
                   {64, 940, 100, 200},
                   {512, 960},
                   {448, 64},
                   {0x40, 0x00, 0xAC, 0x03, 0x64, 0x00, 0xC8, 0x00,  // Y 64 940 / 100 200
                    0x00, 0x02, 0xC0, 0x03,                          // Cb 512 / 960
                    0xC0, 0x01, 0x40, 0x00}},                        // Cr 448 / 64
        frame_case{"c422_12bit_2x2",
                   CHROMA_422,
                   12,
                   2,
                   2,
                   {4095, 0, 1, 2048},
                   {256, 3760},
                   {2048, 16},
                   {0xFF, 0x0F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x08,  // Y 4095 0 / 1 2048
                    0x00, 0x01, 0xB0, 0x0E,                          // Cb 256 / 3760
                    0x00, 0x08, 0x10, 0x00}},                        // Cr 2048 / 16
        // 4:4:4 with an odd width: every column of every plane.
        frame_case{"c444_10bit_3x1",
                   CHROMA_444,
                   10,
                   3,
                   1,
                   {64, 940, 1023},
                   {512, 513, 514},
                   {1, 2, 3},
                   {0x40, 0x00, 0xAC, 0x03, 0xFF, 0x03,    // Y 64 940 1023
                    0x00, 0x02, 0x01, 0x02, 0x02, 0x02,    // Cb 512 513 514
                    0x01, 0x00, 0x02, 0x00, 0x03, 0x00}},  // Cr 1 2 3
        frame_case{
            "c444_12bit_3x2",
            CHROMA_444,
            12,
            3,
            2,
            {4095, 256, 3760, 0, 1, 2},
            {2048, 2049, 2050, 2051, 2052, 2053},
            {3840, 7, 8, 9, 10, 11},
            {0xFF, 0x0F, 0x00, 0x01, 0xB0, 0x0E, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00,     // Y
             0x00, 0x08, 0x01, 0x08, 0x02, 0x08, 0x03, 0x08, 0x04, 0x08, 0x05, 0x08,     // Cb
             0x00, 0x0F, 0x07, 0x00, 0x08, 0x00, 0x09, 0x00, 0x0A, 0x00, 0x0B, 0x00}}),  // Cr
    [](const ::testing::TestParamInfo<frame_case>& info) { return std::string(info.param.name); });

// Rows are read through their row pointers: slots that share one row
// buffer each write that row, wherever the buffer lies.
TEST(y4m_frame, rows_that_share_a_buffer_are_written_for_every_slot)
{
    // At 4:2:2 a 2x3 picture has one chroma column and three chroma rows, so every plane offers
    // three row slots to redirect.
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, 2, 3, 10));
    fill_plane(p.get(), 0, 2, {1, 2, 3, 4, 5, 6});
    fill_plane(p.get(), 1, 1, {7, 8, 9});
    fill_plane(p.get(), 2, 1, {10, 11, 12});
    // Keeps the original row pointers, since the assignments below overwrite the only other copy
    // of them in this test.
    int32_t* const y_rows[3] = {p->planes[0][0], p->planes[0][1], p->planes[0][2]};
    int32_t* const cr_rows[3] = {p->planes[2][0], p->planes[2][1], p->planes[2][2]};
    // Y rows 0 and 2 show row 1; Cr row 1 shows row 2.
    p->planes[0][0] = y_rows[1];
    p->planes[0][2] = y_rows[1];
    // Cr was filled with 10, 11, 12, so with slot 1 pointing at row 2 the output must read 10, 12,
    // 12. Cb is left alone as a control.
    p->planes[2][1] = cr_rows[2];
    bytes out;
    y4m_append_frame(p.get(), out);
    // Puts the original rows back before the picture goes out of scope, so it is released with the
    // pointers it was created with.
    for (int r = 0; r < 3; ++r) {
        p->planes[0][r] = y_rows[r];
        p->planes[2][r] = cr_rows[r];
    }
    EXPECT_EQ(out, with_tag({3,  0, 4,  0, 3,  0, 4, 0, 3, 0, 4, 0,  // Y: row 1 three times
                             7,  0, 8,  0, 9,  0,                    // Cb
                             10, 0, 12, 0, 12, 0}));                 // Cr
}

// The frame goes after what the buffer holds: a header and two frames make
// one stream in one buffer.
TEST(y4m_frame, appends_after_the_buffer_contents)
{
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_420, 2, 2, 10));
    fill_plane(p.get(), 0, 2, {64, 65, 66, 67});
    fill_plane(p.get(), 1, 1, {512});
    fill_plane(p.get(), 2, 1, {513});
    const std::string header = y4m_header_text(2, 2, 25, 1, CHROMA_420, 10);
    bytes out(header.begin(), header.end());
    y4m_append_frame(p.get(), out);
    // Changes the last luma sample between the two calls, so the second frame must end its Y plane
    // with 940 (AC 03) while the first keeps 67. This shows that each call reads the picture
    // afresh and leaves earlier bytes untouched.
    p->planes[0][1][1] = 940;
    y4m_append_frame(p.get(), out);
    const bytes frame1 = with_tag({64, 0, 65, 0, 66, 0, 67, 0, 0x00, 0x02, 0x01, 0x02});
    const bytes frame2 = with_tag({64, 0, 65, 0, 66, 0, 0xAC, 0x03, 0x00, 0x02, 0x01, 0x02});
    bytes expected(header.begin(), header.end());
    expected.insert(expected.end(), frame1.begin(), frame1.end());
    expected.insert(expected.end(), frame2.begin(), frame2.end());
    EXPECT_EQ(out, expected);
}

// A pipe whose two ends close with the fixture.
struct pipe_ends {
    // -1 marks an end that isn't open. If pipe() fails both stay -1, which the tests catch with
    // ASSERT_GE before using them.
    int read_end = -1;
    int write_end = -1;
    pipe_ends()
    {
        int fds[2];
        if (pipe(fds) == 0) {
            read_end = fds[0];
            write_end = fds[1];
        }
    }
    // A test that closes an end itself must set it to -1. Otherwise this would close the number a
    // second time, and it might by then belong to another open file.
    ~pipe_ends()
    {
        if (read_end >= 0) close(read_end);
        if (write_end >= 0) close(write_end);
    }
};

TEST(fd_write_all, reader_gone_gives_epipe)
{
    pipe_ends p;
    ASSERT_GE(p.read_end, 0);
    // With the only read end closed, a write to the pipe has no possible reader and fails with
    // EPIPE.
    close(p.read_end);
    p.read_end = -1;
    struct sigaction ignore = {};
    struct sigaction old = {};
    // The default action of SIGPIPE ends the process, which would stop the whole test program;
    // with the signal ignored, write() returns the error instead.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    const bytes data(100, 0x55);
    const int status = fd_write_all(p.write_end, data);
    // Signal actions belong to the whole process, so the old one goes back at once. The status is
    // already saved, so this call can't disturb the result.
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(status, EPIPE);
}

TEST(fd_write_all, bad_descriptor_gives_its_errno)
{
    const bytes data(4, 1);
    // The errno value itself is the return value, not -1.
    EXPECT_EQ(fd_write_all(-1, data), EBADF);
    // Nothing to write is done at once, whatever the descriptor.
    EXPECT_EQ(fd_write_all(-1, {}), 0);
}

// A non-blocking pipe takes at most its capacity (64 KiB) per write: the
// rest goes out in pieces as the reader drains it, in order and complete.
TEST(fd_write_all, non_blocking_pipe_receives_every_byte_in_order)
{
    pipe_ends p;
    ASSERT_GE(p.read_end, 0);
    // Adds O_NONBLOCK to the flags already set, and only on the write end. The read end still
    // blocks, so the reader thread waits for data instead of stopping early.
    ASSERT_EQ(fcntl(p.write_end, F_SETFL, fcntl(p.write_end, F_GETFL) | O_NONBLOCK), 0);
    // 3 MiB is 48 times the 64 KiB capacity, so the data can't fit in one write and the writer has
    // to cope with a full pipe.
    bytes data(size_t{3} << 20);
    // i * 7 alone repeats every 256 bytes, which would hide a lost or doubled block. The added i
    // >> 16 changes the pattern every 64 KiB: byte 0 is 0, byte 65536 is 1.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
    bytes received;
    // The reader needs its own thread because nothing else drains the pipe while fd_write_all
    // runs. Until the join, only this thread touches received.
    std::thread reader([&] {
        uint8_t buf[4096];
        ssize_t n;
        // read() returns 0 once the pipe is empty and its write end is closed, which ends the
        // loop.
        while ((n = read(p.read_end, buf, sizeof buf)) > 0)
            received.insert(received.end(), buf, buf + n);
    });
    const int status = fd_write_all(p.write_end, data);
    // This must come before the join: while the write end is open the reader keeps waiting for
    // more data and join would never return.
    close(p.write_end);
    // Tells the destructor that this end is already closed.
    p.write_end = -1;
    // After the join received is complete and can be read from this thread.
    reader.join();
    EXPECT_EQ(status, 0);
    // Compares as a boolean and reports the byte counts, so a failure doesn't print megabytes of
    // data.
    EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes";
}

}  // namespace
