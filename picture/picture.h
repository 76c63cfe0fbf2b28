// The picture record: one frame in memory, its tags and up to eight planes.
//
// A plane is an array of row pointers; every row holds zero-filled 32-bit
// cells. Integer samples are plain code values (10-bit white 940 is 940);
// bits 32 stores float bit patterns, bits 64 one double in cells 2x, 2x+1.
// Whoever creates a picture (pcreate_ext / pcreate_rgb) releases it with
// pdestroy. Allocation failures end the process with
// "ERROR: Failed to allocate memory.\n" and status 1.
#pragma once

#include <cstdint>

using plane_rows = int32_t**;

struct picture {
    int32_t format;           // 0 progressive frame; other values interlaced
    int32_t color_type;       // 0 RGB, 1 YCbCr BT.601, 2 YCbCr BT.709, 3..10 generic
    int32_t chroma_format;    // 0 4:2:0, 1 4:2:2, 2 (or 3) 4:4:4
    int32_t transfer_curve;   // default 5 (BT.709)
    int32_t colorimetry;      // default 3 (BT.709); 7 = BT.2020
    int32_t has_alpha;
    int32_t width;
    int32_t height;
    int32_t bits;             // 8..16 integer, 32 float, 64 double
    int32_t pixel_aspect_h;   // -1 undefined
    int32_t pixel_aspect_v;
    int32_t frame_position;
    int32_t sequence_length;
    float frame_rate;         // 0.0 unknown
    int32_t interlaced;
    int32_t limited_range;    // 1 limited (video) range, 0 full range
    int32_t chroma_siting;
    plane_rows planes[8];
};

// Named colour types and chroma formats used across the program.
constexpr int32_t COLOR_RGB = 0;
constexpr int32_t COLOR_YCBCR_601 = 1;
constexpr int32_t COLOR_YCBCR_709 = 2;
constexpr int32_t CHROMA_420 = 0;
constexpr int32_t CHROMA_422 = 1;
constexpr int32_t CHROMA_444 = 2;
constexpr int32_t COLORIMETRY_BT2020 = 7;

// Array of row_count row pointers, each row row_length zero-filled cells.
plane_rows palloc_plane(int32_t row_length, int32_t row_count);

// New picture with planes laid out for the colour type and chroma format and
// default tags; nullptr (after a message on stderr) for an unrecognised chroma
// format of a YCbCr picture.
picture* pcreate_ext(int32_t format, int32_t color_type, int32_t chroma_format, int32_t width,
                     int32_t height, int32_t bits);
picture* pcreate_rgb(int32_t width, int32_t height, int32_t bits);

// As pcreate_ext, but the samples of planes 0 to 2 are left as they are (not
// zero-filled): only for callers that write every sample of those planes
// before anything reads them (the renderer, the frame loop's conversion
// destinations). Plane 3 and any further slots read as zero, and the caller
// must never write them: their blocks are handed out again as zero planes
// without clearing.
picture* pcreate_ext_overwrite(int32_t format, int32_t color_type, int32_t chroma_format,
                               int32_t width, int32_t height, int32_t bits);

// Releases the picture and all its planes; returns 0.
int pdestroy(picture* p);

// Number of cells per row of plane 0 (width, doubled for 64-bit samples).
inline int32_t picture_row_cells(const picture* p) { return p->bits > 32 ? 2 * p->width : p->width; }
