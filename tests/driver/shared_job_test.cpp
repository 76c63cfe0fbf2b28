// Both programs read one job: for the parameters of the pattern and the plan
// a bad value gives the same "Error:" report and status from the generator
// and from the analyzer; the generator's output settings are checked by the
// generator only. Each row runs both built binaries on the same arguments
// (the analyzer with a capture that does not exist, which it opens only
// after the job was accepted).
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

namespace {

struct job_row {
    const char* name;
    std::vector<std::string> args;  // after the base job's
    const char* error;              // what follows "Error: " in the report
};

void PrintTo(const job_row& r, std::ostream* os) { *os << r.name; }

// 64x48 10-bit RGB, three lanes, one second at 60 Hz.
std::vector<std::string> base_args(const std::vector<std::string>& extra)
{
    std::vector<std::string> a = {"-pw", "64",         "-ph", "48",           "-bpc", "10",
                                  "-bw", "0,25,25,25", "-ma", "0,50,-50,100", "-fp",  "1s@TFR10"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

const std::string missing_capture = "/nonexistent-zentrova-capture.y4m";

// The generator on the base job and `extra`, writing into `dir` (its working
// folder too).
run_result run_generator(const std::vector<std::string>& extra, const scratch_dir& dir)
{
    std::vector<std::string> args = base_args(extra);
    args.insert(args.end(), {"-O", "OUT_DIR " + dir.path});
    return run_zentrova(args, dir.path);
}

// The analyzer on the same arguments and a capture that does not exist.
run_result run_analyzer(const std::vector<std::string>& extra)
{
    std::vector<std::string> args = base_args(extra);
    args.push_back(missing_capture);
    return run_analyze(args);
}

class SharedCheck : public ::testing::TestWithParam<job_row> {};

TEST_P(SharedCheck, BothProgramsRefuseWithTheSameReport)
{
    const job_row& row = GetParam();
    scratch_dir dir;
    const run_result gen = run_generator(row.args, dir);
    const run_result an = run_analyzer(row.args);

    const std::string expected = "\nError: " + std::string(row.error) + "\n";
    EXPECT_EQ(gen.status, 2);
    EXPECT_EQ(gen.err, expected);
    EXPECT_EQ(an.status, 2);
    EXPECT_EQ(an.err, expected);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "the generator left files";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SharedCheck,
    ::testing::Values(
        job_row{"WidthZeroRgb",
                {"-pw", "0"},
                "PIC_WIDTH is too small: the smallest accepted value is 1"},
        job_row{"HeightZeroRgb",
                {"-ph", "0"},
                "PIC_HEIGHT is too small: the smallest accepted value is 1"},
        job_row{"WidthOne422",
                {"-pw", "1", "-u422", "1"},
                "PIC_WIDTH is too small: the smallest accepted value is 2"},
        job_row{"WidthOne420",
                {"-pw", "1", "-u420", "1"},
                "PIC_WIDTH is too small: the smallest accepted value is 2"},
        job_row{"HeightZero420",
                {"-ph", "0", "-u420", "1"},
                "PIC_HEIGHT is too small: the smallest accepted value is 2"},
        job_row{"HeightOne420",
                {"-ph", "1", "-u420", "1"},
                "PIC_HEIGHT is too small: the smallest accepted value is 2"},
        job_row{"Depth8", {"-bpc", "8"}, "Unsupported BITS_PER_COMPONENT value = 8"},
        job_row{"Depth16", {"-bpc", "16"}, "Unsupported BITS_PER_COMPONENT value = 16"},
        job_row{"Modes420And422",
                {"-u420", "1", "-u422", "1"},
                "ERROR: OUTPUT_420, OUTPUT_422, and OUTPUT_Y444 modes cannot be enabled at the "
                "same time\n"},
        job_row{"Modes420And444",
                {"-u420", "1", "-O", "OUTPUT_Y444 1"},
                "ERROR: OUTPUT_420, OUTPUT_422, and OUTPUT_Y444 modes cannot be enabled at the "
                "same time\n"},
        job_row{"PatternUnknownRate",
                {"-fp", "1s@TFR14"},
                "FRAME_PATTERN contains unrecognized TFR 14\n"},
        job_row{"PatternNoRate",
                {"-fp", "1s"},
                "FRAME_PATTERN syntax not recognized. Format should be #s@TFR#,#s@TFR#,(etc.)\n"
                "For example 1s@TFR4,0.5s@TFR8 means 30 frames (1 second) at 29.97 Hz and 25 "
                "frames (0.5 second) at 50 Hz\n"},
        job_row{"PatternPastTheLargestFrame",
                {"-fp", "2e7s@TFR13"},
                "FRAME_PATTERN segment '2e7s@TFR13' gives a frame count outside the range of a "
                "32-bit integer"},
        job_row{"FrameRangeReversed",
                {"-O", "FIRST_FRAME 5", "-O", "LAST_FRAME 2"},
                "FIRST_FRAME (5) is after LAST_FRAME (2)"},
        job_row{"InterlacedHeightNotMultipleOf4With420",
                {"-ph", "50", "-u420", "1", "-O", "FIELD_ORDER tff"},
                "PIC_HEIGHT 50 does not suit FIELD_ORDER tff: the height must be a multiple of 4 "
                "with OUTPUT_420"},
        job_row{"InterlacedHeightOdd",
                {"-ph", "49", "-O", "FIELD_ORDER bff"},
                "PIC_HEIGHT 49 does not suit FIELD_ORDER bff: the height must be a multiple of 2"},
        job_row{"InterlacedOddFieldCount",
                {"-fp", "0.1s@TFR10,0.05s@TFR10", "-O", "FIELD_ORDER tff"},
                "FRAME_PATTERN segment '0.05s@TFR10' gives 3 fields: FIELD_ORDER needs an even "
                "number of fields in every segment"},
        job_row{"LaneBarTooWide",
                {"-bw", "0,1e300,25,25"},
                "BAR_WIDTHS element 1 gives a pixel value that is not a finite 32-bit number"},
        job_row{"LaneMotionTooLarge",
                {"-ma", "0,50,1e300,100"},
                "MOTION_AMOUNTS element 2 gives a pixel value that is not a finite 32-bit number"}),
    [](const ::testing::TestParamInfo<job_row>& info) { return std::string(info.param.name); });

// Values the parameter engine refuses (range, FRAME_ID) reach both programs
// through the same engine: same report, status 2.
TEST(SharedCheck, EngineRefusalsMatch)
{
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"-ufr", "-1"}, std::vector<std::string>{"-O", "FRAME_ID x"},
          std::vector<std::string>{"-O", "FRAME_ID -3"}}) {
        SCOPED_TRACE(extra.back());
        scratch_dir dir;
        const run_result gen = run_generator(extra, dir);
        const run_result an = run_analyzer(extra);
        EXPECT_EQ(gen.status, 2);
        EXPECT_EQ(an.status, 2);
        EXPECT_NE(gen.err.find("Error: "), std::string::npos) << gen.err;
        EXPECT_EQ(an.err, gen.err);
    }
}

// Settings of the generator's outputs only: the generator refuses them, the
// analyzer accepts the job and goes on to open its capture.
TEST(GeneratorOnlyCheck, AnalyzerLeavesThemAlone)
{
    struct row {
        std::vector<std::string> args;
        std::string generator_err;
        int generator_status;
    };
    const std::vector<row> rows = {
        {{"-dpx", "1", "-O", "HDRDPX_FILE_OUTPUT 1"},
         "Only one of DPX_FILE_OUTPUT and HDRDPX_FILE_OUTPUT can be enabled\n",
         1},
        {{"-O", "Y4M_OUTPUT out.y4m"},
         "\nError: Y4M_OUTPUT needs OUTPUT_Y444, OUTPUT_422 or OUTPUT_420\n",
         2},
        {{"-u420", "1", "-fp", "1s@TFR10,1s@TFR8", "-O", "Y4M_OUTPUT out.y4m"},
         "\nError: the frame plan mixes frame rates: set Y4M_RATE (N, N/D or TFRk) for the Y4M "
         "stream\n",
         2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.generator_err);
        scratch_dir dir;
        const run_result gen = run_generator(r.args, dir);
        EXPECT_EQ(gen.status, r.generator_status);
        EXPECT_EQ(gen.err, r.generator_err);

        const run_result an = run_analyzer(r.args);
        EXPECT_EQ(an.status, 1);
        EXPECT_EQ(an.err.rfind("Cannot open capture " + missing_capture + "\n", 0), 0u) << an.err;
    }
}

}  // namespace
