// HDR DPX ("V2.0HDR", little-endian) header model, datum lists with
// run-length encoding, and the file writer.
//
// Writing a file takes two steps. hdr_dpx_prepare checks the caller's
// 2048-byte template and fills a copy of it (fields whose bytes are all 0xFF
// are undefined and get defaults) before any file is created; hdr_dpx_write
// then packs every image element line by line, each distinct line once, as
// the element's datum list (hdr_dpx_pic_to_datum_list) would give it, into
// a file its caller opened (and closes afterwards). Both return 0, or -1 /
// -8 with a message on stderr; hdr_dpx_write returns 1 when a write or seek
// failed (the file's error says why). A datum list or encoder output that
// cannot be allocated ends the process ("ERROR: Failed to allocate
// memory.\n", status 1).
//
// The header record is the exact file image; every field is read and written
// through the little-endian accessors below, never by copying host memory.
#pragma once

#include <cstdint>

#include "common/endian.h"
#include "common/out_file.h"
#include "picture/picture.h"
#include "writers/writer_context.h"

constexpr int32_t HDR_DPX_HEADER_SIZE = 2048;

struct hdr_dpx_header {
    uint8_t bytes[HDR_DPX_HEADER_SIZE];  // exact little-endian file image
};
static_assert(sizeof(hdr_dpx_header) == 2048, "the HDR DPX header is 2048 bytes");

// Byte offsets of the header fields (size and type in the comment).
// File information.
constexpr int32_t HDR_MAGIC = 0;            // U32 0x53445058, reads "XPDS"
constexpr int32_t HDR_IMAGE_OFFSET = 4;     // U32 offset to image data
constexpr int32_t HDR_VERSION = 8;          // ASCII 8 "V2.0HDR"
constexpr int32_t HDR_FILE_SIZE = 16;       // U32 total image file size
constexpr int32_t HDR_DITTO_KEY = 20;       // U32
constexpr int32_t HDR_GENERIC_SIZE = 24;    // U32 generic section header length 1664
constexpr int32_t HDR_INDUSTRY_SIZE = 28;   // U32 industry specific header length 384
constexpr int32_t HDR_USER_SIZE = 32;       // U32 user-defined header length
constexpr int32_t HDR_FILE_NAME = 36;       // ASCII 100
constexpr int32_t HDR_CREATE_TIME = 136;    // ASCII 24
constexpr int32_t HDR_CREATOR = 160;        // ASCII 100
constexpr int32_t HDR_PROJECT = 260;        // ASCII 200
constexpr int32_t HDR_COPYRIGHT = 460;      // ASCII 200 right to use statement
constexpr int32_t HDR_ENCRYPT_KEY = 660;    // U32
constexpr int32_t HDR_HDR_RESERVED = 664;   // 4 bytes, always 0xFF
constexpr int32_t HDR_DATUM_MAPPING = 668;  // U8 0: first datum at bit 0; else at bit 31
// Image information.
constexpr int32_t HDR_ORIENTATION = 768;        // U16
constexpr int32_t HDR_ELEMENT_COUNT = 770;      // U16 number of image elements
constexpr int32_t HDR_PIXELS_PER_LINE = 772;    // U32
constexpr int32_t HDR_LINES_PER_ELEMENT = 776;  // U32
constexpr int32_t HDR_ELEMENT_0 = 780;          // 8 image elements of 72 bytes
constexpr int32_t HDR_ELEMENT_SIZE = 72;
constexpr int32_t HDR_CHROMA_SITING = 1356;  // U32 4-bit code per element, element i at bit 4i
// Image element, offsets from its start.
constexpr int32_t HDR_EL_DATA_SIGN = 0;        // U32
constexpr int32_t HDR_EL_REF_LOW_CODE = 4;     // U32
constexpr int32_t HDR_EL_REF_LOW_QUANT = 8;    // R32
constexpr int32_t HDR_EL_REF_HIGH_CODE = 12;   // U32
constexpr int32_t HDR_EL_REF_HIGH_QUANT = 16;  // R32
constexpr int32_t HDR_EL_DESCRIPTOR = 20;      // U8
constexpr int32_t HDR_EL_TRANSFER = 21;        // U8
constexpr int32_t HDR_EL_COLORIMETRIC = 22;    // U8
constexpr int32_t HDR_EL_BIT_DEPTH = 23;       // U8
constexpr int32_t HDR_EL_PACKING = 24;         // U16 0 packed, 1 method A, 2 method B
constexpr int32_t HDR_EL_ENCODING = 26;        // U16 0 none, 1 run-length encoded
constexpr int32_t HDR_EL_DATA_OFFSET = 28;     // U32 offset to data
constexpr int32_t HDR_EL_EOL_PADDING = 32;     // U32 bytes
constexpr int32_t HDR_EL_EOI_PADDING = 36;     // U32 bytes
constexpr int32_t HDR_EL_DESCRIPTION = 40;     // ASCII 32
// Image source information.
constexpr int32_t HDR_X_OFFSET = 1408;     // U32
constexpr int32_t HDR_Y_OFFSET = 1412;     // U32
constexpr int32_t HDR_X_CENTER = 1416;     // R32
constexpr int32_t HDR_Y_CENTER = 1420;     // R32
constexpr int32_t HDR_X_ORIG_SIZE = 1424;  // U32
constexpr int32_t HDR_Y_ORIG_SIZE = 1428;  // U32
constexpr int32_t HDR_SOURCE_NAME = 1432;  // ASCII 100
constexpr int32_t HDR_SOURCE_TIME = 1532;  // ASCII 24
constexpr int32_t HDR_INPUT_NAME = 1556;   // ASCII 32
constexpr int32_t HDR_INPUT_SN = 1588;     // ASCII 32
constexpr int32_t HDR_BORDER = 1620;       // U16 x 4
constexpr int32_t HDR_ASPECT_H = 1628;     // U32 pixel aspect ratio, horizontal
constexpr int32_t HDR_ASPECT_V = 1632;     // U32 pixel aspect ratio, vertical
constexpr int32_t HDR_X_SCANNED = 1636;    // R32
constexpr int32_t HDR_Y_SCANNED = 1640;    // R32
// Motion-picture film information.
constexpr int32_t HDR_FILM_MFG_ID = 1664;     // ASCII 2
constexpr int32_t HDR_FILM_TYPE = 1666;       // ASCII 2
constexpr int32_t HDR_FILM_OFFSET = 1668;     // ASCII 2 offset in perfs
constexpr int32_t HDR_FILM_PREFIX = 1670;     // ASCII 6
constexpr int32_t HDR_FILM_COUNT = 1676;      // ASCII 4
constexpr int32_t HDR_FILM_FORMAT = 1680;     // ASCII 32
constexpr int32_t HDR_FRAME_POSITION = 1712;  // U32
constexpr int32_t HDR_SEQUENCE_LEN = 1716;    // U32
constexpr int32_t HDR_HELD_COUNT = 1720;      // U32
constexpr int32_t HDR_FRAME_RATE = 1724;      // R32 frame rate of original
constexpr int32_t HDR_SHUTTER_ANGLE = 1728;   // R32
constexpr int32_t HDR_FRAME_ID = 1732;        // ASCII 32
constexpr int32_t HDR_SLATE_INFO = 1764;      // ASCII 100
// Television information.
constexpr int32_t HDR_TIME_CODE = 1920;         // U32
constexpr int32_t HDR_USER_BITS = 1924;         // U32
constexpr int32_t HDR_INTERLACE = 1928;         // U8
constexpr int32_t HDR_FIELD_NUMBER = 1929;      // U8
constexpr int32_t HDR_VIDEO_SIGNAL = 1930;      // U8
constexpr int32_t HDR_TV_PADDING = 1931;        // U8
constexpr int32_t HDR_H_SAMPLE_RATE = 1932;     // R32
constexpr int32_t HDR_V_SAMPLE_RATE = 1936;     // R32
constexpr int32_t HDR_TEMPORAL_RATE = 1940;     // R32 temporal sampling rate
constexpr int32_t HDR_SYNC_TIME = 1944;         // R32
constexpr int32_t HDR_GAMMA = 1948;             // R32
constexpr int32_t HDR_BLACK_LEVEL = 1952;       // R32
constexpr int32_t HDR_BLACK_GAIN = 1956;        // R32
constexpr int32_t HDR_BREAKPOINT = 1960;        // R32
constexpr int32_t HDR_WHITE_LEVEL = 1964;       // R32
constexpr int32_t HDR_INTEGRATION_TIME = 1968;  // R32

constexpr int32_t HDR_MAX_ELEMENTS = 8;
constexpr int32_t HDR_MIN_IMAGE_OFFSET = 2048;

// Start of image element i (0..7).
constexpr int32_t hdr_element(int32_t i) { return HDR_ELEMENT_0 + HDR_ELEMENT_SIZE * i; }

// Field accessors: little-endian whatever the host.
inline uint8_t hdr_get_u8(const hdr_dpx_header* h, int32_t off) { return h->bytes[off]; }
inline uint16_t hdr_get_u16(const hdr_dpx_header* h, int32_t off)
{
    return get_le16(h->bytes + off);
}
inline uint32_t hdr_get_u32(const hdr_dpx_header* h, int32_t off)
{
    return get_le32(h->bytes + off);
}
inline void hdr_put_u8(hdr_dpx_header* h, int32_t off, uint8_t v) { h->bytes[off] = v; }
inline void hdr_put_u16(hdr_dpx_header* h, int32_t off, uint16_t v) { put_le16(h->bytes + off, v); }
inline void hdr_put_u32(hdr_dpx_header* h, int32_t off, uint32_t v) { put_le32(h->bytes + off, v); }

// A field is undefined when every one of its bytes is 0xFF.
bool hdr_field_undefined(const hdr_dpx_header* h, int32_t off, int32_t size);

// Number of image elements the routines process: the header's count,
// at most 8 (the header has eight element slots).
int32_t hdr_dpx_element_count(const hdr_dpx_header* h);

struct datum_list {
    uint32_t* datums;    // datum values in file order
    uint8_t* eol_marks;  // 1 on the last datum of every line (or line-ending run)
    int32_t datum_count;
    int32_t datum_bits;  // the element's bit depth
};

struct element_layout {
    int32_t* const* components[8];  // plane rows per component (nullptr if unused)
    int32_t* const* alternate_plane;
    int32_t component_count;
    int32_t column_start[8];
    int32_t column_step[8];
    int32_t groups_per_line;
    int32_t line_count;
};

struct user_data {
    char user_id[32];
    const uint8_t* user_bytes;
};

// Fills every undefined core field of the header from the picture.
// 0, -1 (unrecognised colour type) or -8 (transfer curve / colorimetry).
int hdr_dpx_fill_core_fields(hdr_dpx_header* header, const picture* p);

// Component planes, columns and counts of every image element; 0, or -8
// after "hdr_dpx_write() error: unrecognized descriptor %d".
int hdr_dpx_element_layout(const hdr_dpx_header* header, const picture* p,
                           element_layout layout[8]);

// One datum list per image element (the others are left empty); run-length
// encodes the elements whose encoding is 1. 0, or the layout's failure, in
// which case no list holds anything. Release with hdr_dpx_release_datum_lists.
int hdr_dpx_pic_to_datum_list(hdr_dpx_header* header, datum_list lists[8], const picture* p);

// Replaces the list by its run-length encoded form; group_size datums make
// one group. Inconsistent runs end the process with status 1.
void hdr_dpx_rle_encode(datum_list* list, int32_t group_size);

// Releases both arrays of all eight lists and empties them.
void hdr_dpx_release_datum_lists(datum_list lists[8]);

// Makes the header of a file from the template, before the file is created.
// The template is changed in place: its offset to image data becomes 2048
// when it was 0 or undefined, and bytes 664 to 667 become 0xFF; then it is
// copied into `header` and the core fields are filled. Returns 0, or -8 (an
// offset to image data below 2048, a user-defined header length of 1 to 31)
// or the fill's code, each with its message on stderr.
int hdr_dpx_prepare(hdr_dpx_header* tmpl, const picture* p, hdr_dpx_header* header);

// Writes the picture as one HDR DPX file into `f` with a header made by
// hdr_dpx_prepare (see the banner above). The header's element offsets and
// file size are completed in place: on return it holds the header as
// written. The line buffers and the cache of packed lines are the
// context's; calls on different threads need different contexts.
int hdr_dpx_write(out_file& f, const picture* p, hdr_dpx_header* header, const user_data* ud,
                  writer_context& ctx);

// ---------------------------------------------------------------------
// The element walk line by line, shared by the datum lists and the writer,
// which packs each distinct line once without building whole lists.

struct element_walk {
    const element_layout* layout;
    int32_t m;          // cells per sample: 2 for 64-bit samples, else 1
    int32_t n;          // components per datum group
    int32_t groups;     // datum groups per line (0 when none)
    int32_t lines;      // lines (0 when none)
    int32_t per_line;   // datums per line: groups * n * m
    int64_t cells[8];   // cells per row of component j's plane
    int64_t rows[8];    // rows of component j's plane
    int64_t cells_alt;  // the same for the alternate plane
    int64_t rows_alt;
    int64_t start[8];  // first cell and cell step of component j
    int64_t step[8];
    int64_t span_bytes[8];  // bytes from component j's first cell on a line to its last
};

// Prepares the walk of an element of depth d.
void hdr_dpx_walk_begin(element_walk& w, const element_layout& l, const picture* p, int32_t d);

// The rows line y reads: src[j] for component j (nullptr when its plane is
// missing or has no row y), and the cells of each row's plane. True when
// every cell the line reads lies inside its plane; otherwise cells outside
// read as 0.
bool hdr_dpx_walk_rows(const element_walk& w, int32_t y, const int32_t* src[8],
                       int64_t line_cells[8]);

// Line y's per_line datums in file order.
void hdr_dpx_walk_gather(const element_walk& w, int32_t y, uint32_t* out);

// True when line y reads the same cells as line y - 1, both inside their planes.
bool hdr_dpx_walk_same_cells(const element_walk& w, int32_t y);

// Run-length encodes one line of `count` datums in groups of n at depth d
// into out (room for count + count / n datums); returns the encoded length.
// The same runs as hdr_dpx_rle_encode finds for that line of a list, and
// the same failure.
int64_t hdr_dpx_rle_encode_line(const uint32_t* line, int64_t count, int32_t n, int32_t d,
                                uint32_t* out);

// The encoding step of hdr_dpx_pic_to_datum_list without the lists, with
// its messages in the same order: every element whose encoding is 1 and
// whose depth is 32 or more gets the warning and encoding 0; an element
// whose depth leaves no room for a run count ends the process as the
// encoder does.
void hdr_dpx_check_encodings(hdr_dpx_header* header, const element_layout layout[8]);
