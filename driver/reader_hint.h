// Reader hint: tells whether a DPX file written with given settings is one
// that the common independent readers (ffmpeg, OpenImageIO) misread, as
// README.txt's table "DPX files and other readers" lists, and if so gives
// one line naming the settings those readers take. Pure decision: the
// caller prints the line once per run, with the other warnings.
#pragma once

#include <cstdint>

// What the DPX writer is asked to write. Fields hold the parameters' values
// as the writer receives them (non-zero means on).
struct dpx_reader_case {
    int32_t color_type;     // COLOR_RGB or a YCbCr colour type (picture.h)
    int32_t chroma_format;  // CHROMA_444, CHROMA_422 or CHROMA_420 for YCbCr
    int32_t bits;           // BITS_PER_COMPONENT
    int32_t width;          // picture width as written (after 4:2:x cropping)
    int32_t pad_ends;       // DPXW_PAD_ENDS
    int32_t datum_order;    // DPXW_DATUM_ORDER
    int32_t packing;        // DPXW_FORCE_PACKING
    int32_t swap_flags;     // bit 0 R before B, bit 1 Cr before Cb, as dpx_write takes them
    int32_t byte_swap;      // DPXW_BYTE_SWAP
};

// The hint line (ending in '\n') when neither reader reads such a file
// exactly; nullptr when one of them does, and for layouts, depths and
// packings the table does not cover (4:2:0, 8/16/32 bits, packing > 2).
const char* dpx_reader_hint(const dpx_reader_case& c);
