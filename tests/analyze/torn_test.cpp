// Torn frames read back: captures put together row by row from the
// generator's own lossless stream (1 to 3 tears per frame at rows drawn
// from a fixed seed, every fourth frame whole), with and without the
// per-row code column, read by zentrova-analyze. The truth is the
// composition itself: which source frame each row was copied from.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

namespace torn_test {
namespace {

using nlohmann::json;

constexpr int height = 360;

// The generator's configuration (the interop tests' 10-bit 4:2:0 at
// 640x360, 240 frames at 60 Hz), which the analyzer reads too.
std::vector<std::string> job_args(bool scanline)
{
    if (scanline) return interop_job_args("4s@TFR10", {"-O", "SCANLINE_ID 1"});
    return interop_job_args("4s@TFR10");
}

struct analysed {
    run_result run;
    std::vector<struct csv_line> rows;
    json summary;
};

analysed analyse(bool scanline, const std::string& capture, const scratch_dir& dir)
{
    analysed a;
    std::vector<std::string> an = job_args(scanline);
    an.insert(an.end(), {"-O", "ANALYSIS_CSV " + dir.file("a.csv"), "-O",
                         "ANALYSIS_JSON " + dir.file("a.json"), capture});
    a.run = run_analyze(an);
    std::string header;
    a.rows = read_csv(dir.file("a.csv"), header);
    EXPECT_EQ(header, analysis_csv_header);
    EXPECT_TRUE(parse_json(text_of(dir.file("a.json")), a.summary)) << a.run.err;
    return a;
}

// The torn capture of `truth` from the stream's frames, written to `path`.
void write_torn(const y4m_420_stream& s, const std::vector<row_parts>& truth,
                const std::string& path)
{
    std::vector<std::vector<uint8_t>> frames;
    for (const row_parts& p : truth) frames.push_back(compose_rows(s, p));
    ASSERT_TRUE(write_y4m_420(path, s, frames));
}

class torn_lossless : public ::testing::TestWithParam<bool> {};

// With the code column every part is named and placed to +-1 row in at
// least 97 % of the torn frames; without it, at least 95 % have their
// parts with rows inside their brackets (parts without moving rows left
// out). No whole frame is called torn, and each shows its own frame.
TEST_P(torn_lossless, parts_and_rows_match_the_composition)
{
    const bool scanline = GetParam();
    scratch_dir dir;
    ASSERT_NO_FATAL_FAILURE(make_stream(job_args(scanline), dir.file("source.y4m"), dir));
    const y4m_420_stream s = read_y4m_420(dir.file("source.y4m"));
    ASSERT_EQ(s.frames.size(), 240u);
    ASSERT_EQ(s.height, height);
    const std::vector<row_parts> truth = torn_plan(239, height, 7);
    ASSERT_NO_FATAL_FAILURE(write_torn(s, truth, dir.file("torn.y4m")));

    const analysed a = analyse(scanline, dir.file("torn.y4m"), dir);
    ASSERT_EQ(a.rows.size(), truth.size());
    const torn_score sc = score_torn(truth, a.rows, a.summary, height, 1, !scanline);
    std::ostringstream failed;
    for (size_t k : sc.failures) {
        failed << "\n" << k << ": read " << a.rows[k].parts << ", made";
        for (size_t i = 0; i < truth[k].frames.size(); ++i)
            failed << " " << truth[k].frames[i] << "@" << truth[k].rows[i];
    }
    EXPECT_GE(sc.torn, 80);
    EXPECT_GE(sc.right, scanline ? sc.torn * 97 / 100 : sc.torn * 95 / 100) << failed.str();
    EXPECT_EQ(sc.untorn_called_torn, 0) << failed.str();
    for (size_t k = 0; k < truth.size(); ++k) {
        if (truth[k].frames.size() == 1) {
            EXPECT_EQ(a.rows[k].source_frame, std::to_string(truth[k].frames[0])) << k;
        }
    }
    EXPECT_EQ(a.run.status, 3);
}

INSTANTIATE_TEST_SUITE_P(code_column, torn_lossless, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? std::string("with_code_column")
                                            : std::string("without_code_column");
                         });

// The outputs of a torn capture: the CSV's parts column as FRAME@ROW words
// top to bottom, agreeing with the JSON's torn_frames; the frame named is
// the part with the most rows; frames shown only as parts are not dropped;
// the summary's torn line; status 3. The untorn stream reads clean.
TEST(torn_outputs, csv_json_summary_and_status)
{
    scratch_dir dir;
    ASSERT_NO_FATAL_FAILURE(make_stream(job_args(true), dir.file("source.y4m"), dir));
    const y4m_420_stream s = read_y4m_420(dir.file("source.y4m"));
    ASSERT_GE(s.frames.size(), 12u);
    // Frames 0..9 whole except capture frame 4: frames 4, 5 and 6 from rows
    // 0, 100 and 300 (frame 5 has the most rows); capture frame 5 goes on
    // with frame 7.
    std::vector<row_parts> truth;
    for (int64_t f : {0, 1, 2, 3}) truth.push_back({{f}, {0}});
    truth.push_back({{4, 5, 6}, {0, 100, 300}});
    for (int64_t f : {7, 8, 9, 10, 11}) truth.push_back({{f}, {0}});
    ASSERT_NO_FATAL_FAILURE(write_torn(s, truth, dir.file("torn.y4m")));

    const analysed a = analyse(true, dir.file("torn.y4m"), dir);
    ASSERT_EQ(a.rows.size(), truth.size());
    EXPECT_EQ(a.run.status, 3);
    EXPECT_EQ(a.rows[4].event, "torn");
    EXPECT_EQ(a.rows[4].source_frame, "5");
    EXPECT_EQ(a.rows[4].second_frame, "");
    EXPECT_EQ(a.rows[4].second_weight, "");
    EXPECT_EQ(a.rows[4].field, "");
    // Rows exact to +-1 losslessly.
    std::istringstream words(a.rows[4].parts);
    std::vector<std::pair<int, int>> parts;
    std::string w;
    while (words >> w) {
        const size_t at = w.find('@');
        ASSERT_NE(at, std::string::npos) << a.rows[4].parts;
        parts.emplace_back(std::stoi(w.substr(0, at)), std::stoi(w.substr(at + 1)));
    }
    ASSERT_EQ(parts.size(), 3u) << a.rows[4].parts;
    EXPECT_EQ(parts[0], std::make_pair(4, 0));
    EXPECT_EQ(parts[1].first, 5);
    EXPECT_NEAR(parts[1].second, 100, 1);
    EXPECT_EQ(parts[2].first, 6);
    EXPECT_NEAR(parts[2].second, 300, 1);
    for (size_t k = 0; k < a.rows.size(); ++k) {
        if (k != 4) {
            EXPECT_EQ(a.rows[k].parts, "") << k;
        }
    }
    EXPECT_EQ(a.rows[5].source_frame, "7");

    ASSERT_TRUE(a.summary.contains("torn"));
    EXPECT_EQ(a.summary["torn"], 1);
    ASSERT_EQ(a.summary["torn_frames"].size(), 1u);
    const json& t = a.summary["torn_frames"][0];
    EXPECT_EQ(t["capture_frame"], 4);
    EXPECT_TRUE(t["field"].is_null());
    ASSERT_EQ(t["parts"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t["parts"][i]["frame"], parts[i].first);
        EXPECT_EQ(t["parts"][i]["row"], parts[i].second);
        EXPECT_LE(t["parts"][i]["row_low"].get<int>(), parts[i].second);
        EXPECT_GE(t["parts"][i]["row_high"].get<int>(), parts[i].second);
    }
    // Frames 4 and 6, shown only in part, are not dropped.
    EXPECT_TRUE(a.summary["dropped"].empty()) << a.summary["dropped"];
    EXPECT_NE(a.run.out.find("Torn: 1 (capture frames 4)"), std::string::npos) << a.run.out;
    EXPECT_NE(a.run.out.find("Result: frames torn, none dropped or out of order"),
              std::string::npos)
        << a.run.out;

    // The stream itself: nothing torn, status 0.
    const analysed clean = analyse(true, dir.file("source.y4m"), dir);
    EXPECT_EQ(clean.run.status, 0) << clean.run.out;
    EXPECT_EQ(clean.summary["torn"], 0);
    EXPECT_TRUE(clean.summary["torn_frames"].empty());
    EXPECT_NE(clean.run.out.find("Torn: 0\n"), std::string::npos) << clean.run.out;
    for (size_t k = 0; k < clean.rows.size(); ++k)
        ASSERT_TRUE(
            shows_alone(clean.rows[k], static_cast<int64_t>(k), static_cast<int64_t>(k) - 1))
            << k;
}

}  // namespace
}  // namespace torn_test
