// The picture record: one frame in memory, its tags and up to eight planes.
//
// A plane is an array of row pointers, `planes[s][y]`, each row holding
// 32-bit cells. Integer samples are plain code values (10-bit white 940 is
// 940); bits 32 stores float bit patterns, bits 64 one double in cells 2x,
// 2x+1. Readers only ever go through the row pointers.
//
// Row storage. A picture owns its rows through one row store per plane. Two
// kinds of plane exist:
//   - distinct rows (pcreate_ext, pcreate_rgb, pcreate_ext_overwrite and
//     pcreate_in with picture_storage::zeroed or ::overwrite): every slot has
//     its own row, all rows in one block; they may be written in place.
//   - rows on demand (pcreate_in with picture_storage::on_demand): slots
//     point at reference-counted row buffers, and several slots (of one or
//     more planes, of one or more pictures made from the same pool) may point
//     at one buffer when they hold the same samples. A new plane's slots all
//     show one zero row, so only distinct rows take memory. Two slots holding
//     the same pointer therefore hold the same samples: readers may use
//     pointer identity to do the work of a row once.
// A picture made with picture_storage::on_demand_no_alpha has no alpha
// plane: slot 3 of an RGB or YCbCr picture is nullptr (its row pointers would
// be the one cost that grows with the height and serves nothing), and its
// has_alpha must stay 0. Readers of slot 3 check it for nullptr.
// A shared row is never written in place. Writers of on-demand pictures take
// a row through prow_fresh (contents unspecified, the caller fills it whole)
// or prow_unshare (holding the slot's present samples), fill it, and then
// hand it to other slots with prow_share / prow_share_from. On a
// distinct-row plane the same routines work: prow_fresh and prow_unshare give
// the slot's own row and sharing copies the samples. Writing through
// planes[s][y] directly is only allowed on distinct-row planes.
//
// Memory. Rows come from a picture_pool, a per-worker record that keeps
// released rows and plane blocks for the next picture of the same size. A
// pool is used by one thread at a time; every picture made from it (and
// every row shared out of them) must be released before the pool is. A null
// pool means plain allocation and release. Nothing here is process-wide.
//
// Whoever creates a picture releases it with pdestroy. Allocation failures
// end the process with "ERROR: Failed to allocate memory.\n" and status 1.
#pragma once

#include <cstdint>

using plane_rows = int32_t**;

// Colour types (color_type).
constexpr int32_t COLOR_RGB = 0;
constexpr int32_t COLOR_YCBCR_601 = 1;  // YCbCr, BT.601 matrix
constexpr int32_t COLOR_YCBCR_709 = 2;  // YCbCr, BT.709 matrix
// Generic pictures: color_type - 2 component planes, 1 to 8.
constexpr int32_t COLOR_GENERIC_FIRST = 3;
constexpr int32_t COLOR_GENERIC_LAST = 10;
constexpr bool is_generic_color(int32_t color_type)
{
    return color_type >= COLOR_GENERIC_FIRST && color_type <= COLOR_GENERIC_LAST;
}
// Component planes of a generic picture.
constexpr int32_t generic_plane_count(int32_t color_type)
{
    return color_type - (COLOR_GENERIC_FIRST - 1);
}
constexpr bool is_ycbcr_color(int32_t color_type)
{
    return color_type == COLOR_YCBCR_601 || color_type == COLOR_YCBCR_709;
}

// Chroma formats (chroma_format). RGB pictures carry CHROMA_444; the format
// only changes the plane layout of YCbCr pictures.
constexpr int32_t CHROMA_420 = 0;
constexpr int32_t CHROMA_422 = 1;
constexpr int32_t CHROMA_444 = 2;
constexpr int32_t CHROMA_444_ALT = 3;  // a second 4:4:4 code, laid out and treated as 4:4:4
constexpr bool is_444_chroma(int32_t chroma_format)
{
    return chroma_format == CHROMA_444 || chroma_format == CHROMA_444_ALT;
}

// Transfer curve codes (transfer_curve, 0 to 17; the HDR DPX header maps
// them to its transfer characteristics).
constexpr int32_t TRANSFER_BT709 = 5;       // the default; HDR DPX code 6
constexpr int32_t TRANSFER_BT2100_PQ = 12;  // the frame loop's YCbCr pictures; HDR DPX code 17
constexpr int32_t TRANSFER_LAST = 17;

// Colorimetry codes (colorimetry, 0 to 11: primaries and matrix).
constexpr int32_t COLORIMETRY_BT709 = 3;   // the default; HDR DPX code 6
constexpr int32_t COLORIMETRY_BT2020 = 7;  // selects the BT.2020 matrix; HDR DPX code 14
constexpr int32_t COLORIMETRY_LAST = 11;

// Per-worker memory for rows and plane blocks (see Memory above).
struct picture_pool;

// How the rows of one plane are held; touched only by the routines below.
struct row_store {
    int32_t cells;      // cells per row
    int32_t rows;       // row slots
    int32_t on_demand;  // 0: distinct rows in one block; 1: shared row buffers
};

struct picture {
    int32_t format;          // 0 progressive frame; other values interlaced
    int32_t color_type;      // COLOR_*
    int32_t chroma_format;   // CHROMA_*
    int32_t transfer_curve;  // TRANSFER_*, default TRANSFER_BT709
    int32_t colorimetry;     // COLORIMETRY_*, default COLORIMETRY_BT709
    int32_t has_alpha;
    int32_t width;
    int32_t height;
    int32_t bits;            // 8..16 integer, 32 float, 64 double
    int32_t pixel_aspect_h;  // -1 undefined
    int32_t pixel_aspect_v;
    int32_t frame_position;
    int32_t sequence_length;
    float frame_rate;  // 0.0 unknown
    int32_t interlaced;
    // Of an interlaced picture: the DPX field number its headers carry; 0
    // derives it from the frame position (position mod 2, plus 1).
    int32_t field_number;
    int32_t limited_range;  // 1 limited (video) range, 0 full range
    int32_t chroma_siting;
    plane_rows planes[8];
    // Storage: the pool rows come from and return to, and each plane's store.
    picture_pool* pool;
    row_store stores[8];
};

// --- Pools -----------------------------------------------------------------

picture_pool* picture_pool_create();
// Releases the pool and every row and block it keeps. Every picture made
// from it must have been released.
void picture_pool_destroy(picture_pool* pool);

// Row buffers of on-demand planes handed out and not yet returned, and their
// bytes (cells only), now and at the most.
struct picture_pool_usage {
    int64_t rows_in_use;
    int64_t bytes_in_use;
    int64_t peak_bytes_in_use;
};
picture_pool_usage picture_pool_usage_of(const picture_pool* pool);

// --- Pictures ----------------------------------------------------------------

// Array of row_count row pointers, each row row_length zero-filled cells, in
// one block (distinct rows).
plane_rows palloc_plane(int32_t row_length, int32_t row_count);

enum class picture_storage {
    zeroed,              // distinct rows, every sample 0
    overwrite,           // distinct rows; planes 0 to 2 uncleared (see pcreate_ext_overwrite)
    on_demand,           // shared rows; every slot starts on one zero row
    on_demand_no_alpha,  // as on_demand, without the alpha plane of RGB and YCbCr pictures
};

// New picture with planes laid out for the colour type and chroma format and
// default tags, its rows from `pool` (nullptr: plain allocation); nullptr
// (after "pcreate_ext() failed, unrecognized chroma format\n" on stderr) for
// an unrecognised chroma format of a YCbCr picture.
picture* pcreate_in(picture_pool* pool, picture_storage storage, int32_t format, int32_t color_type,
                    int32_t chroma_format, int32_t width, int32_t height, int32_t bits);

// pcreate_in(nullptr, picture_storage::zeroed, ...): every row distinct and
// zero-filled.
picture* pcreate_ext(int32_t format, int32_t color_type, int32_t chroma_format, int32_t width,
                     int32_t height, int32_t bits);
picture* pcreate_rgb(int32_t width, int32_t height, int32_t bits);

// As pcreate_ext, but the samples of planes 0 to 2 are left as they are (not
// zero-filled): only for callers that write every sample of those planes
// before anything reads them. Plane 3 and any further slots read as zero,
// and the caller must never write them: from a pool their blocks are handed
// out again as zero planes without clearing.
picture* pcreate_ext_overwrite(int32_t format, int32_t color_type, int32_t chroma_format,
                               int32_t width, int32_t height, int32_t bits);

// Releases the picture and all its planes (an on-demand row goes back to its
// pool once no slot shows it any more); returns 0.
int pdestroy(picture* p);

// Number of cells per row of plane 0 (width, doubled for 64-bit samples).
inline int32_t picture_row_cells(const picture* p)
{
    return p->bits > 32 ? 2 * p->width : p->width;
}

// --- Rows ------------------------------------------------------------------
// `plane` is a slot that holds a plane, 0 <= y < its row count.

// A writable row for slot y that no other slot shows; its samples are
// unspecified and the caller writes every cell it wants to keep. On a
// distinct-row plane: the slot's own row.
int32_t* prow_fresh(picture* p, int plane, int32_t y);

// A writable row for slot y holding the slot's present samples (copied first
// when the row is shared). On a distinct-row plane: the slot's own row.
int32_t* prow_unshare(picture* p, int plane, int32_t y);

// Slot y shows the samples of slot from_y of the same plane: the same row on
// an on-demand plane, a copy on a distinct-row plane.
void prow_share(picture* p, int plane, int32_t y, int32_t from_y);

// Slot y of p shows the samples of slot src_y of plane src_plane of src (p
// itself allowed): the same row when both planes are on demand, from the
// same pool and of the same row length; a copy otherwise (row lengths must
// then match too).
void prow_share_from(picture* p, int plane, int32_t y, const picture* src, int src_plane,
                     int32_t src_y);

// True when another slot (of any plane or picture) shows the row of slot y.
// Always false on a distinct-row plane.
bool prow_is_shared(const picture* p, int plane, int32_t y);

// Number of different rows the plane's slots show.
int32_t pplane_distinct_rows(const picture* p, int plane);
