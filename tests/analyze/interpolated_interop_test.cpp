// In-between (motion-interpolated) pictures made by ffmpeg's minterpolate
// from the generator's lossless Y4M stream at 640x360, read back frame by
// frame with the analyzer's reader and identification. The truth is
// minterpolate's own placement: output frame k stands at source time
// k x source rate / output rate, so every output frame at a whole source
// time is that source frame and every other one an in-between picture of
// the two source frames around it. Each in-between picture must be named
// `interpolated` at its moment (within 0.1 frame) for at least 85 % of them,
// and none may be called a plain frame or a blend; frames at whole times are
// plain. Also through libx264 when ffmpeg has it. Beside them, uneven
// tblend blends (80/20 and 20/80) on a job with the frame-number strip stay
// blends of the right frames and weight, never in-between pictures or
// disagreements. The analyzer program on the minterpolate captures counts
// the in-between pictures and reports no drop. Skips when ffmpeg is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "analyze/identify.h"
#include "analyze/sampling.h"
#include "analyze/y4m_reader.h"
#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

// Named after the file: its helpers share names with other files of its
// program, which compile with it as one unit.
namespace interpolated_interop_test {
namespace {

// The interop job's pattern (interop_job_args): 640x360, bars of 5, 10 and
// 2.5 % of the width (32, 64 and 16 pixels) moving 50, -25 and 100 % of
// their width per frame: trunc(16 + 0.5) = 16, trunc(-16 + 0.5) = -15 and
// trunc(16 + 0.5) = 16 pixels.
pattern_settings interop_pattern() { return {640, 360, 10, 0, {0, 32, 64, 16}, {0, 16, -15, 16}}; }

struct between_case {
    const char* name;
    const char* plan;  // the generator's frame pattern
    int frames;        // that the plan makes
    int source_hz;
    int capture_hz;
    bool x264;  // coded with libx264 at CRF 30 on the way
};

void PrintTo(const between_case& c, std::ostream* os) { *os << c.name; }

// How the capture's frames were identified against the truth.
struct tally {
    int plain = 0;          // frames at whole source times
    int plain_right = 0;    // named as that frame alone
    int between = 0;        // in-between pictures
    int between_right = 0;  // interpolated at the right moment
    int called_plain = 0;   // in-between pictures named as one frame alone
    int called_blend = 0;   // in-between pictures named as a blend
};

tally identify_capture(const std::string& path, const between_case& c)
{
    tally t;
    y4m_reader r;
    y4m_error err;
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return t;
    EXPECT_TRUE(y4m_open(r, fd, err)) << err.message;
    const pattern_model m =
        pattern_model_make(interop_pattern(), 0, c.frames - 1, r.info, capture_region{});
    frame_measure f;
    // The frame that continues the sequence: the latest frame seen, moved on
    // by the rates, as the timeline asks for it.
    int64_t latest = -1;
    int64_t latest_k = 0;
    const double ratio = static_cast<double>(c.source_hz) / c.capture_hz;
    for (int64_t k = 0; y4m_next_frame(r, err) > 0; ++k) {
        const int64_t expected =
            latest < 0 ? -1 : latest + std::llround(static_cast<double>(k - latest_k) * ratio);
        pattern_measure(m, frame_view_of(r), f);
        const identity id = pattern_identify(m, f, expected);
        if (id.known) {
            latest = std::max<int64_t>(id.frame, id.second);
            latest_k = k;
        }
        const int64_t num = k * c.source_hz;
        if (num % c.capture_hz == 0) {
            ++t.plain;
            const bool right =
                id.known && !id.interpolated && id.second < 0 && id.frame == num / c.capture_hz;
            t.plain_right += right ? 1 : 0;
            EXPECT_TRUE(right) << "capture frame " << k << " shows source frame "
                               << num / c.capture_hz << " alone";
            continue;
        }
        ++t.between;
        const double moment = static_cast<double>(num) / c.capture_hz;
        if (!id.known) continue;
        if (!id.interpolated) {
            (id.second < 0 ? t.called_plain : t.called_blend) += 1;
            ADD_FAILURE() << "capture frame " << k << " at source time " << moment
                          << " named as frame " << id.frame << " and " << id.second;
            continue;
        }
        EXPECT_EQ(std::abs(id.second - id.frame), 1);
        EXPECT_GT(id.second_weight, 0.0);
        EXPECT_LE(id.second_weight, 0.5);
        const double shown = id.frame + (id.second - id.frame) * id.second_weight;
        if (std::abs(shown - moment) <= 0.1) ++t.between_right;
    }
    ::close(fd);
    return t;
}

class Interpolated : public ::testing::TestWithParam<between_case> {};

TEST_P(Interpolated, InBetweenPicturesAtTheirMoments)
{
    const between_case& c = GetParam();
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    if (c.x264 && !ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    scratch_dir dir;
    const std::string source = dir.file("source.y4m");
    const std::string capture = dir.file("capture.y4m");
    ASSERT_NO_FATAL_FAILURE(make_stream(interop_job_args(c.plan), source, dir));
    const std::string vf = "minterpolate=fps=" + std::to_string(c.capture_hz);
    ASSERT_NO_FATAL_FAILURE(ffmpeg_capture(source, vf, c.x264, dir, capture));

    const tally t = identify_capture(capture, c);
    EXPECT_GT(t.plain, 0);
    ASSERT_GT(t.between, 0);
    EXPECT_GE(t.between_right, 0.85 * t.between)
        << t.between_right << " of " << t.between << " in-between pictures at their moment";
    EXPECT_EQ(t.called_plain, 0);
    EXPECT_EQ(t.called_blend, 0);

    // The whole program on the same capture: in-between pictures are
    // counted as such, none as a blend, and every source frame is shown
    // (by a plain frame or as one of an in-between picture's two), so
    // nothing is dropped.
    std::vector<std::string> an = interop_job_args(c.plan);
    an.insert(an.end(), {"-O", "ANALYSIS_JSON " + dir.file("a.json"), capture});
    const run_result r = run_analyze(an);
    nlohmann::json j;
    ASSERT_TRUE(parse_json(text_of(dir.file("a.json")), j)) << r.out << r.err;
    EXPECT_GE(j.at("interpolated").get<double>(), 0.85 * t.between) << r.out;
    EXPECT_EQ(j.at("blended").get<double>(), 0) << r.out;
    EXPECT_TRUE(j.at("dropped").empty()) << r.out;
}

// 42 frames, so that the lanes' bars also cross the picture's edges (lane 2
// between frames 0 and 1, lanes 1 and 3 between 39 and 40); minterpolate's
// output frames run up to the last source frame's time.
const between_case cases[] = {
    {"minterpolate_24_to_60", "1.75s@TFR2", 42, 24, 60, false},
    {"minterpolate_30_to_60", "1.4s@TFR5", 42, 30, 60, false},
    {"minterpolate_24_to_60_x264", "1.75s@TFR2", 42, 24, 60, true},
    {"minterpolate_30_to_60_x264", "1.4s@TFR5", 42, 30, 60, true},
};

INSTANTIATE_TEST_SUITE_P(Minterpolate, Interpolated, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<between_case>& i) {
                             return std::string(i.param.name);
                         });

// Uneven blends on a job with the frame-number strip, whose strip reads the
// heavier frame alone: tblend's output frame k mixes source frames k and
// k + 1 with the opacity as the later one's weight.
struct blend_case {
    const char* name;
    const char* opacity;
    double later;  // weight of frame k + 1
    bool x264;
};

void PrintTo(const blend_case& c, std::ostream* os) { *os << c.name; }

class UnevenBlends : public ::testing::TestWithParam<blend_case> {};

TEST_P(UnevenBlends, StayBlendsUnderTheStrip)
{
    const blend_case& c = GetParam();
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    if (c.x264 && !ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    scratch_dir dir;
    const std::string source = dir.file("source.y4m");
    const std::string capture = dir.file("capture.y4m");
    ASSERT_NO_FATAL_FAILURE(
        make_stream(interop_job_args("1s@TFR2", {"-O", "FRAME_ID 1"}), source, dir));
    const std::string vf = std::string("tblend=all_mode=normal:all_opacity=") + c.opacity;
    ASSERT_NO_FATAL_FAILURE(ffmpeg_capture(source, vf, c.x264, dir, capture));

    y4m_reader r;
    y4m_error err;
    const int fd = ::open(capture.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(y4m_open(r, fd, err)) << err.message;
    pattern_settings pattern = interop_pattern();
    pattern.frame_id = 1;
    const pattern_model m = pattern_model_make(pattern, 0, 23, r.info, capture_region{});
    frame_measure f;
    int64_t frames = 0;
    for (int64_t k = 0; y4m_next_frame(r, err) > 0; ++k, ++frames) {
        pattern_measure(m, frame_view_of(r), f);
        const identity id = pattern_identify(m, f, k);
        const bool later_heavier = c.later > 0.5;
        ASSERT_TRUE(id.known) << "capture frame " << k << (id.disagree ? ": disagrees" : "");
        EXPECT_FALSE(id.interpolated) << k;
        EXPECT_EQ(id.frame, later_heavier ? k + 1 : k) << k;
        EXPECT_EQ(id.second, later_heavier ? k : k + 1) << k;
        EXPECT_NEAR(id.second_weight, later_heavier ? 1 - c.later : c.later, 0.1) << k;
    }
    ::close(fd);
    EXPECT_EQ(frames, 23);
}

const blend_case blend_cases[] = {
    {"tblend_80_20", "0.2", 0.2, false},
    {"tblend_20_80", "0.8", 0.8, false},
    {"tblend_80_20_x264", "0.2", 0.2, true},
    {"tblend_20_80_x264", "0.8", 0.8, true},
};

INSTANTIATE_TEST_SUITE_P(StripJob, UnevenBlends, ::testing::ValuesIn(blend_cases),
                         [](const ::testing::TestParamInfo<blend_case>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
}  // namespace interpolated_interop_test
