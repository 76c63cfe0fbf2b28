// Y4M streams read back by ffmpeg's yuv4mpegpipe demuxer: the raw planes it
// hands out are exactly our samples, and ffprobe reports the size, pixel
// format, range and rate of the header. Skips when ffmpeg is missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "tests/support/picture.h"
#include "tests/support/run.h"
#include "writers/y4m.h"

namespace {

// Position- and frame-dependent samples that fit in `bits`.
int32_t sample_at(int plane, int32_t frame, int32_t x, int32_t y, int32_t bits)
{
    // Each plane has its own multipliers and offset, so swapped planes, rows or columns show up as
    // different samples.
    static constexpr int32_t a[3] = {7, 31, 11};
    static constexpr int32_t b[3] = {13, 3, 29};
    static constexpr int32_t c[3] = {5, 100, 700};
    // No term is negative, so the remainder lies in 0 to 2^bits - 1. Plane 2 of frame 2 at x 3, y
    // 4 gives 33 + 116 + 700 + 194 = 1043, which wraps to 19 at 10 bits and stays 1043 at 12.
    return (a[plane] * x + b[plane] * y + c[plane] + 97 * frame) % (1 << bits);
}

// One layout to check. num and den go into the header, while pix_fmt, rate and time_base are the
// literal texts expected from ffprobe, so a changed rate must be edited in all three forms.
struct stream_case {
    const char* name;
    int32_t chroma_format;
    int32_t bits;
    int32_t width;
    int32_t height;
    int32_t num;
    int32_t den;
    const char* pix_fmt;    // what ffprobe names the layout
    const char* rate;       // the stream's average frame rate
    const char* time_base;  // one frame: the rate's inverse
};

// gtest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of the struct's raw bytes.
void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

// Columns and rows of plane 1 and 2.
int32_t chroma_cols(const stream_case& c)
{
    // Halving rounds down, so the subsampled cases below use even widths; 4:2:0 also needs an even
    // height.
    return c.chroma_format == CHROMA_444 ? c.width : c.width / 2;
}
int32_t chroma_rows(const stream_case& c)
{
    return c.chroma_format == CHROMA_420 ? c.height / 2 : c.height;
}

picture_ptr make_frame(const stream_case& c, int32_t frame)
{
    // The loops below must cover the same planes and sizes as expected_raw, or the two sides of
    // the comparison describe different frames.
    picture_ptr p(pcreate_ext(0, COLOR_YCBCR_709, c.chroma_format, c.width, c.height, c.bits));
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t cols = plane == 0 ? c.width : chroma_cols(c);
        const int32_t rows = plane == 0 ? c.height : chroma_rows(c);
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < cols; ++x)
                p->planes[plane][y][x] = sample_at(plane, frame, x, y, c.bits);
    }
    return p;
}

// The raw planar bytes ffmpeg should give for one frame, built from the
// sample formula alone.
std::string expected_raw(const stream_case& c, int32_t frame)
{
    // Works from sample_at without touching a picture or the Y4M writer, so an error in the writer
    // can't appear on both sides.
    std::string out;
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t cols = plane == 0 ? c.width : chroma_cols(c);
        const int32_t rows = plane == 0 ? c.height : chroma_rows(c);
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < cols; ++x) {
                const int32_t v = sample_at(plane, frame, x, y, c.bits);
                // Low byte first, as the "le" in the expected pixel formats requires: 940 (0x3AC)
                // becomes AC 03.
                out.push_back(static_cast<char>(v & 0xFF));
                out.push_back(static_cast<char>(v >> 8));
            }
    }
    return out;
}

// key=value lines of ffprobe's default writer without section wrappers.
std::map<std::string, std::string> key_values(const std::string& text)
{
    std::map<std::string, std::string> kv;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        // Only the first '=' splits, lines without one are dropped, and a repeated key keeps its
        // last value.
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

class y4m_interop : public ::testing::TestWithParam<stream_case> {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps gtest from running the test body, so neither tool is started when
        // one is missing.
        if (!have_tool("ffmpeg") || !have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    }
    scratch_dir dir;
};

// Samples move by 97 per frame, so a dropped, repeated or reordered frame breaks the comparison.
constexpr int32_t frames = 3;

TEST_P(y4m_interop, ffmpeg_reads_back_every_sample_and_the_rate)
{
    const stream_case& c = GetParam();
    const std::string header =
        y4m_header_text(c.width, c.height, c.num, c.den, c.chroma_format, c.bits);
    ASSERT_FALSE(header.empty());
    std::vector<uint8_t> stream(header.begin(), header.end());
    std::string expected;
    for (int32_t f = 0; f < frames; ++f) {
        // The temporary picture lives until the end of this statement, long enough for the call
        // that uses its pointer.
        y4m_append_frame(make_frame(c, f).get(), stream);
        expected += expected_raw(c, f);
    }
    const std::string path = dir.file("s.y4m");
    {
        // The inner scope closes the file, flushing what is still buffered, before ffmpeg opens
        // it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()),
                  static_cast<std::streamsize>(stream.size()));
        ASSERT_TRUE(out.good());
    }

    // "-f yuv4mpegpipe" names the demuxer instead of leaving it to probing, and "-v error" keeps
    // stderr empty on success, which the check on raw.err relies on.
    run_result raw = run_program(
        "ffmpeg", {"-v", "error", "-f", "yuv4mpegpipe", "-i", path, "-f", "rawvideo", "-"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.err, "");
    ASSERT_EQ(raw.out.size(), expected.size());
    // A plain boolean keeps binary data out of the failure message. For c420p10 the size is (48 +
    // 2 * 12) samples * 2 bytes * 3 frames = 432 bytes.
    EXPECT_TRUE(raw.out == expected) << "decoded samples differ";

    // nb_read_frames is filled in only because -count_frames makes ffprobe decode the whole
    // stream.
    run_result probe = run_program(
        "ffprobe",
        {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
         "stream=width,height,pix_fmt,color_range,avg_frame_rate,time_base,nb_read_frames", "-of",
         "default=noprint_wrappers=1", path});
    ASSERT_EQ(probe.status, 0) << probe.err;
    // Not const because operator[] inserts missing keys; a field ffprobe leaves out reads as ""
    // and fails its comparison.
    auto kv = key_values(probe.out);
    EXPECT_EQ(kv["width"], std::to_string(c.width));
    EXPECT_EQ(kv["height"], std::to_string(c.height));
    EXPECT_EQ(kv["pix_fmt"], c.pix_fmt);
    // "tv" is ffmpeg's name for limited range, which the header states as XCOLORRANGE=LIMITED.
    EXPECT_EQ(kv["color_range"], "tv");
    // The header's rate is the stream's time base and average rate (its
    // r_frame_rate is a guess from the timestamps: 120/1 for 120000/1001).
    EXPECT_EQ(kv["avg_frame_rate"], c.rate);
    EXPECT_EQ(kv["time_base"], c.time_base);
    EXPECT_EQ(kv["nb_read_frames"], std::to_string(frames));
}

// Each chroma format runs at both depths. Odd widths appear only with 4:4:4, while c422p12 has an
// odd height because 4:2:2 keeps every chroma row.
INSTANTIATE_TEST_SUITE_P(
    layouts, y4m_interop,
    ::testing::Values(
        stream_case{"c420p10", CHROMA_420, 10, 8, 6, 30000, 1001, "yuv420p10le", "30000/1001",
                    "1001/30000"},
        stream_case{"c422p10", CHROMA_422, 10, 8, 6, 25, 1, "yuv422p10le", "25/1", "1/25"},
        stream_case{"c444p10_odd_size", CHROMA_444, 10, 7, 5, 60000, 1001, "yuv444p10le",
                    "60000/1001", "1001/60000"},
        stream_case{"c420p12", CHROMA_420, 12, 10, 4, 24000, 1001, "yuv420p12le", "24000/1001",
                    "1001/24000"},
        stream_case{"c422p12", CHROMA_422, 12, 6, 3, 50, 1, "yuv422p12le", "50/1", "1/50"},
        stream_case{"c444p12_odd_size", CHROMA_444, 12, 9, 3, 120000, 1001, "yuv444p12le",
                    "120000/1001", "1001/120000"}),
    [](const ::testing::TestParamInfo<stream_case>& info) { return std::string(info.param.name); });

}  // namespace
