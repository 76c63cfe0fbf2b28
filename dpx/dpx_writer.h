// DPX (version 2.0) writer: 2048-byte header, zero bytes to 8192, then one
// image element packed into 32-bit words, into a file its caller opened (and
// closes afterwards). Returns 0 when complete, -2 for a bit depth other than
// 8, 10, 12, 16 or 32 (no header written), 1 when a write or seek failed
// (the file's error says why). Prints nothing and never ends the process.
//
// The writer keeps nothing between calls but what it holds in the caller's
// writer_context; calls on different threads need different contexts.
#pragma once

#include <cstdint>

#include "common/out_file.h"
#include "picture/picture.h"
#include "writers/writer_context.h"

constexpr int32_t DPX_HEADER_SIZE = 2048;
constexpr int32_t DPX_IMAGE_OFFSET = 8192;
constexpr int32_t DPX_FILE_SIZE_OFFSET = 16;  // 32-bit file size field

// How a picture becomes a DPX file. The defaults are the program's
// parameter defaults; the header fields default to "undefined" as a new
// picture's tags do, and the driver copies them from the picture.
struct dpx_options {
    int32_t bits = 10;        // datum depth: 8, 10, 12, 16 or 32
    int32_t pad_ends = 0;     // non-zero: every line ends on a word boundary
    int32_t datum_order = 0;  // 0: words fill from bit 0 upward; else from bit 31 down
    int32_t packing = 1;      // 10/12 bits: 0 packed, 1 fill bits low (A), 2 high (B)
    int32_t swap_flags = 0;   // bit 0: R before B (RGB); bit 1: Cr before Cb (4:4:4)
    int32_t byte_swap = 0;    // 0 big-endian file, else little-endian
    // Pack every datum and fill bit through a word_fifo instead of whole
    // words; both give the same bytes (the tests compare them).
    bool use_word_fifo = false;
    // Header fields.
    int32_t pixel_aspect_h = -1;
    int32_t pixel_aspect_v = -1;
    int32_t frame_position = -1;
    int32_t sequence_length = -1;
    float frame_rate = 0.0f;
    int32_t interlaced = 0;
    int32_t field_number = 0;  // with interlaced: 0 for frame_position mod 2, plus 1
};

// The picture's header fields (pixel aspect, frame position, sequence
// length, frame rate, interlaced, field number, bits) over the given packing options.
dpx_options dpx_options_for(const picture* p, dpx_options packing);

int dpx_write(out_file& f, const picture* p, const dpx_options& opt, writer_context& ctx);

// Fills the 2048-byte header (file size left 0) in the file's byte order.
void dpx_build_header(uint8_t header[DPX_HEADER_SIZE], const picture* p, const dpx_options& opt);

// Packed BCD SMPTE time code; 0xFFFFFFFF (undefined) when the rate is 0 or
// below or the quotient frame / rate is not finite.
uint32_t frame_to_timecode(int32_t frame, float rate);
