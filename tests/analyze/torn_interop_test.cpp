// Torn frames and the per-row code column through real pipelines. Torn
// captures are put together row by row from the generator's lossless
// stream (the truth: which source frame each row was copied from), then
// coded with libx264 (8-bit 4:2:0) at CRF 23 and 28 and decoded. And the
// code column must change nothing the analyzer reads elsewhere: the same
// pipelines (a clean stream, a cadence, blends) with and without it read
// alike. Skips when ffmpeg or libx264 is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

// Named after the file: its helpers share names with other files of its
// program, which compile with it as one unit.
namespace torn_interop_test {
namespace {

using nlohmann::json;

constexpr int height = 360;

std::vector<std::string> job_args(const std::string& plan, bool scanline)
{
    if (scanline) return interop_job_args(plan, {"-O", "SCANLINE_ID 1"});
    return interop_job_args(plan);
}

struct analysed {
    run_result run;
    std::vector<struct csv_line> rows;
    json summary;
};

analysed analyse(const std::vector<std::string>& job, const std::string& capture,
                 const scratch_dir& dir)
{
    analysed a;
    std::vector<std::string> an = job;
    an.insert(an.end(), {"-O", "ANALYSIS_CSV " + dir.file("a.csv"), "-O",
                         "ANALYSIS_JSON " + dir.file("a.json"), capture});
    a.run = run_analyze(an);
    std::string header;
    a.rows = read_csv(dir.file("a.csv"), header);
    EXPECT_EQ(header, analysis_csv_header);
    EXPECT_TRUE(parse_json(text_of(dir.file("a.json")), a.summary)) << a.run.err;
    return a;
}

bool have_x264()
{
    return run_program("ffmpeg", {"-version"}).status == 0 && ffmpeg_has_encoder("libx264");
}

struct coded_case {
    const char* name;
    int crf;
    bool scanline;
    int tolerance;    // rows, with the code column
    int least_right;  // per cent of torn frames
};

void PrintTo(const coded_case& c, std::ostream* os) { *os << c.name; }

class torn_coded : public ::testing::TestWithParam<coded_case> {};

// Through H.264 with the code column, at least 95 % of the torn frames are
// named with their parts' frames and rows to +-3; without it the parts are
// bracketed as losslessly. No whole frame is called torn.
TEST_P(torn_coded, parts_survive_h264)
{
    if (!have_x264()) GTEST_SKIP() << "ffmpeg with libx264 is not available";
    const coded_case& c = GetParam();
    scratch_dir dir;
    const std::vector<std::string> job = job_args("4s@TFR10", c.scanline);
    ASSERT_NO_FATAL_FAILURE(make_stream(job, dir.file("source.y4m"), dir));
    const y4m_420_stream s = read_y4m_420(dir.file("source.y4m"));
    ASSERT_EQ(s.frames.size(), 240u);
    const std::vector<row_parts> truth = torn_plan(239, height, 11);
    std::vector<std::vector<uint8_t>> frames;
    for (const row_parts& p : truth) frames.push_back(compose_rows(s, p));
    ASSERT_TRUE(write_y4m_420(dir.file("torn.y4m"), s, frames));
    const std::string coded = dir.file("coded.mkv");
    const run_result enc =
        ffmpeg({"-i", dir.file("torn.y4m"), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                "veryfast", "-crf", std::to_string(c.crf), coded});
    ASSERT_EQ(enc.status, 0) << enc.err;
    const run_result dec = ffmpeg({"-i", coded, "-fps_mode", "passthrough", "-strict", "-1", "-f",
                                   "yuv4mpegpipe", dir.file("capture.y4m")});
    ASSERT_EQ(dec.status, 0) << dec.err;

    const analysed a = analyse(job, dir.file("capture.y4m"), dir);
    ASSERT_EQ(a.rows.size(), truth.size());
    const torn_score sc = score_torn(truth, a.rows, a.summary, height, c.tolerance, !c.scanline);
    std::ostringstream failed;
    for (size_t k : sc.failures) {
        failed << "\n" << k << ": read " << a.rows[k].parts << ", made";
        for (size_t i = 0; i < truth[k].frames.size(); ++i)
            failed << " " << truth[k].frames[i] << "@" << truth[k].rows[i];
    }
    EXPECT_GE(sc.torn, 80);
    EXPECT_GE(sc.right * 100, sc.torn * c.least_right)
        << sc.right << " of " << sc.torn << failed.str();
    EXPECT_EQ(sc.untorn_called_torn, 0) << failed.str();
    for (size_t k = 0; k < truth.size(); ++k) {
        if (truth[k].frames.size() == 1) {
            EXPECT_EQ(a.rows[k].source_frame, std::to_string(truth[k].frames[0])) << k;
        }
    }
}

const coded_case coded_cases[] = {
    {"crf23_code_column", 23, true, 3, 95},
    {"crf28_code_column", 28, true, 3, 95},
    {"crf23_no_column", 23, false, 0, 95},
};

INSTANTIATE_TEST_SUITE_P(cases, torn_coded, ::testing::ValuesIn(coded_cases),
                         [](const ::testing::TestParamInfo<coded_case>& i) {
                             return std::string(i.param.name);
                         });

struct same_case {
    const char* name;
    const char* plan;
    const char* vf;  // ffmpeg filters ("" none)
    bool x264;
};

void PrintTo(const same_case& c, std::ostream* os) { *os << c.name; }

class code_column_unseen : public ::testing::TestWithParam<same_case> {};

// The same pipeline on the stream with and without the code column reads
// frame for frame the same: frames, events and blend weights (to 0.02),
// and no frame torn.
TEST_P(code_column_unseen, reads_as_without_it)
{
    if (run_program("ffmpeg", {"-version"}).status != 0) GTEST_SKIP() << "ffmpeg is missing";
    const same_case& c = GetParam();
    if (c.x264 && !ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "libx264 is missing";
    std::vector<analysed> reads;
    for (bool scanline : {false, true}) {
        scratch_dir dir;
        const std::vector<std::string> job = job_args(c.plan, scanline);
        ASSERT_NO_FATAL_FAILURE(make_stream(job, dir.file("source.y4m"), dir));
        ASSERT_NO_FATAL_FAILURE(
            ffmpeg_capture(dir.file("source.y4m"), c.vf, c.x264, dir, dir.file("capture.y4m")));
        reads.push_back(analyse(job, dir.file("capture.y4m"), dir));
    }
    const analysed& plain = reads[0];
    const analysed& marked = reads[1];
    ASSERT_EQ(plain.rows.size(), marked.rows.size());
    ASSERT_FALSE(plain.rows.empty());
    EXPECT_EQ(plain.run.status, marked.run.status) << marked.run.out;
    for (size_t k = 0; k < plain.rows.size(); ++k) {
        const struct csv_line& p = plain.rows[k];
        const struct csv_line& m = marked.rows[k];
        EXPECT_EQ(p.source_frame, m.source_frame) << k;
        EXPECT_EQ(p.second_frame, m.second_frame) << k;
        EXPECT_EQ(p.event, m.event) << k;
        EXPECT_EQ(p.second_weight.empty(), m.second_weight.empty()) << k;
        if (!p.second_weight.empty() && !m.second_weight.empty()) {
            EXPECT_NEAR(std::atof(p.second_weight.c_str()), std::atof(m.second_weight.c_str()),
                        0.02)
                << k;
        }
        EXPECT_EQ(m.parts, "") << k;
    }
    EXPECT_EQ(plain.summary["dropped"], marked.summary["dropped"]);
    EXPECT_EQ(marked.summary["torn"], 0);
}

const same_case same_cases[] = {
    {"clean", "2s@TFR10", "", false},
    {"cadence_23_976_to_59_94", "2s@TFR1", "fps=60000/1001", false},
    {"blend", "2s@TFR10", "tblend=all_mode=average", false},
    {"cadence_h264", "2s@TFR1", "fps=60000/1001", true},
};

INSTANTIATE_TEST_SUITE_P(cases, code_column_unseen, ::testing::ValuesIn(same_cases),
                         [](const ::testing::TestParamInfo<same_case>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
}  // namespace torn_interop_test
