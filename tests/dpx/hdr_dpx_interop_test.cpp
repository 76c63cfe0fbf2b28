// HDR DPX files read back by independent decoders. Neither reader knows
// descriptor 56, but with the all-0xFF template an RGB element is laid out as
// little-endian RGB with filled method A and the first datum at the most
// significant end; a copy relabelled as descriptor 50 (one byte at offset
// 800) must decode to the rendered samples. 12-bit files cannot be checked
// this way, so the readers see 10-bit frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dpx/hdr_dpx.h"
#include "driver/params.h"
#include "picture/picture.h"
#include "picture/render.h"
#include "tests/support/picture.h"
#include "tests/support/run.h"

namespace {

// Indexing is unchecked, so the file size has to be asserted before header fields are read with
// this.
uint32_t le32(const std::vector<uint8_t>& f, size_t off)
{
    return uint32_t{f[off]} | (uint32_t{f[off + 1]} << 8) | (uint32_t{f[off + 2]} << 16) |
           (uint32_t{f[off + 3]} << 24);
}
uint16_t le16(const std::vector<uint8_t>& f, size_t off)
{
    return static_cast<uint16_t>(f[off] | (f[off + 1] << 8));
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Binary mode keeps newline bytes from being translated on platforms that do so. The stream is
    // closed when the function returns, so a decoder started afterwards sees the complete file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Size, range and frame number of one rendered test frame.
struct frame_case {
    int width;
    int height;
    int full_range;
    int frame;
};

constexpr frame_case frames[] = {
    {320, 180, 1, 0}, {201, 75, 0, 7},  // odd width, limited range
};

// Renders one frame and writes it with a fresh all-0xFF template.
picture* render_and_write(const frame_case& c, const std::string& path)
{
    // The divisions are integer ones: width 201 gives 40, 50 and 67.
    const pattern_settings s{
        c.width,     c.height, 10, c.full_range, {c.width / 5, c.width / 4, c.width / 3, 0},
        {4, 6, 8, 0}};
    // The picture belongs to this function until it is returned. Callers hand it to a
    // picture_owner at once, and a null result means that preparing or writing failed.
    picture* p = render_pattern(s, c.frame, nullptr);
    hdr_dpx_header tmpl;
    std::memset(tmpl.bytes, 0xFF, sizeof tmpl.bytes);
    hdr_dpx_header header;
    writer_context ctx;
    // The order matters: the header must be prepared before the write uses it, and a failed
    // preparation skips the write altogether.
    if (hdr_dpx_prepare(&tmpl, p, &header) != 0 || write_output(path, [&](out_file& f) {
                                                       return hdr_dpx_write(f, p, &header, nullptr,
                                                                            ctx);
                                                   }) != 0) {
        pdestroy(p);
        return nullptr;
    }
    return p;
}

// Writes a sibling copy and returns its path, leaving the original as it is. For f.dpx the copy is
// f.dpx.50.dpx, which still ends in .dpx.
std::string relabel_as_50(const std::string& path)
{
    std::vector<uint8_t> f = read_file(path);
    // 800 is 780 + 20, the descriptor of element 0. One byte changes in place, so the size and
    // offsets in the header still hold.
    f[800] = 50;
    const std::string out = path + ".50.dpx";
    write_bytes(out, f);
    return out;
}

TEST(HdrDpxInterop, HeaderFieldsOfARenderedFrame)
{
    scratch_dir dir;
    for (const auto& c : frames) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const std::string path = dir.file("h.dpx");
        picture_owner pic(render_and_write(c, path));
        ASSERT_NE(pic.p, nullptr);
        const std::vector<uint8_t> f = read_file(path);
        // Three 10-bit samples and 2 fill bits make one 32-bit word per pixel, so lines need no
        // extra padding even at odd width. For 201x75 this is 2048 + 4 * 15075 = 62348 bytes.
        const uint32_t size = 2048u + 4u * static_cast<uint32_t>(c.width * c.height);
        // Has to stop the test on a mismatch, since the reads below index into the file without a
        // bounds check.
        ASSERT_EQ(f.size(), size);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "XPDS");
        EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), std::string("V2.0HDR\0", 8));
        // Compared with the bare fill, a written file also has its image offset (4), file size
        // (16) and element data offset (808) set. Fields without a value still carry the
        // template's 0xFF bytes.
        struct {
            size_t off;
            int size;
            uint32_t value;
        } const fields[] = {
            {4, 4, 2048},
            {16, 4, size},
            {20, 4, 0xFFFFFFFFu},
            {24, 4, 1664},
            {28, 4, 384},
            {32, 4, 0},
            {660, 4, 0xFFFFFFFFu},
            {664, 4, 0xFFFFFFFFu},
            {668, 1, 1},
            {768, 2, 0},
            {770, 2, 1},
            {772, 4, static_cast<uint32_t>(c.width)},
            {776, 4, static_cast<uint32_t>(c.height)},
            {780, 4, 0},
            {784, 4, c.full_range ? 0u : 64u},
            {788, 4, 0xFFFFFFFFu},
            {792, 4, c.full_range ? 1023u : 940u},
            {796, 4, 0xFFFFFFFFu},
            {800, 1, 56},
            {801, 1, 6},
            {802, 1, 6},
            {803, 1, 10},
            {804, 2, 1},
            {806, 2, 0},
            {808, 4, 2048},
            {812, 4, 0},
            {816, 4, 0},
            {852, 4, 0xFFFFFFFFu},  // element 1 untouched
            {1356, 4, 0xFFFFFFFFu},
            {1628, 4, 0xFFFFFFFFu},
            {1632, 4, 0xFFFFFFFFu},
            {1712, 4, 0xFFFFFFFFu},
            {1716, 4, 0xFFFFFFFFu},
            {1724, 4, 0xFFFFFFFFu},
            {1940, 4, 0xFFFFFFFFu},
        };
        for (const auto& fl : fields) {
            const uint32_t v = fl.size == 1   ? f[fl.off]
                               : fl.size == 2 ? le16(f, fl.off)
                                              : le32(f, fl.off);
            EXPECT_EQ(v, fl.value) << "offset " << fl.off;
        }
        // An emptied text field has a zero first byte and keeps the template's 0xFF after it;
        // checking two bytes of each field shows both.
        for (size_t off : {36u, 136u, 160u, 260u, 460u, 820u, 1432u, 1532u, 1556u, 1588u, 1664u,
                           1666u, 1668u, 1670u, 1676u, 1680u, 1732u, 1764u}) {
            EXPECT_EQ(f[off], 0) << "ASCII field at " << off;
            EXPECT_EQ(f[off + 1], 0xFF) << "ASCII field at " << off;
        }
    }
}

TEST(HdrDpxInterop, DecodedByFfmpeg)
{
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    scratch_dir dir;
    for (const auto& c : frames) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const std::string path = dir.file("f.dpx");
        picture_owner pic(render_and_write(c, path));
        ASSERT_NE(pic.p, nullptr);
        // Raw planar samples go to standard output, so the result can be compared without another
        // file format in between. The pixel format has the file's own depth, so codes can be
        // compared unscaled.
        const run_result r = run_program("ffmpeg", {"-v", "error", "-i", relabel_as_50(path), "-f",
                                                    "rawvideo", "-pix_fmt", "gbrp10le", "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t plane = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
        // Three planes of two-byte samples: 320x180 gives 6 * 57600 = 345600 bytes. The loops
        // below rely on this size.
        ASSERT_EQ(r.out.size(), 3 * 2 * plane);
        // Planes G, B, R of 16-bit little-endian samples.
        const int slot_of[3] = {1, 2, 0};
        int mismatches = 0;
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    // Byte position of a sample: whole planes first, then rows, then the column,
                    // doubled for two bytes. At width 320 and height 180, k = 1, y = 2, x = 3
                    // gives 2 * (57600 + 640 + 3) = 116486.
                    const size_t i = 2 * (k * plane + static_cast<size_t>(y) * c.width + x);
                    const int v =
                        static_cast<uint8_t>(r.out[i]) | (static_cast<uint8_t>(r.out[i + 1]) << 8);
                    // The count rises only when the values differ, because && skips the increment
                    // otherwise. The first five differences are printed, and the check after the
                    // loops covers the rest.
                    if (v != pic.p->planes[slot_of[k]][y][x] && ++mismatches <= 5)
                        ADD_FAILURE() << "plane " << slot_of[k] << " (" << x << "," << y
                                      << "): " << v << " != " << pic.p->planes[slot_of[k]][y][x];
                }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(HdrDpxInterop, DecodedByOiiotool)
{
    if (!have_tool("oiiotool")) GTEST_SKIP() << "oiiotool not installed";
    scratch_dir dir;
    for (const auto& c : frames) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const std::string path = dir.file("o.dpx");
        picture_owner pic(render_and_write(c, path));
        ASSERT_NE(pic.p, nullptr);
        // One line per pixel: "Pixel (x, y): r g b (floats)", the codes
        // scaled to 16 bits.
        const run_result r = run_program("oiiotool", {"--dumpdata", relabel_as_50(path)});
        ASSERT_EQ(r.status, 0) << r.err;
        int mismatches = 0;
        int pixels = 0;
        size_t pos = 0;
        while ((pos = r.out.find("Pixel (", pos)) != std::string::npos) {
            int x = -1, y = -1;
            long v16[3] = {-1, -1, -1};
            // sscanf returns the number of values converted, so 5 means both coordinates and all
            // three samples were read. The floats later on the line are ignored.
            const int n = std::sscanf(r.out.c_str() + pos, "Pixel (%d, %d): %ld %ld %ld", &x, &y,
                                      &v16[0], &v16[1], &v16[2]);
            // Steps over the 7 characters of "Pixel (", so that the next search finds the
            // following pixel and not this one again.
            pos += 7;
            ASSERT_EQ(n, 5) << r.out.substr(pos, 80);
            // The coordinates come from program output and index the planes below, so they are
            // checked first.
            ASSERT_TRUE(x >= 0 && x < c.width && y >= 0 && y < c.height);
            ++pixels;
            // Samples arrive as R, G, B, the order of the picture's planes. Adding 32767 before
            // the division rounds to the nearest code: 4100 gives (4194300 + 32767) / 65535 = 64.
            for (int s = 0; s < 3; ++s) {
                // Scaling back to 10 bits must give the code exactly.
                const long v10 = (v16[s] * 1023 + 32767) / 65535;
                if (v10 != pic.p->planes[s][y][x] && ++mismatches <= 5)
                    ADD_FAILURE() << "plane " << s << " (" << x << "," << y << "): " << v10
                                  << " != " << pic.p->planes[s][y][x];
            }
        }
        // Without this count, output with no pixel lines would pass, as there would be no
        // mismatches to find.
        EXPECT_EQ(pixels, c.width * c.height);
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace
