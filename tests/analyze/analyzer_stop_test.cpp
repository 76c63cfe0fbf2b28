// A capture the analyzer does not read to its end: stopped by a signal
// while a live stream runs, cut inside a frame, broken by a malformed frame,
// or holding no frame at all. Each is reported like any capture (summary,
// CSV, JSON, plot) from the frames read, with `stopped_by` and the status
// each of them ends with. The streams are the generator's own, fed through a
// pipe the test holds open, so the analyzer waits for more when the signal
// comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

namespace analyzer_stop_test {
namespace {

// 64x48 10-bit 4:2:0: 4608 sample bytes a frame behind a 6-byte FRAME line.
const std::vector<std::string> job = {"-pw", "64",    "-ph", "48", "-bpc",
                                      "10",  "-u420", "1",   "-f", "4s@TFR10"};
constexpr size_t record_bytes = 6 + 64 * 48 * 2 * 3 / 2;

struct capture_bytes {
    std::vector<uint8_t> bytes;
    size_t header = 0;  // bytes of the header line
};

capture_bytes make_capture(const scratch_dir& dir)
{
    const std::string path = dir.file("source.y4m");
    std::vector<std::string> a = job;
    a.insert(a.end(), {"-ppm", "0", "-O", "Y4M_OUTPUT " + path});
    const run_result r = run_zentrova(a);
    EXPECT_EQ(r.status, 0) << r.err;
    capture_bytes c;
    c.bytes = read_file(path);
    for (size_t i = 0; i < c.bytes.size(); ++i) {
        if (c.bytes[i] == '\n') {
            c.header = i + 1;
            break;
        }
    }
    EXPECT_EQ((c.bytes.size() - c.header) % record_bytes, 0u);
    std::filesystem::remove(path);
    return c;
}

std::vector<std::string> outputs_args(const scratch_dir& out)
{
    std::vector<std::string> a = job;
    a.insert(a.end(),
             {"-O", "ANALYSIS_CSV " + out.file("a.csv"), "-O",
              "ANALYSIS_JSON " + out.file("a.json"), "-O", "ANALYSIS_PLOT " + out.file("a.svg")});
    return a;
}

void write_all(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = write(fd, p, n);
        ASSERT_GT(k, 0);
        p += k;
        n -= static_cast<size_t>(k);
    }
}

// The analyzer reading standard input from a pipe the test writes `bytes`
// into and then holds open; returns once the analyzer has taken every byte
// written (or ended).
struct live_run {
    started_program program;
    int feed = -1;
};

live_run start_live(const scratch_dir& out, const uint8_t* bytes, size_t n)
{
    live_run l;
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    spawn_options options;
    options.stdin_fd = fds[0];
    std::vector<std::string> a = outputs_args(out);
    a.push_back("-");
    l.program = start_program_with(ZENTROVA_ANALYZE_BINARY, a, out.path, options);
    write_all(fds[1], bytes, n);
    // Taken when the pipe holds nothing more; then a moment to identify
    // what was taken.
    for (int i = 0; i < 3000; ++i) {
        int queued = 0;
        if (ioctl(fds[0], FIONREAD, &queued) != 0 || queued == 0) break;
        usleep(1000);
    }
    close(fds[0]);
    usleep(200000);
    l.feed = fds[1];
    return l;
}

run_result stop(live_run& l, const std::vector<int>& signals)
{
    for (int sig : signals) EXPECT_EQ(kill(l.program.pid, sig), 0);
    const bool ended = wait_for_end(l.program.pid, 20000);
    if (!ended) kill(l.program.pid, SIGKILL);
    EXPECT_TRUE(ended);
    const run_result r = finish_program(l.program);
    close(l.feed);
    return r;
}

nlohmann::json json_of(const std::string& path)
{
    nlohmann::json j;
    EXPECT_TRUE(parse_json(text_of(path), j)) << path;
    return j;
}

// The reports agree: the JSON's frame count is the CSV's number of distinct
// capture frames, the plot is a whole SVG, and nothing else was left.
void expect_whole_reports(const scratch_dir& out, int64_t frames, const std::string& stopped_by)
{
    const nlohmann::json j = json_of(out.file("a.json"));
    EXPECT_EQ(j.value("capture_frames", int64_t{-1}), frames);
    if (stopped_by.empty()) {
        EXPECT_TRUE(j.contains("stopped_by") && j.at("stopped_by").is_null());
    } else {
        EXPECT_EQ(j.value("stopped_by", std::string()), stopped_by);
    }
    std::string header;
    std::set<std::string> distinct;
    for (const csv_line& r : read_csv(out.file("a.csv"), header)) distinct.insert(r.capture_frame);
    EXPECT_EQ(header, analysis_csv_header);
    EXPECT_EQ(static_cast<int64_t>(distinct.size()), frames);
    const std::string svg = text_of(out.file("a.svg"));
    EXPECT_EQ(svg.rfind("<svg", 0) == 0 || svg.rfind("<?xml", 0) == 0, true) << svg.substr(0, 40);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_EQ(list_dir(out.path), (std::vector<std::string>{"a.csv", "a.json", "a.svg"}));
}

TEST(AnalyzerStop, ASignalMidStreamReportsTheFramesRead)
{
    scratch_dir src;
    const capture_bytes c = make_capture(src);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        scratch_dir out;
        live_run l = start_live(out, c.bytes.data(), c.header + 100 * record_bytes);
        const run_result r = stop(l, {sig});
        const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Capture frames: 100\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Stopped: " + name + " (the frames read before it are reported)\n" +
                             "Result: every frame in order, none dropped\n"),
                  std::string::npos)
            << r.out;
        expect_whole_reports(out, 100, name);
    }
}

TEST(AnalyzerStop, ASignalBeforeTheFirstFrameReportsNoFrames)
{
    scratch_dir src;
    const capture_bytes c = make_capture(src);
    // The header alone, and nothing at all.
    for (const size_t n : {c.header, size_t{0}}) {
        SCOPED_TRACE(n);
        scratch_dir out;
        live_run l = start_live(out, c.bytes.data(), n);
        const run_result r = stop(l, {SIGINT});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.out.find("Capture frames: 0\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Result: no frames\n"), std::string::npos) << r.out;
        expect_whole_reports(out, 0, "SIGINT");
    }
}

TEST(AnalyzerStop, ASecondSignalEndsAtOnce)
{
    // Both signals wait while the program is stopped and are taken one
    // after the other when it goes on: the second ends it before it can
    // report, and no output or temporary file is left.
    scratch_dir src;
    const capture_bytes c = make_capture(src);
    scratch_dir out;
    live_run l = start_live(out, c.bytes.data(), c.header + 10 * record_bytes);
    const run_result r = stop(l, {SIGSTOP, SIGINT, SIGTERM, SIGCONT});
    EXPECT_EQ(r.status, 143);
    EXPECT_EQ(list_dir(out.path), std::vector<std::string>{});
}

struct broken_case {
    const char* name;
    const char* stopped_by;
    int status;
};

TEST(AnalyzerStop, ACaptureThatBreaksOffIsReportedUpToTheBreak)
{
    scratch_dir src;
    const capture_bytes c = make_capture(src);
    for (const broken_case& b :
         {broken_case{"cut", "cut", 2}, broken_case{"malformed", "malformed", 2},
          broken_case{"no_frame", "", 3}}) {
        SCOPED_TRACE(b.name);
        scratch_dir out;
        std::vector<uint8_t> bytes = c.bytes;
        int64_t frames = 0;
        std::string message;
        if (std::string(b.name) == "cut") {
            // Ends 100 bytes into frame 7's samples.
            bytes.resize(c.header + 7 * record_bytes + 106);
            frames = 7;
        } else if (std::string(b.name) == "malformed") {
            bytes[c.header + 5 * record_bytes + 4] = 'X';  // "FRAMX"
            frames = 5;
        } else {
            bytes.resize(c.header);
        }
        const std::string capture = src.file(std::string(b.name) + ".y4m");
        write_text_file(capture, std::string(bytes.begin(), bytes.end()));
        std::vector<std::string> a = outputs_args(out);
        a.push_back(capture);
        const run_result r = run_analyze(a);
        EXPECT_EQ(r.status, b.status) << r.err;
        EXPECT_NE(r.out.find("Capture frames: " + std::to_string(frames) + "\n"), std::string::npos)
            << r.out;
        if (frames == 0) {
            EXPECT_NE(r.out.find("Result: no frames\n"), std::string::npos);
        } else {
            EXPECT_NE(r.out.find("Result: the capture broke off (" + std::string(b.stopped_by) +
                                 "); the frames before it: every frame in order, none dropped\n"),
                      std::string::npos)
                << r.out;
        }
        if (b.status == 2) {
            EXPECT_EQ(r.err.rfind("Capture " + capture + ": frame " + std::to_string(frames), 0),
                      0u)
                << r.err;
        }
        expect_whole_reports(out, frames, b.stopped_by);
    }
}

}  // namespace
}  // namespace analyzer_stop_test
