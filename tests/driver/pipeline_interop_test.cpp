// The run's pipeline outputs read by the tools they are made for, through
// the built binary: ffmpeg decodes the Y4M stream on standard output to
// exactly the planar YUV files of the same run, ffprobe reads the stream's
// rate and times the frames of a two-rate plan from the ffconcat list,
// sha256sum checks the digest list, ffmpeg muxes the ffconcat list with
// the manifest's setts line into a .mov as long as the plan, oiiotool reads
// the frame rate and time code of DPX headers and ffprobe their time code.
// Each test skips when its tool is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace {

std::string shell_quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string text_of(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// ---- Y4M stream on standard output into ffmpeg ----

struct stream_case {
    const char* name;
    const char* mode;  // the YCbCr mode option
    int bits;
    const char* layout;  // the stream header's C tag
};

void PrintTo(const stream_case& c, std::ostream* os) { *os << c.name; }

class Y4mPipe : public testing::TestWithParam<stream_case> {};

TEST_P(Y4mPipe, FfmpegDecodesThePlanarFilesOfTheSameRun)
{
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const stream_case& c = GetParam();
    scratch_dir d;
    // 3 frames at 60 Hz; the planar YUV files are written beside the stream.
    const std::vector<std::string> args =
        run_args(64, 36, c.bits, "0.05s@TFR10",
                 {"-ppm", "0", "-yuvo", "1", c.mode, "1", "-O", "Y4M_OUTPUT -"});
    std::string zentrova = shell_quote(ZENTROVA_BINARY);
    for (const std::string& a : args) zentrova += " " + shell_quote(a);
    // The stream is kept (tee) as well as decoded, and zentrova's status is
    // taken from inside the pipe.
    const std::string script = "{ " + zentrova +
                               " 2>zentrova.err; echo $? >zentrova.status; } | tee stream.y4m | "
                               "ffmpeg -v error -f yuv4mpegpipe -i - -f rawvideo - >decoded.raw";
    const run_result r = run_program("/bin/sh", {"-c", script}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(text_of(read_file(d.file("zentrova.status"))), "0\n")
        << text_of(read_file(d.file("zentrova.err")));

    std::string planar;
    std::string expected_stream =
        std::string("YUV4MPEG2 W64 H36 F60:1 Ip A1:1 C") + c.layout + " XCOLORRANGE=LIMITED\n";
    for (int frame = 0; frame < 3; ++frame) {
        const std::string yuv = text_of(read_file(d.file(frame_name(frame, "yuv"))));
        ASSERT_FALSE(yuv.empty());
        planar += yuv;
        expected_stream += "FRAME\n" + yuv;
    }
    EXPECT_FALSE(file_exists(d.file(frame_name(3, "yuv"))));
    EXPECT_TRUE(text_of(read_file(d.file("decoded.raw"))) == planar) << "ffmpeg's samples differ";
    // Standard output carried the stream and nothing else; the banner and
    // the plan went to standard error.
    EXPECT_TRUE(text_of(read_file(d.file("stream.y4m"))) == expected_stream)
        << "the stream is not as expected";
    const std::string err = text_of(read_file(d.file("zentrova.err")));
    EXPECT_EQ(err.rfind("zentrova test pattern generator", 0), 0u) << err;
    EXPECT_NE(err.find("Frame pattern: Frames 0 through 2 at 60.000 Hz;"), std::string::npos)
        << err;
}

INSTANTIATE_TEST_SUITE_P(Modes, Y4mPipe,
                         testing::Values(stream_case{"yuv420_10", "-u420", 10, "420p10"},
                                         stream_case{"yuv420_12", "-u420", 12, "420p12"},
                                         stream_case{"yuv422_10", "-u422", 10, "422p10"},
                                         stream_case{"yuv422_12", "-u422", 12, "422p12"},
                                         stream_case{"yuv444_10", "-uyi", 10, "444p10"},
                                         stream_case{"yuv444_12", "-uyi", 12, "444p12"}),
                         [](const testing::TestParamInfo<stream_case>& i) {
                             return std::string(i.param.name);
                         });

// ---- The stream's rate as ffprobe reads it ----

struct rate_case {
    const char* name;
    const char* plan;
    std::vector<std::string> rate;  // -O Y4M_RATE ..., or none
    const char* avg_frame_rate;
};

void PrintTo(const rate_case& c, std::ostream* os) { *os << c.name; }

class Y4mRate : public testing::TestWithParam<rate_case> {};

TEST_P(Y4mRate, FfprobeReadsTheStreamRate)
{
    if (!have_tool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    const rate_case& c = GetParam();
    scratch_dir d;
    std::vector<std::string> extra = {"-ppm", "0", "-u422", "1", "-O", "Y4M_OUTPUT s.y4m"};
    extra.insert(extra.end(), c.rate.begin(), c.rate.end());
    const run_result z = run_zentrova(run_args(16, 8, 10, c.plan, extra), d.path);
    ASSERT_EQ(z.status, 0) << z.err;
    const run_result r = run_program(
        "ffprobe",
        {"-v", "error", "-show_entries", "stream=avg_frame_rate", "-of", "default=nw=1", "s.y4m"},
        d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(values_of(r.out, "avg_frame_rate"), std::vector<std::string>{c.avg_frame_rate});
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Y4mRate,
    testing::Values(
        rate_case{"plan_60", "0.05s@TFR10", {}, "60/1"},
        rate_case{"plan_29_97", "0.1s@TFR4", {}, "30000/1001"},
        rate_case{"given_tfr_for_mixed_plan",
                  "0.05s@TFR10,0.1s@TFR5",
                  {"-O", "Y4M_RATE TFR1"},
                  "24000/1001"},
        rate_case{"given_fraction", "0.05s@TFR10", {"-O", "Y4M_RATE 60000/1001"}, "60000/1001"},
        rate_case{"given_integer", "0.05s@TFR10", {"-O", "Y4M_RATE 50"}, "50/1"}),
    [](const testing::TestParamInfo<rate_case>& i) { return std::string(i.param.name); });

// ---- Run manifest ----

TEST(ManifestOfARun, Sha256sumChecksEveryFile)
{
    if (!have_tool("sha256sum")) GTEST_SKIP() << "sha256sum not installed";
    scratch_dir d;
    std::filesystem::create_directories(d.file("m"));
    const run_result z =
        run_zentrova(run_args(33, 18, 10, "0.05s@TFR10,0.1s@TFR5",
                              {"-dpx", "1", "-yuvo", "1", "-u420", "1", "-O", "MANIFEST m/run"}),
                     d.path);
    ASSERT_EQ(z.status, 0) << z.err;
    const run_result ok = run_program("sha256sum", {"-c", "run.sha256"}, d.file("m"));
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    // 6 frames x (PPM, DPX, YUV), each checked.
    size_t checked = 0;
    for (size_t at = ok.out.find(": OK\n"); at != std::string::npos;
         at = ok.out.find(": OK\n", at + 1))
        ++checked;
    EXPECT_EQ(checked, 18u) << ok.out;

    // A changed byte is caught.
    std::vector<uint8_t> bytes = read_file(d.file(frame_name(4, "dpx")));
    bytes.back() ^= 1;
    write_text_file(d.file(frame_name(4, "dpx")), text_of(bytes));
    const run_result bad = run_program("sha256sum", {"-c", "run.sha256"}, d.file("m"));
    EXPECT_EQ(bad.status, 1) << bad.out;
}

// 3 frames at 60 Hz, then 3 at 29.97 Hz: ffprobe's timestamps from the
// ffconcat list step by 1/60 s, then by 1001/30000 s, and the list ends
// after the last frame's duration.
TEST(ManifestOfARun, FfprobeTimesEachFrameOfATwoRatePlan)
{
    if (!have_tool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    scratch_dir d;
    std::filesystem::create_directories(d.file("m"));
    const run_result z = run_zentrova(
        run_args(16, 8, 10, "0.05s@TFR10,0.1s@TFR4", {"-O", "MANIFEST m/run"}), d.path);
    ASSERT_EQ(z.status, 0) << z.err;
    const run_result r = run_program(
        "ffprobe",
        {"-v", "error", "-f", "concat", "-safe", "0", "-i", "m/run.ffconcat", "-show_frames",
         "-show_entries", "frame=best_effort_timestamp:stream=time_base:format=duration", "-of",
         "default=nw=1"},
        d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> ts = values_of(r.out, "best_effort_timestamp");
    ASSERT_EQ(ts.size(), 6u) << r.out;
    const double tick = time_base_seconds(r.out);
    ASSERT_GT(tick, 0) << r.out;
    const std::vector<std::string> total = values_of(r.out, "duration");
    ASSERT_EQ(total.size(), 1u);

    double previous_start = -1;
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        const double rate = frame < 3 ? 60.0 : 30000.0 / 1001.0;
        const double start = std::stod(ts[frame]) * tick;
        const double end = frame + 1 < 6 ? std::stod(ts[frame + 1]) * tick : std::stod(total[0]);
        if (frame == 0) {
            EXPECT_EQ(start, 0.0);
        }
        EXPECT_GT(start, previous_start);
        previous_start = start;
        EXPECT_NEAR(end - start, 1.0 / rate, 1e-6);
    }
}

// ---- True timing to the last frame: the ffconcat list muxed to .mov ----

struct mux_case {
    const char* name;
    std::vector<std::string> range;
    std::vector<double> durations;  // each listed frame's, in seconds
};

void PrintTo(const mux_case& c, std::ostream* os) { *os << c.name; }

class MuxedTiming : public testing::TestWithParam<mux_case> {};

// 5 frames at 24000/1001 Hz (0.2 x 23.976 + 0.5 -> 5), then 6 at 60 Hz
// (0.1 x 60 + 0.5 -> 6), muxed through the list and the setts line MANIFEST
// writes beside it: the file lasts as long as its frames, within one tick
// of the container's time base, and every frame keeps its own duration.
TEST_P(MuxedTiming, MovLastsAsLongAsThePlanAndEveryFrameKeepsItsDuration)
{
    if (!have_tool("ffmpeg") || !have_tool("ffprobe")) {
        GTEST_SKIP() << "ffmpeg or ffprobe not installed";
    }
    const mux_case& c = GetParam();
    scratch_dir d;
    std::filesystem::create_directories(d.file("m"));
    std::vector<std::string> outputs = {"-O", "MANIFEST m/run"};
    outputs.insert(outputs.end(), c.range.begin(), c.range.end());
    const run_result z = run_zentrova(run_args(16, 8, 10, "0.2s@TFR1,0.1s@TFR10", outputs), d.path);
    ASSERT_EQ(z.status, 0) << z.err;
    const std::string setts = text_of(read_file(d.file("m/run.setts")));
    ASSERT_FALSE(setts.empty());
    const run_result m = run_program("ffmpeg",
                                     {"-v", "error", "-f", "concat", "-safe", "0", "-i",
                                      "m/run.ffconcat", "-fps_mode", "vfr", "-c:v", "ffv1",
                                      "-bsf:v", setts.substr(0, setts.size() - 1), "t.mov"},
                                     d.path);
    ASSERT_EQ(m.status, 0) << m.err;
    const run_result p =
        run_program("ffprobe",
                    {"-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=time_base,duration_ts:packet=duration:format=duration", "-of",
                     "default=nw=1", "t.mov"},
                    d.path);
    ASSERT_EQ(p.status, 0) << p.err;
    const double tick = time_base_seconds(p.out);
    ASSERT_GT(tick, 0) << p.out;
    double plan = 0;
    for (double s : c.durations) plan += s;
    const std::vector<std::string> duration_ts = values_of(p.out, "duration_ts");
    ASSERT_EQ(duration_ts.size(), 1u) << p.out;
    EXPECT_LE(std::fabs(std::stod(duration_ts[0]) - plan / tick), 1.0) << p.out;
    // The packet durations, then the whole file's (in the movie's own
    // time scale of 1/1000 s).
    std::vector<std::string> durations = values_of(p.out, "duration");
    ASSERT_EQ(durations.size(), c.durations.size() + 1) << p.out;
    EXPECT_LE(std::fabs(std::stod(durations.back()) - plan), 0.001) << p.out;
    for (size_t i = 0; i < c.durations.size(); ++i) {
        EXPECT_LE(std::fabs(std::stod(durations[i]) - c.durations[i] / tick), 1.0) << "frame " << i;
    }
}

const double at_23_976 = 1001.0 / 24000.0;
const double at_60 = 1.0 / 60.0;

INSTANTIATE_TEST_SUITE_P(
    Plans, MuxedTiming,
    testing::Values(mux_case{"whole_plan",
                             {},
                             {at_23_976, at_23_976, at_23_976, at_23_976, at_23_976, at_60, at_60,
                              at_60, at_60, at_60, at_60}},
                    mux_case{"range_across_the_rate_change",
                             {"-O", "FIRST_FRAME 3", "-O", "LAST_FRAME 7"},
                             {at_23_976, at_23_976, at_60, at_60, at_60}}),
    [](const testing::TestParamInfo<mux_case>& i) { return std::string(i.param.name); });

// ---- Frame information in DPX headers ----

struct dpx_info_case {
    const char* name;
    int frame;  // written alone, out of a plan of 5 frames at 25 Hz then 72 at 59.94 Hz
    const char* frame_rate;  // as oiiotool prints it
    const char* time_code;
    const char* ffprobe_time_code;  // nullptr: not read by ffprobe (see below)
};

void PrintTo(const dpx_info_case& c, std::ostream* os) { *os << c.name; }

class DpxFrameInfoReaders : public testing::TestWithParam<dpx_info_case> {};

run_result write_one_dpx_frame(const scratch_dir& d, int frame)
{
    return run_zentrova(run_args(16, 8, 10, "0.2s@TFR3,1.2s@TFR9",
                                 {"-ppm", "0", "-dpx", "1", "-O", "DPX_FRAME_INFO 1", "-O",
                                  "FIRST_FRAME " + std::to_string(frame), "-O",
                                  "LAST_FRAME " + std::to_string(frame)}),
                        d.path);
}

TEST_P(DpxFrameInfoReaders, OiiotoolShowsRateAndTimeCode)
{
    if (!have_tool("oiiotool")) GTEST_SKIP() << "oiiotool not installed";
    const dpx_info_case& c = GetParam();
    scratch_dir d;
    const run_result z = write_one_dpx_frame(d, c.frame);
    ASSERT_EQ(z.status, 0) << z.err;
    const run_result r =
        run_program("oiiotool", {"--info", "-v", frame_name(c.frame, "dpx")}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("dpx:FrameRate: ") + c.frame_rate + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(std::string("dpx:TimeCode: \"") + c.time_code + "\"\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("dpx:FramePosition: " + std::to_string(c.frame) + "\n"), std::string::npos)
        << r.out;
}

// ffprobe takes an image's stream rate from its demuxer (25 Hz unless told),
// not from the header, but shows the header's time code as a frame tag.
// Above 30 Hz it reads the frames field as counting frame pairs, so only
// rates up to 30 Hz are compared.
TEST_P(DpxFrameInfoReaders, FfprobeShowsTheTimeCode)
{
    if (!have_tool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    const dpx_info_case& c = GetParam();
    if (c.ffprobe_time_code == nullptr) GTEST_SKIP() << "ffprobe counts frame pairs above 30 Hz";
    scratch_dir d;
    const run_result z = write_one_dpx_frame(d, c.frame);
    ASSERT_EQ(z.status, 0) << z.err;
    const run_result r = run_program("ffprobe",
                                     {"-v", "error", "-show_entries", "frame_tags=timecode", "-of",
                                      "default=nw=1", frame_name(c.frame, "dpx")},
                                     d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(values_of(r.out, "TAG:timecode"), std::vector<std::string>{c.ffprobe_time_code})
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DpxFrameInfoReaders,
    testing::Values(dpx_info_case{"frame_4_at_25", 4, "25", "00:00:00:04", "00:00:00:04"},
                    // Frame 64 at 59.94 Hz: second 1 starts at frame ceil(59.94) = 60.
                    dpx_info_case{"frame_64_at_59_94", 64, "59.9401", "00:00:01:04", nullptr}),
    [](const testing::TestParamInfo<dpx_info_case>& i) { return std::string(i.param.name); });

}  // namespace
