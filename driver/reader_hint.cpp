// dpx_reader_hint: the rules below restate README.txt's reader table
// ("DPX files and other readers", checked with ffmpeg 5.1 and OpenImageIO
// 2.4) as the combinations at least one reader takes exactly; every other
// combination of the covered layouts and depths is misread by both.
//
// ffmpeg reads RGB only, and only filled words or 12-bit packed whole-word
// lines; OpenImageIO reads every layout, taking packed data from bit 0 of
// each word with whole-word lines, and filled 12-bit words as two halves in
// file order.

#include "driver/reader_hint.h"

#include "picture/picture.h"

namespace {

constexpr const char* hint_rgb10 =
    "Hint: ffmpeg and OpenImageIO misread 10-bit RGB DPX files written with these settings; "
    "they read DPXW_FORCE_PACKING 1 or 2 with DPXW_DATUM_ORDER and SWAP_R_AND_B_OUT both 0 "
    "(the defaults) or both 1 (see README.txt)\n";
constexpr const char* hint_rgb12 =
    "Hint: ffmpeg and OpenImageIO misread 12-bit RGB DPX files written with these settings; "
    "they read SWAP_R_AND_B_OUT 1 with DPXW_DATUM_ORDER 1 (big-endian) or with DPXW_BYTE_SWAP 1 "
    "(little-endian) (see README.txt)\n";
constexpr const char* hint_444_10 =
    "Hint: OpenImageIO misreads 10-bit YCbCr 4:4:4 DPX files written with these settings and "
    "ffmpeg refuses them; OpenImageIO reads DPXW_FORCE_PACKING 1 or 2 with SWAP_CB_AND_CR_OUT 1 "
    "or DPXW_DATUM_ORDER 1, not both (see README.txt)\n";
constexpr const char* hint_444_12 =
    "Hint: OpenImageIO misreads 12-bit YCbCr 4:4:4 DPX files written with these settings and "
    "ffmpeg refuses them; OpenImageIO reads an even PIC_WIDTH with SWAP_CB_AND_CR_OUT 0 and "
    "DPXW_DATUM_ORDER 1 (big-endian) or DPXW_BYTE_SWAP 1 (little-endian) (see README.txt)\n";
constexpr const char* hint_422_10 =
    "Hint: OpenImageIO misreads 10-bit YCbCr 4:2:2 DPX files written with these settings and "
    "ffmpeg refuses them; OpenImageIO reads DPXW_FORCE_PACKING 0 with DPXW_PAD_ENDS 1, or "
    "DPXW_DATUM_ORDER 1 when 2 x PIC_WIDTH mod 3 is not 1 (see README.txt)\n";
constexpr const char* hint_422_12 =
    "Hint: OpenImageIO misreads 12-bit YCbCr 4:2:2 DPX files written with these settings and "
    "ffmpeg refuses them; OpenImageIO reads DPXW_DATUM_ORDER 1 (big-endian) or DPXW_BYTE_SWAP 1 "
    "(little-endian) (see README.txt)\n";

// Every line ends on a word boundary: padded, or its datums fill whole
// 32-bit words. Only packed data can end a line inside a word.
bool whole_word_lines(const dpx_reader_case& c, int64_t datums_per_pixel)
{
    return c.pad_ends != 0 || (c.bits * datums_per_pixel * c.width) % 32 == 0;
}

// Filled 12-bit words hold two datums as 16-bit halves; readers take them
// in file order: the first datum in the high half of a big-endian word
// (datum order 1) or in the low half of a little-endian one (datum order 0).
bool halves_in_file_order(const dpx_reader_case& c)
{
    return (c.datum_order != 0) == (c.byte_swap == 0);
}

// True when ffmpeg or OpenImageIO reads the samples exactly.
bool rgb_taken(const dpx_reader_case& c, bool filled)
{
    const bool order1 = c.datum_order != 0;
    const bool r_first = (c.swap_flags & 1) != 0;
    if (!filled) return !order1 && r_first && whole_word_lines(c, 3);
    if (c.bits == 10) return order1 == r_first;
    return r_first && halves_in_file_order(c);
}

bool ycbcr444_taken(const dpx_reader_case& c, bool filled)
{
    const bool order1 = c.datum_order != 0;
    const bool cr_first = (c.swap_flags & 2) != 0;
    if (!filled) return !order1 && !cr_first && whole_word_lines(c, 3);
    if (c.bits == 10) return order1 != cr_first;
    // An odd width ends each line with a half word of zeros.
    return !cr_first && halves_in_file_order(c) && c.width % 2 == 0;
}

bool ycbcr422_taken(const dpx_reader_case& c, bool filled)
{
    const bool order1 = c.datum_order != 0;
    if (!filled) return !order1 && whole_word_lines(c, 2);
    // 10 bits: a line whose last word holds a single datum is misread.
    if (c.bits == 10) return order1 && (2 * static_cast<int64_t>(c.width)) % 3 != 1;
    return halves_in_file_order(c);
}

}  // namespace

const char* dpx_reader_hint(const dpx_reader_case& c)
{
    if ((c.bits != 10 && c.bits != 12) || c.packing < 0 || c.packing > 2) return nullptr;
    const bool filled = c.packing != 0;
    const bool ten = c.bits == 10;
    if (c.color_type == COLOR_RGB) {
        if (rgb_taken(c, filled)) return nullptr;
        return ten ? hint_rgb10 : hint_rgb12;
    }
    switch (c.chroma_format) {
    case CHROMA_444:
        if (ycbcr444_taken(c, filled)) return nullptr;
        return ten ? hint_444_10 : hint_444_12;
    case CHROMA_422:
        if (ycbcr422_taken(c, filled)) return nullptr;
        return ten ? hint_422_10 : hint_422_12;
    default:
        return nullptr;
    }
}
