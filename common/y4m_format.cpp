/*
 * Holds the arithmetic and lookups behind the stream format: tags are matched against one shared
 * table, plane sizes are worked out in 64 bits, and rate text is parsed into a fraction. The
 * functions keep no state between calls and can be called in any order. Bad input is reported
 * through the return value: false, a null pointer or a count of 0.
 */
#include "common/y4m_format.h"

namespace {

// A positive decimal integer that fits int32: digits only, 1..2147483647.
bool read_positive(std::string_view digits, int32_t* value)
{
    if (digits.empty()) return false;
    int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        // Testing after each digit keeps v within int32 before the next multiplication, so a digit
        // string of any length cannot overflow the 64-bit value. Leading zeros pass: "007" reads
        // as 7.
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

}  // namespace

const char* y4m_layout_tag(y4m_chroma chroma, int32_t bits)
{
    for (const y4m_layout_row& row : y4m_layouts) {
        if (row.chroma == chroma && row.bits == bits) return row.tag;
    }
    return nullptr;
}

const y4m_layout_row* y4m_find_layout(std::string_view tag)
{
    for (const y4m_layout_row& row : y4m_layouts) {
        if (tag == row.tag) return &row;
    }
    return nullptr;
}

bool y4m_frame_sizes(int32_t width, int32_t height, y4m_chroma chroma, int32_t bytes_per_sample,
                     y4m_frame_layout& out)
{
    out = y4m_frame_layout{};
    if (width < 0 || height < 0 || (bytes_per_sample != 1 && bytes_per_sample != 2)) return false;
    // Chroma columns and rows: a subsampled axis takes the odd last sample
    // on its own.
    int32_t cw = 0;
    int32_t ch = 0;
    switch (chroma) {
    case y4m_chroma::c420:
        // Widened before the addition, since adding 1 to the largest int32 would overflow. A width
        // of 5 gives 3 chroma columns.
        cw = static_cast<int32_t>((int64_t{width} + 1) / 2);
        ch = static_cast<int32_t>((int64_t{height} + 1) / 2);
        break;
    case y4m_chroma::c422:
        cw = static_cast<int32_t>((int64_t{width} + 1) / 2);
        ch = height;
        break;
    case y4m_chroma::c444:
        cw = width;
        ch = height;
        break;
    case y4m_chroma::mono:
        break;
    }
    // Below 2^63 for any int32 width and height and two-byte samples; the
    // chroma planes are no larger than the luma plane, so three times the
    // luma plane bounds the record.
    const int64_t luma = int64_t{width} * height * bytes_per_sample;
    // Dividing the limit instead of tripling luma keeps the test itself from overflowing.
    if (luma > (INT64_MAX - static_cast<int64_t>(y4m_frame_line_size)) / 3) return false;
    const int64_t plane_chroma = int64_t{cw} * ch * bytes_per_sample;

    out.plane_columns[0] = width;
    out.plane_rows[0] = height;
    out.plane_row_bytes[0] = int64_t{width} * bytes_per_sample;
    for (int p = 1; p < 3; ++p) {
        out.plane_columns[p] = cw;
        out.plane_rows[p] = ch;
        out.plane_row_bytes[p] = int64_t{cw} * bytes_per_sample;
    }
    out.plane_offset[0] = 0;
    out.plane_offset[1] = luma;
    // For 5 x 3 in 4:2:0 with one-byte samples, luma takes 15 bytes and each chroma plane 3 x 2 =
    // 6, so the planes start at 0, 15 and 21; the samples take 27 bytes and the record 33 with its
    // 6-byte frame line.
    out.plane_offset[2] = luma + plane_chroma;
    out.sample_bytes = luma + 2 * plane_chroma;
    out.record_bytes = static_cast<int64_t>(y4m_frame_line_size) + out.sample_bytes;
    return true;
}

int64_t y4m_frame_records(int64_t stream_bytes, int64_t header_bytes, int64_t record_bytes)
{
    if (record_bytes <= 0 || stream_bytes <= header_bytes) return 0;
    // The division drops a partial last record: 90 bytes after the header hold two records of 33.
    return (stream_bytes - header_bytes) / record_bytes;
}

bool parse_y4m_rate(std::string_view text, int32_t* num, int32_t* den)
{
    int32_t n = 0;
    int32_t d = 1;
    if (starts_with_tfr(text)) {
        int32_t code = 0;
        // Zero is already refused by read_positive, so the index stays within 1..13 of the 14
        // table entries.
        if (!read_positive(text.substr(3), &code) || code > 13) return false;
        n = tfr_rate_fractions[static_cast<size_t>(code)].num;
        d = tfr_rate_fractions[static_cast<size_t>(code)].den;
    } else {
        const size_t slash = text.find('/');
        // Without a slash, substr takes the whole text and d stays 1. "25/" fails on its empty
        // denominator, and a second slash fails as a non-digit. The locals hold the numerator
        // until the denominator has passed too.
        if (!read_positive(text.substr(0, slash), &n)) return false;
        if (slash != std::string_view::npos && !read_positive(text.substr(slash + 1), &d))
            return false;
    }
    *num = n;
    *den = d;
    return true;
}
