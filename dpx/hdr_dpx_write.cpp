// HDR DPX file writer: header template handling, user-defined data, and the
// packing of every element's datums into little-endian 32-bit words.
//
// The image data goes out in one pass while the header waits in memory; the
// header is written last, at offset 0, once the file size and the element
// offsets are known. Every line of an element ends on a word boundary (its
// last datum carries a line mark), so a line's bytes depend on nothing but
// its datums: each distinct line is gathered, run-length encoded when the
// element asks for it, and packed once (writers/line_cache.h), and its bytes
// are emitted for every line that reads the same rows. The common layouts
// (10- or 12-bit datums in filled method A or B) are packed straight into
// words; every other layout runs its datums through a word_fifo.
//
// The plain path, which the tests compare against, builds the whole datum
// lists with hdr_dpx_pic_to_datum_list and puts every datum through the
// word_fifo.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/diag.h"
#include "common/out_file.h"
#include "dpx/hdr_dpx.h"
#include "dpx/word_fifo.h"

namespace {

// Image data on its way to the file, with the count of bytes handed on
// since the image offset.
struct image_out {
    out_file* file;
    int64_t written;
};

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

// Room for the words of a line of len datums of depth d, however they are
// packed: a datum is at most 32 bits wide and gets at most one put of at
// most 4 fill bits; the line end completes the last word.
size_t line_bound(int64_t len, int32_t d)
{
    const uint64_t bits = static_cast<uint64_t>(std::max<int64_t>(len, 0)) *
                          static_cast<uint64_t>(std::min(d, 32) + 4);
    return static_cast<size_t>((bits + 31) / 32 + 1) * 4;
}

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

inline uint8_t* fifo_drain(word_fifo* fifo, uint8_t* out)
{
    for (; fifo->fullness >= 32; out += 4) put_le32(out, fifo_get_word(fifo));
    return out;
}

// Datums v[0..len) through the FIFO, with fill bits before or after each
// as the packing and the direction say. Packing 1 fills after the datum
// with the most significant end first and before it with the least
// significant end first; packing 2 the other way round. With `marked` the
// last datum ends a line: the word in progress is completed with zero bits.
uint8_t* pack_with_fifo(uint8_t* out, const uint32_t* v, int32_t len, bool marked, int32_t d,
                        bool msb, int32_t packing, word_fifo* fifo)
{
    const int32_t width = std::min(d, 32);
    const bool filled = packing == 1 || packing == 2;
    const bool fill_after = filled && (msb == (packing == 1));
    const bool fill_before = filled && !fill_after;
    for (int32_t i = 0; i < len; ++i) {
        if (fill_before && (fifo->fullness == 0 || fifo->fullness == 16))
            fifo_put(fifo, msb, 0, d == 10 ? 2 : 4);
        fifo_put(fifo, msb, v[i], width);
        out = fifo_drain(fifo, out);
        if (fill_after) {
            if (fifo->fullness == 30) {
                fifo_put(fifo, msb, 0, 2);
            } else if (fifo->fullness == 12 || fifo->fullness == 28) {
                fifo_put(fifo, msb, 0, 4);
            }
            out = fifo_drain(fifo, out);
        }
    }
    if (marked && len > 0 && fifo->fullness > 0) {
        fifo_put(fifo, msb, 0, 32 - fifo->fullness);
        out = fifo_drain(fifo, out);
    }
    return out;
}

// Filled layouts packed straight into words, exactly as the FIFO gives
// them for a line that starts on a word boundary and ends with a mark:
// 10-bit datums three to a word with 2 fill bits, 12-bit datums one to each
// 16-bit half with 4 fill bits, the last word completed with zeros. Method
// A keeps the fill bits at the low end, method B at the high end; the
// direction decides whether the first datum sits high or low.
template <int S0, int S1, int S2>
uint8_t* pack_three(uint8_t* out, const uint32_t* v, int32_t len)
{
    constexpr uint32_t mask = 0x3FFu;
    int32_t i = 0;
    for (; i + 3 <= len; i += 3, out += 4)
        put_le32(out,
                 ((v[i] & mask) << S0) | ((v[i + 1] & mask) << S1) | ((v[i + 2] & mask) << S2));
    if (i < len) {
        uint32_t w = (v[i] & mask) << S0;
        if (i + 1 < len) w |= (v[i + 1] & mask) << S1;
        put_le32(out, w);
        out += 4;
    }
    return out;
}

template <int S0, int S1>
uint8_t* pack_two(uint8_t* out, const uint32_t* v, int32_t len)
{
    constexpr uint32_t mask = 0xFFFu;
    int32_t i = 0;
    for (; i + 2 <= len; i += 2, out += 4)
        put_le32(out, ((v[i] & mask) << S0) | ((v[i + 1] & mask) << S1));
    if (i < len) {
        put_le32(out, (v[i] & mask) << S0);
        out += 4;
    }
    return out;
}

uint8_t* pack_filled_fast(uint8_t* out, const uint32_t* v, int32_t len, int32_t d, bool msb,
                          int32_t packing)
{
    const bool method_a = packing == 1;
    if (d == 10) {
        if (msb)
            return method_a ? pack_three<22, 12, 2>(out, v, len)
                            : pack_three<20, 10, 0>(out, v, len);
        return method_a ? pack_three<2, 12, 22>(out, v, len) : pack_three<0, 10, 20>(out, v, len);
    }
    if (msb) return method_a ? pack_two<20, 4>(out, v, len) : pack_two<16, 0>(out, v, len);
    return method_a ? pack_two<4, 20>(out, v, len) : pack_two<0, 16>(out, v, len);
}

// The element's packing, eol and eoi padding in words; prints the message
// and returns false for an unsupported packing.
struct element_packing {
    int32_t packing;
    uint32_t eol_words;
    uint32_t eoi_words;
};

element_packing packing_of(const hdr_dpx_header* h, int32_t el)
{
    const int32_t e = hdr_element(el);
    return {hdr_get_u16(h, e + HDR_EL_PACKING), hdr_get_u32(h, e + HDR_EL_EOL_PADDING) / 4,
            hdr_get_u32(h, e + HDR_EL_EOI_PADDING) / 4};
}

bool packing_supported(const element_packing& ep)
{
    if (ep.packing >= 0 && ep.packing <= 2) return true;
    std::fprintf(stderr, "hdr_dpx_write() - unsupported packing format %d\n", ep.packing);
    return false;
}

// Element el line by line: each distinct line gathered, encoded and packed
// once. 0, or -8 for an unsupported packing (met at the first datum).
int write_element(image_out& o, const hdr_dpx_header* h, int32_t el, const element_layout& layout,
                  const picture* p, bool msb, word_fifo* fifo, writer_context& ctx)
{
    const element_packing ep = packing_of(h, el);
    const int32_t e = hdr_element(el);
    const int32_t d = hdr_get_u8(h, e + HDR_EL_BIT_DEPTH);
    element_walk w;
    hdr_dpx_walk_begin(w, layout, p, d);
    if (w.per_line > 0 && w.lines > 0) {
        if (!packing_supported(ep)) return -8;
        // hdr_dpx_check_encodings has refused encoding for 32 bits and more.
        const bool encoded = hdr_get_u16(h, e + HDR_EL_ENCODING) == 1;
        const bool fast = (ep.packing == 1 || ep.packing == 2) && (d == 10 || d == 12);
        const int64_t per_line = w.per_line;
        // A run adds one count datum to at least one group.
        const int64_t longest = encoded ? per_line + w.groups : per_line;
        if (ctx.datums.size() < static_cast<size_t>(per_line))
            ctx.datums.resize(static_cast<size_t>(per_line));
        if (encoded && ctx.encoded.size() < static_cast<size_t>(longest))
            ctx.encoded.resize(static_cast<size_t>(longest));

        line_cache& cache = ctx.lines;
        line_cache_begin(cache, w.lines, line_bound(longest, d));
        for (int32_t y = 0; y < w.lines; ++y) {
            line_key key{};
            int64_t cells[8];
            const bool inside = hdr_dpx_walk_rows(w, y, key.rows, cells);
            // A line that reads outside a plane reads zeros there, which
            // depend on the plane: an alternate plane's odd lines apart.
            key.extra =
                inside ? 0
                       : 1 + static_cast<uint64_t>(layout.alternate_plane != nullptr && y % 2 != 0);
            line_cache_plan(cache, y, key);
        }
        line_cache_end_plan(cache);

        uint64_t state = 0;  // every line starts on a word boundary
        for (int32_t y = 0; y < w.lines; ++y) {
            const size_t bytes = line_cache_emit(
                cache, *o.file, y, state,
                [&](uint8_t* out, uint64_t&) {
                    const uint32_t* v = ctx.datums.data();
                    hdr_dpx_walk_gather(w, y, ctx.datums.data());
                    int64_t len = per_line;
                    if (encoded) {
                        len = hdr_dpx_rle_encode_line(v, per_line, w.n, d, ctx.encoded.data());
                        v = ctx.encoded.data();
                    }
                    const auto n = static_cast<int32_t>(len);
                    return fast ? pack_filled_fast(out, v, n, d, msb, ep.packing)
                                : pack_with_fifo(out, v, n, true, d, msb, ep.packing, fifo);
                },
                [&] { return hdr_dpx_walk_same_cells(w, y); });
            o.written += static_cast<int64_t>(bytes);
            emit_zero_words(o, ep.eol_words);
        }
    }
    emit_zero_words(o, ep.eoi_words);
    return 0;
}

// The plain path: element el's datum list through the FIFO, line by line.
int write_element_list(image_out& o, const hdr_dpx_header* h, int32_t el, const datum_list& list,
                       bool msb, word_fifo* fifo)
{
    const element_packing ep = packing_of(h, el);
    const int32_t count = list.datum_count;
    if (count > 0) {
        if (!packing_supported(ep)) return -8;
        const int32_t d = list.datum_bits;
        for (int32_t i = 0; i < count;) {
            const int32_t end = line_end(list.eol_marks, i, count);
            const bool marked = list.eol_marks[end - 1] != 0;
            // The FIFO may hold up to 31 bits from before an unmarked end.
            const size_t room = line_bound(end - i, d) + 4;
            uint8_t* const out = out_reserve(*o.file, room);
            if (out != nullptr) {
                uint8_t* const stop =
                    pack_with_fifo(out, list.datums + i, end - i, marked, d, msb, ep.packing, fifo);
                out_commit(*o.file, static_cast<size_t>(stop - out));
                o.written += stop - out;
            }
            if (marked) emit_zero_words(o, ep.eol_words);
            i = end;
        }
    }
    emit_zero_words(o, ep.eoi_words);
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
        std::fprintf(stderr, "hdr_dpx_write() error: Image offset must be at least %d",
                     HDR_MIN_IMAGE_OFFSET);
        return -8;
    }

    std::memcpy(header->bytes, tmpl->bytes, sizeof header->bytes);
    const int rc = hdr_dpx_fill_core_fields(header, p);
    if (rc != 0) return rc;

    // User-defined data starts with a 32-byte identification.
    const uint32_t user_size = hdr_get_u32(header, HDR_USER_SIZE);
    if (user_size > 0 && user_size < 32) {
        std::fprintf(stderr, "hdr_dpx_write() error: user-defined header length %u is below 32\n",
                     user_size);
        return -8;
    }
    return 0;
}

int hdr_dpx_write(out_file& f, const picture* p, hdr_dpx_header* header, const user_data* ud,
                  writer_context& ctx)
{
    hdr_dpx_header& h = *header;
    const uint32_t user_size = hdr_get_u32(&h, HDR_USER_SIZE);
    const int64_t image_offset = hdr_get_u32(&h, HDR_IMAGE_OFFSET);
    out_seek(f, image_offset);

    // The layout's warnings and the encoding's messages come before any
    // image data, as building the datum lists gives them.
    datum_list lists[8];
    element_layout layout[8];
    const bool plain = ctx.hdr_dpx_use_word_fifo;
    const int lrc =
        plain ? hdr_dpx_pic_to_datum_list(&h, lists, p) : hdr_dpx_element_layout(&h, p, layout);
    if (lrc != 0) return lrc;
    if (!plain) hdr_dpx_check_encodings(&h, layout);

    word_fifo fifo;
    fifo_init(&fifo, 64);
    image_out out{&f, 0};
    const bool msb = hdr_get_u8(&h, HDR_DATUM_MAPPING) != 0;

    int result = 0;
    const int32_t elements = hdr_dpx_element_count(&h);
    for (int32_t i = 0; i < elements && result == 0; ++i) {
        const int32_t data_offset = hdr_element(i) + HDR_EL_DATA_OFFSET;
        if (hdr_field_undefined(&h, data_offset, 4))
            hdr_put_u32(&h, data_offset, static_cast<uint32_t>(image_offset + out.written));
        result = plain ? write_element_list(out, &h, i, lists[i], msb, &fifo)
                       : write_element(out, &h, i, layout[i], p, msb, &fifo, ctx);
    }
    std::free(fifo.data);
    if (plain) hdr_dpx_release_datum_lists(lists);
    if (result != 0) return result;  // the file gets no header

    if (user_size > 0) write_user_data(f, ud, user_size);

    hdr_put_u32(&h, HDR_FILE_SIZE, static_cast<uint32_t>(file_length(f)));
    out_seek(f, 0);
    out_write(f, h.bytes, sizeof h.bytes);
    return out_flush(f) ? 0 : 1;
}
