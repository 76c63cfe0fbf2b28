// The frame-number strip's code (see frame_id.h).
#include "picture/frame_id.h"

uint32_t frame_id_gray(uint32_t number) { return number ^ (number >> 1); }

uint32_t frame_id_from_gray(uint32_t gray)
{
    uint32_t n = gray;
    for (uint32_t shift = 1; shift < 32; shift <<= 1) n ^= n >> shift;
    return n;
}

uint8_t frame_id_check(uint32_t gray)
{
    uint8_t crc = 0;
    for (int byte = 3; byte >= 0; --byte) {
        crc ^= static_cast<uint8_t>(gray >> (8 * byte));
        for (int bit = 0; bit < 8; ++bit) {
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
