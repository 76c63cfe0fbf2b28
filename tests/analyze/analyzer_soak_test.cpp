// A long capture costs no more memory than a short one, and its plot stays
// small and readable: the built analyzer's peak resident set over 10 000 and
// over 100 000 frames of the generator's stream through a pipe (every output
// on), and the plot of a long timeline made in process, whose legend names
// only what occurred.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "analyze/report.h"
#include "analyze/timeline.h"
#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

namespace analyzer_soak_test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizer_build = true;
#else
constexpr bool sanitizer_build = false;
#endif

// The analyzer's own peak RSS (bytes) over `frames` frames of 64x48 from
// the generator through a pipe, with CSV, JSON, plot and events on.
long peak_rss_over(int64_t frames, const scratch_dir& dir)
{
    std::vector<std::string> job = {
        "-pw", "64",    "-ph", "48", "-bpc",
        "10",  "-u420", "1",   "-f", std::to_string(static_cast<double>(frames) / 60) + "s@TFR10"};
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    spawn_options gen_options;
    gen_options.stdout_fd = fds[1];
    std::vector<std::string> gen = job;
    gen.insert(gen.end(), {"-ppm", "0", "-O", "Y4M_OUTPUT -"});
    started_program g = start_zentrova_with(gen, dir.path, gen_options);
    close(fds[1]);

    std::vector<std::string> a = job;
    a.insert(a.end(), {"-O", "ANALYSIS_CSV a.csv", "-O", "ANALYSIS_JSON a.json", "-O",
                       "ANALYSIS_PLOT a.svg", "-O", "ANALYSIS_EVENTS a.jsonl", "-"});
    std::vector<char*> argv;
    const std::string program = ZENTROVA_ANALYZE_BINARY;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        if (chdir(dir.path.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    finish_program(g);
    return usage.ru_maxrss * 1024L;
}

TEST(AnalyzerSoak, MemoryDoesNotGrowWithTheCapture)
{
    if (sanitizer_build) GTEST_SKIP() << "the sanitizers keep freed memory in quarantine";
    scratch_dir dir;
    const long short_run = peak_rss_over(10000, dir);
    const long long_run = peak_rss_over(100000, dir);
    EXPECT_LE(long_run - short_run, 4L << 20) << short_run << " then " << long_run;
    nlohmann::json j;
    ASSERT_TRUE(parse_json(text_of(dir.file("a.json")), j));
    EXPECT_EQ(j.value("capture_frames", -1), 100000);
    EXPECT_LT(std::filesystem::file_size(dir.file("a.svg")), 4u << 20);
}

TEST(AnalyzerSoak, TheLongPlotIsSmallAndNamesOnlyWhatOccurred)
{
    // 24 Hz into 60 Hz for 200 000 capture frames, frames 1000, 2000, ...
    // left out and frame 50 500 shown one capture frame longer.
    analysis a;
    a.keep_frames = false;
    a.capture_rate = {60, 1};
    source_segment s;
    s.frames = 100000;
    s.source_rate = {24, 1};
    a.segments.push_back(s);
    int64_t drops = 0;
    for (int32_t f = 0; f < 80000; ++f) {
        if (f % 1000 == 0 && f > 0) {
            ++drops;
            continue;
        }
        int n = f % 2 == 0 ? 3 : 2;
        if (f == 50500) ++n;
        identity id;
        id.known = true;
        id.frame = f;
        for (int i = 0; i < n; ++i) timeline_add(a, id);
    }
    timeline_finish(a);
    EXPECT_EQ(static_cast<int64_t>(a.dropped.size()), drops);
    EXPECT_EQ(a.stalled, std::vector<int64_t>{50500});
    const std::string svg = plot_svg(a);
    EXPECT_LT(svg.size(), 4u << 20);
    EXPECT_LE(a.plot.size(), plot_bins_kept);
    // The legend: frames shown, held beyond the cadence, dropped, the ideal
    // schedule; nothing that did not occur.
    // A legend entry is a text right of a 10 x 10 swatch.
    auto in_legend = [&](const std::string& label) {
        return std::regex_search(svg, std::regex("height=\"10\" fill=\"#[0-9a-f]{6}\"/><text "
                                                 "x=\"[0-9.]+\" y=\"[0-9.]+\">" +
                                                 label + "</text>"));
    };
    for (const char* present : {"frame shown", "held beyond the cadence",
                                "dropped \\(x at its moment\\)", "ideal schedule"})
        EXPECT_TRUE(in_legend(present)) << present;
    for (const char* absent :
         {"blended.*", "unknown", "torn", "combed.*", "out of order", "in-between", "held short.*"})
        EXPECT_FALSE(in_legend(absent)) << absent;
    // One mark per drop (fewer than 400 of them), each a path of its own.
    size_t marks = 0;
    for (size_t at = svg.find("l6 6 m0 -6 l-6 6"); at != std::string::npos;
         at = svg.find("l6 6 m0 -6 l-6 6", at + 1))
        ++marks;
    EXPECT_EQ(static_cast<int64_t>(marks), drops);
}

TEST(AnalyzerSoak, WovenPairsArePlottedAsFramesShown)
{
    // A top-field-first source read as progressive frames: every frame a
    // woven pair (no fault), then one pair of the wrong order (a fault).
    for (const bool wrong : {false, true}) {
        analysis a;
        a.capture_rate = {30, 1};
        source_segment s;
        s.frames = 100;
        s.source_rate = {60, 1};
        a.segments.push_back(s);
        a.woven_step = 1;
        for (int32_t f = 0; f < 60; f += 2) {
            identity id;
            id.known = true;
            id.combed = true;
            id.frame = wrong && f == 30 ? f + 1 : f;
            id.second = wrong && f == 30 ? f : f + 1;
            timeline_add(a, id);
        }
        timeline_finish(a);
        EXPECT_EQ(a.combed, 30);
        EXPECT_EQ(a.combed_faults, wrong ? 1 : 0);
        const std::string svg = plot_svg(a);
        EXPECT_NE(svg.find(">frame shown</text>"), std::string::npos);
        EXPECT_EQ(svg.find(">combed (line to the odd rows' frame)</text>") != std::string::npos,
                  wrong);
    }
}

}  // namespace
}  // namespace analyzer_soak_test
