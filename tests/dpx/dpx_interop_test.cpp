// Our DPX files read back by independent decoders: ffmpeg (raw planar RGB
// out) and OpenImageIO's oiiotool (pixel dump; YCbCr read without colour
// conversion). Each row states, per reader, whether it reads the samples
// exactly, misreads them (reads a picture, but not ours) or refuses the
// file. Rows marked misread or refused document the combinations those
// readers do not handle; the default settings' bytes are never changed to
// please a reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/endian.h"
#include "dpx/dpx_writer.h"
#include "driver/params.h"
#include "picture/picture.h"
#include "picture/render.h"
#include "tests/support/params.h"
#include "tests/support/picture.h"
#include "tests/support/run.h"

namespace {

enum class outcome { exact, misread, refused, not_tried };

const char* outcome_name(outcome o)
{
    switch (o) {
    case outcome::exact:
        return "exact";
    case outcome::misread:
        return "misread";
    case outcome::refused:
        return "refused";
    case outcome::not_tried:
        return "not tried";
    }
    return "?";
}

enum class layout { rgb, y444, y422 };
enum class source { rendered, random };

struct interop_case {
    const char* name;
    layout kind;
    source from;
    int32_t width, height, bits;
    int32_t datum_order, packing, pad_ends, byte_swap, swap_flags;
    outcome ffmpeg;
    outcome oiio;
};

void PrintTo(const interop_case& c, std::ostream* os) { *os << c.name; }

picture* make_picture(const interop_case& c, int32_t frame)
{
    if (c.from == source::rendered) {
        const pattern_settings s{
            c.width,      c.height, c.bits, 0, {0, c.width / 10, c.width / 5, c.width / 4},
            {0, 4, 8, 16}};
        return render_pattern(s, frame, nullptr);
    }
    const int32_t chroma = c.kind == layout::y422 ? CHROMA_422 : CHROMA_444;
    picture* p = c.kind == layout::rgb
                     ? pcreate_rgb(c.width, c.height, c.bits)
                     : pcreate_ext(0, COLOR_YCBCR_709, chroma, c.width, c.height, c.bits);
    std::mt19937 rng(static_cast<uint32_t>(frame * 7919 + c.bits));
    const int32_t chroma_width = c.kind == layout::y422 ? c.width / 2 : c.width;
    for (int k = 0; k < 3; ++k) {
        const int32_t w = (c.kind != layout::rgb && k > 0) ? chroma_width : c.width;
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < w; ++x)
                p->planes[k][y][x] = static_cast<int32_t>(rng() & ((1u << c.bits) - 1u));
    }
    return p;
}

// The samples a correct reader returns, pixel by pixel in the reader's
// channel order: R G B; Cb Y Cr for 4:4:4; (Cb or Cr) Y for 4:2:2.
std::vector<std::vector<int>> expected_pixels(const interop_case& c, const picture* p)
{
    std::vector<std::vector<int>> px;
    for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
            switch (c.kind) {
            case layout::rgb:
                px.push_back({p->planes[0][y][x], p->planes[1][y][x], p->planes[2][y][x]});
                break;
            case layout::y444:
                px.push_back({p->planes[1][y][x], p->planes[0][y][x], p->planes[2][y][x]});
                break;
            case layout::y422:
                px.push_back({p->planes[x % 2 == 0 ? 1 : 2][y][x / 2], p->planes[0][y][x]});
                break;
            }
        }
    }
    return px;
}

// ffmpeg: planar G, B, R little-endian 16-bit words (or bytes for 8 bits).
outcome read_with_ffmpeg(const interop_case& c, const std::string& path,
                         const std::vector<std::vector<int>>& want)
{
    if (c.kind != layout::rgb) {
        // Only the decoder's verdict is asked for: YCbCr at these depths is refused.
        run_result r =
            run_program("ffmpeg", {"-v", "error", "-nostdin", "-i", path, "-f", "rawvideo", "-"});
        return r.status == 0 && !r.out.empty() ? outcome::misread : outcome::refused;
    }
    const std::string fmt = c.bits == 8 ? "gbrp" : "gbrp" + std::to_string(c.bits) + "le";
    run_result r = run_program(
        "ffmpeg", {"-v", "error", "-nostdin", "-i", path, "-f", "rawvideo", "-pix_fmt", fmt, "-"});
    const size_t n = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    const size_t bytes_per = c.bits == 8 ? 1 : 2;
    if (r.status != 0 || r.out.size() != 3 * n * bytes_per) return outcome::refused;
    auto sample = [&](size_t plane, size_t i) {
        const auto* b =
            reinterpret_cast<const uint8_t*>(r.out.data()) + (plane * n + i) * bytes_per;
        return bytes_per == 1 ? int{b[0]} : int{get_le16(b)};
    };
    for (size_t i = 0; i < n; ++i) {
        const std::vector<int> got = {sample(2, i), sample(0, i), sample(1, i)};
        if (got != want[i]) return outcome::misread;
    }
    return outcome::exact;
}

// oiiotool --dumpdata prints "Pixel (x, y): v v v (floats)". Samples of
// 10 and 12 bits come widened to 16 bits, the sample in the top bits (the
// low bits a copy of its top bits, or zero for 12-bit method A); 8- and
// 16-bit samples come as they are.
outcome read_with_oiio(const interop_case& c, const std::string& path,
                       const std::vector<std::vector<int>>& want)
{
    run_result r = run_program("oiiotool", {"--iconfig", "oiio:RawColor", "1", "--dumpdata", path});
    if (r.status != 0) return outcome::refused;
    const int shift = (c.bits == 10 || c.bits == 12) ? 16 - c.bits : 0;
    std::vector<std::vector<int>> got(want.size());
    std::istringstream in(r.out);
    std::string line;
    size_t seen = 0;
    while (std::getline(in, line)) {
        const size_t at = line.find("Pixel (");
        const size_t colon = line.find("): ");
        if (at == std::string::npos || colon == std::string::npos) continue;
        size_t x = 0, y = 0;
        if (std::sscanf(line.c_str() + at, "Pixel (%zu, %zu)", &x, &y) != 2) continue;
        const size_t i = y * static_cast<size_t>(c.width) + x;
        if (x >= static_cast<size_t>(c.width) || i >= got.size()) return outcome::misread;
        // The integer samples run up to the parenthesised floats.
        std::istringstream values(line.substr(colon + 3, line.find(" (", colon) - (colon + 3)));
        long v;
        while (values >> v) got[i].push_back(static_cast<int>(v >> shift));
        ++seen;
    }
    if (seen == 0) return outcome::refused;
    return got == want ? outcome::exact : outcome::misread;
}

class DpxInterop : public ::testing::TestWithParam<interop_case> {};

TEST_P(DpxInterop, ReadersAgreeWithTheTable)
{
    const interop_case& c = GetParam();
    const bool have_ffmpeg = c.ffmpeg != outcome::not_tried && have_tool("ffmpeg");
    const bool have_oiio = c.oiio != outcome::not_tried && have_tool("oiiotool");
    if (!have_ffmpeg && !have_oiio) GTEST_SKIP() << "ffmpeg / oiiotool not installed";
    scratch_dir dir;
    const std::string path = dir.file("f.dpx");
    // Rendered rows take two frames, so that the band and the bars move.
    const std::vector<int32_t> frames =
        c.from == source::rendered ? std::vector<int32_t>{0, 5} : std::vector<int32_t>{0};
    for (int32_t frame : frames) {
        picture_owner pic(make_picture(c, frame));
        dpx_options opt;
        opt.frame_position = frame;
        opt.bits = c.bits;
        opt.pad_ends = c.pad_ends;
        opt.datum_order = c.datum_order;
        opt.packing = c.packing;
        opt.swap_flags = c.swap_flags;
        opt.byte_swap = c.byte_swap;
        writer_context ctx;
        ASSERT_EQ(write_output(path, [&](out_file& f) { return dpx_write(f, pic.p, opt, ctx); }),
                  0);
        const std::vector<std::vector<int>> want = expected_pixels(c, pic.p);
        if (have_ffmpeg) {
            const outcome got = read_with_ffmpeg(c, path, want);
            EXPECT_EQ(outcome_name(got), std::string(outcome_name(c.ffmpeg)))
                << "ffmpeg, frame " << frame;
        }
        if (have_oiio) {
            const outcome got = read_with_oiio(c, path, want);
            EXPECT_EQ(outcome_name(got), std::string(outcome_name(c.oiio)))
                << "oiiotool, frame " << frame;
        }
    }
}

constexpr outcome EXACT = outcome::exact;
constexpr outcome MISREAD = outcome::misread;
constexpr outcome REFUSED = outcome::refused;
constexpr outcome NOT_TRIED = outcome::not_tried;

// name, layout, source, width, height, bits, datum order, packing, pad ends,
// byte swap, swap flags (1: R before B, 2: Cr before Cb), ffmpeg, oiiotool.
INSTANTIATE_TEST_SUITE_P(
    Cases, DpxInterop,
    ::testing::Values(
        // 10-bit RGB filled: datum order 0 puts B in the low bits, which is
        // where readers expect the last component; both byte orders and
        // both fill methods read back exactly.
        interop_case{"rgb10_defaults_full_hd", layout::rgb, source::rendered, 1920, 1080, 10, 0, 1,
                     0, 0, 0, EXACT, NOT_TRIED},
        interop_case{"rgb10_defaults", layout::rgb, source::rendered, 320, 180, 10, 0, 1, 0, 0, 0,
                     EXACT, EXACT},
        interop_case{"rgb10_defaults_little_endian", layout::rgb, source::rendered, 320, 180, 10, 0,
                     1, 0, 1, 0, EXACT, EXACT},
        interop_case{"rgb10_method_b", layout::rgb, source::rendered, 320, 180, 10, 0, 2, 0, 0, 0,
                     EXACT, EXACT},
        interop_case{"rgb10_random_odd_width", layout::rgb, source::random, 37, 9, 10, 0, 1, 0, 0,
                     0, EXACT, EXACT},
        interop_case{"rgb10_order1_swap_rb", layout::rgb, source::random, 36, 8, 10, 1, 1, 0, 0, 1,
                     EXACT, EXACT},
        // Datum order 1 alone, or the R/B swap alone, reverses the components.
        interop_case{"rgb10_order1_misread", layout::rgb, source::random, 36, 8, 10, 1, 1, 0, 0, 0,
                     MISREAD, MISREAD},
        interop_case{"rgb10_swap_rb_misread", layout::rgb, source::random, 36, 8, 10, 0, 1, 0, 0, 1,
                     MISREAD, MISREAD},
        // Packed 10 bits: ffmpeg refuses packing 0 ("Packing to 32bit
        // required"); OpenImageIO reads R first from bit 0 with whole-word lines.
        interop_case{"rgb10_packed_padded", layout::rgb, source::random, 37, 9, 10, 0, 0, 1, 0, 1,
                     REFUSED, EXACT},
        interop_case{"rgb10_packed_run_on", layout::rgb, source::random, 37, 9, 10, 0, 0, 0, 0, 1,
                     REFUSED, MISREAD},
        interop_case{"rgb10_packed_defaults_order", layout::rgb, source::random, 37, 9, 10, 0, 0, 1,
                     0, 0, REFUSED, MISREAD},
        interop_case{"rgb10_packed_width_16n", layout::rgb, source::random, 32, 8, 10, 0, 0, 0, 0,
                     1, REFUSED, EXACT},

        // 12-bit RGB filled, two datums per word: with datum order 0 the
        // first datum sits in the low half, which a big-endian reader meets
        // second. The defaults are therefore misread; R before B with the
        // halves in file order (datum order 1 big-endian, or datum order 0
        // little-endian) reads back exactly.
        interop_case{"rgb12_defaults_misread", layout::rgb, source::rendered, 320, 180, 12, 0, 1, 0,
                     0, 0, MISREAD, MISREAD},
        interop_case{"rgb12_order1_swap_rb", layout::rgb, source::rendered, 320, 180, 12, 1, 1, 0,
                     0, 1, EXACT, EXACT},
        interop_case{"rgb12_little_endian_swap_rb", layout::rgb, source::rendered, 320, 180, 12, 0,
                     1, 0, 1, 1, EXACT, EXACT},
        interop_case{"rgb12_order1_swap_rb_method_b", layout::rgb, source::random, 36, 8, 12, 1, 2,
                     0, 0, 1, EXACT, EXACT},
        interop_case{"rgb12_order1_no_swap_misread", layout::rgb, source::random, 36, 8, 12, 1, 1,
                     0, 0, 0, MISREAD, MISREAD},
        interop_case{"rgb12_little_endian_no_swap_misread", layout::rgb, source::random, 36, 8, 12,
                     0, 1, 0, 1, 0, MISREAD, MISREAD},
        // Odd widths end each line with a zero half; OpenImageIO does not
        // expect that padding.
        interop_case{"rgb12_odd_width", layout::rgb, source::random, 37, 9, 12, 1, 1, 0, 0, 1,
                     EXACT, MISREAD},
        // Packed 12 bits: both read R first from bit 0 when lines are whole words.
        interop_case{"rgb12_packed_padded", layout::rgb, source::random, 37, 9, 12, 0, 0, 1, 0, 1,
                     EXACT, EXACT},
        interop_case{"rgb12_packed_width_8n", layout::rgb, source::random, 32, 8, 12, 0, 0, 0, 0, 1,
                     EXACT, EXACT},
        interop_case{"rgb12_packed_no_swap_misread", layout::rgb, source::random, 32, 8, 12, 0, 0,
                     0, 0, 0, MISREAD, MISREAD},
        // Run-on lines leave the file shorter than ffmpeg expects.
        interop_case{"rgb12_packed_run_on", layout::rgb, source::random, 37, 9, 12, 0, 0, 0, 0, 1,
                     REFUSED, MISREAD},

        // 8 and 16 bits: the byte stream must read R, G, B.
        interop_case{"rgb8_order1_swap_rb", layout::rgb, source::random, 36, 8, 8, 1, 0, 0, 0, 1,
                     EXACT, EXACT},
        interop_case{"rgb8_little_endian_swap_rb", layout::rgb, source::random, 36, 8, 8, 0, 0, 0,
                     1, 1, EXACT, EXACT},
        interop_case{"rgb8_defaults_misread", layout::rgb, source::random, 36, 8, 8, 0, 1, 0, 0, 0,
                     MISREAD, MISREAD},
        interop_case{"rgb16_order1_swap_rb", layout::rgb, source::random, 36, 8, 16, 1, 0, 0, 0, 1,
                     EXACT, EXACT},
        interop_case{"rgb16_little_endian_swap_rb", layout::rgb, source::random, 36, 8, 16, 0, 0, 0,
                     1, 1, EXACT, EXACT},

        // YCbCr 4:4:4 (descriptor 102): ffmpeg refuses 10 and 12 bits.
        // OpenImageIO reads Cb at the top of the word: datum order 0 with
        // SWAP_CB_AND_CR_OUT, or datum order 1 without it.
        interop_case{"y444_10_defaults_misread", layout::y444, source::random, 36, 8, 10, 0, 1, 0,
                     0, 0, REFUSED, MISREAD},
        interop_case{"y444_10_swap_cbcr", layout::y444, source::random, 37, 9, 10, 0, 1, 0, 0, 2,
                     REFUSED, EXACT},
        interop_case{"y444_10_order1", layout::y444, source::random, 37, 9, 10, 1, 2, 0, 1, 0,
                     REFUSED, EXACT},
        interop_case{"y444_12_order1", layout::y444, source::random, 36, 8, 12, 1, 1, 0, 0, 0,
                     REFUSED, EXACT},
        interop_case{"y444_12_little_endian", layout::y444, source::random, 36, 8, 12, 0, 1, 0, 1,
                     0, REFUSED, EXACT},
        interop_case{"y444_12_defaults_misread", layout::y444, source::random, 36, 8, 12, 0, 1, 0,
                     0, 0, REFUSED, MISREAD},
        // Odd widths end each line with a zero half word; packed data
        // reads back from bit 0 with whole-word lines.
        interop_case{"y444_12_order1_odd_width", layout::y444, source::random, 37, 9, 12, 1, 1, 0,
                     0, 0, REFUSED, MISREAD},
        interop_case{"y444_10_packed_padded", layout::y444, source::random, 37, 9, 10, 0, 0, 1, 0,
                     0, REFUSED, EXACT},
        interop_case{"y444_12_packed_padded", layout::y444, source::random, 37, 9, 12, 0, 0, 1, 0,
                     0, REFUSED, EXACT},

        // YCbCr 4:2:2 (descriptor 100): ffmpeg refuses 10 and 12 bits.
        // OpenImageIO needs the datums in stream order (datum order 1) and,
        // at 10 bits, misreads lines that end with a word of one datum
        // (2 * width leaving a remainder of 1 by 3).
        interop_case{"y422_10_defaults_misread", layout::y422, source::random, 36, 8, 10, 0, 1, 0,
                     0, 0, REFUSED, MISREAD},
        interop_case{"y422_10_order1", layout::y422, source::random, 36, 8, 10, 1, 1, 0, 0, 0,
                     REFUSED, EXACT},
        interop_case{"y422_10_order1_little_endian_method_b", layout::y422, source::random, 36, 8,
                     10, 1, 2, 0, 1, 0, REFUSED, EXACT},
        interop_case{"y422_10_order1_width_remainder_2", layout::y422, source::random, 10, 4, 10, 1,
                     1, 0, 0, 0, REFUSED, EXACT},
        interop_case{"y422_10_order1_width_remainder_1", layout::y422, source::random, 8, 4, 10, 1,
                     1, 0, 0, 0, REFUSED, MISREAD},
        interop_case{"y422_12_order1", layout::y422, source::random, 36, 8, 12, 1, 1, 0, 0, 0,
                     REFUSED, EXACT},
        interop_case{"y422_12_little_endian", layout::y422, source::random, 36, 8, 12, 0, 2, 0, 1,
                     0, REFUSED, EXACT},
        // Packed, datum order 0, with whole-word lines.
        interop_case{"y422_10_packed_padded", layout::y422, source::random, 36, 8, 10, 0, 0, 1, 0,
                     0, REFUSED, EXACT},
        interop_case{"y422_10_packed_run_on", layout::y422, source::random, 36, 8, 10, 0, 0, 0, 0,
                     0, REFUSED, MISREAD},
        interop_case{"y422_12_packed_width_4n", layout::y422, source::random, 36, 8, 12, 0, 0, 0, 0,
                     0, REFUSED, EXACT}),
    row_name{});

}  // namespace
