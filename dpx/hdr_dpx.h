// HDR DPX ("V2.0HDR", little-endian) header model, datum lists with
// run-length encoding, and the file writer.
//
// hdr_dpx_write fills a copy of the caller's 2048-byte template (fields whose
// bytes are all 0xFF are undefined and get defaults), turns the picture into
// one datum_list per image element and packs them through a word_fifo.
// Returns 0, or -1 / -8 with a message on stderr; 1 when a write, seek or the
// close failed. An unopenable file ends the process (status 1).
#pragma once

#include <cstdint>

#include "picture/picture.h"

constexpr int32_t HDR_DPX_HEADER_SIZE = 2048;

struct hdr_dpx_header {
    uint8_t bytes[HDR_DPX_HEADER_SIZE];  // exact little-endian file image
};

struct datum_list {
    uint32_t* datums;
    uint8_t* eol_marks;
    int32_t datum_count;
    int32_t datum_bits;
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

int hdr_dpx_fill_core_fields(hdr_dpx_header* header, const picture* p);
int hdr_dpx_element_layout(const hdr_dpx_header* header, const picture* p, element_layout layout[8]);
int hdr_dpx_pic_to_datum_list(hdr_dpx_header* header, datum_list lists[8], const picture* p);
void hdr_dpx_rle_encode(datum_list* list, int32_t group_size);
int hdr_dpx_write(const char* path, const picture* p, hdr_dpx_header* tmpl, const user_data* ud,
                  hdr_dpx_header* header_copy);
