// DPX (version 2.0) writer: 2048-byte header, zero bytes to 8192, then one
// image element packed into 32-bit words, into a file its caller opened (and
// closes afterwards). Returns 0 when complete, -2 for a bit depth other than
// 8, 10, 12, 16 or 32 (no header written), 1 when a write or seek failed
// (the file's error says why). Prints nothing and never ends the process.
#pragma once

#include <cstdint>

#include "common/out_file.h"
#include "picture/picture.h"

constexpr int32_t DPX_HEADER_SIZE = 2048;
constexpr int32_t DPX_IMAGE_OFFSET = 8192;
constexpr int32_t DPX_FILE_SIZE_OFFSET = 16;  // 32-bit file size field

int dpx_write(out_file& f, const picture* p, int32_t pixel_aspect_h, int32_t pixel_aspect_v,
              int32_t frame_position, int32_t sequence_length, float frame_rate, int32_t interlaced,
              int32_t bits, int32_t pad_ends, int32_t datum_order, int32_t packing,
              int32_t swap_flags, int32_t byte_swap);

// When true, dpx_write packs every datum and fill bit through a word_fifo
// one at a time instead of computing whole words; both give the same bytes.
// False by default; the tests set it to compare the two.
extern bool dpx_use_word_fifo;

// Fills the 2048-byte header (file size left 0) in the file's byte order.
void dpx_build_header(uint8_t header[DPX_HEADER_SIZE], const picture* p, int32_t pixel_aspect_h,
                      int32_t pixel_aspect_v, int32_t frame_position, int32_t sequence_length,
                      float frame_rate, int32_t interlaced, int32_t bits, int32_t packing,
                      int32_t byte_swap);

// Packed BCD SMPTE time code; 0xFFFFFFFF (undefined) when the rate is 0 or
// below or the quotient frame / rate is not finite.
uint32_t frame_to_timecode(int32_t frame, float rate);
