// FRAME_ID through the built binary, for every output kind: FRAME_ID 0
// writes exactly the files, bytes and streams of a run that does not name
// the parameter; FRAME_ID 1 writes the same files with THREADS 1 and with
// THREADS 3, every frame file differs from its FRAME_ID 0 twin, and in the
// PPM pictures and the Y4M stream's luma the difference lies only in the
// strip's rows (0 to H/24 - 1).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run.h"

// Named after the file: its helpers share names with other files of its
// program, which compile with it as one unit.
namespace frame_id_output_test {
namespace {

// Three frames at 60 Hz.
const std::string plan = "0.05s@TFR10";

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The offset just past the n-th newline at or after `from` (npos if there
// are fewer).
size_t after_newlines(const std::vector<uint8_t>& bytes, size_t from, int n)
{
    for (size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && --n == 0) return i + 1;
    }
    return std::string::npos;
}

// The rows (counted from the top) in which two pictures of `row_bytes`
// bytes per row, starting at `one_at` and `other_at`, differ.
std::vector<int> differing_rows(const std::vector<uint8_t>& one, size_t one_at,
                                const std::vector<uint8_t>& other, size_t other_at,
                                size_t row_bytes, int rows)
{
    std::vector<int> found;
    for (int r = 0; r < rows; ++r) {
        const size_t a = one_at + static_cast<size_t>(r) * row_bytes;
        const size_t b = other_at + static_cast<size_t>(r) * row_bytes;
        if (a + row_bytes > one.size() || b + row_bytes > other.size()) {
            ADD_FAILURE() << "picture cut short at row " << r;
            return found;
        }
        for (size_t i = 0; i < row_bytes; ++i) {
            if (one[a + i] != other[b + i]) {
                found.push_back(r);
                break;
            }
        }
    }
    return found;
}

// A PPM file ("P6", width, height, maximum, one white-space byte, samples):
// the rows where the two files differ.
std::vector<int> ppm_differing_rows(const std::vector<uint8_t>& one,
                                    const std::vector<uint8_t>& other, int width, int height)
{
    // The writer's header is three lines: "P6", "W H", the maximum.
    const size_t one_at = after_newlines(one, 0, 3);
    const size_t other_at = after_newlines(other, 0, 3);
    EXPECT_NE(one_at, std::string::npos);
    EXPECT_EQ(one_at, other_at);
    if (one_at == std::string::npos || one_at != other_at) return {};
    const std::string header(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(one_at));
    EXPECT_EQ(header.rfind("P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n", 0),
              0U)
        << header;
    const std::string maximum = header.substr(header.rfind('\n', header.size() - 2) + 1);
    const size_t sample_bytes = std::stoi(maximum) > 255 ? 2 : 1;
    return differing_rows(one, one_at, other, other_at,
                          3 * sample_bytes * static_cast<size_t>(width), height);
}

// The integer after " <tag>" in a Y4M header (-1 if absent).
int header_field(const std::string& header, const std::string& tag)
{
    const size_t at = header.find(" " + tag);
    if (at == std::string::npos) return -1;
    return std::atoi(header.c_str() + at + 1 + tag.size());
}

// A Y4M stream of 2-byte samples: for each frame, the luma rows where the
// two streams differ. The frame size comes from the header (the stream may
// be cropped to even sizes).
std::vector<std::vector<int>> y4m_differing_luma_rows(const std::vector<uint8_t>& one,
                                                      const std::vector<uint8_t>& other)
{
    std::vector<std::vector<int>> frames;
    const size_t one_header = after_newlines(one, 0, 1);
    const size_t other_header = after_newlines(other, 0, 1);
    EXPECT_EQ(one_header, other_header);
    if (one_header == std::string::npos || one_header != other_header) return frames;
    const std::string header(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(one_header));
    const int width = header_field(header, "W");
    const int height = header_field(header, "H");
    if (width <= 0 || height <= 0) {
        ADD_FAILURE() << "no size in " << header;
        return frames;
    }
    const auto luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    size_t chroma = 0;  // samples of both chroma planes
    if (header.find(" C420") != std::string::npos) {
        chroma = 2 * static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
    } else if (header.find(" C422") != std::string::npos) {
        chroma = 2 * static_cast<size_t>((width + 1) / 2) * static_cast<size_t>(height);
    } else if (header.find(" C444") != std::string::npos) {
        chroma = 2 * luma;
    } else {
        ADD_FAILURE() << "unexpected chroma tag: " << header;
        return frames;
    }
    const size_t frame_bytes = 2 * (luma + chroma);
    size_t at = one_header;
    while (at < one.size()) {
        const size_t data = after_newlines(one, at, 1);
        if (data == std::string::npos || data + frame_bytes > one.size()) {
            ADD_FAILURE() << "frame cut short at byte " << at;
            break;
        }
        frames.push_back(
            differing_rows(one, data, other, data, 2 * static_cast<size_t>(width), height));
        at = data + frame_bytes;
    }
    return frames;
}

class FrameIdOutput : public testing::TestWithParam<run_setting> {};

TEST_P(FrameIdOutput, ZeroChangesNothingAndTheStripIsTheSameForAnyThreads)
{
    const run_setting& s = GetParam();
    const std::vector<std::string> args = run_args(s.width, s.height, s.bits, plan, s.outputs);
    scratch_dir unnamed, zero, one_thread, three_threads;
    const run_result r_unnamed = run_zentrova(args, unnamed.path);
    const run_result r_zero = run_zentrova(with_parameter(args, "FRAME_ID 0"), zero.path);
    ASSERT_EQ(r_unnamed.status, 0) << r_unnamed.err;
    expect_same_run(r_unnamed, r_zero);
    expect_same_files(unnamed.path, zero.path);

    const std::vector<std::string> on = with_parameter(args, "FRAME_ID 1");
    const run_result r1 = run_zentrova(with_parameter(on, "THREADS 1"), one_thread.path);
    const run_result r3 = run_zentrova(with_parameter(on, "THREADS 3"), three_threads.path);
    ASSERT_EQ(r1.status, 0) << r1.err;
    expect_same_run(r1, r3);
    expect_same_files(one_thread.path, three_threads.path);
    EXPECT_EQ(temp_files_in(three_threads.path), std::vector<std::string>{});

    // The strip is there: the same names, every picture file and stream
    // changed, and in the pictures read here only the strip's rows changed.
    const int strip_rows = s.height / 24;
    ASSERT_GE(strip_rows, 1);
    std::vector<int> strip;
    for (int r = 0; r < strip_rows; ++r) strip.push_back(r);
    const std::vector<std::string> names = list_dir(zero.path);
    EXPECT_EQ(names, list_dir(one_thread.path));
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        if (name.rfind("out_", 0) != 0 && !ends_with(name, ".y4m")) continue;
        const std::vector<uint8_t> off = read_file(zero.file(name));
        const std::vector<uint8_t> lit = read_file(one_thread.file(name));
        EXPECT_EQ(off.size(), lit.size()) << name;
        EXPECT_FALSE(off == lit) << name << " has no strip";
        if (ends_with(name, ".ppm")) {
            EXPECT_EQ(ppm_differing_rows(off, lit, s.width, s.height), strip) << name;
        } else if (ends_with(name, ".y4m")) {
            const std::vector<std::vector<int>> frames = y4m_differing_luma_rows(off, lit);
            EXPECT_EQ(frames.size(), 3U) << name;
            for (size_t f = 0; f < frames.size(); ++f)
                EXPECT_EQ(frames[f], strip) << name << " frame " << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FrameIdOutput,
    testing::Values(
        run_setting{"ppm_rgb_full", 96, 48, 10, {}},
        run_setting{"ppm_rgb_limited_12_odd", 333, 101, 12, {"-ufr", "0"}},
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
}  // namespace frame_id_output_test
