// dpx_write: one picture as one DPX file. The header (dpx_header.cpp) is
// built first and written last, once the file size is known; the image data
// starts at 8192 as a single element.
//
// Two packers produce the same bytes. The reference packer puts every datum
// and every fill bit through a word_fifo and drains it word by word, exactly
// as the packing rules are stated. The fast packers compute whole words
// with shifts: filled 10-bit lines as groups of three datums per word,
// filled 12-bit lines as pairs of 16-bit halves (both straight from the
// rows for RGB, 4:4:4 and 4:2:2 without alpha and the 4:2:0 luma pass, else
// from the line's datums gathered in file order), and everything else (8,
// 16 and 32 bits, packed 10 and 12 bits) through a 64-bit accumulator that
// behaves as the FIFO does when one put operation is used throughout.
//
// The fast packers pack each distinct line once (writers/line_cache.h): a
// line is known by the rows it reads, so lines whose row slots share row
// buffers get the bytes packed for the first of them, copied into the output
// buffer, and a line whose rows hold the cells of the line before copies
// that line's bytes. Any other line is packed straight into the output
// buffer. The tests compare both packers on random pictures, with shared,
// repeated and distinct rows, for every combination of settings and layouts.

#include "dpx/dpx_writer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/diag.h"
#include "common/endian.h"
#include "common/out_file.h"
#include "dpx/word_fifo.h"

namespace {

constexpr int32_t FIFO_BYTES = 64;

// One component of a datum group: the plane it reads and its column
// mul * g + add for group g.
struct component {
    int32_t plane;
    int32_t mul;
    int32_t add;
};

struct dpx_pass {
    int32_t lines;
    int32_t groups;  // datum groups per line
    int32_t count;   // components per group
    component seq[6];
};

struct dpx_layout {
    int32_t pass_count;
    dpx_pass passes[2];
};

// Plane numbers: R, G, B, alpha for RGB; Y, Cb, Cr, alpha for YCbCr.
constexpr int32_t P_R = 0, P_G = 1, P_B = 2, P_Y = 0, P_CB = 1, P_CR = 2, P_A = 3;

dpx_pass make_pass(int32_t lines, int32_t groups, std::initializer_list<component> seq)
{
    dpx_pass pass{};
    pass.lines = lines;
    pass.groups = groups;
    pass.count = 0;
    for (const component& c : seq) pass.seq[pass.count++] = c;
    return pass;
}

// Passes and component sequences of the picture's layout.
dpx_layout choose_passes(const picture* p, int32_t swap_flags)
{
    dpx_layout layout{};
    const int32_t w = p->width;
    const int32_t h = p->height;
    const bool alpha = p->has_alpha != 0;
    if (p->color_type == COLOR_RGB) {
        const int32_t first = (swap_flags & 1) != 0 ? P_R : P_B;
        const int32_t last = (swap_flags & 1) != 0 ? P_B : P_R;
        layout.pass_count = 1;
        layout.passes[0] =
            alpha ? make_pass(h, w, {{first, 1, 0}, {P_G, 1, 0}, {last, 1, 0}, {P_A, 1, 0}})
                  : make_pass(h, w, {{first, 1, 0}, {P_G, 1, 0}, {last, 1, 0}});
        return layout;
    }
    switch (p->chroma_format) {
    case CHROMA_444: {
        const int32_t first = (swap_flags & 2) != 0 ? P_CR : P_CB;
        const int32_t last = (swap_flags & 2) != 0 ? P_CB : P_CR;
        layout.pass_count = 1;
        layout.passes[0] =
            alpha ? make_pass(h, w, {{first, 1, 0}, {P_Y, 1, 0}, {last, 1, 0}, {P_A, 1, 0}})
                  : make_pass(h, w, {{first, 1, 0}, {P_Y, 1, 0}, {last, 1, 0}});
        break;
    }
    case CHROMA_422:
        layout.pass_count = 1;
        layout.passes[0] =
            alpha ? make_pass(h, w / 2,
                              {{P_CB, 1, 0},
                               {P_Y, 2, 0},
                               {P_A, 2, 0},
                               {P_CR, 1, 0},
                               {P_Y, 2, 1},
                               {P_A, 2, 1}})
                  : make_pass(h, w / 2, {{P_CB, 1, 0}, {P_Y, 2, 0}, {P_CR, 1, 0}, {P_Y, 2, 1}});
        break;
    case CHROMA_420:
        layout.pass_count = 2;
        layout.passes[0] = make_pass(h, w, {{P_Y, 1, 0}});
        layout.passes[1] = make_pass(h / 2, w / 2, {{P_CB, 1, 0}, {P_CR, 1, 0}});
        break;
    default:
        // Any other chroma format: no image data.
        layout.pass_count = 0;
        break;
    }
    return layout;
}

bool datum_due(const dpx_layout& layout)
{
    for (int32_t i = 0; i < layout.pass_count; ++i)
        if (layout.passes[i].lines > 0 && layout.passes[i].groups > 0) return true;
    return false;
}

// Words go straight into the output file's buffer in the file's byte order.
struct word_sink {
    out_file* file;
    bool big_endian;
};

void sink_word(word_sink& sink, uint32_t word)
{
    uint8_t* out = out_reserve(*sink.file, 4);
    if (out == nullptr) return;  // no buffer: the file is marked failed
    put32(sink.big_endian, out, word);
    out_commit(*sink.file, 4);
}

// ---------------------------------------------------------------------
// Reference packer: every datum and fill bit through the word_fifo.

void fifo_put(word_fifo* fifo, bool lsb, uint32_t value, int32_t n)
{
    if (lsb) fifo_put_lsb(fifo, value, n);
    else fifo_put_msb(fifo, value, n);
}

void fifo_drain(word_fifo* fifo, word_sink& sink)
{
    while (fifo->fullness >= 32) sink_word(sink, fifo_get_word(fifo));
}

// Puts 32 - fullness zero bits and writes the completed word.
void fifo_complete_word(word_fifo* fifo, bool lsb, word_sink& sink)
{
    fifo_put(fifo, lsb, 0, 32 - fifo->fullness);
    fifo_drain(fifo, sink);
}

// One datum with its fill bits, by bit depth, packing and datum order.
void fifo_emit_datum(word_fifo* fifo, bool lsb, int32_t bits, int32_t packing, uint32_t sample)
{
    switch (bits) {
    case 8:
    case 16:
        fifo_put(fifo, lsb, sample, bits);
        break;
    case 32:
        fifo_put_msb(fifo, sample, 32);
        break;
    case 10:
        if (packing == 0) {
            fifo_put(fifo, lsb, sample, 10);
        } else if ((packing == 1 && lsb) || (packing == 2 && !lsb)) {
            // Fill bits first in the word.
            if (fifo->fullness == 0) fifo_put(fifo, lsb, 0, 2);
            fifo_put(fifo, lsb, sample, 10);
        } else if (packing == 1 || packing == 2) {
            // Fill bits last in the word.
            fifo_put(fifo, lsb, sample, 10);
            if (fifo->fullness == 30) fifo_put(fifo, lsb, 0, 2);
        }
        break;
    case 12:
        if (packing == 0) {
            fifo_put(fifo, lsb, sample, 12);
        } else if ((packing == 1 && lsb) || (packing == 2 && !lsb)) {
            fifo_put(fifo, lsb, 0, 4);
            fifo_put(fifo, lsb, sample, 12);
        } else if (packing == 1 || packing == 2) {
            fifo_put(fifo, lsb, sample, 12);
            fifo_put(fifo, lsb, 0, 4);
        }
        break;
    default:
        break;
    }
}

void write_data_fifo(const picture* p, const dpx_layout& layout, int32_t bits, int32_t pad_ends,
                     bool lsb, int32_t packing, word_sink& sink)
{
    word_fifo fifo;
    fifo_init(&fifo, FIFO_BYTES);
    const bool filled = packing != 0 && (bits == 10 || bits == 12);
    for (int32_t i = 0; i < layout.pass_count; ++i) {
        const dpx_pass& pass = layout.passes[i];
        for (int32_t l = 0; l < pass.lines; ++l) {
            for (int32_t g = 0; g < pass.groups; ++g) {
                for (int32_t k = 0; k < pass.count; ++k) {
                    const component& c = pass.seq[k];
                    const int32_t sample = p->planes[c.plane][l][c.mul * g + c.add];
                    fifo_emit_datum(&fifo, lsb, bits, packing, static_cast<uint32_t>(sample));
                    fifo_drain(&fifo, sink);
                }
            }
            if (pad_ends != 0 && fifo.fullness > 0) fifo_complete_word(&fifo, lsb, sink);
            if (filled && fifo.fullness > 0) fifo_complete_word(&fifo, lsb, sink);
        }
    }
    if (fifo.fullness > 0) fifo_complete_word(&fifo, lsb, sink);
    std::free(fifo.data);
}

// ---------------------------------------------------------------------
// Fast packers. Every line starts at a word boundary for filled 10- and
// 12-bit data (the line end completes the word); the accumulator carries
// the partial word across lines and passes for the other depths.

// The four bytes of a word in reverse order (compilers turn this into a
// single byte-swap instruction, and vectorise it in the row loops).
inline uint32_t byte_reverse(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Stores a word most significant byte first (BE) or least significant byte
// first. On a host of known byte order the word is brought into the file's
// order as a whole and stored with one 4-byte copy, which lets the row loops
// vectorise; otherwise byte by byte.
template <bool BE>
inline void store_word(uint8_t* out, uint32_t word)
{
    if constexpr (std::endian::native == std::endian::little ||
                  std::endian::native == std::endian::big) {
        constexpr bool same_order = BE == (std::endian::native == std::endian::big);
        const uint32_t ordered = same_order ? word : byte_reverse(word);
        std::memcpy(out, &ordered, 4);
    } else if constexpr (BE) {
        put_be32(out, word);
    } else {
        put_le32(out, word);
    }
}

inline uint32_t d10(int32_t v) { return static_cast<uint32_t>(v) & 0x3FFu; }
inline uint32_t d12(int32_t v) { return static_cast<uint32_t>(v) & 0xFFFu; }

// Filled 10 bits, three components per group read straight from the rows:
// one word per group, datums at shifts S0, S1, S2.
template <bool BE, int S0, int S1, int S2>
uint8_t* pack10_rows(uint8_t* __restrict out, const int32_t* __restrict a,
                     const int32_t* __restrict b, const int32_t* __restrict c, int32_t n)
{
    for (int32_t x = 0; x < n; ++x)
        store_word<BE>(out + 4 * static_cast<size_t>(x),
                       (d10(a[x]) << S0) | (d10(b[x]) << S1) | (d10(c[x]) << S2));
    return out + 4 * static_cast<size_t>(std::max(n, 0));
}

// Filled 10 bits from a line of datums: three per word, the last word of the
// line completed with zeros.
template <bool BE, int S0, int S1, int S2, typename T>
uint8_t* pack10_line(uint8_t* __restrict out, const T* __restrict d, size_t count)
{
    static_assert(sizeof(T) == 4);
    auto v = [](T s) { return static_cast<uint32_t>(s) & 0x3FFu; };
    const size_t words = count / 3;
    for (size_t i = 0; i < words; ++i)
        store_word<BE>(out + 4 * i,
                       (v(d[3 * i]) << S0) | (v(d[3 * i + 1]) << S1) | (v(d[3 * i + 2]) << S2));
    out += 4 * words;
    const size_t i = 3 * words;
    if (i < count) {
        uint32_t w = v(d[i]) << S0;
        if (i + 1 < count) w |= v(d[i + 1]) << S1;
        store_word<BE>(out, w);
        out += 4;
    }
    return out;
}

// Filled 10 bits, 4:2:2 without alpha straight from the rows: the datums
// Cb Y Cr Y of three groups fill four words exactly; the last one or two
// groups of a line are gathered and packed as a short line.
template <bool BE, int S0, int S1, int S2>
uint8_t* pack10_422(uint8_t* __restrict out, const int32_t* __restrict y,
                    const int32_t* __restrict cb, const int32_t* __restrict cr, int32_t groups)
{
    const int32_t blocks = groups / 3;
    for (int32_t k = 0; k < blocks; ++k) {
        const int32_t* yy = y + 6 * k;
        const int32_t* b = cb + 3 * k;
        const int32_t* r = cr + 3 * k;
        uint8_t* o = out + 16 * static_cast<size_t>(k);
        store_word<BE>(o, (d10(b[0]) << S0) | (d10(yy[0]) << S1) | (d10(r[0]) << S2));
        store_word<BE>(o + 4, (d10(yy[1]) << S0) | (d10(b[1]) << S1) | (d10(yy[2]) << S2));
        store_word<BE>(o + 8, (d10(r[1]) << S0) | (d10(yy[3]) << S1) | (d10(b[2]) << S2));
        store_word<BE>(o + 12, (d10(yy[4]) << S0) | (d10(r[2]) << S1) | (d10(yy[5]) << S2));
    }
    out += 16 * static_cast<size_t>(std::max(blocks, 0));
    int32_t tail[8];
    size_t count = 0;
    for (int32_t g = 3 * std::max(blocks, 0); g < groups; ++g) {
        tail[count++] = cb[g];
        tail[count++] = y[2 * g];
        tail[count++] = cr[g];
        tail[count++] = y[2 * g + 1];
    }
    return pack10_line<BE, S0, S1, S2>(out, tail, count);
}

// Filled 12 bits: each datum a 16-bit half (shifted up by 4 for fill bits at
// the low end); first half low (LSB) or high; odd counts end with a zero half.
template <bool BE, bool LSB, int HALF_SHIFT, typename T>
uint8_t* pack12_line(uint8_t* __restrict out, const T* __restrict d, size_t count)
{
    static_assert(sizeof(T) == 4);
    constexpr int FIRST = LSB ? 0 : 16;
    constexpr int SECOND = LSB ? 16 : 0;
    auto half = [](T s) { return (static_cast<uint32_t>(s) & 0xFFFu) << HALF_SHIFT; };
    const size_t words = count / 2;
    for (size_t i = 0; i < words; ++i)
        store_word<BE>(out + 4 * i, (half(d[2 * i]) << FIRST) | (half(d[2 * i + 1]) << SECOND));
    out += 4 * words;
    if (2 * words < count) {
        store_word<BE>(out, half(d[2 * words]) << FIRST);
        out += 4;
    }
    return out;
}

// Filled 12 bits, three components per group read straight from the rows:
// two groups make three words; an odd last group ends with a zero half.
template <bool BE, bool LSB, int HALF_SHIFT>
uint8_t* pack12_rows(uint8_t* __restrict out, const int32_t* __restrict a,
                     const int32_t* __restrict b, const int32_t* __restrict c, int32_t n)
{
    constexpr int FIRST = LSB ? 0 : 16;
    constexpr int SECOND = LSB ? 16 : 0;
    auto half = [](int32_t v) { return d12(v) << HALF_SHIFT; };
    const int32_t pairs = n / 2;
    for (int32_t k = 0; k < pairs; ++k) {
        const int32_t x = 2 * k;
        uint8_t* o = out + 12 * static_cast<size_t>(k);
        store_word<BE>(o, (half(a[x]) << FIRST) | (half(b[x]) << SECOND));
        store_word<BE>(o + 4, (half(c[x]) << FIRST) | (half(a[x + 1]) << SECOND));
        store_word<BE>(o + 8, (half(b[x + 1]) << FIRST) | (half(c[x + 1]) << SECOND));
    }
    out += 12 * static_cast<size_t>(std::max(pairs, 0));
    if (n > 0 && n % 2 != 0) {
        const int32_t x = n - 1;
        store_word<BE>(out, (half(a[x]) << FIRST) | (half(b[x]) << SECOND));
        store_word<BE>(out + 4, half(c[x]) << FIRST);
        out += 8;
    }
    return out;
}

// Filled 12 bits, 4:2:2 without alpha straight from the rows: each group
// Cb Y Cr Y is two words.
template <bool BE, bool LSB, int HALF_SHIFT>
uint8_t* pack12_422(uint8_t* __restrict out, const int32_t* __restrict y,
                    const int32_t* __restrict cb, const int32_t* __restrict cr, int32_t groups)
{
    constexpr int FIRST = LSB ? 0 : 16;
    constexpr int SECOND = LSB ? 16 : 0;
    auto half = [](int32_t v) { return d12(v) << HALF_SHIFT; };
    for (int32_t g = 0; g < groups; ++g) {
        uint8_t* o = out + 8 * static_cast<size_t>(g);
        store_word<BE>(o, (half(cb[g]) << FIRST) | (half(y[2 * g]) << SECOND));
        store_word<BE>(o + 4, (half(cr[g]) << FIRST) | (half(y[2 * g + 1]) << SECOND));
    }
    return out + 8 * static_cast<size_t>(std::max(groups, 0));
}

// Partial word carried between lines by the accumulator.
struct bit_state {
    uint64_t acc;
    int32_t nbits;
};

// Datums of n bits (1 to 32) appended as the FIFO does with one put
// operation: LSB puts each datum above the bits already held, MSB below.
// In MSB mode bits above the ones held are stale and never read.
template <bool BE, bool LSB>
uint8_t* pack_bits(uint8_t* out, bit_state& st, const uint32_t* d, size_t count, int32_t n)
{
    const uint32_t mask = n >= 32 ? 0xFFFFFFFFu : ((uint32_t{1} << n) - 1u);
    uint64_t acc = st.acc;
    int32_t nb = st.nbits;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t v = d[i] & mask;
        if constexpr (LSB) {
            acc |= v << nb;
            nb += n;
            if (nb >= 32) {
                store_word<BE>(out, static_cast<uint32_t>(acc));
                out += 4;
                acc >>= 32;
                nb -= 32;
            }
        } else {
            acc = (acc << n) | v;
            nb += n;
            if (nb >= 32) {
                nb -= 32;
                store_word<BE>(out, static_cast<uint32_t>(acc >> nb));
                out += 4;
            }
        }
    }
    st.acc = acc;
    st.nbits = nb;
    return out;
}

// Completes the partial word with zero bits.
template <bool BE, bool LSB>
uint8_t* pack_complete(uint8_t* out, bit_state& st)
{
    if (st.nbits > 0) {
        const uint32_t w =
            LSB ? static_cast<uint32_t>(st.acc) : static_cast<uint32_t>(st.acc << (32 - st.nbits));
        store_word<BE>(out, w);
        out += 4;
    }
    st.acc = 0;
    st.nbits = 0;
    return out;
}

// Line l of a pass as datums in file order.
void gather_line(const picture* p, const dpx_pass& pass, int32_t l, uint32_t* line)
{
    const size_t count = static_cast<size_t>(pass.count);
    for (int32_t k = 0; k < pass.count; ++k) {
        const component& c = pass.seq[k];
        const int32_t* row = p->planes[c.plane][l] + c.add;
        uint32_t* dst = line + k;
        if (c.mul == 1) {
            for (int32_t g = 0; g < pass.groups; ++g)
                dst[static_cast<size_t>(g) * count] = static_cast<uint32_t>(row[g]);
        } else {
            for (int32_t g = 0; g < pass.groups; ++g)
                dst[static_cast<size_t>(g) * count] =
                    static_cast<uint32_t>(row[static_cast<size_t>(g) * 2]);
        }
    }
}

// The planes a pass reads and how many cells of each row: a line's bytes
// depend on nothing else (given the packing state at its start).
struct pass_reads {
    int32_t count;
    int32_t plane[4];
    size_t bytes[4];
};

pass_reads reads_of(const dpx_pass& pass)
{
    pass_reads r{};
    if (pass.groups <= 0) return r;
    for (int32_t k = 0; k < pass.count; ++k) {
        const component& c = pass.seq[k];
        const size_t cells = static_cast<size_t>(c.mul) * static_cast<size_t>(pass.groups - 1) +
                             static_cast<size_t>(c.add) + 1;
        int32_t i = 0;
        while (i < r.count && r.plane[i] != c.plane) ++i;
        if (i == r.count) {
            r.plane[r.count] = c.plane;
            r.bytes[r.count++] = 0;
        }
        r.bytes[i] = std::max(r.bytes[i], cells * sizeof(int32_t));
    }
    return r;
}

// True when line l reads the same samples as line l - 1.
bool line_repeats(const picture* p, const pass_reads& r, int32_t l)
{
    for (int32_t i = 0; i < r.count; ++i) {
        const int32_t* now = p->planes[r.plane[i]][l];
        const int32_t* before = p->planes[r.plane[i]][l - 1];
        if (now != before && std::memcmp(now, before, r.bytes[i]) != 0) return false;
    }
    return true;
}

enum class fast_mode { filled10, filled12, bits };

// The 4:2:2 sequence without alpha: Cb at g, Y at 2g, Cr at g, Y at 2g + 1.
bool is_yuv422_pass(const dpx_pass& pass)
{
    constexpr component want[4] = {{P_CB, 1, 0}, {P_Y, 2, 0}, {P_CR, 1, 0}, {P_Y, 2, 1}};
    if (pass.count != 4) return false;
    for (int32_t k = 0; k < 4; ++k) {
        const component& c = pass.seq[k];
        if (c.plane != want[k].plane || c.mul != want[k].mul || c.add != want[k].add) return false;
    }
    return true;
}

// How a line is packed without gathering its datums first.
enum class direct_kind { none, rows3, yuv422 };

// Packs line l of a pass at out; returns the end of its bytes.
template <bool BE, bool LSB>
uint8_t* pack_line(uint8_t* out, const picture* p, const dpx_pass& pass, int32_t l, fast_mode mode,
                   direct_kind direct, int32_t bits, int32_t packing, bit_state& st, uint32_t* line)
{
    // Fill bits first in the word for packing 1 with LSB, packing 2 with MSB.
    const bool fill_first = (packing == 1) == LSB;
    const size_t count =
        static_cast<size_t>(std::max(pass.groups, 0)) * static_cast<size_t>(pass.count);
    if (direct == direct_kind::rows3) {
        const int32_t* a = p->planes[pass.seq[0].plane][l];
        const int32_t* b = p->planes[pass.seq[1].plane][l];
        const int32_t* c = p->planes[pass.seq[2].plane][l];
        const int32_t n = pass.groups;
        if (mode == fast_mode::filled12)
            return packing == 1 ? pack12_rows<BE, LSB, 4>(out, a, b, c, n)
                                : pack12_rows<BE, LSB, 0>(out, a, b, c, n);
        if (LSB)
            return fill_first ? pack10_rows<BE, 2, 12, 22>(out, a, b, c, n)
                              : pack10_rows<BE, 0, 10, 20>(out, a, b, c, n);
        return fill_first ? pack10_rows<BE, 20, 10, 0>(out, a, b, c, n)
                          : pack10_rows<BE, 22, 12, 2>(out, a, b, c, n);
    }
    if (direct == direct_kind::yuv422) {
        const int32_t* y = p->planes[P_Y][l];
        const int32_t* cb = p->planes[P_CB][l];
        const int32_t* cr = p->planes[P_CR][l];
        const int32_t n = pass.groups;
        if (mode == fast_mode::filled12)
            return packing == 1 ? pack12_422<BE, LSB, 4>(out, y, cb, cr, n)
                                : pack12_422<BE, LSB, 0>(out, y, cb, cr, n);
        if (LSB)
            return fill_first ? pack10_422<BE, 2, 12, 22>(out, y, cb, cr, n)
                              : pack10_422<BE, 0, 10, 20>(out, y, cb, cr, n);
        return fill_first ? pack10_422<BE, 20, 10, 0>(out, y, cb, cr, n)
                          : pack10_422<BE, 22, 12, 2>(out, y, cb, cr, n);
    }
    // One component per group (the luma pass of 4:2:0) is the row itself.
    const bool single = pass.count == 1 && pass.seq[0].mul == 1 && pass.seq[0].add == 0;
    const uint32_t* d = line;
    if (single) d = reinterpret_cast<const uint32_t*>(p->planes[pass.seq[0].plane][l]);
    else gather_line(p, pass, l, line);
    switch (mode) {
    case fast_mode::filled10:
        if (LSB)
            return fill_first ? pack10_line<BE, 2, 12, 22>(out, d, count)
                              : pack10_line<BE, 0, 10, 20>(out, d, count);
        return fill_first ? pack10_line<BE, 20, 10, 0>(out, d, count)
                          : pack10_line<BE, 22, 12, 2>(out, d, count);
    case fast_mode::filled12:
        // Packing 1: datum in the upper 12 bits of its half.
        return packing == 1 ? pack12_line<BE, LSB, 4>(out, d, count)
                            : pack12_line<BE, LSB, 0>(out, d, count);
    case fast_mode::bits:
        break;
    }
    return pack_bits<BE, LSB>(out, st, d, count, bits);
}

// The packing state between lines as one word for the line cache: the bits
// held (0 to 31) above the held bits themselves. Bits above those held are
// never read, so they are left out.
uint64_t state_word(const bit_state& st)
{
    if (st.nbits == 0) return 0;
    const uint64_t held = st.acc & ((uint64_t{1} << st.nbits) - 1u);
    return (static_cast<uint64_t>(st.nbits) << 32) | held;
}

bit_state bit_state_of(uint64_t word)
{
    return {word & 0xFFFFFFFFu, static_cast<int32_t>(word >> 32)};
}

// One pass. Every distinct line is packed once: lines that read the same
// rows share their bytes, and a line whose rows hold the cells of the line
// before gets that line's bytes.
// Filled and padded lines always start on a word boundary; packed lines
// that run on start at a phase that the plan works out from the line
// length, and carry in the bits of the previous line, which the cache
// checks before it reuses a line's bytes.
template <bool BE, bool LSB>
void write_pass_fast(const picture* p, const dpx_pass& pass, fast_mode mode, const dpx_options& opt,
                     out_file& file, bit_state& st, writer_context& ctx)
{
    direct_kind direct = direct_kind::none;
    if (mode != fast_mode::bits) {
        if (pass.count == 3) direct = direct_kind::rows3;
        else if (is_yuv422_pass(pass)) direct = direct_kind::yuv422;
    }
    const pass_reads reads = reads_of(pass);
    const size_t count =
        static_cast<size_t>(std::max(pass.groups, 0)) * static_cast<size_t>(pass.count);
    if (ctx.datums.size() < count) ctx.datums.resize(count);
    uint32_t* const line = ctx.datums.data();
    // A line yields at most one word per datum plus a carried and a completed word.
    const size_t line_bytes = 4 * (count + 2);
    const bool runs_on = mode == fast_mode::bits && opt.pad_ends == 0;
    const uint64_t line_bits = count * static_cast<uint64_t>(opt.bits);

    line_cache& cache = ctx.lines;
    line_cache_begin(cache, pass.lines, line_bytes);
    uint64_t phase = static_cast<uint64_t>(st.nbits);
    for (int32_t l = 0; l < pass.lines; ++l) {
        line_key key{};
        for (int32_t k = 0; k < pass.count; ++k) key.rows[k] = p->planes[pass.seq[k].plane][l];
        key.extra = runs_on ? phase : 0;
        line_cache_plan(cache, l, key);
        if (runs_on) phase = (phase + line_bits) % 32;
    }
    line_cache_end_plan(cache);

    uint64_t state = state_word(st);
    for (int32_t l = 0; l < pass.lines; ++l) {
        line_cache_emit(
            cache, file, l, state,
            [&](uint8_t* out, uint64_t& s) {
                bit_state bs = bit_state_of(s);
                out = pack_line<BE, LSB>(out, p, pass, l, mode, direct, opt.bits, opt.packing, bs,
                                         line);
                if (mode == fast_mode::bits && opt.pad_ends != 0)
                    out = pack_complete<BE, LSB>(out, bs);
                s = state_word(bs);
                return out;
            },
            [&] { return line_repeats(p, reads, l); });
    }
    st = bit_state_of(state);
}

template <bool BE, bool LSB>
void write_data_fast(const picture* p, const dpx_layout& layout, const dpx_options& opt,
                     out_file& file, writer_context& ctx)
{
    const fast_mode mode = (opt.bits == 10 && opt.packing != 0)   ? fast_mode::filled10
                           : (opt.bits == 12 && opt.packing != 0) ? fast_mode::filled12
                                                                  : fast_mode::bits;
    bit_state st{0, 0};
    for (int32_t i = 0; i < layout.pass_count; ++i)
        write_pass_fast<BE, LSB>(p, layout.passes[i], mode, opt, file, st, ctx);
    uint8_t* const start = out_reserve(file, 4);
    if (start != nullptr)
        out_commit(file, static_cast<size_t>(pack_complete<BE, LSB>(start, st) - start));
}

bool supported_bits(int32_t bits)
{
    return bits == 8 || bits == 10 || bits == 12 || bits == 16 || bits == 32;
}

}  // namespace

dpx_options dpx_options_for(const picture* p, dpx_options packing)
{
    dpx_options opt = packing;
    opt.pixel_aspect_h = p->pixel_aspect_h;
    opt.pixel_aspect_v = p->pixel_aspect_v;
    opt.frame_position = p->frame_position;
    opt.sequence_length = p->sequence_length;
    opt.frame_rate = p->frame_rate;
    opt.interlaced = p->interlaced;
    opt.field_number = p->field_number;
    opt.bits = p->bits;
    return opt;
}

int dpx_write(out_file& file, const picture* p, const dpx_options& opt, writer_context& ctx)
{
    uint8_t header[DPX_HEADER_SIZE];
    dpx_build_header(header, p, opt);

    // Bytes 2048 to 8191 are never written and read as zero.
    out_seek(file, DPX_IMAGE_OFFSET);

    const int32_t bits = opt.bits;
    const dpx_layout layout = choose_passes(p, opt.swap_flags);
    // The bit depth is checked when the first datum is due: nothing has been
    // written by then, not even the header.
    if (!supported_bits(bits) && datum_due(layout)) return -2;

    word_sink sink{&file, opt.byte_swap == 0};
    const bool lsb = opt.datum_order == 0;
    // Packings other than 0, 1, 2 write no 10- or 12-bit data: left to the
    // reference packer, as is an unsupported depth with no datum due.
    const bool unusual = !supported_bits(bits) ||
                         ((bits == 10 || bits == 12) && (opt.packing < 0 || opt.packing > 2));
    if (opt.use_word_fifo || unusual) {
        write_data_fifo(p, layout, bits, opt.pad_ends, lsb, opt.packing, sink);
    } else if (sink.big_endian) {
        if (lsb) write_data_fast<true, true>(p, layout, opt, file, ctx);
        else write_data_fast<true, false>(p, layout, opt, file, ctx);
    } else {
        if (lsb) write_data_fast<false, true>(p, layout, opt, file, ctx);
        else write_data_fast<false, false>(p, layout, opt, file, ctx);
    }

    const int64_t size = out_tell(file);
    put32(opt.byte_swap == 0, header + DPX_FILE_SIZE_OFFSET, static_cast<uint32_t>(size));
    out_seek(file, 0);
    out_write(file, header, DPX_HEADER_SIZE);
    return out_flush(file) ? 0 : 1;
}
