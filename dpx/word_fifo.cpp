#include "dpx/word_fifo.h"

#include <cstdio>
#include <cstdlib>

#include "common/diag.h"

// Bit addressing of the buffer. With the buffer read as big-endian 32-bit
// words, position p is bit 31 - (p mod 32) of word p / 32 for
// fifo_put_msb and fifo_get_word, and bit p mod 32 of that word for
// fifo_put_lsb. Whole datums are moved with shifts and masks over the (at
// most two) words they touch; the bits that land in the buffer are exactly
// those of a one-bit-at-a-time FIFO with that addressing.

namespace {

uint32_t load_word(const uint8_t* b)
{
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

void store_word(uint8_t* b, uint32_t w)
{
    b[0] = static_cast<uint8_t>(w >> 24);
    b[1] = static_cast<uint8_t>(w >> 16);
    b[2] = static_cast<uint8_t>(w >> 8);
    b[3] = static_cast<uint8_t>(w);
}

void check_room(const word_fifo* fifo, int32_t n)
{
    if (static_cast<int64_t>(fifo->fullness) + n > fifo->size_bits) {
        begin_process_end();
        std::fputs("FIFO overflow!\n", stdout);
        terminate_process(1);
    }
}

uint32_t low_mask(int32_t n) { return n >= 32 ? 0xFFFFFFFFu : ((uint32_t{1} << n) - 1u); }

// Byte and bit of position p for the msb addressing: byte p/8, bit 7-(p%8).
void set_bit_msb(word_fifo* f, int32_t p, uint32_t bit)
{
    uint8_t m = static_cast<uint8_t>(0x80u >> (p % 8));
    if (bit) f->data[p / 8] |= m;
    else f->data[p / 8] &= static_cast<uint8_t>(~m);
}

// lsb addressing: byte 4*(p/32) + 3 - ((p/8) mod 4), bit p mod 8.
void set_bit_lsb(word_fifo* f, int32_t p, uint32_t bit)
{
    int32_t byte = 4 * (p / 32) + 3 - ((p / 8) % 4);
    uint8_t m = static_cast<uint8_t>(1u << (p % 8));
    if (bit) f->data[byte] |= m;
    else f->data[byte] &= static_cast<uint8_t>(~m);
}

int32_t advance(const word_fifo* f, int32_t p, int32_t n)
{
    p += n;
    while (p >= f->size_bits) p -= f->size_bits;
    return p;
}

}  // namespace

void fifo_init(word_fifo* fifo, int32_t bytes)
{
    // The lsb addressing reaches byte 4 * (p / 32) + 3: round the allocation
    // up to whole 32-bit words so that a capacity that is not a multiple of
    // 4 bytes cannot address past the buffer. The capacity stays 8 * bytes.
    // The buffer starts cleared: a bit that no put wrote (a word filled
    // partly by each put direction) reads as 0, never as leftover memory.
    const size_t allocated = bytes > 0 ? (static_cast<size_t>(bytes) + 3u) / 4u * 4u : 4u;
    fifo->data = static_cast<uint8_t*>(std::calloc(allocated, 1));
    if (fifo->data == nullptr) alloc_failure_exit();
    fifo->size_bits = 8 * bytes;
    fifo->fullness = 0;
    fifo->read_pos = 0;
    fifo->write_pos = 0;
}

// Widths above 32 put the value's bits n-1 .. 0 as stated, the bits above
// bit 31 of a 32-bit value being zero; widths of 0 or below put nothing.
void fifo_put_msb(word_fifo* fifo, uint32_t value, int32_t n)
{
    check_room(fifo, n);
    if (n <= 0) return;
    while (n > 32) {
        const int32_t zeros = n - 32 > 32 ? 32 : n - 32;
        fifo_put_msb(fifo, 0, zeros);
        n -= zeros;
    }
    fifo->fullness += n;
    value &= low_mask(n);
    const int32_t o = fifo->write_pos % 32;
    if (fifo->size_bits % 32 != 0) {
        // Capacity not a whole number of words: bit by bit, bit n-1 first.
        for (int32_t k = n - 1; k >= 0; --k) {
            set_bit_msb(fifo, fifo->write_pos, (value >> k) & 1u);
            fifo->write_pos = advance(fifo, fifo->write_pos, 1);
        }
        return;
    }
    uint8_t* w0 = fifo->data + 4 * (fifo->write_pos / 32);
    if (o + n <= 32) {
        const int32_t shift = 32 - o - n;
        const uint32_t mask = low_mask(n) << shift;
        store_word(w0, (load_word(w0) & ~mask) | (value << shift));
    } else {
        // Split: the high part ends word 0, the rest starts the next word.
        const int32_t first = 32 - o;
        const int32_t rest = n - first;
        const uint32_t m0 = low_mask(first);
        store_word(w0, (load_word(w0) & ~m0) | (value >> rest));
        int32_t next = advance(fifo, fifo->write_pos, first);
        uint8_t* w1 = fifo->data + 4 * (next / 32);
        const uint32_t m1 = low_mask(rest) << (32 - rest);
        store_word(w1, (load_word(w1) & ~m1) | ((value & low_mask(rest)) << (32 - rest)));
    }
    fifo->write_pos = advance(fifo, fifo->write_pos, n);
}

void fifo_put_lsb(word_fifo* fifo, uint32_t value, int32_t n)
{
    check_room(fifo, n);
    if (n <= 0) return;
    if (n > 32) {
        fifo_put_lsb(fifo, value, 32);
        for (n -= 32; n > 0; n -= 32) fifo_put_lsb(fifo, 0, n > 32 ? 32 : n);
        return;
    }
    fifo->fullness += n;
    value &= low_mask(n);
    const int32_t o = fifo->write_pos % 32;
    if (fifo->size_bits % 32 != 0) {
        for (int32_t k = 0; k < n; ++k) {
            set_bit_lsb(fifo, fifo->write_pos, (value >> k) & 1u);
            fifo->write_pos = advance(fifo, fifo->write_pos, 1);
        }
        return;
    }
    uint8_t* w0 = fifo->data + 4 * (fifo->write_pos / 32);
    if (o + n <= 32) {
        const uint32_t mask = low_mask(n) << o;
        store_word(w0, (load_word(w0) & ~mask) | (value << o));
    } else {
        const int32_t first = 32 - o;
        const int32_t rest = n - first;
        const uint32_t m0 = low_mask(first) << o;
        store_word(w0, (load_word(w0) & ~m0) | (value << o));
        int32_t next = advance(fifo, fifo->write_pos, first);
        uint8_t* w1 = fifo->data + 4 * (next / 32);
        const uint32_t m1 = low_mask(rest);
        store_word(w1, (load_word(w1) & ~m1) | (value >> first));
    }
    fifo->write_pos = advance(fifo, fifo->write_pos, n);
}

uint32_t fifo_get_word(word_fifo* fifo)
{
    if (fifo->fullness < 32) {
        begin_process_end();
        std::fputs("FIFO underflow!\n", stdout);
        terminate_process(1);
    }
    uint32_t result;
    if (fifo->read_pos % 8 == 0 && fifo->size_bits % 32 == 0 && fifo->read_pos % 32 == 0) {
        result = load_word(fifo->data + fifo->read_pos / 8);
        fifo->read_pos = advance(fifo, fifo->read_pos, 32);
    } else {
        result = 0;
        for (int k = 0; k < 32; ++k) {
            const int32_t p = fifo->read_pos;
            const uint32_t bit = (fifo->data[p / 8] >> (7 - p % 8)) & 1u;
            result = (result << 1) | bit;
            fifo->read_pos = advance(fifo, fifo->read_pos, 1);
        }
    }
    fifo->fullness -= 32;
    return result;
}
