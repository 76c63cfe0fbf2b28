// HDR DPX file writer: the small example file byte for byte, packing words
// for both directions and methods, padding, template offsets, user data,
// failures, and the direct packer (with its reuse of repeated lines)
// against an independent bit-level model and the plain FIFO path.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dpx/hdr_dpx.h"
#include "picture/picture.h"
#include "tests/support/picture.h"
#include "tests/support/run.h"
#include "tests/support/shared_rows.h"

// Named after the file: its helpers share names with other files of its
// program, which compile with it as one unit.
namespace hdr_dpx_write_test {
namespace {

constexpr int EL0 = 780;

void set_le32(uint8_t* b, uint32_t v)
{
    for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(v >> (8 * k));
}
void set_le16(uint8_t* b, uint16_t v)
{
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t le32(const uint8_t* b)
{
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

hdr_dpx_header all_ff()
{
    hdr_dpx_header h;
    std::memset(h.bytes, 0xFF, sizeof h.bytes);
    return h;
}

// Words of the file from byte offset `from` on.
std::vector<uint32_t> words_from(const std::vector<uint8_t>& file, size_t from)
{
    std::vector<uint32_t> w;
    for (size_t i = from; i + 4 <= file.size(); i += 4) w.push_back(le32(file.data() + i));
    return w;
}

// Prepares the header from the template and writes the file as the program
// does (nothing is created when the preparation fails); `copy` receives the
// header as written.
int write_captured(writer_context& ctx, const std::string& path, const picture* p,
                   hdr_dpx_header& tmpl, std::string& err, const user_data* ud = nullptr,
                   hdr_dpx_header* copy = nullptr)
{
    testing::internal::CaptureStderr();
    hdr_dpx_header header;
    int rc = hdr_dpx_prepare(&tmpl, p, &header);
    if (rc == 0)
        rc = write_output(path, [&](out_file& f) { return hdr_dpx_write(f, p, &header, ud, ctx); });
    err = testing::internal::GetCapturedStderr();
    if (rc == 0 && copy != nullptr) *copy = header;
    return rc;
}

// Runs every test of a fixture with the direct packer on and off.
class HdrDpxWrite : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { ctx.hdr_dpx_use_word_fifo = !GetParam(); }
    scratch_dir dir;
    writer_context ctx;
};

TEST_P(HdrDpxWrite, SmallExampleFileByteForByte)
{
    picture_owner pic(pcreate_rgb(2, 1, 10));
    pic.p->limited_range = 1;
    const int32_t px[2][3] = {{940, 64, 512}, {64, 64, 64}};
    for (int x = 0; x < 2; ++x)
        for (int s = 0; s < 3; ++s) pic.p->planes[s][0][x] = px[x][s];

    // Expected header from the field rules, on an all-0xFF start.
    std::vector<uint8_t> expected(2056, 0xFF);
    uint8_t* e = expected.data();
    set_le32(e + 0, 0x53445058u);
    set_le32(e + 4, 2048);
    std::memcpy(e + 8, "V2.0HDR", 8);
    set_le32(e + 16, 2056);
    set_le32(e + 24, 1664);
    set_le32(e + 28, 384);
    set_le32(e + 32, 0);
    e[668] = 1;
    set_le16(e + 768, 0);
    set_le16(e + 770, 1);
    set_le32(e + 772, 2);
    set_le32(e + 776, 1);
    set_le32(e + EL0 + 0, 0);
    set_le32(e + EL0 + 4, 64);
    set_le32(e + EL0 + 12, 940);
    e[EL0 + 20] = 56;
    e[EL0 + 21] = 6;
    e[EL0 + 22] = 6;
    e[EL0 + 23] = 10;
    set_le16(e + EL0 + 24, 1);
    set_le16(e + EL0 + 26, 0);
    set_le32(e + EL0 + 28, 2048);
    set_le32(e + EL0 + 32, 0);
    set_le32(e + EL0 + 36, 0);
    for (int off : {36, 136, 160, 260, 460, EL0 + 40, 1432, 1532, 1556, 1588, 1664, 1666, 1668,
                    1670, 1676, 1680, 1732, 1764})
        e[off] = 0;
    const uint8_t data[8] = {0x00, 0x08, 0x04, 0xEB, 0x00, 0x01, 0x04, 0x10};
    std::memcpy(e + 2048, data, 8);

    hdr_dpx_header tmpl = all_ff();
    hdr_dpx_header copy;
    std::memset(copy.bytes, 0, sizeof copy.bytes);
    std::string err;
    const std::string path = dir.file("example.dpx");
    ASSERT_EQ(write_captured(ctx, path, pic.p, tmpl, err, nullptr, &copy), 0);
    EXPECT_EQ(err, "");
    const std::vector<uint8_t> file = read_file(path);
    ASSERT_EQ(file.size(), 2056u);
    for (size_t i = 0; i < file.size(); ++i) ASSERT_EQ(file[i], expected[i]) << "byte " << i;
    EXPECT_EQ(std::memcmp(copy.bytes, file.data(), 2048), 0) << "header copy";
    // The template now holds 2048 as its offset to image data, nothing else.
    EXPECT_EQ(le32(tmpl.bytes + 4), 2048u);
    EXPECT_EQ(tmpl.bytes[800], 0xFF);

    // The same picture again with a fresh template: the same file.
    hdr_dpx_header tmpl2 = all_ff();
    ASSERT_EQ(write_captured(ctx, dir.file("again.dpx"), pic.p, tmpl2, err), 0);
    EXPECT_EQ(read_file(dir.file("again.dpx")), file);
}

// One line of a one-component element (descriptor 6) and its words.
struct packing_case {
    const char* name;
    int direction;
    int packing;
    int bits;
    std::vector<int32_t> samples;
    std::vector<uint32_t> words;
};

constexpr uint32_t P2(int n) { return uint32_t{1} << n; }

TEST_P(HdrDpxWrite, PackingWords)
{
    const uint32_t a = 1, b = 2, c = 3;
    const packing_case cases[] = {
        {"10-bit dir 1 A", 1, 1, 10, {1, 2, 3}, {a * P2(22) + b * P2(12) + c * P2(2)}},
        {"10-bit dir 1 B", 1, 2, 10, {1, 2, 3}, {a * P2(20) + b * P2(10) + c}},
        {"10-bit dir 0 A", 0, 1, 10, {1, 2, 3}, {a * P2(2) + b * P2(12) + c * P2(22)}},
        {"10-bit dir 0 B", 0, 2, 10, {1, 2, 3}, {a + b * P2(10) + c * P2(20)}},
        {"12-bit dir 1 A", 1, 1, 12, {1, 2}, {a * P2(20) + b * P2(4)}},
        {"12-bit dir 1 B", 1, 2, 12, {1, 2}, {a * P2(16) + b}},
        {"12-bit dir 0 A", 0, 1, 12, {1, 2}, {a * P2(4) + b * P2(20)}},
        {"12-bit dir 0 B", 0, 2, 12, {1, 2}, {a + b * P2(16)}},
        // Any non-zero direction is most significant first.
        {"10-bit dir 200 A", 200, 1, 10, {1, 2, 3}, {0x0040200Cu}},
        // Line ends complete the word with zeros.
        {"10-bit A, 4 datums", 1, 1, 10, {1, 2, 3, 1023}, {0x0040200Cu, 1023u * P2(22)}},
        {"10-bit A, 5 datums", 1, 1, 10, {1, 2, 3, 4, 5}, {0x0040200Cu, 4 * P2(22) + 5 * P2(12)}},
        {"10-bit dir 0 B, 4 datums", 0, 2, 10, {1, 2, 3, 7}, {0x00300801u, 7}},
        {"12-bit B, 3 datums", 1, 2, 12, {4095, 1, 2}, {4095 * P2(16) + 1, 2 * P2(16)}},
        // Only the low d bits of a cell are kept.
        {"10-bit masks", 1, 1, 10, {1024 + 5, -1, 0}, {5 * P2(22) + 1023 * P2(12)}},
        // Packed: datums run on without fill bits.
        {"10-bit packed dir 1", 1, 0, 10, {1, 2, 3, 4}, {0x0040200Cu | 0, 4 * P2(24)}},
        {"10-bit packed dir 0",
         0,
         0,
         10,
         {1, 2, 3, 4},
         {1 + 2 * P2(10) + 3 * P2(20) + (4u << 30), 4 >> 2}},
        {"16-bit packed", 1, 0, 16, {0xABCD, 0x1234, 0x5678}, {0xABCD1234u, 0x56780000u}},
        {"8-bit dir 0 packed", 0, 0, 8, {0x11, 0x22, 0x33, 0x44, 0x55}, {0x44332211u, 0x55u}},
        // Method A at 8 bits never fills after the datum; method B fills 4
        // bits before a datum whenever the FIFO holds 0 or 16 bits.
        {"8-bit dir 1 A", 1, 1, 8, {1, 2, 3, 4}, {0x01020304u}},
        {"8-bit dir 1 B",
         1,
         2,
         8,
         {1, 2, 3, 4},
         {(1u << 20) | (2u << 12) | (3u << 4) | (4u >> 4), 4u << 28}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const int w = static_cast<int>(k.samples.size());
        picture_owner pic(pcreate_rgb(w, 1, k.bits));
        for (int x = 0; x < w; ++x) pic.p->planes[0][0][x] = k.samples[static_cast<size_t>(x)];
        hdr_dpx_header tmpl = all_ff();
        tmpl.bytes[668] = static_cast<uint8_t>(k.direction);
        tmpl.bytes[EL0 + 20] = 6;
        set_le16(tmpl.bytes + EL0 + 24, static_cast<uint16_t>(k.packing));
        std::string err;
        const std::string path = dir.file("pack.dpx");
        ASSERT_EQ(write_captured(ctx, path, pic.p, tmpl, err), 0);
        const std::vector<uint8_t> file = read_file(path);
        EXPECT_EQ(words_from(file, 2048), k.words);
        EXPECT_EQ(le32(file.data() + 16), file.size());
    }
}

TEST_P(HdrDpxWrite, TwelveBitRgbOnePixel)
{
    picture_owner pic(pcreate_rgb(1, 1, 12));
    pic.p->planes[0][0][0] = 0xABC;
    pic.p->planes[1][0][0] = 0x123;
    pic.p->planes[2][0][0] = 0xFED;
    hdr_dpx_header tmpl = all_ff();
    std::string err;
    ASSERT_EQ(write_captured(ctx, dir.file("a.dpx"), pic.p, tmpl, err), 0);
    const std::vector<uint8_t> file = read_file(dir.file("a.dpx"));
    EXPECT_EQ(words_from(file, 2048),
              (std::vector<uint32_t>{0xABCu * P2(20) + 0x123u * P2(4), 0xFEDu * P2(20)}));
}

TEST_P(HdrDpxWrite, LineAndImagePadding)
{
    picture_owner pic(pcreate_rgb(3, 2, 10));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) pic.p->planes[0][y][x] = 100 * (y + 1) + x;
    hdr_dpx_header tmpl = all_ff();
    tmpl.bytes[EL0 + 20] = 6;
    set_le32(tmpl.bytes + EL0 + 32, 6);  // one word; 2 bytes dropped
    set_le32(tmpl.bytes + EL0 + 36, 8);  // two words
    std::string err;
    ASSERT_EQ(write_captured(ctx, dir.file("pad.dpx"), pic.p, tmpl, err), 0);
    const std::vector<uint8_t> file = read_file(dir.file("pad.dpx"));
    const std::vector<uint32_t> expected = {100u * P2(22) + 101u * P2(12) + 102u * P2(2),
                                            0,
                                            200u * P2(22) + 201u * P2(12) + 202u * P2(2),
                                            0,
                                            0,
                                            0};
    EXPECT_EQ(words_from(file, 2048), expected);
    EXPECT_EQ(file.size(), 2048u + 24u);
    EXPECT_EQ(le32(file.data() + 16), 2048u + 24u);
}

TEST_P(HdrDpxWrite, ImageOffsets)
{
    picture_owner pic(pcreate_rgb(3, 1, 10));
    std::string err;

    // Below 2048: message, -8, no file.
    hdr_dpx_header t1 = all_ff();
    set_le32(t1.bytes + 4, 1024);
    EXPECT_EQ(write_captured(ctx, dir.file("o1.dpx"), pic.p, t1, err), -8);
    EXPECT_EQ(err, "hdr_dpx_write() error: Image offset must be at least 2048");
    EXPECT_FALSE(file_exists(dir.file("o1.dpx")));

    // 0 behaves like undefined and is written back into the template;
    // bytes 664..667 of the template become 0xFF.
    hdr_dpx_header t0 = all_ff();
    set_le32(t0.bytes + 4, 0);
    set_le32(t0.bytes + 664, 0x01020304u);
    ASSERT_EQ(write_captured(ctx, dir.file("o0.dpx"), pic.p, t0, err), 0);
    EXPECT_EQ(le32(t0.bytes + 4), 2048u);
    EXPECT_EQ(le32(t0.bytes + 664), 0xFFFFFFFFu);
    std::vector<uint8_t> f0 = read_file(dir.file("o0.dpx"));
    ASSERT_EQ(f0.size(), 2060u);  // three pixels, one word each
    EXPECT_EQ(le32(f0.data() + 4), 2048u);
    EXPECT_EQ(le32(f0.data() + 664), 0xFFFFFFFFu);
    EXPECT_EQ(le32(f0.data() + EL0 + 28), 2048u);

    // 4096: the gap stays unwritten (reads as zeros), data and offset at 4096.
    hdr_dpx_header t4 = all_ff();
    set_le32(t4.bytes + 4, 4096);
    ASSERT_EQ(write_captured(ctx, dir.file("o4.dpx"), pic.p, t4, err), 0);
    std::vector<uint8_t> f4 = read_file(dir.file("o4.dpx"));
    ASSERT_EQ(f4.size(), 4108u);
    EXPECT_EQ(le32(f4.data() + 4), 4096u);
    EXPECT_EQ(le32(f4.data() + 16), 4108u);
    EXPECT_EQ(le32(f4.data() + EL0 + 28), 4096u);
    for (size_t i = 2048; i < 4096; ++i) ASSERT_EQ(f4[i], 0) << i;

    // A defined element offset is kept; the data still starts at 2048.
    hdr_dpx_header t3 = all_ff();
    set_le32(t3.bytes + EL0 + 28, 3000);
    pic.p->planes[0][0][0] = 1;
    ASSERT_EQ(write_captured(ctx, dir.file("o3.dpx"), pic.p, t3, err), 0);
    std::vector<uint8_t> f3 = read_file(dir.file("o3.dpx"));
    ASSERT_EQ(f3.size(), 2048u + 12u);
    EXPECT_EQ(le32(f3.data() + EL0 + 28), 3000u);
    EXPECT_EQ(le32(f3.data() + 2048), 1u * P2(22));
}

TEST_P(HdrDpxWrite, TwoElementsFollowEachOther)
{
    picture_owner pic(pcreate_ext(0, 2, 1, 4, 1, 10));
    for (int x = 0; x < 4; ++x) pic.p->planes[0][0][x] = 10 + x;
    for (int x = 0; x < 2; ++x) {
        pic.p->planes[1][0][x] = 20 + x;
        pic.p->planes[2][0][x] = 30 + x;
    }
    hdr_dpx_header tmpl = all_ff();
    set_le16(tmpl.bytes + 770, 2);
    tmpl.bytes[EL0 + 20] = 6;            // Y: 4 datums, 2 words
    set_le32(tmpl.bytes + EL0 + 36, 4);  // one word of image padding
    tmpl.bytes[EL0 + 72 + 20] = 7;       // Cb Cr: 4 datums, 2 words
    std::string err;
    ASSERT_EQ(write_captured(ctx, dir.file("two.dpx"), pic.p, tmpl, err), 0);
    const std::vector<uint8_t> file = read_file(dir.file("two.dpx"));
    EXPECT_EQ(words_from(file, 2048),
              (std::vector<uint32_t>{10 * P2(22) + 11 * P2(12) + 12 * P2(2), 13 * P2(22), 0,
                                     20 * P2(22) + 30 * P2(12) + 21 * P2(2), 31 * P2(22)}));
    EXPECT_EQ(le32(file.data() + EL0 + 28), 2048u);
    EXPECT_EQ(le32(file.data() + EL0 + 72 + 28), 2048u + 12u);
    EXPECT_EQ(le32(file.data() + 1356), 0xFFFFFF0Fu);  // Cb Cr element takes siting 0
}

TEST_P(HdrDpxWrite, Failures)
{
    picture_owner pic(pcreate_rgb(3, 1, 10));
    std::string err;

    // Header fill failure: its code, no file.
    pic.p->transfer_curve = 18;
    hdr_dpx_header tf = all_ff();
    EXPECT_EQ(write_captured(ctx, dir.file("f1.dpx"), pic.p, tf, err), -8);
    EXPECT_EQ(err, "hdr_dpx_fill_core_fields() encountered an unrecognized transfer curve 18");
    EXPECT_FALSE(file_exists(dir.file("f1.dpx")));
    pic.p->transfer_curve = 5;
    pic.p->color_type = 11;
    hdr_dpx_header tc = all_ff();
    EXPECT_EQ(write_captured(ctx, dir.file("f2.dpx"), pic.p, tc, err), -1);
    EXPECT_FALSE(file_exists(dir.file("f2.dpx")));
    pic.p->color_type = 0;

    // Unrecognised descriptor: -8; the file is never committed.
    hdr_dpx_header td = all_ff();
    td.bytes[EL0 + 20] = 5;
    EXPECT_EQ(write_captured(ctx, dir.file("f3.dpx"), pic.p, td, err), -8);
    EXPECT_EQ(err, "hdr_dpx_write() error: unrecognized descriptor 5");
    EXPECT_FALSE(file_exists(dir.file("f3.dpx")));

    // Packing 3 on the second element: -8 once its first datum is due.
    hdr_dpx_header tp = all_ff();
    set_le16(tp.bytes + 770, 2);
    tp.bytes[EL0 + 20] = 6;
    tp.bytes[EL0 + 72 + 20] = 6;
    set_le16(tp.bytes + EL0 + 72 + 24, 3);
    pic.p->planes[0][0][0] = 1;
    EXPECT_EQ(write_captured(ctx, dir.file("f4.dpx"), pic.p, tp, err), -8);
    EXPECT_EQ(err, "hdr_dpx_write() - unsupported packing format 3\n");
    EXPECT_FALSE(file_exists(dir.file("f4.dpx")));

    // User-defined length 1 to 31: refused before the file is created.
    hdr_dpx_header tu = all_ff();
    set_le32(tu.bytes + 32, 16);
    EXPECT_EQ(write_captured(ctx, dir.file("f5.dpx"), pic.p, tu, err), -8);
    EXPECT_EQ(err, "hdr_dpx_write() error: user-defined header length 16 is below 32\n");
    EXPECT_FALSE(file_exists(dir.file("f5.dpx")));
}

TEST_P(HdrDpxWrite, UserDefinedData)
{
    picture_owner pic(pcreate_rgb(3, 1, 10));
    const uint8_t bytes[4] = {9, 8, 7, 6};
    user_data ud;
    std::memset(ud.user_id, 'x', sizeof ud.user_id);
    std::memcpy(ud.user_id, "id\0zz", 5);  // bytes after the first 0 are not written
    ud.user_bytes = bytes;
    std::string err;

    hdr_dpx_header tmpl = all_ff();
    set_le32(tmpl.bytes + 32, 36);
    set_le32(tmpl.bytes + 4, 4096);
    ASSERT_EQ(write_captured(ctx, dir.file("u1.dpx"), pic.p, tmpl, err, &ud), 0);
    std::vector<uint8_t> f = read_file(dir.file("u1.dpx"));
    ASSERT_EQ(f.size(), 4108u);
    std::vector<uint8_t> expected(36, 0);
    expected[0] = 'i';
    expected[1] = 'd';
    std::memcpy(expected.data() + 32, bytes, 4);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 2048, f.begin() + 2084), expected);
    EXPECT_EQ(le32(f.data() + 32), 36u);

    // Declared but not given: zeros.
    hdr_dpx_header t2 = all_ff();
    set_le32(t2.bytes + 32, 40);
    set_le32(t2.bytes + 4, 4096);
    ASSERT_EQ(write_captured(ctx, dir.file("u2.dpx"), pic.p, t2, err), 0);
    f = read_file(dir.file("u2.dpx"));
    ASSERT_EQ(f.size(), 4108u);
    for (size_t i = 2048; i < 4096; ++i) ASSERT_EQ(f[i], 0) << i;

    // User data reaching past the image data end: the file size counts it.
    picture_owner empty(pcreate_rgb(0, 0, 10));
    hdr_dpx_header t3 = all_ff();
    set_le32(t3.bytes + 32, 100);
    ASSERT_EQ(write_captured(ctx, dir.file("u3.dpx"), empty.p, t3, err), 0);
    f = read_file(dir.file("u3.dpx"));
    ASSERT_EQ(f.size(), 2148u);
    EXPECT_EQ(le32(f.data() + 16), 2148u);
}

TEST_P(HdrDpxWrite, WriteErrorsAreReported)
{
    // A file-size limit below the image offset: every data write fails.
    picture_owner pic(pcreate_rgb(64, 64, 10));
    hdr_dpx_header tmpl = all_ff();
    hdr_dpx_header header;
    ASSERT_EQ(hdr_dpx_prepare(&tmpl, pic.p, &header), 0);
    const std::string path = dir.file("full.dpx");
    const limited_write w = write_output_file_limit(
        path, 1024, [&](out_file& f) { return hdr_dpx_write(f, pic.p, &header, nullptr, ctx); });
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.error, EFBIG);
    EXPECT_FALSE(file_exists(path));
}

INSTANTIATE_TEST_SUITE_P(Packers, HdrDpxWrite, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "direct" : "fifo";
                         });

// Independent bit-level model of the packing: every bit placed one at a
// time, fill bits as the packing and direction say, lines completed.
struct bit_model {
    bool msb;
    std::vector<uint32_t> words;
    uint32_t cur = 0;
    int n = 0;  // bits in cur
    void put(uint32_t v, int width)
    {
        for (int k = 0; k < width; ++k) {
            const int src_bit = msb ? width - 1 - k : k;
            const uint32_t bit = src_bit < 32 ? (v >> src_bit) & 1u : 0u;
            const int dst = msb ? 31 - n : n;
            cur |= bit << dst;
            if (++n == 32) {
                words.push_back(cur);
                cur = 0;
                n = 0;
            }
        }
    }
};

std::vector<uint32_t> model_element(const datum_list& l, bool msb, int packing, uint32_t eol_words,
                                    uint32_t eoi_words)
{
    bit_model m{msb, {}};
    const int d = l.datum_bits;
    const int width = d < 32 ? d : 32;
    // Method A fills after the datum with the most significant end first.
    const bool after = (packing == 1 && msb) || (packing == 2 && !msb);
    const bool before = (packing == 1 && !msb) || (packing == 2 && msb);
    for (int i = 0; i < l.datum_count; ++i) {
        if (before && (m.n == 0 || m.n == 16)) m.put(0, d == 10 ? 2 : 4);
        m.put(l.datums[i], width);
        if (after) {
            if (m.n == 30) m.put(0, 2);
            else if (m.n == 12 || m.n == 28) m.put(0, 4);
        }
        if (l.eol_marks[i]) {
            if (m.n > 0) m.put(0, 32 - m.n);
            for (uint32_t k = 0; k < eol_words; ++k) m.words.push_back(0);
        }
    }
    for (uint32_t k = 0; k < eoi_words; ++k) m.words.push_back(0);
    return m.words;
}

struct random_case {
    int bits;
    int packing;
    int direction;
    int encoding;
};

// Writes the picture with the direct packers and with the word FIFO; both
// files must hold the expected words after the header and equal each other.
void both_packers_write(const std::string& path, const picture* p, const hdr_dpx_header& tmpl,
                        const std::vector<uint32_t>& expected)
{
    std::vector<uint8_t> files[2];
    for (int fast = 0; fast < 2; ++fast) {
        writer_context ctx;
        ctx.hdr_dpx_use_word_fifo = fast == 0;
        hdr_dpx_header t = tmpl;
        std::string err;
        const int rc = write_captured(ctx, path, p, t, err);
        ASSERT_EQ(rc, 0);
        files[fast] = read_file(path);
        EXPECT_EQ(words_from(files[fast], 2048), expected) << (fast ? "direct" : "fifo");
    }
    EXPECT_EQ(files[0], files[1]);
}

TEST(HdrDpxWriteModel, RandomPicturesMatchTheBitModelOnBothPackers)
{
    std::mt19937 rng(12345);
    scratch_dir dir;
    std::vector<random_case> cases;
    for (int bits : {1, 8, 10, 12, 14, 16, 32})
        for (int packing : {0, 1, 2})
            for (int direction : {0, 1})
                for (int encoding : {0, 1})
                    if (!(bits == 1 && encoding == 1))
                        cases.push_back({bits, packing, direction, encoding});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.bits << " bits, packing " << c.packing << ", direction " << c.direction
                     << ", encoding " << c.encoding);
        const int w = 1 + static_cast<int>(rng() % 37);
        const int h = 1 + static_cast<int>(rng() % 5);
        picture_owner pic(pcreate_rgb(w, h, c.bits));
        // Small value ranges give runs for the encoder; raw cells keep bits
        // above the depth so that masking is exercised.
        const uint32_t range = c.encoding ? 3u : 0xFFFFFFFFu;
        for (int s = 0; s < 3; ++s)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    pic.p->planes[s][y][x] = static_cast<int32_t>(rng() % range);
        hdr_dpx_header tmpl = all_ff();
        tmpl.bytes[668] = static_cast<uint8_t>(c.direction);
        set_le16(tmpl.bytes + EL0 + 24, static_cast<uint16_t>(c.packing));
        set_le16(tmpl.bytes + EL0 + 26, static_cast<uint16_t>(c.encoding));
        set_le32(tmpl.bytes + EL0 + 32, rng() % 9);
        set_le32(tmpl.bytes + EL0 + 36, rng() % 9);

        // The datums the writer packs, and the model's words for them.
        hdr_dpx_header filled = tmpl;
        set_le32(filled.bytes + 4, 2048);
        ASSERT_EQ(hdr_dpx_fill_core_fields(&filled, pic.p), 0);
        datum_list lists[8];
        testing::internal::CaptureStderr();
        ASSERT_EQ(hdr_dpx_pic_to_datum_list(&filled, lists, pic.p), 0);
        testing::internal::GetCapturedStderr();
        const std::vector<uint32_t> expected =
            model_element(lists[0], c.direction != 0, c.packing, le32(filled.bytes + EL0 + 32) / 4,
                          le32(filled.bytes + EL0 + 36) / 4);
        hdr_dpx_release_datum_lists(lists);

        both_packers_write(dir.file("r.dpx"), pic.p, tmpl, expected);
    }
}

// Rows that repeat in the ways the line reuse has to tell apart: copies of
// the row before, copies that differ only in the line's last datum (the
// last cell of the last plane for RGB 56), copies that differ only in the
// first datum, and fresh rows.
void fill_repeating_rows(picture* p, std::mt19937& rng, uint32_t range)
{
    const int h = p->height;
    for (int s = 0; s < 3; ++s) {
        const int cells =
            s == 0 || p->color_type == 0 || p->chroma_format >= 2 ? p->width : p->width / 2;
        const int rows = s != 0 && p->color_type != 0 && p->chroma_format == 0 ? h / 2 : h;
        if (cells == 0) continue;
        for (int y = 0; y < rows; ++y) {
            int32_t* row = p->planes[s][y];
            const int kind = y == 0 ? 0 : (y % 5);
            for (int x = 0; x < cells; ++x)
                row[x] = kind == 0 || kind == 4 ? static_cast<int32_t>(rng() % range)
                                                : p->planes[s][y - 1][x];
            if (kind == 2 && s == 2)
                row[cells - 1] =
                    static_cast<int32_t>((static_cast<uint32_t>(row[cells - 1]) + 1) % range);
            if (kind == 3 && s == 0)
                row[0] = static_cast<int32_t>((static_cast<uint32_t>(row[0]) + 1) % range);
        }
    }
}

struct repeat_case {
    int color_type;
    int chroma_format;
    int bits;
    int packing;
    int direction;
    int encoding;
};

// Pictures whose rows repeat, in sizes that shrink and grow from one file to
// the next (the writer keeps its arrays between files): the direct path must
// give the words of the bit model and the bytes of the plain FIFO path.
TEST(HdrDpxWriteModel, RepeatedLinesMatchTheFifoPath)
{
    std::mt19937 rng(777);
    scratch_dir dir;
    std::vector<repeat_case> cases;
    for (int bits : {10, 12, 16})
        for (int packing : {0, 1, 2})
            for (int direction : {0, 1})
                for (int encoding : {0, 1})
                    cases.push_back({0, 2, bits, packing, direction, encoding});
    for (int chroma : {0, 1, 2})
        for (int bits : {10, 12})
            for (int encoding : {0, 1}) cases.push_back({2, chroma, bits, 1, 1, encoding});
    const int sizes[][2] = {{40, 23}, {7, 11}, {64, 30}, {2, 10}, {33, 17}};
    int k = 0;
    for (const auto& c : cases) {
        const int w = sizes[k % 5][0];
        const int h = sizes[k % 5][1];
        ++k;
        SCOPED_TRACE(testing::Message()
                     << w << "x" << h << ", colour " << c.color_type << ", chroma "
                     << c.chroma_format << ", " << c.bits << " bits, packing " << c.packing
                     << ", direction " << c.direction << ", encoding " << c.encoding);
        picture_owner pic(pcreate_ext(0, c.color_type, c.chroma_format, w, h, c.bits));
        ASSERT_NE(pic.p, nullptr);
        // A narrow range gives runs for the encoder and equal neighbours.
        fill_repeating_rows(pic.p, rng, c.encoding ? 3u : (1u << c.bits));
        hdr_dpx_header tmpl = all_ff();
        tmpl.bytes[668] = static_cast<uint8_t>(c.direction);
        set_le16(tmpl.bytes + EL0 + 24, static_cast<uint16_t>(c.packing));
        set_le16(tmpl.bytes + EL0 + 26, static_cast<uint16_t>(c.encoding));
        set_le32(tmpl.bytes + EL0 + 32, static_cast<uint32_t>(4 * (k % 3)));
        set_le32(tmpl.bytes + EL0 + 36, 4);

        hdr_dpx_header filled = tmpl;
        set_le32(filled.bytes + 4, 2048);
        ASSERT_EQ(hdr_dpx_fill_core_fields(&filled, pic.p), 0);
        datum_list lists[8];
        testing::internal::CaptureStderr();
        ASSERT_EQ(hdr_dpx_pic_to_datum_list(&filled, lists, pic.p), 0);
        testing::internal::GetCapturedStderr();
        const std::vector<uint32_t> expected = model_element(lists[0], c.direction != 0, c.packing,
                                                             le32(filled.bytes + EL0 + 32) / 4, 1);
        hdr_dpx_release_datum_lists(lists);

        both_packers_write(dir.file("rep.dpx"), pic.p, tmpl, expected);
    }
}

// Lines that differ from the line before only in their last datum, or only
// in their first, are packed afresh: checked word by word on a small
// picture whose words are worked out by hand (10-bit, method A, three
// datums per word, first datum at the most significant end).
TEST(HdrDpxWriteModel, NearlyRepeatedLinesArePackedAfresh)
{
    scratch_dir dir;
    picture_owner pic(pcreate_rgb(2, 4, 10));
    // Line y: pixels (R, G, B) = (1, 2, 3) and (4, 5, 6 + t[y]) with R of
    // pixel 0 raised by f[y].
    const int t[4] = {0, 0, 1, 1};
    const int f[4] = {0, 0, 0, 7};
    for (int y = 0; y < 4; ++y) {
        pic.p->planes[0][y][0] = 1 + f[y];
        pic.p->planes[1][y][0] = 2;
        pic.p->planes[2][y][0] = 3;
        pic.p->planes[0][y][1] = 4;
        pic.p->planes[1][y][1] = 5;
        pic.p->planes[2][y][1] = 6 + t[y];
    }
    hdr_dpx_header tmpl = all_ff();
    std::string err;
    writer_context ctx;
    ASSERT_EQ(write_captured(ctx, dir.file("n.dpx"), pic.p, tmpl, err), 0);
    auto word = [](uint32_t a, uint32_t b, uint32_t c) { return (a << 22) | (b << 12) | (c << 2); };
    const std::vector<uint32_t> expected = {word(1, 2, 3), word(4, 5, 6), word(1, 2, 3),
                                            word(4, 5, 6), word(1, 2, 3), word(4, 5, 7),
                                            word(8, 2, 3), word(4, 5, 7)};
    EXPECT_EQ(words_from(read_file(dir.file("n.dpx")), 2048), expected);
}

// Pictures whose row slots share row buffers (within a plane and across
// planes of the same row length) and rows that copy the row above: for every
// descriptor of each picture kind, odd sizes, every depth, packing,
// direction and encoding, the line-by-line writer (one context kept from
// file to file) gives the bytes and messages of the plain path, and the
// same bytes for the same cells in rows of their own.
struct shared_case {
    const char* kind;
    int color_type;
    int chroma_format;
    std::vector<int> descriptors;  // one element each; two for {a, b}
};

struct written_file {
    int rc;
    std::string err;
    std::vector<uint8_t> bytes;
};

written_file write_with(writer_context& ctx, const std::string& path, const picture* p,
                        const hdr_dpx_header& tmpl)
{
    hdr_dpx_header t = tmpl;
    std::remove(path.c_str());
    std::string err;
    const int rc = write_captured(ctx, path, p, t, err);
    return {rc, err, read_file(path)};
}

TEST(HdrDpxWriteModel, SharedRowsMatchThePlainPath)
{
    const shared_case kinds[] = {
        {"rgb", 0, 2, {56, 57, 53, 58, 50, 52, 6, 4, 0, 152, 155}},
        {"y444", 2, 2, {102, 103, 100, 56}},
        {"y422", 2, 1, {100, 101, 102, 7, 3, 156}},
        {"y420", 1, 0, {104, 105, 10, 11, 100, 2}},
    };
    const int sizes[][2] = {{1, 1}, {5, 3}, {2, 7}, {9, 4}, {17, 9}, {6, 11}};
    std::mt19937 rng(4242);
    scratch_dir dir;
    writer_context ctx;
    writer_context plain;
    plain.hdr_dpx_use_word_fifo = true;
    int compared = 0;
    for (const shared_case& k : kinds) {
        for (size_t di = 0; di < k.descriptors.size(); ++di) {
            // Element 0 with this descriptor; every third case adds a second
            // element with the next descriptor of the kind.
            const bool two = di % 3 == 2;
            for (int bits : {8, 10, 12, 16, 32, 64}) {
                for (int combo = 0; combo < 12; ++combo) {
                    const int packing = bits >= 32 ? 0 : combo % 3;
                    const int direction = (combo / 3) % 2;
                    const int encoding = combo / 6;
                    const auto& size = sizes[static_cast<size_t>(compared) % 6];
                    SCOPED_TRACE(testing::Message()
                                 << k.kind << " descriptor " << k.descriptors[di]
                                 << (two ? " +1" : "") << ", " << size[0] << "x" << size[1] << ", "
                                 << bits << " bits, packing " << packing << ", direction "
                                 << direction << ", encoding " << encoding);
                    shared_rows_picture pic(
                        pcreate_ext(0, k.color_type, k.chroma_format, size[0], size[1], bits));
                    pic.p->has_alpha = 1;
                    // A narrow range gives runs for the encoder.
                    make_rows_shared(pic, rng, encoding != 0 ? 3u : 0u);
                    picture_owner own(unshared_copy(pic.p));

                    hdr_dpx_header tmpl = all_ff();
                    tmpl.bytes[668] = static_cast<uint8_t>(direction);
                    const int elements = two ? 2 : 1;
                    set_le16(tmpl.bytes + 770, static_cast<uint16_t>(elements));
                    for (int el = 0; el < elements; ++el) {
                        uint8_t* e = tmpl.bytes + EL0 + 72 * el;
                        e[20] = static_cast<uint8_t>(
                            k.descriptors[(di + static_cast<size_t>(el)) % k.descriptors.size()]);
                        set_le16(e + 24, static_cast<uint16_t>(packing));
                        set_le16(e + 26, static_cast<uint16_t>(encoding));
                        set_le32(e + 32, static_cast<uint32_t>(4 * (combo % 2)));
                        set_le32(e + 36, static_cast<uint32_t>(combo % 5));
                    }

                    const written_file want = write_with(plain, dir.file("plain.dpx"), pic.p, tmpl);
                    const written_file got = write_with(ctx, dir.file("lines.dpx"), pic.p, tmpl);
                    const written_file own_rows = write_with(ctx, dir.file("own.dpx"), own.p, tmpl);
                    ASSERT_EQ(want.rc, 0) << want.err;
                    EXPECT_EQ(got.rc, 0);
                    EXPECT_EQ(got.err, want.err);
                    ASSERT_TRUE(got.bytes == want.bytes);
                    ASSERT_TRUE(own_rows.bytes == want.bytes);
                    ++compared;
                }
            }
        }
    }
    EXPECT_EQ(compared, 27 * 6 * 12);
}

// The encoding's messages and its failure come before any image data, in
// element order, as building the lists gives them: the floating-point
// warning for element 1 even when element 0 then fails on its packing, and
// a one-bit element ends the process before any image data.
TEST(HdrDpxWriteModel, EncodingMessagesComeFirst)
{
    scratch_dir dir;
    picture_owner pic(pcreate_rgb(3, 2, 10));
    for (const bool plain : {false, true}) {
        writer_context ctx;
        ctx.hdr_dpx_use_word_fifo = plain;
        hdr_dpx_header tmpl = all_ff();
        set_le16(tmpl.bytes + 770, 2);
        tmpl.bytes[EL0 + 20] = 6;
        set_le16(tmpl.bytes + EL0 + 24, 5);  // unsupported packing
        tmpl.bytes[EL0 + 72 + 20] = 6;
        tmpl.bytes[EL0 + 72 + 23] = 32;           // float depth
        set_le16(tmpl.bytes + EL0 + 72 + 26, 1);  // with encoding
        const written_file w = write_with(ctx, dir.file("m.dpx"), pic.p, tmpl);
        EXPECT_EQ(w.rc, -8);
        EXPECT_EQ(
            w.err,
            "hdr_dpx_pic_to_datum_list() warning: RLE not supported with floating-point samples "
            "for image element 1\n"
            "hdr_dpx_write() - unsupported packing format 5\n");
        EXPECT_TRUE(w.bytes.empty());

        hdr_dpx_header one_bit = all_ff();
        one_bit.bytes[EL0 + 20] = 6;
        one_bit.bytes[EL0 + 23] = 1;
        set_le16(one_bit.bytes + EL0 + 26, 1);
        const std::string path = dir.file("one.dpx");
        EXPECT_EXIT(
            {
                hdr_dpx_header t = one_bit;
                hdr_dpx_header header;
                if (hdr_dpx_prepare(&t, pic.p, &header) == 0)
                    write_output(path, [&](out_file& f) {
                        return hdr_dpx_write(f, pic.p, &header, nullptr, ctx);
                    });
            },
            testing::ExitedWithCode(1), "^hdr_dpx_rle_encode\\(\\): something went wrong\n$");
        EXPECT_TRUE(read_file(path).empty());
    }
}

}  // namespace
}  // namespace hdr_dpx_write_test
