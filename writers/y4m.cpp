#include "writers/y4m.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/endian.h"

namespace {

constexpr char frame_tag[] = "FRAME\n";
constexpr size_t frame_tag_size = sizeof frame_tag - 1;

// A positive decimal integer that fits int32: digits only, 1..2147483647.
bool read_positive(std::string_view digits, int32_t* value)
{
    if (digits.empty()) return false;
    int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > 2147483647) return false;
    }
    if (v == 0) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

bool starts_with_tfr(std::string_view text)
{
    if (text.size() < 3) return false;
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return upper(text[0]) == 'T' && upper(text[1]) == 'F' && upper(text[2]) == 'R';
}

// Columns and rows of the chroma planes.
struct plane_size {
    int32_t columns;
    int32_t rows;
};

plane_size chroma_size(const picture* p)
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

size_t plane_bytes(plane_size s)
{
    if (s.columns <= 0 || s.rows <= 0) return 0;
    return size_t{2} * static_cast<size_t>(s.columns) * static_cast<size_t>(s.rows);
}

// Packs `s.rows` rows of `s.columns` samples, 16-bit little-endian, and
// returns the position after them. A row slot that shares the previous
// slot's row buffer copies the bytes just packed instead of packing again
// (rendered frames repeat most rows).
uint8_t* pack_plane(uint8_t* out, const plane_rows plane, plane_size s)
{
    if (s.columns <= 0 || s.rows <= 0) return out;
    const size_t row_bytes = size_t{2} * static_cast<size_t>(s.columns);
    for (int32_t y = 0; y < s.rows; ++y) {
        const int32_t* row = plane[y];
        if (y > 0 && row == plane[y - 1]) {
            std::memcpy(out, out - row_bytes, row_bytes);
        } else {
            for (int32_t x = 0; x < s.columns; ++x)
                put_le16(out + 2 * x, static_cast<uint16_t>(row[x]));
        }
        out += row_bytes;
    }
    return out;
}

}  // namespace

bool parse_y4m_rate(std::string_view text, int32_t* num, int32_t* den)
{
    int32_t n = 0;
    int32_t d = 1;
    if (starts_with_tfr(text)) {
        int32_t code = 0;
        if (!read_positive(text.substr(3), &code) || code > 13) return false;
        n = tfr_rate_fractions[static_cast<size_t>(code)].num;
        d = tfr_rate_fractions[static_cast<size_t>(code)].den;
    } else {
        const size_t slash = text.find('/');
        if (!read_positive(text.substr(0, slash), &n)) return false;
        if (slash != std::string_view::npos && !read_positive(text.substr(slash + 1), &d))
            return false;
    }
    *num = n;
    *den = d;
    return true;
}

const char* y4m_layout(int32_t chroma_format, int32_t bits)
{
    if (bits != 10 && bits != 12) return nullptr;
    const bool ten = bits == 10;
    switch (chroma_format) {
    case CHROMA_420:
        return ten ? "420p10" : "420p12";
    case CHROMA_422:
        return ten ? "422p10" : "422p12";
    case CHROMA_444:
    case 3:
        return ten ? "444p10" : "444p12";
    default:
        return nullptr;
    }
}

std::string y4m_header_text(int32_t width, int32_t height, int32_t rate_num, int32_t rate_den,
                            int32_t chroma_format, int32_t bits)
{
    const char* layout = y4m_layout(chroma_format, bits);
    if (layout == nullptr) return {};
    char text[128];
    std::snprintf(text, sizeof text, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C%s XCOLORRANGE=LIMITED\n",
                  width, height, rate_num, rate_den, layout);
    return text;
}

size_t y4m_frame_size(const picture* p)
{
    const plane_size luma = {p->width, p->height};
    return frame_tag_size + plane_bytes(luma) + 2 * plane_bytes(chroma_size(p));
}

void y4m_append_frame(const picture* p, std::vector<uint8_t>& out)
{
    const size_t start = out.size();
    out.resize(start + y4m_frame_size(p));
    uint8_t* at = out.data() + start;
    std::memcpy(at, frame_tag, frame_tag_size);
    at += frame_tag_size;
    const plane_size chroma = chroma_size(p);
    at = pack_plane(at, p->planes[0], {p->width, p->height});
    at = pack_plane(at, p->planes[1], chroma);
    pack_plane(at, p->planes[2], chroma);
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
