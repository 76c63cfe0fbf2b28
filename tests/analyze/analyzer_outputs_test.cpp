// The analyzer's output files through the built program: refused before the
// capture is opened when they name the capture or a folder that cannot be
// written, and never left partial: a failure at the end leaves no output
// under its final name (an earlier run's file stays as it was) and no
// temporary file. Captures come from the generator's own Y4M stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

namespace analyzer_outputs_test {
namespace {

const std::vector<std::string> job = {"-pw", "64",    "-ph", "48", "-bpc",
                                      "10",  "-u420", "1",   "-f", "0.5005s@TFR1"};

std::string make_capture(const scratch_dir& dir)
{
    const std::string path = dir.file("cap.y4m");
    std::vector<std::string> a = job;
    a.insert(a.end(), {"-ppm", "0", "-O", "Y4M_OUTPUT " + path});
    const run_result r = run_zentrova(a);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

run_result analyze(std::vector<std::string> extra, const std::string& capture)
{
    std::vector<std::string> a = job;
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back(capture);
    return run_analyze(a);
}

uint64_t size_of(const std::string& path) { return std::filesystem::file_size(path); }

TEST(AnalyzerOutputs, AnOutputNamingTheCaptureIsRefusedBeforeAnythingIsWritten)
{
    scratch_dir dir;
    const std::string capture = make_capture(dir);
    const uint64_t bytes = size_of(capture);
    ASSERT_EQ(::link(capture.c_str(), dir.file("hard.y4m").c_str()), 0);
    std::filesystem::create_symlink(capture, dir.file("soft.y4m"));
    struct named {
        const char* parameter;
        std::string path;
    };
    for (const named& n :
         {named{"ANALYSIS_CSV", capture}, named{"ANALYSIS_JSON", dir.file("hard.y4m")},
          named{"ANALYSIS_PLOT", dir.file("soft.y4m")}}) {
        SCOPED_TRACE(n.parameter);
        const run_result r = analyze({"-O", std::string(n.parameter) + " " + n.path}, capture);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "\nError: " + std::string(n.parameter) + " " + n.path +
                             " is the capture itself: name another file\n");
        EXPECT_EQ(size_of(capture), bytes);
    }
    EXPECT_EQ(temp_files_in(dir.path), std::vector<std::string>{});
}

TEST(AnalyzerOutputs, TwoOutputsOfOneFileAreRefused)
{
    // Only the one renamed last would be left; also by another spelling.
    scratch_dir dir;
    const std::string capture = make_capture(dir);
    const run_result r = analyze({"-O", "ANALYSIS_CSV " + dir.file("same.out"), "-O",
                                  "ANALYSIS_JSON " + dir.path + "/./same.out"},
                                 capture);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "\nError: ANALYSIS_JSON " + dir.path +
                         "/./same.out names the same file as ANALYSIS_CSV: name another file\n");
    const run_result e = analyze({"-O", "ANALYSIS_JSON " + dir.file("a.json"), "-O",
                                  "ANALYSIS_EVENTS " + dir.file("a.json")},
                                 capture);
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"cap.y4m"});
}

TEST(AnalyzerOutputs, AFolderThatCannotBeWrittenIsFoundBeforeTheCaptureIsOpened)
{
    // The capture does not exist: the output's failure comes first.
    scratch_dir dir;
    const run_result r =
        analyze({"-O", "ANALYSIS_JSON " + dir.file("nowhere/a.json")}, dir.file("missing.y4m"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing analysis JSON " + dir.file("nowhere/a.json") +
                         "\nreason: No such file or directory\n");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});
}

TEST(AnalyzerOutputs, AFailedCommitLeavesNoOutputAndKeepsAnEarlierRunsFile)
{
    // The plot's name is a folder: its rename fails after the CSV's and the
    // JSON's would have succeeded.
    scratch_dir dir;
    const std::string capture = make_capture(dir);
    write_text_file(dir.file("a.csv"), "an earlier run\n");
    std::filesystem::create_directory(dir.file("plot.svg"));
    const run_result r = analyze({"-O", "ANALYSIS_CSV " + dir.file("a.csv"), "-O",
                                  "ANALYSIS_JSON " + dir.file("a.json"), "-O",
                                  "ANALYSIS_PLOT " + dir.file("plot.svg")},
                                 capture);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error writing analysis plot " + dir.file("plot.svg") + "\nreason: Is a directory\n");
    EXPECT_EQ(text_of(dir.file("a.csv")), "an earlier run\n");
    EXPECT_FALSE(file_exists(dir.file("a.json")));
    EXPECT_EQ(temp_files_in(dir.path), std::vector<std::string>{});
}

TEST(AnalyzerOutputs, WrittenWholeUnderTheirNames)
{
    scratch_dir dir;
    const std::string capture = make_capture(dir);
    const run_result r =
        analyze({"-O", "ANALYSIS_CSV " + dir.file("a.csv"), "-O",
                 "ANALYSIS_JSON " + dir.file("a.json"), "-O", "ANALYSIS_PLOT " + dir.file("a.svg")},
                capture);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string header;
    EXPECT_EQ(read_csv(dir.file("a.csv"), header).size(), 12u);
    nlohmann::json j;
    EXPECT_TRUE(parse_json(text_of(dir.file("a.json")), j));
    EXPECT_NE(text_of(dir.file("a.svg")).find("</svg>"), std::string::npos);
    EXPECT_EQ(temp_files_in(dir.path), std::vector<std::string>{});
}

}  // namespace
}  // namespace analyzer_outputs_test
