// The 2048-byte DPX version 2.0 header of the files dpx_write produces:
// generic file information, image information with eight element slots,
// image source information, and the film and television industry headers.
// Every byte is fixed here; numeric fields go through put16/put32/
// put_float32 in the file's byte order, text fields are NUL-terminated and
// zero-padded, and every byte not named is zero except the 0xFF slots of
// image elements 2 to 8.

#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "common/endian.h"
#include "dpx/dpx_writer.h"

namespace {

// Generic file information.
constexpr int OFF_MAGIC = 0;                         // "SDPX" / "XPDS"
constexpr int OFF_IMAGE_OFFSET = 4;                  // 8192
constexpr int OFF_VERSION = 8;                       // "V2.0", 8 bytes
constexpr int OFF_FILE_SIZE = DPX_FILE_SIZE_OFFSET;  // filled in by dpx_write
constexpr int OFF_DITTO_KEY = 20;                    // 0xFFFFFFFF
constexpr int OFF_GENERIC_LENGTH = 24;               // 1664
constexpr int OFF_INDUSTRY_LENGTH = 28;              // 384
constexpr int OFF_USER_LENGTH = 32;                  // 0
constexpr int OFF_FILE_NAME = 36;                    // 100 bytes
constexpr int OFF_CREATE_TIME = 136;                 // 24 bytes
constexpr int OFF_CREATOR = 160;                     // 100 bytes
constexpr int OFF_PROJECT = 260;                     // 200 bytes
constexpr int OFF_COPYRIGHT = 460;                   // 200 bytes
constexpr int OFF_ENCRYPTION_KEY = 660;              // 0xFFFFFFFF

// Image information.
constexpr int OFF_ORIENTATION = 768;
constexpr int OFF_ELEMENT_COUNT = 770;
constexpr int OFF_PIXELS_PER_LINE = 772;
constexpr int OFF_LINES_PER_ELEMENT = 776;
constexpr int OFF_DATA_SIGN = 780;
constexpr int OFF_REF_LOW_CODE = 784;
constexpr int OFF_REF_LOW_QUANTITY = 788;  // float
constexpr int OFF_REF_HIGH_CODE = 792;
constexpr int OFF_REF_HIGH_QUANTITY = 796;  // float
constexpr int OFF_DESCRIPTOR = 800;         // 1 byte
constexpr int OFF_TRANSFER = 801;           // 1 byte
constexpr int OFF_COLORIMETRIC = 802;       // 1 byte
constexpr int OFF_BIT_DEPTH = 803;          // 1 byte
constexpr int OFF_PACKING = 804;            // 2 bytes
constexpr int OFF_ENCODING = 806;           // 2 bytes
constexpr int OFF_DATA_OFFSET = 808;
constexpr int OFF_EOL_PADDING = 812;
constexpr int OFF_EOI_PADDING = 816;
constexpr int OFF_DESCRIPTION = 820;      // 32 bytes
constexpr int OFF_ELEMENTS_2_TO_8 = 852;  // 7 slots of 72 bytes, all 0xFF
constexpr int ELEMENTS_2_TO_8_SIZE = 504;

// Image source information.
constexpr int OFF_X_OFFSET = 1408;
constexpr int OFF_Y_OFFSET = 1412;
constexpr int OFF_X_CENTRE = 1416;  // float
constexpr int OFF_Y_CENTRE = 1420;  // float
constexpr int OFF_X_ORIGINAL = 1424;
constexpr int OFF_Y_ORIGINAL = 1428;
constexpr int OFF_SOURCE_NAME = 1432;   // 100 bytes
constexpr int OFF_SOURCE_TIME = 1532;   // 24 bytes
constexpr int OFF_INPUT_DEVICE = 1556;  // 32 bytes
constexpr int OFF_INPUT_SERIAL = 1588;  // 32 bytes
constexpr int OFF_BORDER_LEFT = 1620;   // 2 bytes each
constexpr int OFF_BORDER_RIGHT = 1622;
constexpr int OFF_BORDER_TOP = 1624;
constexpr int OFF_BORDER_BOTTOM = 1626;
constexpr int OFF_ASPECT_H = 1628;
constexpr int OFF_ASPECT_V = 1632;
constexpr int OFF_X_SCANNED = 1636;  // float
constexpr int OFF_Y_SCANNED = 1640;  // float

// Motion-picture film information.
constexpr int OFF_FILM_FORMAT = 1680;  // 32 bytes
constexpr int OFF_FRAME_POSITION = 1712;
constexpr int OFF_SEQUENCE_LENGTH = 1716;
constexpr int OFF_HELD_COUNT = 1720;
constexpr int OFF_FILM_FRAME_RATE = 1724;  // float
constexpr int OFF_SHUTTER_ANGLE = 1728;    // float
constexpr int OFF_FRAME_ID = 1732;         // 32 bytes
constexpr int OFF_SLATE = 1764;            // 100 bytes

// Television information.
constexpr int OFF_TIME_CODE = 1920;
constexpr int OFF_USER_BITS = 1924;
constexpr int OFF_INTERLACE = 1928;         // 1 byte
constexpr int OFF_FIELD_NUMBER = 1929;      // 1 byte
constexpr int OFF_VIDEO_STANDARD = 1930;    // 1 byte
constexpr int OFF_H_SAMPLING = 1932;        // float
constexpr int OFF_V_SAMPLING = 1936;        // float
constexpr int OFF_T_SAMPLING = 1940;        // float
constexpr int OFF_TIME_OFFSET = 1944;       // float
constexpr int OFF_GAMMA = 1948;             // float
constexpr int OFF_BLACK_LEVEL = 1952;       // float
constexpr int OFF_BLACK_GAIN = 1956;        // float
constexpr int OFF_BREAKPOINT = 1960;        // float
constexpr int OFF_WHITE_LEVEL = 1964;       // float
constexpr int OFF_INTEGRATION_TIME = 1968;  // float
constexpr int OFF_TV_END = 2048;

static_assert(OFF_TV_END == DPX_HEADER_SIZE, "the DPX header is 2048 bytes");
static_assert(OFF_ELEMENTS_2_TO_8 + ELEMENTS_2_TO_8_SIZE == 1356, "element slots 2..8 end at 1356");
static_assert(OFF_INTEGRATION_TIME + 4 + 76 == OFF_TV_END, "television header ends the header");

constexpr std::string_view FILE_NAME_TEXT = "Morvanta file";
constexpr std::string_view DATE_TEXT = "2006:05:24:12:00:00:-08";

// Descriptor by chroma format for YCbCr pictures: {without alpha, with alpha}.
struct descriptor_pair {
    uint8_t plain;
    uint8_t alpha;
};
constexpr descriptor_pair DESCRIPTOR_RGB = {50, 51};  // RGB / RGBA
constexpr std::array<descriptor_pair, 3> DESCRIPTOR_YCBCR = {{
    {104, 104},  // chroma_format 0: 4:2:0
    {100, 101},  // chroma_format 1: CbYCrY 4:2:2 / CbYACrYA 4:2:2:4
    {102, 103},  // chroma_format 2: CbYCr 4:4:4 / CbYCrA 4:4:4:4
}};

// Transfer characteristic (also the colorimetric field).
constexpr uint8_t TRANSFER_UNSPECIFIED_VIDEO = 4;
constexpr uint8_t TRANSFER_SMPTE_274M = 5;
constexpr uint8_t TRANSFER_BT601_625 = 7;
constexpr uint8_t TRANSFER_BT601_525 = 8;

void put_text(uint8_t* header, int offset, std::string_view text)
{
    // The header is zeroed first, so the NUL and the rest of the field are 0.
    std::memcpy(header + offset, text.data(), text.size());
}

uint8_t descriptor_of(const picture* p)
{
    const descriptor_pair* d = nullptr;
    if (p->color_type == COLOR_RGB) {
        d = &DESCRIPTOR_RGB;
    } else if (p->chroma_format >= 0 && p->chroma_format <= 2) {
        d = &DESCRIPTOR_YCBCR[static_cast<size_t>(p->chroma_format)];
    } else {
        return 0;
    }
    return p->has_alpha != 0 ? d->alpha : d->plain;
}

uint8_t transfer_of(const picture* p)
{
    switch (p->color_type) {
    case COLOR_YCBCR_601:
        return p->height == 576 ? TRANSFER_BT601_625 : TRANSFER_BT601_525;
    case COLOR_YCBCR_709:
        return TRANSFER_SMPTE_274M;
    default:
        return TRANSFER_UNSPECIFIED_VIDEO;
    }
}

// code · 2^(bits − 8), exact in double precision. For 8 to 16 bits this is
// the integer shift; beyond that range it keeps the same formula instead of
// shifting past 32 bits (bits 32: 16 · 2^24 and 235 · 2^24 both fit).
double scaled_level(double code, int32_t bits)
{
    int32_t e = bits - 8;
    if (e > 64) e = 64;
    if (e < -64) e = -64;
    return std::ldexp(code, e);
}

// A non-negative double to a 32-bit code: truncated, saturated at 0xFFFFFFFF.
uint32_t saturate_code(double v)
{
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

// RGB reference high code: 2^bits − 1 (65535 >> (16 − bits) for 1 to 16 bits),
// saturated at 0xFFFFFFFF for 32 bits and above, 0 for 0 bits and below.
uint32_t rgb_white_code(int32_t bits)
{
    if (bits <= 0) return 0;
    if (bits >= 32) return 0xFFFFFFFFu;
    return (uint32_t{1} << bits) - 1u;
}

// Horizontal sampling rate, single precision.
float horizontal_sampling_rate(const picture* p, float rate, int32_t interlaced)
{
    const float scan = (static_cast<float>(p->height) * rate) * static_cast<float>(p->width);
    const float hd720 =
        (rate == 24.0f || rate == 30.0f || rate == 60.0f) ? 74250000.0f : 74175824.0f;
    switch (p->height) {
    case 480:
    case 486:
        return 13500000.0f;
    case 576:
        return scan;
    case 720:
        return hd720;
    case 1080:
        if (interlaced != 0 || rate < 50.0f) return hd720;
        return rate == 60.0f ? 148500000.0f : 148351648.0f;
    default:
        return scan;
    }
}

uint8_t video_signal_standard(int32_t height)
{
    if (height == 480 || height == 486) return 1;
    if (height == 576) return 2;
    return 0;
}

}  // namespace

// Packed BCD hh:mm:ss:ff, no drop-frame counting, hours not wrapped.
//
// Frame 0 and later: in double precision (the float rate widened exactly),
// whole seconds s = floor(frame / rate), and the frames within the second
// f = frame - ceil(s · rate), counting from the first frame at or after
// second s. Single-precision steps land just below whole frames and
// truncate them: frame 26 at 25 Hz gives (1.04f − 1) · 25 = 0.99999905,
// frame 0 of second 1 instead of frame 1.
//
// Negative frames keep the single-precision steps: q = frame / rate, whole
// seconds truncated, frames truncated from (q − s) · rate; their negative
// parts are packed as their two's-complement bit patterns (no sensible time
// code exists for them).
uint32_t frame_to_timecode(int32_t frame, float rate)
{
    constexpr uint32_t UNDEFINED = 0xFFFFFFFFu;
    if (!(rate > 0.0f)) return UNDEFINED;
    int32_t s = 0;
    int32_t f = 0;
    if (frame >= 0) {
        const double r = static_cast<double>(rate);
        const double q = std::floor(static_cast<double>(frame) / r);
        // Whole seconds must fit an int32 before the conversion.
        if (!(q >= 0.0 && q < 2147483648.0)) return UNDEFINED;
        const double first = std::ceil(q * r);  // first frame of second q
        // Not a number for an infinite rate (0 · inf).
        if (!(first >= 0.0 && first <= static_cast<double>(frame))) return UNDEFINED;
        s = static_cast<int32_t>(q);
        f = frame - static_cast<int32_t>(first);
    } else {
        const float q = static_cast<float>(frame) / rate;
        if (!std::isfinite(q)) return UNDEFINED;
        if (!(q > -2147483648.0f && q < 2147483648.0f)) return UNDEFINED;
        s = static_cast<int32_t>(q);
        const float ff = (q - static_cast<float>(s)) * rate;
        if (!(ff > -2147483648.0f && ff < 2147483648.0f)) return UNDEFINED;
        f = static_cast<int32_t>(ff);
    }

    const int32_t hours = s / 3600;
    const int32_t rest = s - 3600 * hours;
    const int32_t minutes = rest / 60;
    const int32_t seconds = rest - 60 * minutes;

    auto digit = [](int32_t v, int shift) { return static_cast<uint32_t>(v) << shift; };
    return digit(hours / 10, 28) | digit(hours % 10, 24) | digit(minutes / 10, 20) |
           digit(minutes % 10, 16) | digit(seconds / 10, 12) | digit(seconds % 10, 8) |
           digit(f / 10, 4) | digit(f % 10, 0);
}

void dpx_build_header(uint8_t header[DPX_HEADER_SIZE], const picture* p, const dpx_options& opt)
{
    const int32_t bits = opt.bits;
    const int32_t packing = opt.packing;
    const int32_t pixel_aspect_h = opt.pixel_aspect_h;
    const int32_t pixel_aspect_v = opt.pixel_aspect_v;
    const int32_t frame_position = opt.frame_position;
    const int32_t sequence_length = opt.sequence_length;
    const float frame_rate = opt.frame_rate;
    const int32_t interlaced = opt.interlaced;
    const bool be = opt.byte_swap == 0;
    const bool ycbcr = p->color_type != COLOR_RGB;
    const uint32_t width = static_cast<uint32_t>(p->width);
    const uint32_t height = static_cast<uint32_t>(p->height);
    const double black = scaled_level(16.0, bits);
    const double white = scaled_level(235.0, bits);

    std::memset(header, 0, DPX_HEADER_SIZE);

    // Generic file information.
    put_text(header, OFF_MAGIC, be ? "SDPX" : "XPDS");
    put32(be, header + OFF_IMAGE_OFFSET, DPX_IMAGE_OFFSET);
    put_text(header, OFF_VERSION, "V2.0");
    put32(be, header + OFF_FILE_SIZE, 0);
    put32(be, header + OFF_DITTO_KEY, 0xFFFFFFFFu);
    put32(be, header + OFF_GENERIC_LENGTH, 1664);
    put32(be, header + OFF_INDUSTRY_LENGTH, 384);
    put32(be, header + OFF_USER_LENGTH, 0);
    put_text(header, OFF_FILE_NAME, FILE_NAME_TEXT);
    put_text(header, OFF_CREATE_TIME, DATE_TEXT);
    put_text(header, OFF_CREATOR, "Morvanta Corp");
    put_text(header, OFF_PROJECT, "Std dpx 2.0");
    put_text(header, OFF_COPYRIGHT, " ");
    put32(be, header + OFF_ENCRYPTION_KEY, 0xFFFFFFFFu);  // unencrypted

    // Image information: one element.
    put16(be, header + OFF_ORIENTATION, 0);
    put16(be, header + OFF_ELEMENT_COUNT, 1);
    put32(be, header + OFF_PIXELS_PER_LINE, width);
    put32(be, header + OFF_LINES_PER_ELEMENT, height);
    put32(be, header + OFF_DATA_SIGN, 0);  // unsigned
    put32(be, header + OFF_REF_LOW_CODE, ycbcr ? saturate_code(black) : 0);
    put_float32(be, header + OFF_REF_LOW_QUANTITY, 0.0f);
    put32(be, header + OFF_REF_HIGH_CODE, ycbcr ? saturate_code(white) : rgb_white_code(bits));
    put_float32(be, header + OFF_REF_HIGH_QUANTITY, 700.0f);
    header[OFF_DESCRIPTOR] = descriptor_of(p);
    header[OFF_TRANSFER] = transfer_of(p);
    header[OFF_COLORIMETRIC] = transfer_of(p);
    header[OFF_BIT_DEPTH] = static_cast<uint8_t>(bits);
    put16(be, header + OFF_PACKING,
          (bits == 10 || bits == 12) ? static_cast<uint16_t>(packing) : uint16_t{0});
    put16(be, header + OFF_ENCODING, 0);  // no run-length encoding
    put32(be, header + OFF_DATA_OFFSET, DPX_IMAGE_OFFSET);
    put32(be, header + OFF_EOL_PADDING, 0);
    put32(be, header + OFF_EOI_PADDING, 0);
    put_text(header, OFF_DESCRIPTION, "pic1");
    std::memset(header + OFF_ELEMENTS_2_TO_8, 0xFF, ELEMENTS_2_TO_8_SIZE);

    // Image source information.
    put32(be, header + OFF_X_OFFSET, 0);
    put32(be, header + OFF_Y_OFFSET, 0);
    put_float32(be, header + OFF_X_CENTRE, 0.0f);
    put_float32(be, header + OFF_Y_CENTRE, 0.0f);
    put32(be, header + OFF_X_ORIGINAL, width);
    put32(be, header + OFF_Y_ORIGINAL, height);
    put_text(header, OFF_SOURCE_NAME, FILE_NAME_TEXT);
    put_text(header, OFF_SOURCE_TIME, DATE_TEXT);
    put_text(header, OFF_INPUT_DEVICE, "zentrova");
    put_text(header, OFF_INPUT_SERIAL, "0001");
    put16(be, header + OFF_BORDER_LEFT, 0);
    put16(be, header + OFF_BORDER_RIGHT, static_cast<uint16_t>(width));
    put16(be, header + OFF_BORDER_TOP, 0);
    put16(be, header + OFF_BORDER_BOTTOM, static_cast<uint16_t>(height));
    put32(be, header + OFF_ASPECT_H, static_cast<uint32_t>(pixel_aspect_h));
    put32(be, header + OFF_ASPECT_V, static_cast<uint32_t>(pixel_aspect_v));
    put_float32(be, header + OFF_X_SCANNED, 0.0f);
    put_float32(be, header + OFF_Y_SCANNED, 0.0f);

    // Motion-picture film information (manufacturer, type, perfs, prefix and
    // count stay zero).
    put_text(header, OFF_FILM_FORMAT, "Academy");
    put32(be, header + OFF_FRAME_POSITION, static_cast<uint32_t>(frame_position));
    put32(be, header + OFF_SEQUENCE_LENGTH, static_cast<uint32_t>(sequence_length));
    put32(be, header + OFF_HELD_COUNT, 1);
    put_float32(be, header + OFF_FILM_FRAME_RATE, frame_rate);
    put_float32(be, header + OFF_SHUTTER_ANGLE, 0.0f);
    put_text(header, OFF_FRAME_ID, "frame");
    put_text(header, OFF_SLATE, "slate");

    // Television information.
    put32(be, header + OFF_TIME_CODE, frame_to_timecode(frame_position, frame_rate));
    put32(be, header + OFF_USER_BITS, 0);
    header[OFF_INTERLACE] = static_cast<uint8_t>(interlaced);
    // The remainder takes the sign of the frame position (C++ %). A woven
    // frame names its field first in time instead (opt.field_number).
    header[OFF_FIELD_NUMBER] = interlaced == 0 ? uint8_t{0}
                               : opt.field_number != 0
                                   ? static_cast<uint8_t>(opt.field_number)
                                   : static_cast<uint8_t>(frame_position % 2 + 1);
    header[OFF_VIDEO_STANDARD] = video_signal_standard(p->height);
    put_float32(be, header + OFF_H_SAMPLING, horizontal_sampling_rate(p, frame_rate, interlaced));
    put_float32(be, header + OFF_V_SAMPLING,
                interlaced != 0 ? frame_rate + frame_rate : frame_rate);
    put_float32(be, header + OFF_T_SAMPLING, frame_rate);
    put_float32(be, header + OFF_TIME_OFFSET, 0.0f);
    put_float32(be, header + OFF_GAMMA, 2.0f);
    put_float32(be, header + OFF_BLACK_LEVEL, static_cast<float>(black));
    put_float32(be, header + OFF_BLACK_GAIN, 1.0f);
    put_float32(be, header + OFF_BREAKPOINT, 0.0f);
    put_float32(be, header + OFF_WHITE_LEVEL, static_cast<float>(white));
    put_float32(be, header + OFF_INTEGRATION_TIME, 0.0f);
}
