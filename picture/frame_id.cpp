// The frame-number strip's code, written and read back (see frame_id.h).
#include "picture/frame_id.h"

#include <algorithm>
#include <cmath>

// Turns a frame number into the strip's cell values, and measured cell levels back into one or two
// frame numbers. Writing goes from number to Gray code, to a CRC over that code, to cells. Reading
// stops at the first stage that fails: guards, number cells, then CRC; only after that is the Gray
// code undone.
uint32_t frame_id_gray(uint32_t number) { return number ^ (number >> 1); }

uint32_t frame_id_from_gray(uint32_t gray)
{
    uint32_t n = gray;
    // Each bit becomes the XOR of itself and all higher bits; doubling the shift covers 32 bits in
    // five steps. Gray 6 (binary 110) becomes 5, then 4, and stays 4.
    for (uint32_t shift = 1; shift < 32; shift <<= 1) n ^= n >> shift;
    return n;
}

uint8_t frame_id_check(uint32_t gray)
{
    uint8_t crc = 0;
    for (int byte = 3; byte >= 0; --byte) {
        crc ^= static_cast<uint8_t>(gray >> (8 * byte));
        for (int bit = 0; bit < 8; ++bit) {
            // The cast drops the bit shifted out at the top. Gray 1 gives 0x07.
            crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

std::array<uint8_t, frame_id_cells> frame_id_cells_of(uint32_t frame)
{
    std::array<uint8_t, frame_id_cells> cells{};
    for (int i = 0; i < frame_id_cells; ++i)
        cells[static_cast<size_t>(i)] = frame_id_guards[static_cast<size_t>(i)] == 1 ? 1 : 0;
    // The frame must be below 2^31: bit 31 has no cell, yet the CRC covers it.
    const uint32_t gray = frame_id_gray(frame);
    for (int b = 0; b < frame_id_number_bits; ++b) {
        const int bit = frame_id_number_bits - 1 - b;
        cells[static_cast<size_t>(frame_id_number_cell + b)] = (gray >> bit) & 1u;
    }
    const uint8_t check = frame_id_check(gray);
    for (int b = 0; b < frame_id_check_bits; ++b) {
        const int bit = frame_id_check_bits - 1 - b;
        cells[static_cast<size_t>(frame_id_check_cell + b)] = (check >> bit) & 1u;
    }
    return cells;
}

strip_reading strip_decode(std::span<const double> cell, double min_span)
{
    strip_reading r;
    if (cell.size() != static_cast<size_t>(frame_id_cells)) return r;
    double black = 0, white = 0;
    int nb = 0, nw = 0;
    for (int i = 0; i < frame_id_cells; ++i) {
        const int8_t g = frame_id_guards[static_cast<size_t>(i)];
        if (g == 0) {
            black += cell[static_cast<size_t>(i)];
            ++nb;
        } else if (g == 1) {
            white += cell[static_cast<size_t>(i)];
            ++nw;
        }
    }
    black /= nb;
    white /= nw;
    const double span = white - black;
    // The negated comparisons also refuse NaN, and the second keeps a zero span out of the
    // division below.
    if (!(span >= min_span) || !(span > 0)) return r;
    auto level = [&](int i) { return (cell[static_cast<size_t>(i)] - black) / span; };
    for (int i = 0; i < frame_id_cells; ++i) {
        const int8_t g = frame_id_guards[static_cast<size_t>(i)];
        // A guard off its level: not a strip.
        if (g >= 0 && std::abs(level(i) - g) > frame_id_levels.guard_tolerance) return r;
    }
    // From here on a failure returns with present set and ok false, a misread.
    r.present = true;
    // Cells below the low level read 0, above the high one 1, between: a mix.
    uint32_t gray = 0;
    int mixed = -1;
    int mixed_count = 0;
    for (int b = 0; b < frame_id_number_bits; ++b) {
        const double t = level(frame_id_number_cell + b);
        const uint32_t bit = static_cast<uint32_t>(frame_id_number_bits - 1 - b);
        if (t > frame_id_levels.high) {
            gray |= 1u << bit;
        } else if (t >= frame_id_levels.low) {
            mixed = b;
            ++mixed_count;
        }
    }
    // Neighbouring frames differ in one Gray bit, so blending them cannot give two mixed number
    // cells.
    if (mixed_count > 1) return r;
    // A check cell at a mixed level matches either value.
    auto check_passes = [&](uint32_t g) {
        const uint8_t crc = frame_id_check(g);
        for (int b = 0; b < frame_id_check_bits; ++b) {
            const double t = level(frame_id_check_cell + b);
            const unsigned bit = (crc >> (frame_id_check_bits - 1 - b)) & 1u;
            if (t > frame_id_levels.high && bit == 0) return false;
            if (t < frame_id_levels.low && bit == 1) return false;
        }
        return true;
    };
    if (mixed_count == 0) {
        if (!check_passes(gray)) return r;
        r.ok = true;
        r.frame = frame_id_from_gray(gray);
        return r;
    }
    const uint32_t bit = 1u << (frame_id_number_bits - 1 - mixed);
    const uint32_t g0 = gray;
    const uint32_t g1 = gray | bit;
    // Check cells at a mixed level fit both codes; the clear ones must agree with both.
    if (!check_passes(g0) || !check_passes(g1)) return r;
    // The frame whose code has the bit set carries the mixed cell's level.
    r.ok = true;
    // The second frame need not be the later one: frames 2 and 3 have codes 11 and 10, so their
    // blend gives frame 3 and second 2.
    r.frame = frame_id_from_gray(g0);
    r.second = frame_id_from_gray(g1);
    r.second_weight = std::clamp(level(frame_id_number_cell + mixed), 0.0, 1.0);
    return r;
}
