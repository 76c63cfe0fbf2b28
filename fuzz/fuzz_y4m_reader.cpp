// Fuzz target: the Y4M capture reader on an arbitrary capture.
//
// The input is the capture. It is put in a memory file (read with pread)
// and sent through a pipe by a writer thread (read with read), and both are
// read to the end side by side, three times: once with every row, once with
// a few rows asked for (first, middle and last of each plane, a run in the Y
// plane), once with the rows a field reading asks for (rows of one parity,
// every other row, in every plane). Besides the sanitizers the target checks
// that both paths agree on
// every frame's requested rows, on the frame count, on the offset and on how
// reading stopped (status and message), that a stop is 0 only at a clean
// end, that the frame buffer never exceeds the header's frame size, and that
// a field's view (field_view, field_info) gives, row for row, the plane's
// rows of its parity and no row outside the plane.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "analyze/sampling.h"
#include "analyze/y4m_reader.h"

namespace {

// Bytes a new pipe holds (Linux: 16 pages).
constexpr size_t pipe_capacity = 65536;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_y4m_reader: %s\n", what);
    std::abort();
}

void write_all(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) return;  // the reader stopped early and closed the pipe
        done += static_cast<size_t>(n);
    }
}

// Asks for the first, middle and last row of each plane and a run of Y.
void ask_some_rows(y4m_reader& r)
{
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t rows = r.info.plane_rows[plane];
        y4m_want_rows(r, plane, 0, 1);
        y4m_want_rows(r, plane, rows / 2, rows / 2 + 1);
        y4m_want_rows(r, plane, rows - 1, rows + 5);
    }
    y4m_want_rows(r, 0, 2, 6);
}

bool row_wanted(const y4m_reader& r, int plane, int32_t y)
{
    if (!r.rows_requested) return y < r.info.plane_rows[plane];
    for (const auto& [first, last] : r.wanted[plane]) {
        if (y >= first && y < last) return true;
    }
    return false;
}

// Which rows to ask for.
enum class asked { every_row, some_rows, field_rows };

// Field rows 0, 1, the middle and the last of each field of each plane, as
// a field reading asks for them: one capture row 2j + parity each.
void ask_field_rows(y4m_reader& r)
{
    for (int parity = 0; parity < 2; ++parity) {
        const y4m_info f = field_info(r.info, parity);
        for (int plane = 0; plane < 3; ++plane) {
            const int32_t rows = f.plane_rows[plane];
            for (const int32_t j : {0, 1, rows / 2, rows - 1}) {
                if (j < 0 || j >= rows) continue;
                y4m_want_rows(r, plane, 2 * j + parity, 2 * j + parity + 1);
            }
        }
    }
}

// Every field row the reader holds, through the field's view, is the
// plane's row 2j + parity, and the field's rows of both parities make up
// the plane.
void check_fields(const y4m_reader& r, const y4m_reader& other)
{
    const y4m_info& i = r.info;
    const frame_view whole = frame_view_of(r);
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t top = field_info(i, 0).plane_rows[plane];
        const int32_t bottom = field_info(i, 1).plane_rows[plane];
        if (top + bottom != i.plane_rows[plane] || top < bottom || top > bottom + 1)
            fail("fields do not split the plane");
    }
    for (int parity = 0; parity < 2; ++parity) {
        const y4m_info f = field_info(i, parity);
        const frame_view v = field_view(whole, parity);
        for (int plane = 0; plane < 3; ++plane) {
            const auto n = static_cast<size_t>(i.plane_row_bytes[plane]);
            for (int32_t j = 0; j < f.plane_rows[plane]; ++j) {
                const int32_t y = 2 * j + parity;
                if (y >= i.plane_rows[plane]) fail("a field row outside the plane");
                if (!row_wanted(r, plane, y)) continue;
                const uint8_t* row = v.plane[plane] + v.stride[plane] * j;
                if (row != y4m_row(r, plane, y)) fail("field view on the wrong row");
                if (std::memcmp(row, y4m_row(other, plane, y), n) != 0)
                    fail("file and pipe field rows differ");
            }
        }
    }
}

// Reads the capture from both descriptors side by side.
void read_both(const uint8_t* data, size_t size, asked rows)
{
    const int file_fd = memfd_create("capture", MFD_CLOEXEC);
    if (file_fd < 0) fail("memfd_create failed");
    write_all(file_fd, data, size);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe2 failed");
    // An input the pipe can hold is written before reading; a larger one
    // needs a writer thread.
    std::thread writer;
    if (size <= pipe_capacity) {
        write_all(fds[1], data, size);
        close(fds[1]);
    } else {
        writer = std::thread([&] {
            write_all(fds[1], data, size);
            close(fds[1]);
        });
    }

    y4m_reader rf;
    y4m_reader rp;
    y4m_error ef;
    y4m_error ep;
    const bool of = y4m_open(rf, file_fd, ef);
    const bool op = y4m_open(rp, fds[0], ep);
    if (of != op) fail("file and pipe disagree on the header");
    if (ef.status != ep.status || ef.message != ep.message) fail("header errors differ");
    if (!of && (ef.status != 2 || ef.message.empty())) fail("bad header without status 2");
    if (of) {
        if (!rf.seekable || rp.seekable) fail("wrong path chosen");
        if (rf.info.frame_samples > y4m_max_frame_bytes) fail("frame over the limit");
        if (rows == asked::some_rows) {
            ask_some_rows(rf);
            ask_some_rows(rp);
        }
        if (rows == asked::field_rows) {
            ask_field_rows(rf);
            ask_field_rows(rp);
        }
        const y4m_info& i = rf.info;
        for (;;) {
            const int sf = y4m_next_frame(rf, ef);
            const int sp = y4m_next_frame(rp, ep);
            if (sf != sp) fail("file and pipe disagree on a frame");
            if (ef.status != ep.status || ef.message != ep.message) fail("frame errors differ");
            if (rf.offset != rp.offset || rf.frames_read != rp.frames_read) fail("offsets differ");
            if (static_cast<int64_t>(rf.frame.size()) > i.frame_samples ||
                static_cast<int64_t>(rp.frame.size()) > i.frame_samples) {
                fail("frame buffer larger than a frame");
            }
            if (sf == 0) {
                if (ef.status != 0 || rf.offset != static_cast<int64_t>(size)) {
                    fail("clean end before the end of the capture");
                }
                break;
            }
            if (sf < 0) {
                if (ef.status != 2 || ef.message.empty()) fail("malformed frame without status 2");
                break;
            }
            if (sf != 1) fail("y4m_next_frame returned something else");
            for (int plane = 0; plane < 3; ++plane) {
                for (int32_t y = 0; y < i.plane_rows[plane]; ++y) {
                    if (!row_wanted(rf, plane, y)) continue;
                    const size_t n = static_cast<size_t>(i.plane_row_bytes[plane]);
                    if (std::memcmp(y4m_row(rf, plane, y), y4m_row(rp, plane, y), n) != 0) {
                        fail("file and pipe rows differ");
                    }
                }
            }
            if (rows != asked::some_rows) check_fields(rf, rp);
        }
    }
    close(fds[0]);  // a writer still blocked on a full pipe gets EPIPE
    if (writer.joinable()) writer.join();
    close(file_fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    read_both(data, size, asked::every_row);
    read_both(data, size, asked::some_rows);
    read_both(data, size, asked::field_rows);
    return 0;
}
