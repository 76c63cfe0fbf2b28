// HDR DPX header: the undefined-field convention and the fill of the core
// fields from a picture. Every field that the caller's template defines is
// kept; every undefined one gets its default here, in a fixed order, so that
// a failure leaves exactly the fields after it untouched.
#include <array>
#include <bit>
#include <cstdio>

#include "dpx/hdr_dpx.h"

namespace {

constexpr uint32_t UNDEFINED_U32 = 0xFFFFFFFFu;

// transfer_curve code -> transfer characteristic.
constexpr std::array<uint8_t, 18> transfer_codes = {
    0, 1, 2, 3, 4, 6, 16, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22,
};

// colorimetry code -> colorimetric field code.
constexpr std::array<uint8_t, 12> colorimetric_codes = {
    0, 1, 4, 6, 8, 7, 13, 14, 15, 16, 17, 18,
};

// Undefined ASCII fields emptied at the end of the fill, in header order:
// file information, image source information, film information.
struct ascii_field {
    int32_t offset;
    int32_t size;
};
constexpr std::array<ascii_field, 17> ascii_fields = {{
    {HDR_FILE_NAME, 100},
    {HDR_CREATE_TIME, 24},
    {HDR_CREATOR, 100},
    {HDR_PROJECT, 200},
    {HDR_COPYRIGHT, 200},
    {HDR_SOURCE_NAME, 100},
    {HDR_SOURCE_TIME, 24},
    {HDR_INPUT_NAME, 32},
    {HDR_INPUT_SN, 32},
    {HDR_FILM_MFG_ID, 2},
    {HDR_FILM_TYPE, 2},
    {HDR_FILM_OFFSET, 2},
    {HDR_FILM_PREFIX, 6},
    {HDR_FILM_COUNT, 4},
    {HDR_FILM_FORMAT, 32},
    {HDR_FRAME_ID, 32},
    {HDR_SLATE_INFO, 100},
}};

// An undefined ASCII field becomes the empty string: first byte 0, the
// others stay 0xFF.
void empty_if_undefined(hdr_dpx_header* h, int32_t off, int32_t size)
{
    if (hdr_field_undefined(h, off, size)) hdr_put_u8(h, off, 0);
}

void u32_default(hdr_dpx_header* h, int32_t off, uint32_t v)
{
    if (hdr_field_undefined(h, off, 4)) hdr_put_u32(h, off, v);
}

// Descriptor from colour type, chroma format and alpha. Returns 0..255,
// 255 meaning "left undefined", or -1 for the unrecognised colour type 11.
int32_t default_descriptor(const picture* p)
{
    const bool alpha = p->has_alpha != 0;
    switch (p->color_type) {
    case 0:
        return alpha ? 57 : 56;
    case 1:
    case 2:
        switch (p->chroma_format) {
        case 2:
        case 3:
            return alpha ? 103 : 102;
        case 1:
            return alpha ? 101 : 100;
        case 0:
            return alpha ? 105 : 104;
        default:
            return 255;
        }
    case 3:
        return 0;
    case 11:
        return -1;
    default:
        // Generic pictures of 2..8 planes (colour types 4..10) map to 150..156.
        return static_cast<uint8_t>(static_cast<uint32_t>(p->color_type) - 110u);
    }
}

// True for the descriptors that carry subsampled colour-difference samples.
bool has_subsampled_chroma(uint8_t descriptor)
{
    switch (descriptor) {
    case 7:
    case 10:
    case 11:
    case 100:
    case 101:
    case 104:
    case 105:
        return true;
    default:
        return false;
    }
}

// Steps 1 to 9 of one image element; 0 or the failure code.
int fill_element(hdr_dpx_header* h, const picture* p, int32_t i)
{
    const int32_t e = hdr_element(i);

    u32_default(h, e + HDR_EL_DATA_SIGN, 0);

    if (hdr_field_undefined(h, e + HDR_EL_BIT_DEPTH, 1))
        hdr_put_u8(h, e + HDR_EL_BIT_DEPTH, static_cast<uint8_t>(p->bits));
    const uint32_t d = hdr_get_u8(h, e + HDR_EL_BIT_DEPTH);

    // Reference codes: both are set when either is undefined. Integer depths
    // get the code levels of the range; float depths the R32 bit patterns.
    if (hdr_field_undefined(h, e + HDR_EL_REF_LOW_CODE, 4) ||
        hdr_field_undefined(h, e + HDR_EL_REF_HIGH_CODE, 4)) {
        uint32_t low;
        uint32_t high;
        if (p->limited_range != 0 && d >= 8 && d < 32) {
            low = 16u << (d - 8);
            high = 235u << (d - 8);
        } else if (p->limited_range != 0 && d >= 32) {
            low = std::bit_cast<uint32_t>(16.0f);    // 0x41800000
            high = std::bit_cast<uint32_t>(240.0f);  // 0x43700000
        } else if (d < 32) {
            low = 0;
            high = (uint32_t{1} << d) - 1u;  // d 0..31: no overflow
        } else {
            low = 0;
            high = std::bit_cast<uint32_t>(256.0f);  // 0x43800000
        }
        hdr_put_u32(h, e + HDR_EL_REF_LOW_CODE, low);
        hdr_put_u32(h, e + HDR_EL_REF_HIGH_CODE, high);
    }

    if (hdr_field_undefined(h, e + HDR_EL_DESCRIPTOR, 1)) {
        const int32_t desc = default_descriptor(p);
        if (desc < 0) {
            std::fputs("hdr_dpx_fill_core_fields() encountered unrecognized color/chroma type\n",
                       stderr);
            return -1;
        }
        hdr_put_u8(h, e + HDR_EL_DESCRIPTOR, static_cast<uint8_t>(desc));
    }

    if (hdr_field_undefined(h, e + HDR_EL_TRANSFER, 1)) {
        if (p->transfer_curve < 0 ||
            p->transfer_curve >= static_cast<int32_t>(transfer_codes.size())) {
            std::fprintf(stderr,
                         "hdr_dpx_fill_core_fields() encountered an unrecognized transfer curve %d",
                         p->transfer_curve);
            return -8;
        }
        hdr_put_u8(h, e + HDR_EL_TRANSFER, transfer_codes[static_cast<size_t>(p->transfer_curve)]);
    }

    if (hdr_field_undefined(h, e + HDR_EL_COLORIMETRIC, 1)) {
        if (p->colorimetry < 0 ||
            p->colorimetry >= static_cast<int32_t>(colorimetric_codes.size())) {
            std::fprintf(stderr,
                         "hdr_dpx_fill_core_fields() encountered an unrecognized colorimetry %d",
                         p->colorimetry);
            return -8;
        }
        hdr_put_u8(h, e + HDR_EL_COLORIMETRIC,
                   colorimetric_codes[static_cast<size_t>(p->colorimetry)]);
    }

    // Filled packing by default for the depths that leave spare bits in a word.
    if (hdr_field_undefined(h, e + HDR_EL_PACKING, 2))
        hdr_put_u16(h, e + HDR_EL_PACKING, (p->bits == 10 || p->bits == 12) ? 1 : 0);
    if (hdr_field_undefined(h, e + HDR_EL_ENCODING, 2)) hdr_put_u16(h, e + HDR_EL_ENCODING, 0);
    u32_default(h, e + HDR_EL_EOL_PADDING, 0);
    u32_default(h, e + HDR_EL_EOI_PADDING, 0);

    // Chroma siting: only an undefined group (0xF) of a colour-difference
    // element takes the picture's code.
    const uint32_t shift = 4u * static_cast<uint32_t>(i);
    uint32_t siting = hdr_get_u32(h, HDR_CHROMA_SITING);
    if (((siting >> shift) & 0xFu) == 0xFu &&
        has_subsampled_chroma(hdr_get_u8(h, e + HDR_EL_DESCRIPTOR))) {
        siting &= ~(0xFu << shift);
        siting |= static_cast<uint32_t>(p->chroma_siting) << shift;
        hdr_put_u32(h, HDR_CHROMA_SITING, siting);
    }

    empty_if_undefined(h, e + HDR_EL_DESCRIPTION, 32);
    return 0;
}

}  // namespace

bool hdr_field_undefined(const hdr_dpx_header* h, int32_t off, int32_t size)
{
    for (int32_t k = 0; k < size; ++k)
        if (h->bytes[off + k] != 0xFF) return false;
    return true;
}

int32_t hdr_dpx_element_count(const hdr_dpx_header* h)
{
    const int32_t n = hdr_get_u16(h, HDR_ELEMENT_COUNT);
    return n > HDR_MAX_ELEMENTS ? HDR_MAX_ELEMENTS : n;
}

int hdr_dpx_fill_core_fields(hdr_dpx_header* h, const picture* p)
{
    hdr_put_u32(h, HDR_MAGIC, 0x53445058u);
    static constexpr char version[8] = "V2.0HDR";  // with its terminating 0
    for (int32_t k = 0; k < 8; ++k)
        hdr_put_u8(h, HDR_VERSION + k, static_cast<uint8_t>(version[k]));

    if (hdr_field_undefined(h, HDR_DATUM_MAPPING, 1)) hdr_put_u8(h, HDR_DATUM_MAPPING, 1);

    hdr_put_u32(h, HDR_GENERIC_SIZE, 1664);
    hdr_put_u32(h, HDR_INDUSTRY_SIZE, 384);

    u32_default(h, HDR_USER_SIZE, 0);
    if (hdr_field_undefined(h, HDR_ORIENTATION, 2)) hdr_put_u16(h, HDR_ORIENTATION, 0);
    const uint16_t count = hdr_get_u16(h, HDR_ELEMENT_COUNT);
    if (count == 0 || count == 0xFFFF) hdr_put_u16(h, HDR_ELEMENT_COUNT, 1);
    u32_default(h, HDR_PIXELS_PER_LINE, static_cast<uint32_t>(p->width));
    u32_default(h, HDR_LINES_PER_ELEMENT, static_cast<uint32_t>(p->height));

    const int32_t elements = hdr_dpx_element_count(h);
    for (int32_t i = 0; i < elements; ++i) {
        const int rc = fill_element(h, p, i);
        if (rc != 0) return rc;
    }

    if ((hdr_field_undefined(h, HDR_ASPECT_H, 4) || hdr_field_undefined(h, HDR_ASPECT_V, 4)) &&
        p->pixel_aspect_h >= 0) {
        hdr_put_u32(h, HDR_ASPECT_H, static_cast<uint32_t>(p->pixel_aspect_h));
        hdr_put_u32(h, HDR_ASPECT_V, static_cast<uint32_t>(p->pixel_aspect_v));
    }

    // The picture's -1 writes all ones, which still reads as undefined.
    u32_default(h, HDR_FRAME_POSITION, static_cast<uint32_t>(p->frame_position));
    u32_default(h, HDR_SEQUENCE_LEN, static_cast<uint32_t>(p->sequence_length));

    const uint32_t rate = std::bit_cast<uint32_t>(p->frame_rate);
    if (hdr_get_u32(h, HDR_FRAME_RATE) == UNDEFINED_U32 && p->frame_rate > 0.0f)
        hdr_put_u32(h, HDR_FRAME_RATE, rate);
    if (hdr_get_u32(h, HDR_TEMPORAL_RATE) == UNDEFINED_U32 && p->frame_rate > 0.0f)
        hdr_put_u32(h, HDR_TEMPORAL_RATE, rate);

    // An interlaced (woven) picture: the interlace byte, the field first in
    // time and the field rate as vertical sampling rate, where undefined.
    if (p->interlaced != 0) {
        if (hdr_field_undefined(h, HDR_INTERLACE, 1)) hdr_put_u8(h, HDR_INTERLACE, 1);
        if (hdr_field_undefined(h, HDR_FIELD_NUMBER, 1) && p->field_number > 0)
            hdr_put_u8(h, HDR_FIELD_NUMBER, static_cast<uint8_t>(p->field_number));
        if (hdr_field_undefined(h, HDR_V_SAMPLE_RATE, 4) && p->frame_rate > 0.0f)
            hdr_put_u32(h, HDR_V_SAMPLE_RATE, std::bit_cast<uint32_t>(2.0f * p->frame_rate));
    }

    for (const ascii_field& f : ascii_fields) empty_if_undefined(h, f.offset, f.size);
    return 0;
}
