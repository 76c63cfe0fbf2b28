// Fields read back through ffmpeg: the generator's field-rate stream woven
// into interlaced frames (tinterlace=mode=interleave_top, interlace with
// its low-pass off), telecined (telecine, then setfield=tff, since the Y4M
// muxer flags telecine's output progressive), flagged with the wrong field
// order (setfield=bff), with 4:2:0 chroma made per field and
// progressively, bob-deinterlaced (bwdif, yadif) and blend-deinterlaced
// (pp=lb, whose output mixes a frame's two fields equally by definition). The truth comes from
// ffmpeg alone: each field of the capture and of the source extracted with
// the `field` filter and matched by framemd5 (a capture field shows the
// source frame whose field of the same parity has the same MD5); where the
// chroma is remade, luma alone is matched (extractplanes). Skips when
// ffmpeg is missing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

// Named after the file: its helpers share names with other files of its
// program, which compile with it as one unit.
namespace fields_interop_test {
namespace {

using nlohmann::json;

// 60 fields at 59.94 Hz: 30 woven frames.
const char* const field_plan = "1s@TFR9";
constexpr double field_rate = 60000.0 / 1001;

// ffmpeg's lossless Y4M output of `source` through `vf` into `out`.
void ffmpeg_y4m(const std::string& source, const std::string& vf, const std::string& out)
{
    const run_result r = ffmpeg({"-i", source, "-vf", vf, "-fps_mode", "passthrough", "-pix_fmt",
                                 "yuv420p10le", "-strict", "-1", "-f", "yuv4mpegpipe", out});
    ASSERT_EQ(r.status, 0) << r.err;
}

// MD5 of field `parity` (0 top, 1 bottom) of every frame of `y4m`, of all
// planes or of luma alone.
std::vector<std::string> field_md5s(const std::string& y4m, int parity, bool luma_only,
                                    const scratch_dir& dir)
{
    std::string vf = parity == 0 ? "field=type=top" : "field=type=bottom";
    if (luma_only) vf += ",extractplanes=y";
    const std::string path = dir.file("fields.md5");
    const run_result r =
        ffmpeg({"-i", y4m, "-vf", vf, "-fps_mode", "passthrough", "-f", "framemd5", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> md5s;
    for (const md5_line& l : frame_md5s(path)) md5s.push_back(l.md5);
    return md5s;
}

// Per capture frame and parity the source frame whose same field is
// bit-identical (-1: none, or more than one).
std::vector<std::array<int64_t, 2>> field_truth(const std::string& source,
                                                const std::string& capture, bool luma_only,
                                                const scratch_dir& dir)
{
    std::vector<std::array<int64_t, 2>> truth;
    for (int p = 0; p < 2; ++p) {
        std::map<std::string, int64_t> frame_of;
        for (const std::string& m : field_md5s(source, p, luma_only, dir)) {
            const auto n = static_cast<int64_t>(frame_of.size());
            if (!frame_of.emplace(m, n).second) frame_of[m] = -1;  // two source frames alike
        }
        const std::vector<std::string> seen = field_md5s(capture, p, luma_only, dir);
        truth.resize(seen.size());
        for (size_t k = 0; k < seen.size(); ++k) {
            const auto it = frame_of.find(seen[k]);
            truth[k][static_cast<size_t>(p)] = it == frame_of.end() ? -1 : it->second;
        }
    }
    return truth;
}

struct analysed {
    int status = -1;
    std::vector<csv_line> rows;
    json summary;
};

analysed analyse(const std::string& plan, const std::vector<std::string>& extra,
                 const std::string& capture, const scratch_dir& dir)
{
    std::vector<std::string> args = interop_job_args(plan, extra);
    args.insert(args.end(), {"-O", "ANALYSIS_CSV " + dir.file("a.csv"), "-O",
                             "ANALYSIS_JSON " + dir.file("a.json"), capture});
    const run_result r = run_analyze(args);
    analysed a;
    a.status = r.status;
    std::string header;
    a.rows = read_csv(dir.file("a.csv"), header);
    EXPECT_EQ(header, analysis_csv_header);
    EXPECT_TRUE(parse_json(text_of(dir.file("a.json")), a.summary)) << r.err;
    return a;
}

// The CSV read field by field shows, row by row, the truth's fields in the
// order top, bottom, at the field times, each one alone.
void expect_fields(const analysed& a, const std::vector<std::array<int64_t, 2>>& truth)
{
    ASSERT_EQ(a.rows.size(), 2 * truth.size());
    for (size_t i = 0; i < a.rows.size(); ++i) {
        const csv_line& r = a.rows[i];
        const size_t k = i / 2;
        const size_t p = i % 2;
        ASSERT_GE(truth[k][p], 0) << "no truth for field " << i;
        EXPECT_EQ(r.capture_frame, std::to_string(k)) << "row " << i;
        EXPECT_EQ(r.field, p == 0 ? "top" : "bottom") << "row " << i;
        EXPECT_EQ(r.source_frame, std::to_string(truth[k][p])) << "row " << i;
        EXPECT_EQ(r.second_frame, "") << "row " << i;
        EXPECT_NEAR(std::atof(r.time_seconds.c_str()), static_cast<double>(i) / field_rate, 1e-5);
    }
}

class fields_interop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    }
    scratch_dir dir;
    const std::string source = dir.file("source.y4m");
    const std::string capture = dir.file("capture.y4m");
};

TEST_F(fields_interop, woven_captures_read_by_fields_and_as_progressive)
{
    ASSERT_NO_FATAL_FAILURE(make_stream(interop_job_args(field_plan), source, dir));
    for (const char* weave : {"tinterlace=mode=interleave_top", "interlace=lowpass=off"}) {
        SCOPED_TRACE(weave);
        ASSERT_NO_FATAL_FAILURE(ffmpeg_y4m(source, weave, capture));
        const std::vector<std::array<int64_t, 2>> truth = field_truth(source, capture, false, dir);
        ASSERT_EQ(truth.size(), 30u);

        // Flagged It: read field by field, no fault.
        const analysed fields = analyse(field_plan, {}, capture, dir);
        EXPECT_EQ(fields.status, 0);
        expect_fields(fields, truth);
        EXPECT_EQ(fields.summary["field_order"], "tff");
        EXPECT_EQ(fields.summary["field_order_ok"], true);
        EXPECT_EQ(fields.summary["combed"], 0);
        EXPECT_EQ(fields.summary["dropped"].size(), 0u);

        // Read as progressive frames: combed, even rows the top field's
        // frame, odd rows the bottom's; a fault for a progressive job, woven
        // pairs when the job's frames are tff fields.
        const std::string flagged_p = dir.file("progressive.y4m");
        ASSERT_NO_FATAL_FAILURE(ffmpeg_y4m(capture, "setfield=prog", flagged_p));
        for (const auto& [extra, input, faults] :
             {std::tuple{std::vector<std::string>{"-O", "CAPTURE_FIELDS progressive"}, capture, 30},
              std::tuple{std::vector<std::string>{}, flagged_p, 30},
              std::tuple{std::vector<std::string>{"-O", "CAPTURE_FIELDS progressive", "-O",
                                                  "FIELD_ORDER tff"},
                         capture, 0}}) {
            const analysed frames = analyse(field_plan, extra, input, dir);
            EXPECT_EQ(frames.status, faults > 0 ? 3 : 0);
            ASSERT_EQ(frames.rows.size(), truth.size());
            for (size_t k = 0; k < truth.size(); ++k) {
                const csv_line& r = frames.rows[k];
                EXPECT_EQ(r.event, "combed") << "frame " << k;
                EXPECT_EQ(r.source_frame, std::to_string(truth[k][0])) << "frame " << k;
                EXPECT_EQ(r.second_frame, std::to_string(truth[k][1])) << "frame " << k;
                EXPECT_EQ(r.second_weight, "") << "frame " << k;
                EXPECT_EQ(r.field, "") << "frame " << k;
            }
            EXPECT_EQ(frames.summary["combed"], 30);
            EXPECT_EQ(frames.summary["combed_faults"], faults);
            EXPECT_EQ(frames.summary["blended"], 0);
            EXPECT_EQ(frames.summary["field_order"], "progressive");
            EXPECT_EQ(frames.summary["dropped"].size(), 0u);
        }
    }
}

TEST_F(fields_interop, wrong_flag_is_one_fault_and_the_fields_go_in_their_true_order)
{
    ASSERT_NO_FATAL_FAILURE(make_stream(interop_job_args(field_plan), source, dir));
    const std::string woven = dir.file("woven.y4m");
    ASSERT_NO_FATAL_FAILURE(ffmpeg_y4m(source, "tinterlace=mode=interleave_top", woven));
    const std::vector<std::array<int64_t, 2>> truth = field_truth(source, woven, false, dir);
    ASSERT_NO_FATAL_FAILURE(ffmpeg_y4m(woven, "setfield=bff", capture));
    ASSERT_NE(text_of(capture).find(" Ib "), std::string::npos);

    const analysed a = analyse(field_plan, {}, capture, dir);
    EXPECT_EQ(a.status, 3);
    expect_fields(a, truth);
    EXPECT_EQ(a.summary["field_order"], "tff");
    EXPECT_EQ(a.summary["field_order_ok"], false);
    EXPECT_EQ(a.summary["out_of_order"], 0);
    EXPECT_EQ(a.summary["dropped"].size(), 0u);

    // CAPTURE_FIELDS tff overrides the header: no fault.
    const analysed overridden = analyse(field_plan, {"-O", "CAPTURE_FIELDS tff"}, capture, dir);
    EXPECT_EQ(overridden.status, 0);
    EXPECT_EQ(overridden.summary["field_order_ok"], true);
}

TEST_F(fields_interop, telecine_reads_field_by_field_as_two_three)
{
    const char* const film = "1s@TFR1";  // 24 frames at 23.976 Hz
    ASSERT_NO_FATAL_FAILURE(make_stream(interop_job_args(film), source, dir));
    ASSERT_NO_FATAL_FAILURE(ffmpeg_y4m(source, "telecine,setfield=tff", capture));
    const std::vector<std::array<int64_t, 2>> truth = field_truth(source, capture, false, dir);
    ASSERT_EQ(truth.size(), 30u);

    const analysed a = analyse(film, {}, capture, dir);
    EXPECT_EQ(a.status, 0);
    expect_fields(a, truth);
    ASSERT_EQ(a.summary["segments"].size(), 1u);
    EXPECT_EQ(a.summary["segments"][0]["ideal_cadence"], "2:3");
    EXPECT_EQ(a.summary["segments"][0]["measured_cadence"], "2:3");
    EXPECT_EQ(a.summary["field_order"], "tff");
    EXPECT_EQ(a.summary["blended"], 0);
    EXPECT_EQ(a.summary["combed"], 0);
}

TEST_F(fields_interop, chroma_made_per_field_or_progressively)
{
    ASSERT_NO_FATAL_FAILURE(make_stream(interop_job_args(field_plan), source, dir));
    for (const char* interl : {"1", "0"}) {
        SCOPED_TRACE(std::string("interl=") + interl);
        const std::string vf = std::string("format=yuv444p10le,tinterlace=mode=interleave_top,"
                                           "scale=interl=") +
                               interl + ",format=yuv420p10le,setfield=tff";
        ASSERT_NO_FATAL_FAILURE(ffmpeg_y4m(source, vf, capture));
        const std::vector<std::array<int64_t, 2>> truth = field_truth(source, capture, true, dir);
        ASSERT_EQ(truth.size(), 30u);
        const analysed a = analyse(field_plan, {}, capture, dir);
        EXPECT_EQ(a.status, 0);
        expect_fields(a, truth);
    }
}

TEST_F(fields_interop, bob_deinterlaced_interlaced_source_has_no_fault)
{
    ASSERT_NO_FATAL_FAILURE(make_stream(interop_job_args(field_plan), source, dir));
    const std::string woven = dir.file("woven.y4m");
    ASSERT_NO_FATAL_FAILURE(ffmpeg_y4m(source, "tinterlace=mode=interleave_top", woven));
    for (const char* bob : {"bwdif=mode=send_field", "yadif=1"}) {
        SCOPED_TRACE(bob);
        ASSERT_NO_FATAL_FAILURE(ffmpeg_y4m(woven, bob, capture));
        // One frame per field, field k of the woven stream being plan frame
        // k; the plan's rate from its TFR, or twice Y4M_RATE (the woven
        // frames' rate).
        for (const std::vector<std::string>& rate :
             {std::vector<std::string>{}, std::vector<std::string>{"-O", "Y4M_RATE 30000/1001"}}) {
            std::vector<std::string> extra = {"-O", "FIELD_ORDER tff"};
            extra.insert(extra.end(), rate.begin(), rate.end());
            const analysed a = analyse(field_plan, extra, capture, dir);
            EXPECT_EQ(a.status, 0);
            ASSERT_EQ(a.rows.size(), 60u);
            int64_t prev = -1;
            for (size_t k = 0; k < a.rows.size(); ++k) {
                EXPECT_TRUE(shows_alone(a.rows[k], static_cast<int64_t>(k), prev)) << "frame " << k;
                prev = static_cast<int64_t>(k);
            }
            ASSERT_EQ(a.summary["segments"].size(), 1u);
            EXPECT_EQ(a.summary["segments"][0]["measured_cadence"], "1:1");
            EXPECT_EQ(a.summary["combed"], 0);
        }
    }
}

TEST_F(fields_interop, blend_deinterlaced_interlaced_source_reads_as_blends_of_two_fields)
{
    ASSERT_NO_FATAL_FAILURE(make_stream(interop_job_args(field_plan), source, dir));
    const std::string woven = dir.file("woven.y4m");
    ASSERT_NO_FATAL_FAILURE(ffmpeg_y4m(source, "tinterlace=mode=interleave_top", woven));
    // A linear blend of every row with its neighbours (1, 2, 1): each frame
    // mixes its two fields equally.
    const run_result blended = ffmpeg({"-i", woven, "-vf", "format=yuv420p,pp=lb,setfield=prog",
                                       "-strict", "-1", "-f", "yuv4mpegpipe", capture});
    if (blended.status != 0) GTEST_SKIP() << "ffmpeg has no pp filter: " << blended.err;
    const analysed a = analyse(field_plan, {"-O", "FIELD_ORDER tff"}, capture, dir);
    EXPECT_EQ(a.status, 0);
    ASSERT_EQ(a.rows.size(), 30u);
    for (size_t k = 0; k < a.rows.size(); ++k) {
        const csv_line& r = a.rows[k];
        EXPECT_EQ(r.event, "blend") << "frame " << k;
        EXPECT_EQ(r.source_frame, std::to_string(2 * k)) << "frame " << k;
        EXPECT_EQ(r.second_frame, std::to_string(2 * k + 1)) << "frame " << k;
        EXPECT_NEAR(std::atof(r.second_weight.c_str()), 0.5, 0.05) << "frame " << k;
    }
    EXPECT_EQ(a.summary["combed"], 0);
    EXPECT_EQ(a.summary["dropped"].size(), 0u);
}

}  // namespace
}  // namespace fields_interop_test
