#include "writers/y4m.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/endian.h"

namespace {

// The stream's chroma layout of a picture's chroma format (4:4:4 for both
// 4:4:4 codes).
y4m_chroma stream_chroma(int32_t chroma_format)
{
    switch (chroma_format) {
    case CHROMA_420:
        return y4m_chroma::c420;
    case CHROMA_422:
        return y4m_chroma::c422;
    default:
        return y4m_chroma::c444;
    }
}

// Columns and rows of a plane.
struct plane_size {
    int32_t columns;
    int32_t rows;
};

// The chroma planes the picture holds: width/2 columns for 4:2:0 and 4:2:2,
// height/2 rows for 4:2:0.
plane_size picture_chroma_size(const picture* p)
{
    switch (p->chroma_format) {
    case CHROMA_420:
        return {p->width / 2, p->height / 2};
    case CHROMA_422:
        return {p->width / 2, p->height};
    default:
        return {p->width, p->height};
    }
}

// The format's frame layout of the picture (two-byte samples); false for a
// picture without a size.
bool frame_layout(const picture* p, y4m_frame_layout& f)
{
    return y4m_frame_sizes(p->width, p->height, stream_chroma(p->chroma_format), 2, f);
}

// Packs the format's `want` rows of `want` columns, 16-bit little-endian,
// from a plane that holds `have`, and returns the position after them. A
// row slot that shares the previous slot's row buffer copies the bytes just
// packed instead of packing again (rendered frames repeat most rows).
// Columns and rows the plane lacks (an odd size of a subsampled axis)
// repeat its last column and row; a plane without samples gives zeros.
uint8_t* pack_plane(uint8_t* out, const plane_rows plane, plane_size have, plane_size want)
{
    if (want.columns <= 0 || want.rows <= 0) return out;
    const size_t row_bytes = size_t{2} * static_cast<size_t>(want.columns);
    if (have.columns <= 0 || have.rows <= 0) {
        std::memset(out, 0, row_bytes * static_cast<size_t>(want.rows));
        return out + row_bytes * static_cast<size_t>(want.rows);
    }
    const int32_t columns = std::min(have.columns, want.columns);
    for (int32_t y = 0; y < want.rows; ++y) {
        if (y >= have.rows || (y > 0 && plane[y] == plane[y - 1])) {
            std::memcpy(out, out - row_bytes, row_bytes);
        } else {
            const int32_t* row = plane[y];
            for (int32_t x = 0; x < columns; ++x)
                put_le16(out + 2 * x, static_cast<uint16_t>(row[x]));
            for (int32_t x = columns; x < want.columns; ++x)
                std::memcpy(out + 2 * x, out + 2 * (x - 1), 2);
        }
        out += row_bytes;
    }
    return out;
}

}  // namespace

const char* y4m_layout(int32_t chroma_format, int32_t bits)
{
    if (bits != 10 && bits != 12) return nullptr;
    if (chroma_format < CHROMA_420 || chroma_format > CHROMA_444_ALT) return nullptr;
    return y4m_layout_tag(stream_chroma(chroma_format), bits);
}

std::string y4m_header_text(int32_t width, int32_t height, int32_t rate_num, int32_t rate_den,
                            int32_t chroma_format, int32_t bits, char interlace)
{
    const char* layout = y4m_layout(chroma_format, bits);
    if (layout == nullptr) return {};
    if (interlace != 't' && interlace != 'b') interlace = 'p';
    char text[128];
    std::snprintf(text, sizeof text, "%s W%d H%d F%d:%d I%c %s C%s %s\n", y4m_magic, width, height,
                  rate_num, rate_den, interlace, y4m_square_pixels_token, layout,
                  y4m_limited_range_token);
    return text;
}

size_t y4m_frame_size(const picture* p)
{
    y4m_frame_layout f;
    if (!frame_layout(p, f)) return y4m_frame_line_size;
    return static_cast<size_t>(f.record_bytes);
}

void y4m_append_frame(const picture* p, std::vector<uint8_t>& out)
{
    y4m_frame_layout f;
    const bool sized = frame_layout(p, f);
    const size_t start = out.size();
    out.resize(start + (sized ? static_cast<size_t>(f.record_bytes) : y4m_frame_line_size));
    uint8_t* at = out.data() + start;
    std::memcpy(at, y4m_frame_line, y4m_frame_line_size);
    at += y4m_frame_line_size;
    if (!sized) return;
    const plane_size chroma = picture_chroma_size(p);
    at = pack_plane(at, p->planes[0], {p->width, p->height}, {f.plane_columns[0], f.plane_rows[0]});
    at = pack_plane(at, p->planes[1], chroma, {f.plane_columns[1], f.plane_rows[1]});
    pack_plane(at, p->planes[2], chroma, {f.plane_columns[2], f.plane_rows[2]});
}

int fd_write_all(int fd, std::span<const uint8_t> bytes)
{
    const uint8_t* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n > 0) {
            at += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return EIO;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd room = {fd, POLLOUT, 0};
            // Whatever poll reports (room, an error, a closed reader), the
            // next write gives the answer.
            if (::poll(&room, 1, -1) < 0 && errno != EINTR) return errno;
            continue;
        }
        return errno;
    }
    return 0;
}
