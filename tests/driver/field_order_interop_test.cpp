// FIELD_ORDER output read by independent tools: ffprobe reads the Y4M
// stream as interlaced in the right order at the frame rate; ffmpeg's
// separatefields splits it into fields, in time order, that are exactly
// the rows of the field-rate progressive frames of the same plan; oiiotool
// reads the DPX television header of a woven frame (interlace, field
// number, rates, time code) and ffprobe its time code. Skipped without the
// tools.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace field_order_interop_test {
namespace {

constexpr int width = 64;
constexpr int height = 48;

std::vector<std::string> job(const std::string& plan, const std::vector<std::string>& outputs)
{
    std::vector<std::string> a = run_args(width, height, 10, plan, outputs);
    a = with_parameter(a, "FRAME_ID 1");
    return with_parameter(a, "SCANLINE_ID 1");
}

// The sample bytes of each frame of a 4:2:2 10-bit Y4M stream.
std::vector<std::vector<uint8_t>> y4m_frames(const std::string& path)
{
    const std::vector<uint8_t> bytes = read_file(path);
    const size_t frame_bytes = 2 * static_cast<size_t>(width) * height * 2;  // Y + Cb + Cr
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    while (at < bytes.size() && bytes[at] != '\n') ++at;
    ++at;
    while (at + 6 + frame_bytes <= bytes.size()) {
        at += 6;  // "FRAME\n"
        frames.emplace_back(bytes.begin() + static_cast<long>(at),
                            bytes.begin() + static_cast<long>(at + frame_bytes));
        at += frame_bytes;
    }
    return frames;
}

// Rows of parity p of a planar 4:2:2 frame, plane after plane.
std::vector<uint8_t> field_rows(const std::vector<uint8_t>& frame, int p)
{
    std::vector<uint8_t> out;
    size_t plane_at = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const size_t row_bytes = 2 * static_cast<size_t>(plane == 0 ? width : width / 2);
        for (int y = p; y < height; y += 2) {
            const size_t at = plane_at + row_bytes * static_cast<size_t>(y);
            out.insert(out.end(), frame.begin() + static_cast<long>(at),
                       frame.begin() + static_cast<long>(at + row_bytes));
        }
        plane_at += row_bytes * height;
    }
    return out;
}

TEST(FieldOrderInterop, FfmpegReadsFieldsInTheirOrder)
{
    if (!have_tool("ffmpeg") || !have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg not found";
    const std::vector<std::string> outputs = {"-ppm", "0", "-u422", "1", "-O", "Y4M_OUTPUT s.y4m"};
    const std::string plan = "0.1s@TFR10";  // six fields
    scratch_dir progressive;
    ASSERT_EQ(run_zentrova(job(plan, outputs), progressive.path).status, 0);
    const std::vector<std::vector<uint8_t>> fields = y4m_frames(progressive.file("s.y4m"));
    ASSERT_EQ(fields.size(), 6U);

    for (const char* order : {"tff", "bff"}) {
        SCOPED_TRACE(order);
        const bool tff = std::string(order) == "tff";
        scratch_dir dir;
        const run_result r = run_zentrova(
            with_parameter(job(plan, outputs), std::string("FIELD_ORDER ") + order), dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const run_result probe = run_program("ffprobe", {"-v", "error", "-show_entries",
                                                         "stream=field_order,r_frame_rate", "-of",
                                                         "default=nw=1", dir.file("s.y4m")});
        EXPECT_EQ(values_of(probe.out, "field_order"), std::vector<std::string>{tff ? "tt" : "bb"});
        EXPECT_EQ(values_of(probe.out, "r_frame_rate"), std::vector<std::string>{"30/1"});

        const run_result split = run_program(
            "ffmpeg", {"-v", "error", "-nostdin", "-i", dir.file("s.y4m"), "-vf", "separatefields",
                       "-pix_fmt", "yuv422p10le", "-f", "rawvideo", dir.file("fields.raw")});
        ASSERT_EQ(split.status, 0) << split.err;
        const std::vector<uint8_t> raw = read_file(dir.file("fields.raw"));
        // Field n in time is plan frame n's rows of the parity shown n-th.
        std::vector<uint8_t> expected;
        for (size_t n = 0; n < fields.size(); ++n) {
            const bool first = n % 2 == 0;
            const std::vector<uint8_t> f = field_rows(fields[n], first == tff ? 0 : 1);
            expected.insert(expected.end(), f.begin(), f.end());
        }
        ASSERT_EQ(raw.size(), expected.size());
        EXPECT_TRUE(raw == expected) << "separated fields differ from the field-rate frames";
    }
}

TEST(FieldOrderInterop, DpxHeaderOfAWovenFrame)
{
    if (!have_tool("oiiotool")) GTEST_SKIP() << "oiiotool not found";
    // Ten fields at 50 Hz: five frames at 25 Hz. HDR DPX headers carry no
    // time code.
    for (const char* kind : {"-dpx", "-hdrdpx"}) {
        for (const char* order : {"tff", "bff"}) {
            SCOPED_TRACE(std::string(kind) + " " + order);
            const bool hdr = std::string(kind) == "-hdrdpx";
            scratch_dir dir;
            const run_result r = run_zentrova(
                with_parameter(job("0.2s@TFR8", {"-ppm", "0", kind, "1", "-O", "DPX_FRAME_INFO 1"}),
                               std::string("FIELD_ORDER ") + order),
                dir.path);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string file = dir.file(frame_name(3, "dpx"));
            const run_result info = run_program("oiiotool", {"--info", "-v", file});
            ASSERT_EQ(info.status, 0) << info.err;
            const std::string field = std::string(order) == "tff" ? "1" : "2";
            std::vector<std::string> lines = {"dpx:Interlace: 1", "dpx:FieldNumber: " + field,
                                              "dpx:FrameRate: 25", "dpx:VerticalSampleRate: 50",
                                              "dpx:TemporalFrameRate: 25"};
            if (!hdr) lines.push_back("dpx:TimeCode: \"00:00:00:03\"");
            for (const std::string& line : lines) {
                EXPECT_NE(info.out.find(line), std::string::npos) << line << " not in\n"
                                                                  << info.out;
            }
            if (!hdr && have_tool("ffprobe")) {
                const run_result tc =
                    run_program("ffprobe", {"-v", "error", "-show_entries", "frame_tags=timecode",
                                            "-of", "default=nw=1", file});
                EXPECT_EQ(values_of(tc.out, "TAG:timecode"),
                          std::vector<std::string>{"00:00:00:03"});
            }
        }
    }
}

}  // namespace
}  // namespace field_order_interop_test
