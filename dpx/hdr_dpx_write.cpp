// HDR DPX file writer: header template handling, user-defined data, and the
// packing of every element's datums into little-endian 32-bit words.
//
// The image data goes out in one pass while the header waits in memory; the
// header is written last, at offset 0, once the file size and the element
// offsets are known. Each line is packed into a line buffer and written at
// once; a line that repeats the one before is written again from that
// buffer. The general packer runs every datum through a word_fifo; the
// common layouts (10- or 12-bit datums in filled method A or B) are packed
// straight into words with the same result.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/diag.h"
#include "common/out_file.h"
#include "dpx/hdr_dpx.h"
#include "dpx/word_fifo.h"

bool hdr_dpx_fast_packing = true;

namespace {

// Image data on its way to the file, with the count of bytes handed on
// since the image offset.
struct image_out {
    out_file* file;
    int64_t written;
};

void emit(image_out& o, const uint8_t* bytes, size_t n)
{
    out_write(*o.file, bytes, n);
    o.written += static_cast<int64_t>(n);
}

void emit_zero_words(image_out& o, uint64_t count)
{
    constexpr uint64_t chunk_words = 16384;  // 64 KiB at a time
    while (count > 0) {
        const uint64_t n = std::min(count, chunk_words);
        const size_t bytes = static_cast<size_t>(n * 4);
        uint8_t* room = out_reserve(*o.file, bytes);
        if (room != nullptr) std::memset(room, 0, bytes);
        out_commit(*o.file, bytes);
        o.written += static_cast<int64_t>(bytes);
        count -= n;
    }
}

// The packed bytes of one line. They stay until the next line is packed,
// so that a line whose datums repeat those of the line before is written
// again without packing.
struct line_bytes {
    uint8_t* buf;
    size_t capacity;
    size_t used;
};

void line_start(line_bytes& lb, size_t bytes)
{
    lb.used = 0;
    if (bytes <= lb.capacity) return;
    void* grown = std::realloc(lb.buf, bytes);
    if (grown == nullptr) alloc_failure_exit();
    lb.buf = static_cast<uint8_t*>(grown);
    lb.capacity = bytes;
}

inline void line_word(line_bytes& lb, uint32_t w)
{
    put_le32(lb.buf + lb.used, w);
    lb.used += 4;
}

// Room for the words of a line of len datums, however they are packed: a
// datum with its fill bits takes at most 40 bits; the FIFO may hold up to
// 31 bits from before and the line end completes a word.
size_t line_bound(int32_t len) { return (2 * static_cast<size_t>(len) + 3) * 4; }

// One past the first datum at or after i that carries a line mark, or
// count when none does.
int32_t line_end(const uint8_t* marks, int32_t i, int32_t count)
{
    int32_t k = i;
    for (; k + 32 <= count; k += 32) {
        uint64_t q[4];
        std::memcpy(q, marks + k, sizeof q);
        if ((q[0] | q[1] | q[2] | q[3]) != 0) break;
    }
    for (; k < count; ++k)
        if (marks[k] != 0) return k + 1;
    return count;
}

inline void fifo_put(word_fifo* fifo, bool msb, uint32_t value, int32_t n)
{
    if (msb) {
        fifo_put_msb(fifo, value, n);
    } else {
        fifo_put_lsb(fifo, value, n);
    }
}

inline void fifo_drain(word_fifo* fifo, line_bytes& lb)
{
    while (fifo->fullness >= 32) line_word(lb, fifo_get_word(fifo));
}

// Datums v[0..len) through the FIFO, with fill bits before or after each
// as the packing and the direction say. Packing 1 fills after the datum
// with the most significant end first and before it with the least
// significant end first; packing 2 the other way round. A marked datum
// completes the word in progress with zero bits.
void pack_with_fifo(line_bytes& lb, const uint32_t* v, const uint8_t* marks, int32_t len, int32_t d, bool msb,
                    int32_t packing, word_fifo* fifo)
{
    const int32_t width = std::min(d, 32);
    const bool filled = packing == 1 || packing == 2;
    const bool fill_after = filled && (msb == (packing == 1));
    const bool fill_before = filled && !fill_after;
    for (int32_t i = 0; i < len; ++i) {
        if (fill_before && (fifo->fullness == 0 || fifo->fullness == 16)) fifo_put(fifo, msb, 0, d == 10 ? 2 : 4);
        fifo_put(fifo, msb, v[i], width);
        fifo_drain(fifo, lb);
        if (fill_after) {
            if (fifo->fullness == 30) {
                fifo_put(fifo, msb, 0, 2);
            } else if (fifo->fullness == 12 || fifo->fullness == 28) {
                fifo_put(fifo, msb, 0, 4);
            }
            fifo_drain(fifo, lb);
        }
        if (marks[i] != 0 && fifo->fullness > 0) {
            fifo_put(fifo, msb, 0, 32 - fifo->fullness);
            fifo_drain(fifo, lb);
        }
    }
}

// Filled layouts packed straight into words, exactly as the FIFO gives
// them for a line that starts on a word boundary and ends with a mark:
// 10-bit datums three to a word with 2 fill bits, 12-bit datums one to each
// 16-bit half with 4 fill bits, the last word completed with zeros. Method
// A keeps the fill bits at the low end, method B at the high end; the
// direction decides whether the first datum sits high or low.
template <int S0, int S1, int S2>
void pack_three(line_bytes& lb, const uint32_t* v, int32_t len)
{
    constexpr uint32_t mask = 0x3FFu;
    uint8_t* out = lb.buf + lb.used;
    int32_t i = 0;
    for (; i + 3 <= len; i += 3, out += 4)
        put_le32(out, ((v[i] & mask) << S0) | ((v[i + 1] & mask) << S1) | ((v[i + 2] & mask) << S2));
    if (i < len) {
        uint32_t w = (v[i] & mask) << S0;
        if (i + 1 < len) w |= (v[i + 1] & mask) << S1;
        put_le32(out, w);
        out += 4;
    }
    lb.used = static_cast<size_t>(out - lb.buf);
}

template <int S0, int S1>
void pack_two(line_bytes& lb, const uint32_t* v, int32_t len)
{
    constexpr uint32_t mask = 0xFFFu;
    uint8_t* out = lb.buf + lb.used;
    int32_t i = 0;
    for (; i + 2 <= len; i += 2, out += 4) put_le32(out, ((v[i] & mask) << S0) | ((v[i + 1] & mask) << S1));
    if (i < len) {
        put_le32(out, (v[i] & mask) << S0);
        out += 4;
    }
    lb.used = static_cast<size_t>(out - lb.buf);
}

void pack_filled_fast(line_bytes& lb, const uint32_t* v, int32_t len, int32_t d, bool msb, int32_t packing)
{
    const bool method_a = packing == 1;
    if (d == 10) {
        if (msb) {
            if (method_a) pack_three<22, 12, 2>(lb, v, len); else pack_three<20, 10, 0>(lb, v, len);
        } else {
            if (method_a) pack_three<2, 12, 22>(lb, v, len); else pack_three<0, 10, 20>(lb, v, len);
        }
    } else {
        if (msb) {
            if (method_a) pack_two<20, 4>(lb, v, len); else pack_two<16, 0>(lb, v, len);
        } else {
            if (method_a) pack_two<4, 20>(lb, v, len); else pack_two<0, 16>(lb, v, len);
        }
    }
}

// Packs element el's list line by line; 0, or -8 for an unsupported
// packing. Every line that ends with a mark leaves the FIFO empty, so a
// line that starts with an empty FIFO and has the datums of the last line
// packed from an empty FIFO gives that line's bytes again.
int pack_element(image_out& o, const hdr_dpx_header* h, int32_t el, const datum_list& list, bool msb,
                 word_fifo* fifo, line_bytes& lb)
{
    const int32_t e = hdr_element(el);
    const int32_t packing = hdr_get_u16(h, e + HDR_EL_PACKING);
    const uint32_t eol_words = hdr_get_u32(h, e + HDR_EL_EOL_PADDING) / 4;
    const uint32_t eoi_words = hdr_get_u32(h, e + HDR_EL_EOI_PADDING) / 4;
    const int32_t count = list.datum_count;
    if (count > 0) {
        if (packing < 0 || packing > 2) {
            std::fprintf(stderr, "hdr_dpx_write() - unsupported packing format %d\n", packing);
            return -8;
        }
        const int32_t d = list.datum_bits;
        const uint32_t* v = list.datums;
        const uint8_t* marks = list.eol_marks;
        const bool reuse = hdr_dpx_fast_packing;
        const bool fast = hdr_dpx_fast_packing && (packing == 1 || packing == 2) && (d == 10 || d == 12) &&
                          marks[count - 1] != 0 && fifo->fullness == 0;
        // Lines of known length need no search for their marks, and lines
        // known to repeat the one before need no comparison.
        const int32_t known_len = reuse && list.line_repeats != nullptr ? list.line_datums : 0;
        int32_t prev_start = 0;
        int32_t prev_len = -1;  // none: lb holds no reusable line
        for (int32_t i = 0; i < count;) {
            const int32_t end = known_len > 0 ? i + known_len : line_end(marks, i, count);
            const int32_t len = end - i;
            const bool marked = marks[end - 1] != 0;
            const bool from_empty = fifo->fullness == 0;
            const bool repeat =
                reuse && marked && from_empty && len == prev_len &&
                ((known_len > 0 && list.line_repeats[i / known_len] != 0) ||
                 std::memcmp(v + i, v + prev_start, static_cast<size_t>(len) * sizeof(uint32_t)) == 0);
            if (!repeat) {
                line_start(lb, line_bound(len));
                if (fast) {
                    pack_filled_fast(lb, v + i, len, d, msb, packing);
                } else {
                    pack_with_fifo(lb, v + i, marks + i, len, d, msb, packing, fifo);
                }
                prev_start = i;
                prev_len = marked && from_empty ? len : -1;
            }
            emit(o, lb.buf, lb.used);
            if (marked) emit_zero_words(o, eol_words);
            i = end;
        }
    }
    emit_zero_words(o, eoi_words);
    return 0;
}

// The 32 identification bytes (up to and including the first 0 byte of
// user_id, then zeros) and U - 32 bytes of user data; zeros where the
// caller gave none.
void write_user_data(out_file& f, const user_data* ud, uint32_t u)
{
    uint8_t id[32] = {};
    if (ud != nullptr) {
        for (int32_t k = 0; k < 32; ++k) {
            id[k] = static_cast<uint8_t>(ud->user_id[k]);
            if (id[k] == 0) break;
        }
    }
    out_seek(f, HDR_MIN_IMAGE_OFFSET);
    out_write(f, id, sizeof id);
    const size_t rest = u - 32u;
    if (ud != nullptr && ud->user_bytes != nullptr) {
        out_write(f, ud->user_bytes, rest);
    } else {
        static const uint8_t zeros[4096] = {};
        for (size_t left = rest; left > 0;) {
            const size_t n = std::min(left, sizeof zeros);
            out_write(f, zeros, n);
            left -= n;
        }
    }
}

// Length of the file: the position of its end.
int64_t file_length(out_file& f)
{
    int64_t end = out_seek_end(f);
    return end < 0 ? 0 : end;
}

}  // namespace

int hdr_dpx_prepare(hdr_dpx_header* tmpl, const picture* p, hdr_dpx_header* header)
{
    // The template's offset to image data and its HDR reserved bytes.
    for (int32_t k = 0; k < 4; ++k) hdr_put_u8(tmpl, HDR_HDR_RESERVED + k, 0xFF);
    const uint32_t tmpl_offset = hdr_get_u32(tmpl, HDR_IMAGE_OFFSET);
    if (tmpl_offset == 0 || tmpl_offset == 0xFFFFFFFFu) {
        hdr_put_u32(tmpl, HDR_IMAGE_OFFSET, HDR_MIN_IMAGE_OFFSET);
    } else if (tmpl_offset < static_cast<uint32_t>(HDR_MIN_IMAGE_OFFSET)) {
        std::fprintf(stderr, "hdr_dpx_write() error: Image offset must be at least %d", HDR_MIN_IMAGE_OFFSET);
        return -8;
    }

    std::memcpy(header->bytes, tmpl->bytes, sizeof header->bytes);
    const int rc = hdr_dpx_fill_core_fields(header, p);
    if (rc != 0) return rc;

    // User-defined data starts with a 32-byte identification.
    const uint32_t user_size = hdr_get_u32(header, HDR_USER_SIZE);
    if (user_size > 0 && user_size < 32) {
        std::fprintf(stderr, "hdr_dpx_write() error: user-defined header length %u is below 32\n", user_size);
        return -8;
    }
    return 0;
}

int hdr_dpx_write(out_file& f, const picture* p, hdr_dpx_header* header, const user_data* ud)
{
    hdr_dpx_header& h = *header;
    const uint32_t user_size = hdr_get_u32(&h, HDR_USER_SIZE);
    const int64_t image_offset = hdr_get_u32(&h, HDR_IMAGE_OFFSET);
    out_seek(f, image_offset);

    datum_list lists[8];
    const int lrc = hdr_dpx_pic_to_datum_list(&h, lists, p);
    if (lrc != 0) return lrc;

    word_fifo fifo;
    fifo_init(&fifo, 64);
    image_out out{&f, 0};
    line_bytes lb{nullptr, 0, 0};
    const bool msb = hdr_get_u8(&h, HDR_DATUM_MAPPING) != 0;

    int result = 0;
    const int32_t elements = hdr_dpx_element_count(&h);
    for (int32_t i = 0; i < elements && result == 0; ++i) {
        const int32_t data_offset = hdr_element(i) + HDR_EL_DATA_OFFSET;
        if (hdr_field_undefined(&h, data_offset, 4))
            hdr_put_u32(&h, data_offset, static_cast<uint32_t>(image_offset + out.written));
        result = pack_element(out, &h, i, lists[i], msb, &fifo, lb);
    }
    std::free(lb.buf);
    std::free(fifo.data);
    // The writer only read the lists: their marks are as they were built.
    hdr_dpx_release_datum_lists(lists, true);
    if (result != 0) return result;  // the file gets no header

    if (user_size > 0) write_user_data(f, ud, user_size);

    hdr_put_u32(&h, HDR_FILE_SIZE, static_cast<uint32_t>(file_length(f)));
    out_seek(f, 0);
    out_write(f, h.bytes, sizeof h.bytes);
    return out_flush(f) ? 0 : 1;
}
