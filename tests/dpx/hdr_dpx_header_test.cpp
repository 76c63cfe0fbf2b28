// HDR DPX header fill: defaults of an all-undefined template, the mapping
// tables, fields a template defines, and the three failures.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "dpx/hdr_dpx.h"
#include "picture/picture.h"
#include "tests/support/picture.h"

// Named after the file: its helpers share names with other files of its
// program, which compile with it as one unit.
namespace hdr_dpx_header_test {
namespace {

// Little-endian reads done here, independent of the code under test.
uint32_t le32(const hdr_dpx_header& h, int off)
{
    // Each byte is widened to uint32_t before it is shifted. Promoted to int instead, a last byte
    // of 0x80 or more shifted by 24 would not fit in a positive int. Bytes 58 50 44 53 (hex) read
    // as 0x53445058.
    return uint32_t{h.bytes[off]} | (uint32_t{h.bytes[off + 1]} << 8) |
           (uint32_t{h.bytes[off + 2]} << 16) | (uint32_t{h.bytes[off + 3]} << 24);
}
uint16_t le16(const hdr_dpx_header& h, int off)
{
    return static_cast<uint16_t>(h.bytes[off] | (h.bytes[off + 1] << 8));
}
void set_le32(hdr_dpx_header& h, int off, uint32_t v)
{
    // Lowest byte first; the cast keeps just the low 8 bits of each shifted value, so 99 is stored
    // as 63 00 00 00 (hex).
    for (int k = 0; k < 4; ++k) h.bytes[off + k] = static_cast<uint8_t>(v >> (8 * k));
}
void set_le16(hdr_dpx_header& h, int off, uint16_t v)
{
    h.bytes[off] = static_cast<uint8_t>(v);
    h.bytes[off + 1] = static_cast<uint8_t>(v >> 8);
}

// Builds the template in which the fill sees its numeric fields as undefined: 0xFF, 0xFFFF or
// 0xFFFFFFFF, depending on the width. The same value then shows which bytes the fill left alone,
// so most tests start from it.
hdr_dpx_header all_ff()
{
    hdr_dpx_header h;
    std::memset(h.bytes, 0xFF, sizeof h.bytes);
    return h;
}

// Byte offset of image element 0. The next elements follow at steps of 72 bytes, so EL0 + 72 + 20
// is the descriptor of element 1.
constexpr int EL0 = 780;

// Runs the fill with stderr captured.
int fill_captured(hdr_dpx_header& h, const picture* p, std::string& err)
{
    // The capture has to be closed again before returning, because gtest allows one stderr capture
    // at a time. err is replaced on each call, so it holds the messages of the latest fill alone.
    testing::internal::CaptureStderr();
    const int rc = hdr_dpx_fill_core_fields(&h, p);
    err = testing::internal::GetCapturedStderr();
    return rc;
}

// One header field to check: where it lies, how wide it is and the value it must read as.
struct field_case {
    int offset;
    int size;  // 1, 2 or 4
    uint32_t expected;
    const char* name;
};

uint32_t read_field(const hdr_dpx_header& h, int off, int size)
{
    // Narrow fields are zero-extended, so an undefined one-byte field compares as 0xFF and not as
    // 0xFFFFFFFF. A size other than 1 or 2 is read as four bytes.
    return size == 1 ? h.bytes[off] : size == 2 ? le16(h, off) : le32(h, off);
}

TEST(HdrDpxHeaderFill, AllUndefinedTemplateWithLimitedRgb10)
{
    picture_owner pic(pcreate_rgb(1920, 1080, 10));
    // Selects the limited reference codes expected below: at 10 bits 16 * 4 = 64 and 235 * 4 =
    // 940, where full range would give 0 and 1023.
    pic.p->limited_range = 1;
    hdr_dpx_header h = all_ff();
    std::string err;
    ASSERT_EQ(fill_captured(h, pic.p, err), 0);
    EXPECT_EQ(err, "");

    // The two header lengths add up to the whole header, 1664 + 384 = 2048. Transfer 6 and
    // colorimetric 6 are what the mapping tables give for transfer_curve 5 and colorimetry 3. The
    // entries expecting all ones guard against the fill touching fields it has no value for.
    const field_case cases[] = {
        {0, 4, 0x53445058u, "magic"},
        {24, 4, 1664, "generic length"},
        {28, 4, 384, "industry length"},
        {32, 4, 0, "user-defined length"},
        {668, 1, 1, "datum mapping direction"},
        {768, 2, 0, "orientation"},
        {770, 2, 1, "element count"},
        {772, 4, 1920, "pixels per line"},
        {776, 4, 1080, "lines"},
        {EL0 + 0, 4, 0, "data sign"},
        {EL0 + 4, 4, 64, "ref low code"},
        {EL0 + 12, 4, 940, "ref high code"},
        {EL0 + 20, 1, 56, "descriptor"},
        {EL0 + 21, 1, 6, "transfer"},
        {EL0 + 22, 1, 6, "colorimetric"},
        {EL0 + 23, 1, 10, "bit depth"},
        {EL0 + 24, 2, 1, "packing"},
        {EL0 + 26, 2, 0, "encoding"},
        {EL0 + 32, 4, 0, "eol padding"},
        {EL0 + 36, 4, 0, "eoi padding"},
        // Left for the writer or from the template.
        {4, 4, 0xFFFFFFFFu, "image offset"},
        {16, 4, 0xFFFFFFFFu, "file size"},
        {20, 4, 0xFFFFFFFFu, "ditto key"},
        {660, 4, 0xFFFFFFFFu, "encryption key"},
        {EL0 + 8, 4, 0xFFFFFFFFu, "ref low quantity"},
        {EL0 + 16, 4, 0xFFFFFFFFu, "ref high quantity"},
        {EL0 + 28, 4, 0xFFFFFFFFu, "element offset to data"},
        {EL0 + 72 + 20, 1, 0xFF, "element 1 descriptor"},
        {1356, 4, 0xFFFFFFFFu, "chroma siting (RGB)"},
        {1408, 4, 0xFFFFFFFFu, "x offset"},
        {1628, 4, 0xFFFFFFFFu, "aspect h"},
        {1632, 4, 0xFFFFFFFFu, "aspect v"},
        {1712, 4, 0xFFFFFFFFu, "frame position"},
        {1716, 4, 0xFFFFFFFFu, "sequence length"},
        {1724, 4, 0xFFFFFFFFu, "frame rate"},
        {1940, 4, 0xFFFFFFFFu, "temporal rate"},
        {1928, 1, 0xFF, "interlace"},
    };
    // EXPECT rather than ASSERT lets one run list every wrong field by name.
    for (const auto& c : cases) EXPECT_EQ(read_field(h, c.offset, c.size), c.expected) << c.name;

    // Eight bytes are compared so that the zero ending the seven-character version text is checked
    // as well.
    EXPECT_EQ(std::memcmp(h.bytes + 8, "V2.0HDR\0", 8), 0);

    // Every ASCII field is emptied: first byte 0, the rest left at 0xFF.
    const int ascii[][2] = {{36, 100},      {136, 24},   {160, 100}, {260, 200}, {460, 200},
                            {EL0 + 40, 32}, {1432, 100}, {1532, 24}, {1556, 32}, {1588, 32},
                            {1664, 2},      {1666, 2},   {1668, 2},  {1670, 6},  {1676, 4},
                            {1680, 32},     {1732, 32},  {1764, 100}};
    // Each pair is an offset and a length. The inner loop uses ASSERT, so a field that was cleared
    // as a whole gives one failure instead of one for each byte.
    for (const auto& a : ascii) {
        EXPECT_EQ(h.bytes[a[0]], 0) << "ASCII field at " << a[0];
        for (int k = 1; k < a[1]; ++k)
            ASSERT_EQ(h.bytes[a[0] + k], 0xFF) << "ASCII field at " << a[0];
    }
    // Reserved areas untouched.
    const int reserved[][2] = {{669, 99}, {1360, 48}, {1644, 20}, {1864, 56}, {1972, 76}};
    // Pairs of offset and length again. The areas end right before the next field or the end of
    // the header: 669 + 99 = 768 is the orientation, 1972 + 76 = 2048 the header size.
    for (const auto& r : reserved)
        for (int k = 0; k < r[1]; ++k) ASSERT_EQ(h.bytes[r[0] + k], 0xFF) << "reserved at " << r[0];
}

// The driver's pictures: colour type, chroma format, depth, range.
struct driver_case {
    int color_type;
    int chroma_format;
    int bits;
    int limited;
    uint8_t descriptor;
    uint8_t transfer;
    uint8_t colorimetric;
    uint32_t ref_low;
    uint32_t ref_high;
    // The whole 32-bit word at 1356, which holds a 4-bit group per element with element 0 in the
    // lowest bits.
    uint32_t siting;
};

TEST(HdrDpxHeaderFill, DriverPictures)
{
    // The 12-bit limited codes are the 10-bit ones times 4: 64 becomes 256 and 940 becomes 3760.
    // Only the rows with chroma format 0 or 1 get a siting: code 0 replaces the lowest group,
    // turning 0xFFFFFFFF into 0xFFFFFFF0, while the seven other groups stay undefined.
    const driver_case cases[] = {
        {0, 2, 10, 0, 56, 6, 6, 0, 1023, 0xFFFFFFFFu},
        {0, 2, 10, 1, 56, 6, 6, 64, 940, 0xFFFFFFFFu},
        {0, 2, 12, 0, 56, 6, 6, 0, 4095, 0xFFFFFFFFu},
        {0, 2, 12, 1, 56, 6, 6, 256, 3760, 0xFFFFFFFFu},
        {2, 2, 10, 1, 102, 17, 14, 64, 940, 0xFFFFFFFFu},
        {2, 2, 12, 1, 102, 17, 14, 256, 3760, 0xFFFFFFFFu},
        {2, 1, 10, 1, 100, 17, 14, 64, 940, 0xFFFFFFF0u},
        {2, 1, 12, 1, 100, 17, 14, 256, 3760, 0xFFFFFFF0u},
        {2, 0, 10, 1, 104, 17, 14, 64, 940, 0xFFFFFFF0u},
        {2, 0, 12, 1, 104, 17, 14, 256, 3760, 0xFFFFFFF0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.color_type << " chroma " << c.chroma_format
                                        << " bits " << c.bits << " limited " << c.limited);
        picture_owner pic(pcreate_ext(0, c.color_type, c.chroma_format, 8, 4, c.bits));
        pic.p->limited_range = c.limited;
        // RGB pictures keep the values they were created with, which map to 6 and 6. For the
        // others colorimetry 7 maps to 14 and transfer_curve 12 to 17.
        if (c.color_type != 0) {
            pic.p->colorimetry = 7;
            pic.p->transfer_curve = 12;
        }
        // A fresh template for each case: the fill keeps defined fields, so a reused header would
        // still carry the descriptor and codes of the case before.
        hdr_dpx_header h = all_ff();
        std::string err;
        ASSERT_EQ(fill_captured(h, pic.p, err), 0);
        EXPECT_EQ(h.bytes[EL0 + 20], c.descriptor);
        EXPECT_EQ(h.bytes[EL0 + 21], c.transfer);
        EXPECT_EQ(h.bytes[EL0 + 22], c.colorimetric);
        EXPECT_EQ(h.bytes[EL0 + 23], c.bits);
        EXPECT_EQ(le16(h, EL0 + 24), 1);
        EXPECT_EQ(le32(h, EL0 + 4), c.ref_low);
        EXPECT_EQ(le32(h, EL0 + 12), c.ref_high);
        EXPECT_EQ(le32(h, 1356), c.siting);
    }
}

struct descriptor_case {
    int color_type;
    int chroma_format;
    int has_alpha;
    uint8_t descriptor;
};

TEST(HdrDpxHeaderFill, DescriptorFromColourType)
{
    // RGB gives 56 whatever the chroma format, while types 1 and 2 choose 104, 100 or 102 by it,
    // with formats 2 and 3 alike. Alpha adds 1 in these families. Type 3 gives 0, and types 4, 7
    // and 10 follow the wrapped formula: 4 - 110 = -106, which is 150 modulo 256.
    const descriptor_case cases[] = {
        {0, 2, 0, 56},  {0, 0, 0, 56},  {0, 2, 1, 57},  {1, 2, 0, 102},  {1, 3, 0, 102},
        {1, 2, 1, 103}, {1, 1, 0, 100}, {2, 1, 1, 101}, {1, 0, 0, 104},  {2, 0, 1, 105},
        {3, 2, 0, 0},   {4, 2, 0, 150}, {7, 2, 0, 153}, {10, 2, 0, 156},
    };
    for (const auto& c : cases) {
        picture_owner pic(pcreate_ext(0, c.color_type, c.chroma_format, 4, 2, 10));
        pic.p->has_alpha = c.has_alpha;
        hdr_dpx_header h = all_ff();
        std::string err;
        ASSERT_EQ(fill_captured(h, pic.p, err), 0) << c.color_type;
        EXPECT_EQ(h.bytes[EL0 + 20], c.descriptor)
            << "type " << c.color_type << " chroma " << c.chroma_format << " alpha " << c.has_alpha;
    }
    // A colour type outside the picture's own: (type - 110) mod 256.
    picture_owner pic(pcreate_rgb(2, 2, 10));
    // Set after creation, so that only the fill meets the odd type: 20 - 110 = -90, stored in one
    // byte as 166.
    pic.p->color_type = 20;
    hdr_dpx_header h = all_ff();
    std::string err;
    ASSERT_EQ(fill_captured(h, pic.p, err), 0);
    EXPECT_EQ(h.bytes[EL0 + 20], 166);
}

TEST(HdrDpxHeaderFill, TransferAndColorimetricTables)
{
    // Indexed by the picture's own code, with the header byte as the value. The numbering is not a
    // plain shift: 5 becomes 6, 6 becomes 16 and 7 becomes 11, so each entry is checked.
    const uint8_t transfer[18] = {0, 1, 2, 3, 4, 6, 16, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22};
    const uint8_t colorimetric[12] = {0, 1, 4, 6, 8, 7, 13, 14, 15, 16, 17, 18};
    picture_owner pic(pcreate_rgb(2, 2, 10));
    for (int t = 0; t < 18; ++t) {
        pic.p->transfer_curve = t;
        // The remainder runs through all 12 colorimetry codes within the 18 rounds and stays below
        // 12, the first value that the fill rejects.
        pic.p->colorimetry = t % 12;
        hdr_dpx_header h = all_ff();
        std::string err;
        ASSERT_EQ(fill_captured(h, pic.p, err), 0);
        EXPECT_EQ(h.bytes[EL0 + 21], transfer[t]) << "transfer_curve " << t;
        EXPECT_EQ(h.bytes[EL0 + 22], colorimetric[t % 12]) << "colorimetry " << t % 12;
    }
}

// A picture setting the fill must refuse, with the return code, the exact text on stderr and the
// field at which it stops.
struct failure_case {
    int color_type;
    int chroma_format;
    int transfer_curve;
    int colorimetry;
    int expected_rc;
    const char* message;
    int unfilled_offset;  // the field that stays undefined
};

TEST(HdrDpxHeaderFill, FailuresStopAtTheField)
{
    // An unrecognized colour type returns -1, the two table lookups return -8. The values 18 and
    // 12 lie just past the ends of their tables, and -1 checks the lower bound. Only the first
    // message ends with a newline, and the comparison is exact.
    const failure_case cases[] = {
        {11, 2, 5, 3, -1, "hdr_dpx_fill_core_fields() encountered unrecognized color/chroma type\n",
         EL0 + 20},
        {0, 2, 18, 3, -8,
         "hdr_dpx_fill_core_fields() encountered an unrecognized transfer curve 18", EL0 + 21},
        {0, 2, -1, 3, -8,
         "hdr_dpx_fill_core_fields() encountered an unrecognized transfer curve -1", EL0 + 21},
        {0, 2, 5, 12, -8, "hdr_dpx_fill_core_fields() encountered an unrecognized colorimetry 12",
         EL0 + 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Created with valid settings first and changed afterwards, so the refusal comes from the
        // fill and not from creating the picture.
        picture_owner pic(pcreate_rgb(4, 2, 10));
        pic.p->color_type = c.color_type;
        pic.p->transfer_curve = c.transfer_curve;
        pic.p->colorimetry = c.colorimetry;
        hdr_dpx_header h = all_ff();
        std::string err;
        EXPECT_EQ(fill_captured(h, pic.p, err), c.expected_rc);
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(h.bytes[c.unfilled_offset], 0xFF);
        // Nothing after the failing field is filled.
        EXPECT_EQ(le16(h, EL0 + 24), 0xFFFF) << "packing";
        // The ASCII fields are emptied after the elements are filled, although the file name lies
        // at offset 36, ahead of them. A failure in an element therefore leaves them at 0xFF.
        EXPECT_EQ(h.bytes[36], 0xFF) << "file name not emptied";
        EXPECT_EQ(h.bytes[1764], 0xFF) << "slate not emptied";
        // What came before is filled.
        EXPECT_EQ(le32(h, 0), 0x53445058u);
        // The fill does not follow byte order: the depth at +23 is set before the descriptor at
        // +20, so it reads 10 even when the descriptor is what fails.
        EXPECT_EQ(h.bytes[EL0 + 23], 10);
    }
}

TEST(HdrDpxHeaderFill, UnrecognisedChromaFormatLeavesDescriptorUndefined)
{
    picture_owner pic(pcreate_rgb(4, 2, 10));
    // A type other than RGB is needed here, because RGB takes descriptor 56 without regard to the
    // chroma format.
    pic.p->color_type = 1;
    pic.p->chroma_format = 5;
    hdr_dpx_header h = all_ff();
    std::string err;
    ASSERT_EQ(fill_captured(h, pic.p, err), 0);
    EXPECT_EQ(err, "");
    // Unlike an unrecognized colour type, this is no failure: the call returns 0 without a
    // message. The descriptor reads 255, the undefined value, and the fields after it are still
    // filled, down to the slate at 1764.
    EXPECT_EQ(h.bytes[EL0 + 20], 255);
    EXPECT_EQ(h.bytes[EL0 + 21], 6);
    EXPECT_EQ(h.bytes[EL0 + 22], 6);
    EXPECT_EQ(le16(h, EL0 + 24), 1);
    EXPECT_EQ(h.bytes[EL0 + 40], 0);
    EXPECT_EQ(h.bytes[1764], 0);
}

// Template fields that are defined are kept; partly defined pairs are redone.
TEST(HdrDpxHeaderFill, DefinedTemplateFields)
{
    picture_owner pic(pcreate_rgb(4, 2, 10));
    hdr_dpx_header h = all_ff();
    set_le16(h, 770, 0);        // element count 0 counts as undefined
    set_le16(h, EL0 + 24, 0);   // packed, although 10 bits
    // The low code is still undefined, so the pair is redone as a whole and 77 gives way to 940.
    // Keeping it would pair a template value with a computed one.
    set_le32(h, EL0 + 12, 77);  // only the high reference code
    // Zero counts as defined here, as it does for the packing above; for the element count it does
    // not.
    h.bytes[668] = 0;           // least significant first
    set_le32(h, 772, 99);
    // Six bytes take in the terminating zero and fill 160 to 165. Byte 166 must then still be
    // 0xFF, which shows that the fill left the rest of a defined text field alone.
    std::memcpy(h.bytes + 160, "maker", 6);
    set_le32(h, 1712, 5);
    std::string err;
    ASSERT_EQ(fill_captured(h, pic.p, err), 0);
    EXPECT_EQ(le16(h, 770), 1);
    EXPECT_EQ(le16(h, EL0 + 24), 0);
    EXPECT_EQ(le32(h, EL0 + 4), 64);
    EXPECT_EQ(le32(h, EL0 + 12), 940);
    EXPECT_EQ(h.bytes[668], 0);
    EXPECT_EQ(le32(h, 772), 99u);
    EXPECT_STREQ(reinterpret_cast<const char*>(h.bytes + 160), "maker");
    EXPECT_EQ(h.bytes[166], 0xFF);
    EXPECT_EQ(le32(h, 1712), 5u);
}

// Depth and range of a picture with the two reference codes expected in the header, given as raw
// 32-bit patterns because the deepest formats store floats there.
struct reference_case {
    int bits;
    int limited;
    uint32_t low;
    uint32_t high;
};

TEST(HdrDpxHeaderFill, ReferenceCodes)
{
    // Limited codes scale with the depth: at 16 bits 16 * 256 = 4096 and 235 * 256 = 60160. Full
    // range ends at the largest code, 63 for 6 bits. Depths 32 and 64 both store single-precision
    // floats, so 0x41800000 is 16.0 and 0x43700000 is 240.0.
    const reference_case cases[] = {
        {10, 1, 64, 940},
        {12, 1, 256, 3760},
        {8, 1, 16, 235},
        {16, 1, 4096, 60160},
        {6, 1, 0, 63},  // below 8 bits: the full-range row
        {16, 0, 0, 65535},
        {32, 1, std::bit_cast<uint32_t>(16.0f), std::bit_cast<uint32_t>(240.0f)},
        {32, 0, 0, std::bit_cast<uint32_t>(256.0f)},
        {64, 1, 0x41800000u, 0x43700000u},
        {64, 0, 0, 0x43800000u},
    };
    for (const auto& c : cases) {
        picture_owner pic(pcreate_rgb(2, 2, c.bits));
        pic.p->limited_range = c.limited;
        hdr_dpx_header h = all_ff();
        std::string err;
        ASSERT_EQ(fill_captured(h, pic.p, err), 0);
        EXPECT_EQ(le32(h, EL0 + 4), c.low) << c.bits << " bits, limited " << c.limited;
        EXPECT_EQ(le32(h, EL0 + 12), c.high) << c.bits << " bits, limited " << c.limited;
        // Only depths 10 and 12 default to packing 1; the other depths here get 0.
        EXPECT_EQ(le16(h, EL0 + 24), (c.bits == 10 || c.bits == 12) ? 1 : 0);
    }
}

TEST(HdrDpxHeaderFill, FrameRateAspectAndPosition)
{
    picture_owner pic(pcreate_rgb(2, 2, 10));
    pic.p->frame_rate = 59.94f;
    pic.p->pixel_aspect_h = 16;
    pic.p->pixel_aspect_v = 15;
    pic.p->frame_position = 3;
    pic.p->sequence_length = 300;
    hdr_dpx_header h = all_ff();
    std::string err;
    ASSERT_EQ(fill_captured(h, pic.p, err), 0);
    // The float is stored as its bit pattern, so the patterns are compared exactly. One picture
    // value feeds both the frame rate at 1724 and the temporal rate at 1940.
    EXPECT_EQ(le32(h, 1724), std::bit_cast<uint32_t>(59.94f));
    EXPECT_EQ(le32(h, 1940), std::bit_cast<uint32_t>(59.94f));
    EXPECT_EQ(le32(h, 1628), 16u);
    EXPECT_EQ(le32(h, 1632), 15u);
    EXPECT_EQ(le32(h, 1712), 3u);
    EXPECT_EQ(le32(h, 1716), 300u);

    // A defined horizontal term with an undefined vertical one: both set.
    h = all_ff();
    set_le32(h, 1628, 4);
    // A rate of 0 means that none is known: both rate fields stay undefined instead of receiving
    // the bits of 0.0.
    pic.p->frame_rate = 0.0f;
    ASSERT_EQ(fill_captured(h, pic.p, err), 0);
    EXPECT_EQ(le32(h, 1628), 16u);
    EXPECT_EQ(le32(h, 1632), 15u);
    EXPECT_EQ(le32(h, 1724), 0xFFFFFFFFu);
    EXPECT_EQ(le32(h, 1940), 0xFFFFFFFFu);

    // Both defined: kept. Negative picture aspect: nothing set.
    h = all_ff();
    set_le32(h, 1628, 4);
    set_le32(h, 1632, 3);
    ASSERT_EQ(fill_captured(h, pic.p, err), 0);
    EXPECT_EQ(le32(h, 1628), 4u);
    EXPECT_EQ(le32(h, 1632), 3u);
    h = all_ff();
    // Only the horizontal term turns negative while the vertical one is still 15, yet neither
    // field may be set: the ratio is written as a pair or not at all.
    pic.p->pixel_aspect_h = -1;
    ASSERT_EQ(fill_captured(h, pic.p, err), 0);
    EXPECT_EQ(le32(h, 1628), 0xFFFFFFFFu);
    EXPECT_EQ(le32(h, 1632), 0xFFFFFFFFu);
}

TEST(HdrDpxHeaderFill, ChromaSitingGroups)
{
    picture_owner pic(pcreate_ext(0, 2, 1, 4, 2, 10));
    // A code other than 0 makes it visible whether the value came from the picture or from a kept
    // group.
    pic.p->chroma_siting = 3;
    // Element 0 of a 4:2:2 picture takes the code in bits 0..3.
    hdr_dpx_header h = all_ff();
    std::string err;
    ASSERT_EQ(fill_captured(h, pic.p, err), 0);
    EXPECT_EQ(le32(h, 1356), 0xFFFFFFF3u);

    // A group already 0 is kept.
    h = all_ff();
    // A group is undefined when its four bits are 0xF. Zero is a valid siting, so it stays
    // although the picture says 3.
    set_le32(h, 1356, 0xFFFFFFF0u);
    ASSERT_EQ(fill_captured(h, pic.p, err), 0);
    EXPECT_EQ(le32(h, 1356), 0xFFFFFFF0u);

    // Two elements: element 1 with descriptor 10 gets bits 4..7; element 0
    // with descriptor 6 (luma) keeps its group.
    h = all_ff();
    // The count decides how many elements are filled. Both descriptors are preset because the fill
    // keeps them; otherwise it would derive them from the picture.
    set_le16(h, 770, 2);
    h.bytes[EL0 + 20] = 6;
    h.bytes[EL0 + 72 + 20] = 10;
    ASSERT_EQ(fill_captured(h, pic.p, err), 0);
    EXPECT_EQ(le32(h, 1356), 0xFFFFFF3Fu);
    EXPECT_EQ(h.bytes[EL0 + 72 + 23], 10);        // element 1 filled too
    EXPECT_EQ(h.bytes[EL0 + 2 * 72 + 23], 0xFF);  // element 2 is not

    // An RGB element never changes its group.
    picture_owner rgb(pcreate_rgb(4, 2, 10));
    rgb.p->chroma_siting = 3;
    h = all_ff();
    set_le32(h, 1356, 0x12345678u);
    ASSERT_EQ(fill_captured(h, rgb.p, err), 0);
    EXPECT_EQ(le32(h, 1356), 0x12345678u);
}

}  // namespace
}  // namespace hdr_dpx_header_test
