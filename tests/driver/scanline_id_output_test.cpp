// SCANLINE_ID through the built binary, for every output kind: SCANLINE_ID 0
// writes exactly the files, bytes and streams of a run that does not name
// the parameter; SCANLINE_ID 1 writes the same files with THREADS 1 and with
// THREADS 3, every frame file and the stream differ from their SCANLINE_ID 0
// twins, and in the PPM pictures and the Y4M stream's luma the difference
// lies only in the column's samples, columns [0, max(8, 2 ceil(W / 128))).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace scanline_id_output_test {
namespace {

// Three frames at 60 Hz; with the strip, so the column starts below it.
const std::string plan = "0.05s@TFR10";

bool ends_with(const std::string& s, const std::string& tail)
{
    // The size test must come first: the sizes are unsigned, so for a name shorter than the tail
    // the subtraction would wrap to a huge position and compare would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Gives the index just past the n-th newline at or after `from`, which is where the samples begin
// once a text header of n lines is skipped. With fewer than n newlines it gives npos, which
// callers test before using it as an offset.
size_t after_newlines(const std::vector<uint8_t>& bytes, size_t from, int n)
{
    for (size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && --n == 0) return i + 1;
    }
    return std::string::npos;
}

// The columns in which pictures of `rows` rows of `width` samples of
// `sample_bytes` bytes (starting at `at` in both) differ.
std::vector<int> differing_columns(const std::vector<uint8_t>& one,
                                   const std::vector<uint8_t>& other, size_t at, int width,
                                   int rows, size_t sample_bytes)
{
    // One flag per column, shared by all rows: a column counts as differing if a single byte of it
    // differs in any row, and is listed once however many rows differ.
    std::vector<bool> differs(static_cast<size_t>(width), false);
    const size_t row_bytes = sample_bytes * static_cast<size_t>(width);
    for (int r = 0; r < rows; ++r) {
        for (size_t i = 0; i < row_bytes; ++i) {
            const size_t b = at + static_cast<size_t>(r) * row_bytes + i;
            if (b >= one.size() || b >= other.size()) {
                // A short file is recorded as a failure here, and the empty result then fails the
                // caller's comparison too, instead of reading past either buffer.
                ADD_FAILURE() << "picture cut short at row " << r;
                return {};
            }
            // Maps a byte to its column: with 6 bytes per sample, bytes 12 to 17 of a row all
            // belong to column 2.
            if (one[b] != other[b]) differs[i / sample_bytes] = true;
        }
    }
    std::vector<int> found;
    for (int x = 0; x < width; ++x) {
        if (differs[static_cast<size_t>(x)]) found.push_back(x);
    }
    return found;
}

// The ascending list 0 to n - 1, in the order differing_columns gives its result. Equality of the
// two therefore demands both that each of these columns differs somewhere and that no column to
// their right does.
std::vector<int> first_columns(int n)
{
    std::vector<int> v(static_cast<size_t>(n));
    for (int x = 0; x < n; ++x) v[static_cast<size_t>(x)] = x;
    return v;
}

// Reads the number after a one-field tag. The leading space makes the tag match only at the start
// of a field; in "YUV4MPEG2 W96 H48" the tag W is found at 9, atoi starts at 11 and stops at the
// next space, giving 96. An absent tag gives -1.
int header_number(const std::string& header, const std::string& tag)
{
    const size_t at = header.find(" " + tag);
    return at == std::string::npos ? -1 : std::atoi(header.c_str() + at + 1 + tag.size());
}

class ScanlineIdOutput : public testing::TestWithParam<run_setting> {};

TEST_P(ScanlineIdOutput, ZeroChangesNothingAndTheColumnIsTheSameForAnyThreads)
{
    const run_setting& s = GetParam();
    // FRAME_ID 1 is part of the shared arguments, so it is the same on both sides of each
    // comparison and only SCANLINE_ID or THREADS varies.
    const std::vector<std::string> args =
        with_parameter(run_args(s.width, s.height, s.bits, plan, s.outputs), "FRAME_ID 1");
    // Each run has its own folder, since the runs write the same file names and whole folders are
    // compared.
    scratch_dir unnamed, zero, one_thread, three_threads;
    const run_result r_unnamed = run_zentrova(args, unnamed.path);
    const run_result r_zero = run_zentrova(with_parameter(args, "SCANLINE_ID 0"), zero.path);
    ASSERT_EQ(r_unnamed.status, 0) << r_unnamed.err;
    expect_same_run(r_unnamed, r_zero);
    expect_same_files(unnamed.path, zero.path);

    const std::vector<std::string> on = with_parameter(args, "SCANLINE_ID 1");
    const run_result r1 = run_zentrova(with_parameter(on, "THREADS 1"), one_thread.path);
    const run_result r3 = run_zentrova(with_parameter(on, "THREADS 3"), three_threads.path);
    ASSERT_EQ(r1.status, 0) << r1.err;
    expect_same_run(r1, r3);
    expect_same_files(one_thread.path, three_threads.path);

    const std::vector<std::string> names = list_dir(zero.path);
    EXPECT_EQ(names, list_dir(one_thread.path));
    // Without this, a run that wrote nothing would pass, as the loop below would have nothing to
    // check.
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        // Files that are neither frames nor the stream, such as a manifest's, are not required to
        // differ between the two settings.
        if (name.rfind("out_", 0) != 0 && !ends_with(name, ".y4m")) continue;
        const std::vector<uint8_t> off = read_file(zero.file(name));
        const std::vector<uint8_t> lit = read_file(one_thread.file(name));
        // The column replaces samples and adds none, so sizes must match; the offsets found in one
        // file then hold for the other.
        EXPECT_EQ(off.size(), lit.size()) << name;
        EXPECT_FALSE(off == lit) << name << " has no code column";
        if (ends_with(name, ".ppm")) {
            const size_t at = after_newlines(off, 0, 3);
            ASSERT_NE(at, std::string::npos);
            // The integer form of 2 ceil(W / 128), at least 8 and at most the picture's width: 96
            // gives 2, raised to 8; 700 gives 827 / 128 = 6, so 12; 6 gives 8, cut to 6.
            const int columns = std::min(s.width, std::max(8, 2 * ((s.width + 127) / 128)));
            // Six bytes are one RGB pixel of three two-byte samples, so a difference in any
            // component marks the pixel's column.
            EXPECT_EQ(differing_columns(off, lit, at, s.width, s.height, 6), first_columns(columns))
                << name;
        } else if (ends_with(name, ".y4m")) {
            const size_t at = after_newlines(off, 0, 1);
            ASSERT_NE(at, std::string::npos);
            const std::string header(off.begin(), off.begin() + static_cast<long>(at));
            // The size is taken from the stream's own header, so the row length used below is the
            // one the stream declares.
            const int w = header_number(header, "W");
            const int h = header_number(header, "H");
            const int columns = std::min(w, std::max(8, 2 * ((w + 127) / 128)));
            // The first frame's luma, after its "FRAME" line.
            EXPECT_EQ(differing_columns(off, lit, at + 6, w, h, 2), first_columns(columns)) << name;
        }
    }
}

// Widths 6, 96 and 700 exercise the cut to the width, the minimum of 8 and the growing part of the
// column formula. The YUV and DPX outputs are checked only for equal size and for differing at
// all, as their layouts are not parsed.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ScanlineIdOutput,
    testing::Values(
        run_setting{"ppm_rgb_full", 96, 48, 10, {}},
        run_setting{"ppm_rgb_limited_12_wide", 700, 50, 12, {"-ufr", "0"}},
        run_setting{"ppm_narrow", 6, 30, 10, {}},
        run_setting{"y4m_420", 96, 48, 10, {"-ppm", "0", "-u420", "1", "-O", "Y4M_OUTPUT s.y4m"}},
        run_setting{
            "y4m_422_12_odd", 333, 101, 12, {"-ppm", "0", "-u422", "1", "-O", "Y4M_OUTPUT s.y4m"}},
        run_setting{"y4m_444", 96, 72, 10, {"-ppm", "0", "-uyi", "1", "-O", "Y4M_OUTPUT s.y4m"}},
        run_setting{"yuv_planar_420", 96, 48, 10, {"-ppm", "0", "-yuvo", "1", "-u420", "1"}},
        run_setting{
            "yuv_packed_422", 96, 48, 10, {"-ppm", "0", "-yuvo", "1", "-yuvff", "1", "-u422", "1"}},
        run_setting{"dpx_rgb", 96, 48, 10, {"-ppm", "0", "-dpx", "1"}},
        run_setting{"dpx_422_12", 96, 48, 12, {"-ppm", "0", "-dpx", "1", "-u422", "1"}},
        run_setting{"hdr_dpx_rgb", 96, 48, 10, {"-ppm", "0", "-hdrdpx", "1"}},
        run_setting{"everything_with_manifest",
                    96,
                    48,
                    10,
                    {"-dpx", "1", "-yuvo", "1", "-u420", "1", "-O", "Y4M_OUTPUT s.y4m", "-O",
                     "MANIFEST run", "-O", "DPX_FRAME_INFO 1"}}),
    [](const testing::TestParamInfo<run_setting>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace scanline_id_output_test
