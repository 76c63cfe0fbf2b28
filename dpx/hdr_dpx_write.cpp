// HDR DPX file writer: header template handling, user-defined data, and the
// packing of every element's datums into little-endian 32-bit words.
//
// The image data goes out in one pass while the header waits in memory; the
// header is written last, at offset 0, once the file size and the element
// offsets are known. Words are collected in a buffer and written a buffer at
// a time. The general packer runs every datum through a word_fifo; the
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

constexpr size_t SINK_BYTES = size_t{1} << 16;

// Words on their way to the file.
struct word_sink {
    out_file* file;
    uint8_t* buf;
    size_t used;      // bytes in buf
    int64_t written;  // bytes handed on since the image offset
};

void sink_flush(word_sink& s)
{
    out_write(*s.file, s.buf, s.used);
    s.written += static_cast<int64_t>(s.used);
    s.used = 0;
}

inline void sink_word(word_sink& s, uint32_t w)
{
    if (s.used + 4 > SINK_BYTES) sink_flush(s);
    put_le32(s.buf + s.used, w);
    s.used += 4;
}

void sink_zero_words(word_sink& s, uint64_t count)
{
    while (count > 0) {
        if (s.used + 4 > SINK_BYTES) sink_flush(s);
        const uint64_t room = (SINK_BYTES - s.used) / 4;
        const uint64_t n = std::min(room, count);
        std::memset(s.buf + s.used, 0, static_cast<size_t>(n * 4));
        s.used += static_cast<size_t>(n * 4);
        count -= n;
    }
}

int64_t sink_position(const word_sink& s) { return s.written + static_cast<int64_t>(s.used); }

inline void fifo_put(word_fifo* fifo, bool msb, uint32_t value, int32_t n)
{
    if (msb) {
        fifo_put_msb(fifo, value, n);
    } else {
        fifo_put_lsb(fifo, value, n);
    }
}

inline void fifo_drain(word_fifo* fifo, word_sink& s)
{
    while (fifo->fullness >= 32) sink_word(s, fifo_get_word(fifo));
}

// Every datum through the FIFO, with fill bits before or after it as the
// packing and the direction say. Packing 1 fills after the datum with the
// most significant end first and before it with the least significant end
// first; packing 2 the other way round.
void pack_with_fifo(word_sink& s, const datum_list& list, bool msb, int32_t packing, uint32_t eol_words,
                    word_fifo* fifo)
{
    const int32_t d = list.datum_bits;
    const int32_t width = std::min(d, 32);
    const bool filled = packing == 1 || packing == 2;
    const bool fill_after = filled && (msb == (packing == 1));
    const bool fill_before = filled && !fill_after;
    for (int32_t i = 0; i < list.datum_count; ++i) {
        if (fill_before && (fifo->fullness == 0 || fifo->fullness == 16)) fifo_put(fifo, msb, 0, d == 10 ? 2 : 4);
        fifo_put(fifo, msb, list.datums[i], width);
        fifo_drain(fifo, s);
        if (fill_after) {
            if (fifo->fullness == 30) {
                fifo_put(fifo, msb, 0, 2);
            } else if (fifo->fullness == 12 || fifo->fullness == 28) {
                fifo_put(fifo, msb, 0, 4);
            }
            fifo_drain(fifo, s);
        }
        if (list.eol_marks[i] != 0) {
            if (fifo->fullness > 0) {
                fifo_put(fifo, msb, 0, 32 - fifo->fullness);
                fifo_drain(fifo, s);
            }
            sink_zero_words(s, eol_words);
        }
    }
}

// Shifts of the datums within a word for the filled layouts: 10-bit datums
// three to a word with 2 fill bits, 12-bit datums one to each 16-bit half
// with 4 fill bits. Method A keeps the fill bits at the low end, method B at
// the high end; the direction decides whether the first datum sits high or
// low.
struct word_shape {
    int32_t per_word;
    int32_t shift[3];
};

word_shape filled_shape(int32_t d, bool msb, int32_t packing)
{
    const bool method_a = packing == 1;
    if (d == 10) {
        if (msb) return method_a ? word_shape{3, {22, 12, 2}} : word_shape{3, {20, 10, 0}};
        return method_a ? word_shape{3, {2, 12, 22}} : word_shape{3, {0, 10, 20}};
    }
    if (msb) return method_a ? word_shape{2, {20, 4, 0}} : word_shape{2, {16, 0, 0}};
    return method_a ? word_shape{2, {4, 20, 0}} : word_shape{2, {0, 16, 0}};
}

// 10- or 12-bit datums, packing 1 or 2, every line ending on a mark: whole
// words straight from the datums, the last word of a line completed with
// zeros, exactly as the FIFO would give them.
void pack_filled_fast(word_sink& s, const datum_list& list, bool msb, int32_t packing, uint32_t eol_words)
{
    const int32_t d = list.datum_bits;
    const uint32_t mask = (uint32_t{1} << d) - 1u;
    const word_shape ws = filled_shape(d, msb, packing);
    const uint32_t* v = list.datums;
    const uint8_t* marks = list.eol_marks;
    const int32_t count = list.datum_count;
    int32_t i = 0;
    while (i < count) {
        const void* hit = std::memchr(marks + i, 1, static_cast<size_t>(count - i));
        const int32_t end = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - marks) + 1;
        if (ws.per_word == 3) {
            for (; i + 3 <= end; i += 3)
                sink_word(s, ((v[i] & mask) << ws.shift[0]) | ((v[i + 1] & mask) << ws.shift[1]) |
                                 ((v[i + 2] & mask) << ws.shift[2]));
        } else {
            for (; i + 2 <= end; i += 2)
                sink_word(s, ((v[i] & mask) << ws.shift[0]) | ((v[i + 1] & mask) << ws.shift[1]));
        }
        if (i < end) {
            uint32_t w = 0;
            for (int32_t k = 0; i < end; ++i, ++k) w |= (v[i] & mask) << ws.shift[k];
            sink_word(s, w);
        }
        sink_zero_words(s, eol_words);
    }
}

// Packs element i's list; 0, or -8 for an unsupported packing.
int pack_element(word_sink& s, const hdr_dpx_header* h, int32_t i, const datum_list& list, bool msb,
                 word_fifo* fifo)
{
    const int32_t e = hdr_element(i);
    const int32_t packing = hdr_get_u16(h, e + HDR_EL_PACKING);
    const uint32_t eol_words = hdr_get_u32(h, e + HDR_EL_EOL_PADDING) / 4;
    const uint32_t eoi_words = hdr_get_u32(h, e + HDR_EL_EOI_PADDING) / 4;
    if (list.datum_count > 0) {
        if (packing < 0 || packing > 2) {
            std::fprintf(stderr, "hdr_dpx_write() - unsupported packing format %d\n", packing);
            return -8;
        }
        const int32_t d = list.datum_bits;
        const bool fast_layout = (packing == 1 || packing == 2) && (d == 10 || d == 12) &&
                                 list.eol_marks[list.datum_count - 1] != 0;
        if (hdr_dpx_fast_packing && fast_layout) {
            pack_filled_fast(s, list, msb, packing, eol_words);
        } else {
            pack_with_fifo(s, list, msb, packing, eol_words, fifo);
        }
    }
    sink_zero_words(s, eoi_words);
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

int hdr_dpx_write(const char* path, const picture* p, hdr_dpx_header* tmpl, const user_data* ud,
                  hdr_dpx_header* header_copy)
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

    hdr_dpx_header h;
    std::memcpy(h.bytes, tmpl->bytes, sizeof h.bytes);
    const int rc = hdr_dpx_fill_core_fields(&h, p);
    if (rc != 0) return rc;

    // User-defined data starts with a 32-byte identification.
    const uint32_t user_size = hdr_get_u32(&h, HDR_USER_SIZE);
    if (user_size > 0 && user_size < 32) {
        std::fprintf(stderr, "hdr_dpx_write() error: user-defined header length %u is below 32\n", user_size);
        return -8;
    }

    out_file f;
    if (!out_open(f, path, "wb")) {
        std::fprintf(stderr, "Cannot open %s for output\n", path);
        terminate_process(1);
    }
    const int64_t image_offset = hdr_get_u32(&h, HDR_IMAGE_OFFSET);
    out_seek(f, image_offset);

    datum_list lists[8];
    const int lrc = hdr_dpx_pic_to_datum_list(&h, lists, p);
    if (lrc != 0) {
        out_close(f);
        return lrc;
    }

    word_fifo fifo;
    fifo_init(&fifo, 64);
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(SINK_BYTES));
    if (buf == nullptr) alloc_failure_exit();
    word_sink sink{&f, buf, 0, 0};
    const bool msb = hdr_get_u8(&h, HDR_DATUM_MAPPING) != 0;

    int result = 0;
    const int32_t elements = hdr_dpx_element_count(&h);
    for (int32_t i = 0; i < elements && result == 0; ++i) {
        const int32_t data_offset = hdr_element(i) + HDR_EL_DATA_OFFSET;
        if (hdr_field_undefined(&h, data_offset, 4))
            hdr_put_u32(&h, data_offset, static_cast<uint32_t>(image_offset + sink_position(sink)));
        result = pack_element(sink, &h, i, lists[i], msb, &fifo);
    }
    sink_flush(sink);
    std::free(buf);
    std::free(fifo.data);
    hdr_dpx_release_datum_lists(lists);
    if (result != 0) {
        // The data written so far stays; the file gets no header.
        out_close(f);
        return result;
    }

    if (user_size > 0) write_user_data(f, ud, user_size);

    hdr_put_u32(&h, HDR_FILE_SIZE, static_cast<uint32_t>(file_length(f)));
    out_seek(f, 0);
    out_write(f, h.bytes, sizeof h.bytes);
    if (header_copy != nullptr) std::memcpy(header_copy->bytes, h.bytes, sizeof h.bytes);
    return out_close(f) ? 0 : 1;
}
