// word_fifo: the ring of bits between the DPX packers and the file.
//
// A writer puts datums (1 to 32 bits) and zero fill bits in and takes out
// each 32-bit word as soon as one is complete. fifo_put_msb fills a word from
// its most significant bit downward, fifo_put_lsb from bit 0 upward.
// Overflow and underflow print "FIFO overflow!\n" / "FIFO underflow!\n" on
// the standard output stream and end the process with status 1.
// fifo_init clears the buffer. The user releases `data` with std::free when
// the file is done.
#pragma once

#include <cstdint>

struct word_fifo {
    uint8_t* data;  // bit storage, 8 * bytes bits
    int32_t size_bits;
    int32_t fullness;   // bits held
    int32_t read_pos;   // bit position of the oldest bit held
    int32_t write_pos;  // bit position of the next bit
};

void fifo_init(word_fifo* fifo, int32_t bytes);
void fifo_put_msb(word_fifo* fifo, uint32_t value, int32_t n);
void fifo_put_lsb(word_fifo* fifo, uint32_t value, int32_t n);
uint32_t fifo_get_word(word_fifo* fifo);
