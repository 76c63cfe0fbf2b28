// HDR DPX datum lists: component order of every descriptor, line marks,
// 64-bit elements, pictures with repeated rows, arrays reused between
// calls, and the run-length encoder's runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpx/hdr_dpx.h"
#include "picture/picture.h"
#include "tests/support/picture.h"
#include "tests/support/run.h"

// Named after the file: its helpers share names with other files of its
// program, which compile with it as one unit.
namespace hdr_dpx_datums_test {
namespace {

// Byte offset in the header from which the tests address the fields of image element 0. Element i
// lies 72 * i bytes further on, so the descriptor of element 1 is at 780 + 72 + 20 = 872.
constexpr int EL0 = 780;

// Sample value that names its plane, row and column: 1000 s + 100 y + x.
int32_t tag(int s, int y, int x) { return 1000 * s + 100 * y + x; }

// Fills every plane slot with tagged values over the given extents.
void fill_tagged(picture* p, const int cells[8], const int rows[8])
{
    // The extents must not exceed what the plane holds, because the writes go straight through the
    // row pointers. Callers list four extents, so slots 4 to 7 get zero rows and stay untouched.
    for (int s = 0; s < 8; ++s) {
        if (p->planes[s] == nullptr) continue;
        for (int y = 0; y < rows[s]; ++y)
            for (int x = 0; x < cells[s]; ++x) p->planes[s][y][x] = tag(s, y, x);
    }
}

// Builds a header with one element. Only the bytes a test needs are set; encoding 1 asks for
// run-length encoding, 0 for plain datums.
hdr_dpx_header header_with(int descriptor, int bits, int encoding = 0)
{
    hdr_dpx_header h;
    // All ones is how DPX marks a field as undefined. Elements after the first therefore start
    // with descriptor 255, which the converter rejects, so a test that raises the element count
    // must also set their descriptors.
    std::memset(h.bytes, 0xFF, sizeof h.bytes);
    // The element count takes two bytes, low byte first, so the second has to be cleared from 0xFF
    // or the count would not be 1.
    h.bytes[770] = 1;
    h.bytes[771] = 0;
    h.bytes[EL0 + 20] = static_cast<uint8_t>(descriptor);
    h.bytes[EL0 + 23] = static_cast<uint8_t>(bits);
    h.bytes[EL0 + 26] = static_cast<uint8_t>(encoding);
    // Second byte of the encoding field; left at 0xFF it would turn encoding 0 or 1 into a
    // different value.
    h.bytes[EL0 + 27] = 0;
    return h;
}

// Gives the lists back when the scope ends, also when an ASSERT leaves the test early. Release
// goes through the library and not std::free, because the library hands the arrays out again to
// later calls.
struct lists_owner {
    datum_list l[8];
    ~lists_owner() { hdr_dpx_release_datum_lists(l); }
};

// Copies the datums so that they compare with a vector. A list with a null array and count 0 gives
// an empty vector.
std::vector<uint32_t> datums_of(const datum_list& l)
{
    return {l.datums, l.datums + l.datum_count};
}
// Turns the mark bytes, one per datum, into the indices of the marked datums. A mark sits on the
// last datum of a line, so two lines of 12 datums give 11 and 23.
std::vector<int> marks_at(const datum_list& l)
{
    std::vector<int> at;
    for (int i = 0; i < l.datum_count; ++i)
        if (l.eol_marks[i]) at.push_back(i);
    return at;
}

// Converts the picture and returns the converter's result code, replacing err with everything it
// printed to stderr. The header is not const because the conversion can rewrite its encoding
// bytes.
int to_lists(hdr_dpx_header& h, lists_owner& lists, const picture* p, std::string& err)
{
    testing::internal::CaptureStderr();
    const int rc = hdr_dpx_pic_to_datum_list(&h, lists.l, p);
    err = testing::internal::GetCapturedStderr();
    return rc;
}

// Expected datums from a list of (plane, row, column) triples.
struct src {
    int s, y, x;
};
// Computes the values from the tag formula instead of reading the picture, so a failed comparison
// shows which cell was taken: 2101 is plane 2, row 1, column 1.
std::vector<uint32_t> expect_from(std::initializer_list<src> cells)
{
    std::vector<uint32_t> v;
    for (const auto& c : cells) v.push_back(static_cast<uint32_t>(tag(c.s, c.y, c.x)));
    return v;
}

TEST(HdrDpxDatums, Rgb10Descriptor56)
{
    picture_owner pic(pcreate_rgb(4, 2, 10));
    const int cells[8] = {4, 4, 4, 4}, rows[8] = {2, 2, 2, 2};
    fill_tagged(pic.p, cells, rows);
    hdr_dpx_header h = header_with(56, 10);
    lists_owner lists;
    std::string err;
    ASSERT_EQ(to_lists(h, lists, pic.p, err), 0);
    EXPECT_EQ(err, "");
    std::vector<uint32_t> expected;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            for (int s = 0; s < 3; ++s) expected.push_back(static_cast<uint32_t>(tag(s, y, x)));
    EXPECT_EQ(datums_of(lists.l[0]), expected);
    // Four pixels of three components make 12 datums per line, so the lines end at 11 and 23.
    EXPECT_EQ(marks_at(lists.l[0]), (std::vector<int>{11, 23}));
    EXPECT_EQ(lists.l[0].datum_bits, 10);
    // The header announces one element, so the other seven lists must be empty.
    for (int i = 1; i < 8; ++i) EXPECT_EQ(lists.l[i].datum_count, 0);
}

TEST(HdrDpxDatums, Ycbcr422Descriptor100)
{
    picture_owner pic(pcreate_ext(0, 2, 1, 4, 2, 10));
    // 4:2:2 halves the chroma columns but not the rows: slots 1 and 2 hold 2 cells in each of the
    // 2 rows.
    const int cells[8] = {4, 2, 2, 4}, rows[8] = {2, 2, 2, 2};
    fill_tagged(pic.p, cells, rows);
    hdr_dpx_header h = header_with(100, 10);
    lists_owner lists;
    std::string err;
    ASSERT_EQ(to_lists(h, lists, pic.p, err), 0);
    // Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 per line.
    EXPECT_EQ(datums_of(lists.l[0]), expect_from({{1, 0, 0},
                                                  {0, 0, 0},
                                                  {2, 0, 0},
                                                  {0, 0, 1},
                                                  {1, 0, 1},
                                                  {0, 0, 2},
                                                  {2, 0, 1},
                                                  {0, 0, 3},
                                                  {1, 1, 0},
                                                  {0, 1, 0},
                                                  {2, 1, 0},
                                                  {0, 1, 1},
                                                  {1, 1, 1},
                                                  {0, 1, 2},
                                                  {2, 1, 1},
                                                  {0, 1, 3}}));
    EXPECT_EQ(marks_at(lists.l[0]), (std::vector<int>{7, 15}));
}

TEST(HdrDpxDatums, Ycbcr420Descriptor104)
{
    picture_owner pic(pcreate_ext(0, 2, 0, 4, 2, 10));
    // 4:2:0 halves chroma both ways, which leaves one row of two cells in slots 1 and 2 for the
    // two luma rows.
    const int cells[8] = {4, 2, 2, 4}, rows[8] = {2, 1, 1, 2};
    fill_tagged(pic.p, cells, rows);
    hdr_dpx_header h = header_with(104, 10);
    lists_owner lists;
    std::string err;
    ASSERT_EQ(to_lists(h, lists, pic.p, err), 0);
    // Line 0: Cb(0,0) Y(0,0) Y(1,0) Cb(1,0) Y(2,0) Y(3,0); line 1 the same
    // with Cr from chroma row 0 and luma row 1. (column, row) of the plane.
    EXPECT_EQ(datums_of(lists.l[0]), expect_from({{1, 0, 0},
                                                  {0, 0, 0},
                                                  {0, 0, 1},
                                                  {1, 0, 1},
                                                  {0, 0, 2},
                                                  {0, 0, 3},
                                                  {2, 0, 0},
                                                  {0, 1, 0},
                                                  {0, 1, 1},
                                                  {2, 0, 1},
                                                  {0, 1, 2},
                                                  {0, 1, 3}}));
    // Each line has two groups of one chroma and two luma datums, 6 in all.
    EXPECT_EQ(marks_at(lists.l[0]), (std::vector<int>{5, 11}));
}

// Descriptor table: components as plane slots with (start, step), groups and
// lines for a 6 x 4 picture, and the warning printed.
struct layout_case {
    int descriptor;
    std::vector<int> slots;
    std::vector<int> starts;
    // Component j of group g is read at column start + g * step. The second luma of descriptor 100
    // has start 1 and step 2, so it visits columns 1, 3 and 5.
    std::vector<int> steps;
    // How often the component sequence repeats on a line: 6 when a group covers one column of the
    // 6-wide picture, 3 when it covers two or when the element is a half-width plane.
    int groups;
    int lines;
    int alternate;  // slot of the alternate plane, -1 none
    // Exact stderr text including its newline, or an empty string when nothing may be printed.
    const char* warning;
};

const std::string W50 =
    "hdr_dpx_write() WARNING: descriptor 50 has differing interpretations among implementations. "
    "Suggest to use 53 or 56 instead\n";
const std::string W51 =
    "hdr_dpx_write() WARNING: descriptor 51 has differing interpretations among implementations. "
    "Suggest to use 54, 55, 57, or 58.\n";
const std::string W52 =
    "hdr_dpx_write() WARNING: descriptor 52 has differing interpretations among implementations. "
    "Suggest to use 54, 55, 57, or 58.\n";

// Checks the layout step alone, without building lists. Components are compared as plane pointers,
// so the test needs a picture in which no two slots share a plane; otherwise a swapped slot could
// go unnoticed.
TEST(HdrDpxDatums, ElementLayoutTable)
{
    const layout_case cases[] = {
        {0, {0}, {0}, {1}, 6, 4, -1, ""},
        {1, {0}, {0}, {1}, 6, 4, -1, ""},
        {6, {0}, {0}, {1}, 6, 4, -1, ""},
        {8, {0}, {0}, {1}, 6, 4, -1, ""},
        {9, {0}, {0}, {1}, 6, 4, -1, ""},
        {2, {1}, {0}, {1}, 6, 4, -1, ""},
        {3, {2}, {0}, {1}, 6, 4, -1, ""},
        {4, {3}, {0}, {1}, 6, 4, -1, ""},
        {7, {1, 2}, {0, 0}, {1, 1}, 3, 4, -1, ""},
        {10, {1}, {0}, {1}, 3, 2, -1, ""},
        {11, {2}, {0}, {1}, 3, 2, -1, ""},
        {50, {2, 1, 0}, {0, 0, 0}, {1, 1, 1}, 6, 4, -1, W50.c_str()},
        {51, {2, 1, 0, 3}, {0, 0, 0, 0}, {1, 1, 1, 1}, 6, 4, -1, W51.c_str()},
        {52, {3, 0, 1, 2}, {0, 0, 0, 0}, {1, 1, 1, 1}, 6, 4, -1, W52.c_str()},
        {53, {2, 1, 0}, {0, 0, 0}, {1, 1, 1}, 6, 4, -1, ""},
        {54, {2, 1, 0, 3}, {0, 0, 0, 0}, {1, 1, 1, 1}, 6, 4, -1, ""},
        {55, {3, 0, 1, 2}, {0, 0, 0, 0}, {1, 1, 1, 1}, 6, 4, -1, ""},
        {56, {0, 1, 2}, {0, 0, 0}, {1, 1, 1}, 6, 4, -1, ""},
        {57, {0, 1, 2, 3}, {0, 0, 0, 0}, {1, 1, 1, 1}, 6, 4, -1, ""},
        {58, {3, 2, 1, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, 6, 4, -1, ""},
        {100, {1, 0, 2, 0}, {0, 0, 0, 1}, {1, 2, 1, 2}, 3, 4, -1, ""},
        {101, {1, 0, 3, 2, 0, 3}, {0, 0, 0, 0, 1, 1}, {1, 2, 2, 1, 2, 2}, 3, 4, -1, ""},
        {102, {1, 0, 2}, {0, 0, 0}, {1, 1, 1}, 6, 4, -1, ""},
        {103, {1, 0, 2, 3}, {0, 0, 0, 0}, {1, 1, 1, 1}, 6, 4, -1, ""},
        {104, {1, 0, 0}, {0, 0, 1}, {1, 2, 2}, 3, 4, 2, ""},
        {105, {1, 0, 3, 0, 3}, {0, 0, 0, 1, 1}, {1, 2, 2, 2, 2}, 3, 4, 2, ""},
        {150, {0, 1}, {0, 0}, {1, 1}, 6, 4, -1, ""},
        {156,
         {0, 1, 2, 3, 4, 5, 6, 7},
         {0, 0, 0, 0, 0, 0, 0, 0},
         {1, 1, 1, 1, 1, 1, 1, 1},
         6,
         4,
         -1,
         ""},
    };
    // A generic picture of eight planes gives every slot a plane of its own.
    picture_owner pic(pcreate_ext(0, 10, 2, 6, 4, 10));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "descriptor " << c.descriptor);
        hdr_dpx_header h = header_with(c.descriptor, 10);
        // One layout per possible element; the header has a single element, so just the first
        // entry is examined.
        element_layout layout[8];
        testing::internal::CaptureStderr();
        ASSERT_EQ(hdr_dpx_element_layout(&h, pic.p, layout), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
        const element_layout& l = layout[0];
        // This has to be an ASSERT, since the loop below indexes the component arrays by the
        // expected count.
        ASSERT_EQ(l.component_count, static_cast<int>(c.slots.size()));
        for (size_t j = 0; j < c.slots.size(); ++j) {
            EXPECT_EQ(l.components[j], pic.p->planes[c.slots[j]]) << "component " << j;
            EXPECT_EQ(l.column_start[j], c.starts[j]) << "component " << j;
            EXPECT_EQ(l.column_step[j], c.steps[j]) << "component " << j;
        }
        EXPECT_EQ(l.groups_per_line, c.groups);
        EXPECT_EQ(l.line_count, c.lines);
        // Descriptors 104 and 105 take Cb on even lines and Cr, the alternate plane in slot 2, on
        // odd ones. For the rest the pointer must be null.
        EXPECT_EQ(l.alternate_plane, c.alternate < 0 ? nullptr : pic.p->planes[c.alternate]);
    }
}

TEST(HdrDpxDatums, Descriptor50YieldsBgr)
{
    picture_owner pic(pcreate_rgb(2, 1, 10));
    const int cells[8] = {2, 2, 2, 2}, rows[8] = {1, 1, 1, 1};
    fill_tagged(pic.p, cells, rows);
    hdr_dpx_header h = header_with(50, 10);
    lists_owner lists;
    std::string err;
    ASSERT_EQ(to_lists(h, lists, pic.p, err), 0);
    // The warning does not stop the conversion: the result is still 0 and the list is complete,
    // with each pixel in the slot order 2, 1, 0.
    EXPECT_EQ(err, W50);
    EXPECT_EQ(datums_of(lists.l[0]),
              expect_from({{2, 0, 0}, {1, 0, 0}, {0, 0, 0}, {2, 0, 1}, {1, 0, 1}, {0, 0, 1}}));
}

struct bad_descriptor_case {
    int descriptor;
    // Whole stderr output; unlike the warnings, these messages end without a newline.
    const char* message;
};

// The values sit just beside recognised ones (5 between 4 and 6, 12 after 11, 59 after 58, 157
// after 156), plus the largest a byte can hold.
TEST(HdrDpxDatums, UnrecognisedDescriptorGivesNoLists)
{
    const bad_descriptor_case cases[] = {
        {5, "hdr_dpx_write() error: unrecognized descriptor 5"},
        {12, "hdr_dpx_write() error: unrecognized descriptor 12"},
        {59, "hdr_dpx_write() error: unrecognized descriptor 59"},
        {157, "hdr_dpx_write() error: unrecognized descriptor 157"},
        {255, "hdr_dpx_write() error: unrecognized descriptor 255"},
    };
    picture_owner pic(pcreate_rgb(2, 2, 10));
    for (const auto& c : cases) {
        hdr_dpx_header h = header_with(c.descriptor, 10);
        lists_owner lists;
        std::string err;
        EXPECT_EQ(to_lists(h, lists, pic.p, err), -8);
        EXPECT_EQ(err, c.message);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(lists.l[i].datum_count, 0);
            // Count and pointer must be reset on failure too, because lists_owner hands all eight
            // lists to the release function whatever the result was.
            EXPECT_EQ(lists.l[i].datums, nullptr);
        }
    }
    // Elements after the failing one are not processed: element 1 would warn.
    hdr_dpx_header h = header_with(5, 10);
    h.bytes[770] = 2;
    // Descriptor 50 on the second element would add its own warning to stderr, so the exact match
    // on err below shows that the work stopped at element 0.
    h.bytes[EL0 + 72 + 20] = 50;
    lists_owner lists;
    std::string err;
    EXPECT_EQ(to_lists(h, lists, pic.p, err), -8);
    EXPECT_EQ(err, "hdr_dpx_write() error: unrecognized descriptor 5");
}

// A 64-bit sample fills two neighbouring 32-bit cells, and both go out as separate datums in the
// order they are stored, before the next component.
TEST(HdrDpxDatums, SixtyFourBitElementTakesTwoCellsPerSample)
{
    picture_owner pic(pcreate_rgb(2, 1, 64));
    // Extents count cells, not samples: 2 pixels of 64 bits make 4 cells per row.
    const int cells[8] = {4, 4, 4, 4}, rows[8] = {1, 1, 1, 1};
    fill_tagged(pic.p, cells, rows);
    hdr_dpx_header h = header_with(56, 64);
    lists_owner lists;
    std::string err;
    ASSERT_EQ(to_lists(h, lists, pic.p, err), 0);
    EXPECT_EQ(datums_of(lists.l[0]), expect_from({{0, 0, 0},
                                                  {0, 0, 1},
                                                  {1, 0, 0},
                                                  {1, 0, 1},
                                                  {2, 0, 0},
                                                  {2, 0, 1},
                                                  {0, 0, 2},
                                                  {0, 0, 3},
                                                  {1, 0, 2},
                                                  {1, 0, 3},
                                                  {2, 0, 2},
                                                  {2, 0, 3}}));
    EXPECT_EQ(marks_at(lists.l[0]), (std::vector<int>{11}));
    // The list keeps the sample's width, although each entry carries just one 32-bit half.
    EXPECT_EQ(lists.l[0].datum_bits, 64);

    // 4:2:2 at 64 bits: the luma columns step by two samples, four cells.
    picture_owner yuv(pcreate_ext(0, 2, 1, 2, 1, 64));
    // Two luma samples take 4 cells, and the single sample in each chroma row takes 2.
    const int ycells[8] = {4, 2, 2, 4}, yrows[8] = {1, 1, 1, 1};
    fill_tagged(yuv.p, ycells, yrows);
    hdr_dpx_header h2 = header_with(100, 64);
    lists_owner l2;
    ASSERT_EQ(to_lists(h2, l2, yuv.p, err), 0);
    EXPECT_EQ(datums_of(l2.l[0]), expect_from({{1, 0, 0},
                                               {1, 0, 1},
                                               {0, 0, 0},
                                               {0, 0, 1},
                                               {2, 0, 0},
                                               {2, 0, 1},
                                               {0, 0, 2},
                                               {0, 0, 3}}));
}

TEST(HdrDpxDatums, TwoElementsAndEmptyElements)
{
    picture_owner pic(pcreate_ext(0, 2, 1, 4, 1, 10));
    const int cells[8] = {4, 2, 2, 4}, rows[8] = {1, 1, 1, 1};
    fill_tagged(pic.p, cells, rows);
    hdr_dpx_header h = header_with(6, 10);
    h.bytes[770] = 2;
    h.bytes[EL0 + 72 + 20] = 7;  // Cb Cr pairs
    // The element's own bit depth decides datum_bits, so list 1 reports 12 although the picture
    // was made with 10. The encoding bytes of this element stay at 0xFF, and the list is still
    // expected unencoded.
    h.bytes[EL0 + 72 + 23] = 12;
    lists_owner lists;
    std::string err;
    ASSERT_EQ(to_lists(h, lists, pic.p, err), 0);
    EXPECT_EQ(datums_of(lists.l[0]), expect_from({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}}));
    EXPECT_EQ(datums_of(lists.l[1]), expect_from({{1, 0, 0}, {2, 0, 0}, {1, 0, 1}, {2, 0, 1}}));
    EXPECT_EQ(lists.l[1].datum_bits, 12);
    EXPECT_EQ(marks_at(lists.l[1]), (std::vector<int>{3}));

    // One pixel wide with a halving descriptor: no groups, an empty list.
    picture_owner narrow(pcreate_ext(0, 2, 1, 1, 2, 10));
    // Half of one column rounds down to 0 groups per line. The header also asks for run-length
    // encoding, so that request has to leave the empty list empty too.
    hdr_dpx_header hn = header_with(100, 10, 1);
    lists_owner ln;
    ASSERT_EQ(to_lists(hn, ln, narrow.p, err), 0);
    EXPECT_EQ(ln.l[0].datum_count, 0);
}

// Descriptor 56 walks all 4 x 2 positions in every component, more than the small chroma planes
// hold. Positions beyond a plane must give 0 and neither shorten the list nor shift later datums.
TEST(HdrDpxDatums, CellsOutsideThePictureReadAsZero)
{
    // Descriptor 56 on a 4:2:0 picture: the chroma planes hold 2 x 1 cells.
    picture_owner pic(pcreate_ext(0, 2, 0, 4, 2, 10));
    const int cells[8] = {4, 2, 2, 4}, rows[8] = {2, 1, 1, 2};
    fill_tagged(pic.p, cells, rows);
    hdr_dpx_header h = header_with(56, 10);
    lists_owner lists;
    std::string err;
    ASSERT_EQ(to_lists(h, lists, pic.p, err), 0);
    std::vector<uint32_t> expected;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            expected.push_back(static_cast<uint32_t>(tag(0, y, x)));
            // Of the eight chroma positions per plane, only columns 0 and 1 of row 0 exist; the
            // other six expect 0.
            for (int s = 1; s <= 2; ++s)
                expected.push_back(y < 1 && x < 2 ? static_cast<uint32_t>(tag(s, y, x)) : 0u);
        }
    EXPECT_EQ(datums_of(lists.l[0]), expected);

    // Descriptor 0 on element 5 of an RGB picture: slot 5 is empty.
    hdr_dpx_header h2 = header_with(56, 10);
    h2.bytes[770] = 6;
    // All six elements need their fields written, because header_with fills in just the first. A
    // descriptor left at 255 would end the conversion with -8 before element 5 was reached.
    for (int i = 0; i < 6; ++i) {
        h2.bytes[EL0 + 72 * i + 20] = static_cast<uint8_t>(i == 5 ? 0 : 56);
        h2.bytes[EL0 + 72 * i + 23] = 10;
        h2.bytes[EL0 + 72 * i + 26] = 0;
        h2.bytes[EL0 + 72 * i + 27] = 0;
    }
    picture_owner rgb(pcreate_rgb(2, 1, 10));
    lists_owner l2;
    ASSERT_EQ(to_lists(h2, l2, rgb.p, err), 0);
    // The missing plane still yields one datum per pixel, so a 2 x 1 picture gives two zeros.
    EXPECT_EQ(datums_of(l2.l[5]), (std::vector<uint32_t>{0, 0}));
}

// Run-length encoding of hand-made lists.
struct rle_case {
    const char* name;
    int bits;
    // Datums per group. Groups are compared and counted as a whole, so an RGB element uses 3.
    int group;
    std::vector<uint32_t> in;
    std::vector<int> in_marks;  // positions of the line marks
    // Expected list with a flag datum in front of each run; it can be longer than the input.
    std::vector<uint32_t> out;
    std::vector<int> out_marks;
};

// Pictures whose rows repeat (copies of the row before, copies with one
// changed cell at the start or the end of a plane's row, fresh rows) give
// the datums of a plain walk along the layout.
struct walk_component {
    // Start and step are in samples; the walk multiplies by the cells per sample afterwards.
    int slot, start, step;
};
struct walk_case {
    int descriptor;
    // Passed on to pcreate_ext. For any value but 0 the test treats slots 1 and 2 as chroma planes
    // that may be smaller.
    int color_type;
    // 0 halves the chroma columns and rows, 1 halves the columns only, 2 keeps full size.
    int chroma_format;
    int bits;
    std::vector<walk_component> comps;
    int alternate;  // slot of the alternate plane, -1 none
    // Set when a group covers two picture columns or reads half-width planes, so that a line has w
    // / 2 groups.
    bool halve_groups;
};

// Compares the converter with a direct walk, one cell at a time, over pictures in which a row
// often equals the one above. A shortcut for repeated rows must not miss a change in a single cell
// of a single plane.
TEST(HdrDpxDatums, RepeatedRowsGiveTheDatumsOfAPlainWalk)
{
    const std::vector<walk_case> cases = {
        {56, 0, 2, 10, {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}}, -1, false},
        {53, 0, 2, 12, {{2, 0, 1}, {1, 0, 1}, {0, 0, 1}}, -1, false},
        {56, 0, 2, 64, {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}}, -1, false},
        {100, 2, 1, 10, {{1, 0, 1}, {0, 0, 2}, {2, 0, 1}, {0, 1, 2}}, -1, true},
        {101,
         2,
         1,
         10,
         {{1, 0, 1}, {0, 0, 2}, {3, 0, 2}, {2, 0, 1}, {0, 1, 2}, {3, 1, 2}},
         -1,
         true},
        {104, 2, 0, 10, {{1, 0, 1}, {0, 0, 2}, {0, 1, 2}}, 2, true},
        {1, 0, 2, 16, {{0, 0, 1}}, -1, false},
        {7, 2, 1, 10, {{1, 0, 1}, {2, 0, 1}}, -1, true},
    };
    // The fixed seed gives the same pictures on every run. The multiplication wraps, which is well
    // defined for unsigned values.
    unsigned seed = 99;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        // Drops the low bits, which repeat after a short period in a generator of this kind, and
        // keeps values within 0 to 999.
        return static_cast<int32_t>((seed >> 8) % 1000);
    };
    for (const int w : {6, 10}) {
        const int h = 12;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "descriptor " << c.descriptor << ", " << c.bits
                                            << " bits, " << w << " wide");
            picture_owner pic(pcreate_ext(0, c.color_type, c.chroma_format, w, h, c.bits));
            // Cells per sample, which scales both the row widths here and the columns of the walk
            // below.
            const int m = c.bits == 64 ? 2 : 1;
            for (int s = 0; s < 4; ++s) {
                const bool chroma = c.color_type != 0 && (s == 1 || s == 2);
                // With w = 6, a 4:2:2 or 4:2:0 chroma row has 3 cells and a 64-bit RGB row has 12.
                const int cells = (chroma && c.chroma_format <= 1 ? w / 2 : w) * m;
                const int rows = chroma && c.chroma_format == 0 ? h / 2 : h;
                for (int y = 0; y < rows; ++y) {
                    // Row 0 has nothing above it to copy, so it must be fresh. After that the
                    // kinds follow y % 4, each row building on the one before, changes included.
                    const int kind =
                        y == 0 ? 0 : y % 4;  // 0 fresh, 1 copy, 2 last cell changed, 3 first
                    for (int x = 0; x < cells; ++x)
                        pic.p->planes[s][y][x] = kind == 0 ? next() : pic.p->planes[s][y - 1][x];
                    // Only one plane differs in such a row while the others repeat: plane 0 in
                    // rows 2 and 3, plane 1 in rows 6 and 7, plane 2 in rows 10 and 11, as far as
                    // the plane has those rows.
                    if (kind == 2 && s == (y / 4) % 4) pic.p->planes[s][y][cells - 1] += 1;
                    if (kind == 3 && s == (y / 4) % 4) pic.p->planes[s][y][0] += 1;
                }
            }
            const int groups = c.halve_groups ? w / 2 : w;
            const int n = static_cast<int>(c.comps.size());
            std::vector<uint32_t> expected;
            std::vector<int> marks;
            for (int y = 0; y < h; ++y) {
                for (int g = 0; g < groups; ++g) {
                    for (int j = 0; j < n; ++j) {
                        int slot = c.comps[j].slot;
                        int row = y;
                        if (j == 0 && c.alternate >= 0) {
                            row = y / 2;
                            if (y % 2 != 0) slot = c.alternate;
                        }
                        // For descriptor 100, the second luma of group 1 is at column 1 + 1 * 2 =
                        // 3. At 64 bits, sample 2 starts at cell 4.
                        const int col = (c.comps[j].start + g * c.comps[j].step) * m;
                        for (int k = 0; k < m; ++k)
                            expected.push_back(
                                static_cast<uint32_t>(pic.p->planes[slot][row][col + k]));
                    }
                }
                // The line's last datum is the one just pushed: 6 RGB pixels of 10 bits give 18
                // datums per line and marks at 17, 35 and so on.
                marks.push_back(static_cast<int>(expected.size()) - 1);
            }
            hdr_dpx_header hd = header_with(c.descriptor, c.bits);
            lists_owner lists;
            std::string err;
            ASSERT_EQ(to_lists(hd, lists, pic.p, err), 0);
            EXPECT_EQ(datums_of(lists.l[0]), expected);
            EXPECT_EQ(marks_at(lists.l[0]), marks);
        }
    }
}

// The arrays of one call are handed out again by the next: a list of the
// same length with other line lengths gets its own marks, not the old ones.
TEST(HdrDpxDatums, ReusedArraysGetFreshMarks)
{
    std::string err;
    {
        picture_owner wide(pcreate_rgb(4, 2, 10));  // 24 datums, lines of 12
        hdr_dpx_header h = header_with(56, 10);
        lists_owner lists;
        ASSERT_EQ(to_lists(h, lists, wide.p, err), 0);
        EXPECT_EQ(marks_at(lists.l[0]), (std::vector<int>{11, 23}));
    }
    {
        // The total is again 24, so arrays of the first call fit exactly, yet the marks now have
        // to fall on every sixth datum instead of every twelfth.
        picture_owner tall(pcreate_rgb(2, 4, 10));  // 24 datums, lines of 6
        hdr_dpx_header h = header_with(56, 10);
        lists_owner lists;
        ASSERT_EQ(to_lists(h, lists, tall.p, err), 0);
        EXPECT_EQ(marks_at(lists.l[0]), (std::vector<int>{5, 11, 17, 23}));
    }
    {
        picture_owner small(pcreate_rgb(1, 3, 10));  // 9 datums in a larger array
        for (int y = 0; y < 3; ++y)
            for (int s = 0; s < 3; ++s) small.p->planes[s][y][0] = 10 * y + s;
        hdr_dpx_header h = header_with(56, 10);
        lists_owner lists;
        ASSERT_EQ(to_lists(h, lists, small.p, err), 0);
        EXPECT_EQ(datums_of(lists.l[0]), (std::vector<uint32_t>{0, 1, 2, 10, 11, 12, 20, 21, 22}));
        EXPECT_EQ(marks_at(lists.l[0]), (std::vector<int>{2, 5, 8}));
    }
}

// Builds a list by hand for the encoder. The arrays come from malloc and calloc because the caller
// returns them with std::free.
datum_list make_list(const std::vector<uint32_t>& v, const std::vector<int>& marks, int bits)
{
    datum_list l{};
    l.datum_count = static_cast<int32_t>(v.size());
    l.datum_bits = bits;
    // The extra entry keeps the request above zero bytes for an empty vector.
    l.datums = static_cast<uint32_t*>(std::malloc((v.size() + 1) * sizeof(uint32_t)));
    l.eol_marks = static_cast<uint8_t*>(std::calloc(v.size() + 1, 1));
    std::memcpy(l.datums, v.data(), v.size() * sizeof(uint32_t));
    for (int m : marks) l.eol_marks[m] = 1;
    return l;
}

// A run starts with a flag datum equal to twice its group count, plus 1 if one group is repeated;
// an even flag announces literal groups. The flag has to fit the datum width, so a run holds at
// most 127 groups at 8 bits and 511 at 10 bits.
std::vector<rle_case> rle_cases()
{
    // In the first case 7 = 2 * 3 + 1 repeats the value 7 three times and 6 = 2 * 3 copies 5, 6,
    // 6, the closing pair staying literal. In the second, flag 4 copies 5 and the first 6, flag 5
    // repeats the other two 6s, and flag 2 copies the 8.
    std::vector<rle_case> cases = {
        {"repeat then literal ending on an equal group",
         10,
         1,
         {7, 7, 7, 5, 6, 6},
         {5},
         {7, 7, 6, 5, 6, 6},
         {5}},
        {"literal stopped by an equal pair",
         10,
         1,
         {7, 7, 7, 5, 6, 6, 6, 8},
         {7},
         {7, 7, 4, 5, 6, 5, 6, 2, 8},
         {8}},
        {"two lines of one repeat run each", 10, 1, {1, 1, 2, 2}, {1, 3}, {5, 1, 5, 2}, {1, 3}},
        {"single group", 10, 1, {9}, {0}, {2, 9}, {1}},
        {"groups of three", 10, 3, {1, 2, 3, 1, 2, 3, 4, 5, 6}, {8}, {5, 1, 2, 3, 2, 4, 5, 6}, {7}},
        // 8 bits: L = 127 groups per run at most.
        {"8-bit run limit", 8, 1, std::vector<uint32_t>(130, 4), {129}, {255, 4, 7, 4}, {3}},
    };
    // 600 equal 10-bit groups: runs of 511 and 89.
    cases.push_back({"600 equal groups",
                     10,
                     1,
                     std::vector<uint32_t>(600, 42),
                     {599},
                     {1023, 42, 179, 42},
                     {3}});
    // 1000 groups, each different from the one before: literals of 511 and 489.
    std::vector<uint32_t> ramp(1000);
    // Alternating 0 and 1 means no group equals its neighbour, so no repeat run can form.
    for (int i = 0; i < 1000; ++i) ramp[static_cast<size_t>(i)] = static_cast<uint32_t>(i % 2);
    // 1022 = 2 * 511, a literal run of the greatest length at 10 bits.
    std::vector<uint32_t> lit = {1022};
    lit.insert(lit.end(), ramp.begin(), ramp.begin() + 511);
    // 978 = 2 * 489 for the groups left over. The two flags bring the list to 1002 datums, so the
    // line mark moves from 999 to 1001.
    lit.push_back(978);
    lit.insert(lit.end(), ramp.begin() + 511, ramp.end());
    cases.push_back({"1000 differing groups", 10, 1, ramp, {999}, lit, {1001}});
    return cases;
}

TEST(HdrDpxRle, Runs)
{
    for (const auto& c : rle_cases()) {
        SCOPED_TRACE(c.name);
        datum_list l = make_list(c.in, c.in_marks, c.bits);
        // Encodes in place: the same list object afterwards holds the runs, with its count and
        // marks adjusted to the new length.
        hdr_dpx_rle_encode(&l, c.group);
        EXPECT_EQ(datums_of(l), c.out);
        EXPECT_EQ(marks_at(l), c.out_marks);
        EXPECT_EQ(l.datum_bits, c.bits);
        // Reads the pointers from the list again after encoding, since the output can outgrow the
        // arrays that make_list allocated.
        std::free(l.datums);
        std::free(l.eol_marks);
    }
}

TEST(HdrDpxRle, EncodingRequestedThroughTheHeader)
{
    // 4 x 2 RGB, every pixel of a line equal: one repeat run of 4 per line.
    picture_owner pic(pcreate_rgb(4, 2, 10));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            for (int s = 0; s < 3; ++s) pic.p->planes[s][y][x] = 10 * y + s;
    hdr_dpx_header h = header_with(56, 10, 1);
    lists_owner lists;
    std::string err;
    ASSERT_EQ(to_lists(h, lists, pic.p, err), 0);
    // Flag 9 = 2 * 4 + 1 stands for four equal pixels, followed by the three components of one
    // pixel. Each line shrinks from 12 datums to 4, which puts the marks at 3 and 7.
    EXPECT_EQ(datums_of(lists.l[0]), (std::vector<uint32_t>{9, 0, 1, 2, 9, 10, 11, 12}));
    EXPECT_EQ(marks_at(lists.l[0]), (std::vector<int>{3, 7}));
    EXPECT_EQ(h.bytes[EL0 + 26], 1);
}

// Here 32-bit samples count as floating point. The request for encoding is dropped with a warning,
// but the conversion still succeeds.
TEST(HdrDpxRle, FloatingPointElementsAreNotEncoded)
{
    picture_owner pic(pcreate_rgb(2, 1, 32));
    hdr_dpx_header h = header_with(56, 32, 1);
    lists_owner lists;
    std::string err;
    ASSERT_EQ(to_lists(h, lists, pic.p, err), 0);
    EXPECT_EQ(err,
              "hdr_dpx_pic_to_datum_list() warning: RLE not supported with floating-point samples "
              "for image element 0\n");
    // Both encoding bytes are cleared in the caller's header, so that it describes the plain
    // datums actually delivered.
    EXPECT_EQ(h.bytes[EL0 + 26], 0);
    EXPECT_EQ(h.bytes[EL0 + 27], 0);
    EXPECT_EQ(lists.l[0].datum_count, 6);  // unencoded: 2 pixels x 3
}

// The repeat bit takes up the only bit of a 1-bit datum and leaves none for a count, so no run can
// be written and the encoder exits with status 1. GoogleTest runs suites whose names end in
// DeathTest before the others.
TEST(HdrDpxRleDeathTest, OneBitElementEndsTheProcess)
{
    // The statement runs in a child process, so the exit does not end the test program; the
    // pattern is matched against the child's stderr.
    EXPECT_EXIT(
        {
            datum_list l = make_list({1, 0, 1}, {2}, 1);
            hdr_dpx_rle_encode(&l, 1);
        },
        testing::ExitedWithCode(1), "^hdr_dpx_rle_encode\\(\\): something went wrong\n$");
}

}  // namespace
}  // namespace hdr_dpx_datums_test
