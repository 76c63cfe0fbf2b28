// The events log (ANALYSIS_EVENTS) and the summary rewritten while the
// capture runs (ANALYSIS_REFRESH), through the built program. Captures are
// composed from the generator's own lossless stream with known faults: a
// frame left out, a frame held, two frames swapped, a 50/50 blend of two
// frames (sample by sample) and a picture of no frame.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

namespace analyzer_events_test {
namespace {

// 320x180 10-bit 4:2:0 at 60 Hz; lanes whose bars come back every 8, 8 and
// 4 frames, so with the band's 6 any 24 consecutive frames differ.
const std::vector<std::string> job = {"-pw", "320",          "-ph", "180",     "-bpc",
                                      "10",  "-u420",        "1",   "-bw",     "0,25,25,25",
                                      "-ma", "0,50,-50,100", "-f",  "5s@TFR10"};
constexpr size_t sample_bytes = 320 * 180 * 2 * 3 / 2;
constexpr size_t record_bytes = 6 + sample_bytes;

struct stream {
    std::string header;
    std::vector<std::string> frames;  // sample bytes of each frame
};

stream make_stream_of_job(const scratch_dir& dir)
{
    const std::string path = dir.file("source.y4m");
    std::vector<std::string> a = job;
    a.insert(a.end(), {"-ppm", "0", "-O", "Y4M_OUTPUT " + path});
    const run_result r = run_zentrova(a);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = text_of(path);
    stream s;
    const size_t header = bytes.find('\n') + 1;
    s.header = bytes.substr(0, header);
    for (size_t at = header; at + record_bytes <= bytes.size(); at += record_bytes)
        s.frames.push_back(bytes.substr(at + 6, sample_bytes));
    return s;
}

std::string record(const std::string& samples) { return "FRAME\n" + samples; }

// Sample by sample the mean of two frames (10-bit, little-endian).
std::string blend(const std::string& x, const std::string& y)
{
    std::string out = x;
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        const int a = static_cast<uint8_t>(x[i]) | static_cast<uint8_t>(x[i + 1]) << 8;
        const int b = static_cast<uint8_t>(y[i]) | static_cast<uint8_t>(y[i + 1]) << 8;
        const int m = (a + b + 1) / 2;
        out[i] = static_cast<char>(m & 0xFF);
        out[i + 1] = static_cast<char>(m >> 8);
    }
    return out;
}

// Lines of the events log, as JSON objects.
std::vector<nlohmann::json> events_of(const std::string& text)
{
    std::vector<nlohmann::json> out;
    for (const std::string& line : split(text, '\n')) {
        if (line.empty()) continue;
        nlohmann::json j;
        EXPECT_TRUE(parse_json(line, j)) << line;
        out.push_back(j);
    }
    return out;
}

std::vector<int64_t> frames_of(const std::vector<nlohmann::json>& events, const std::string& kind)
{
    std::vector<int64_t> out;
    for (const nlohmann::json& e : events)
        if (e.value("event", std::string()) == kind)
            out.push_back(e.at("source_frame").is_number() ? e.at("source_frame").get<int64_t>()
                                                           : -1);
    return out;
}

TEST(AnalyzerEvents, LinesOfEachKindAgreeWithTheSummary)
{
    // Frame 30 left out, 60 shown three times (a 1:1 cadence gives it one),
    // 90 and 91 swapped, 120 and 121 blended in place of both, a grey
    // picture in place of 150.
    scratch_dir dir;
    const stream src = make_stream_of_job(dir);
    ASSERT_EQ(src.frames.size(), 300u);
    std::string capture = src.header;
    for (size_t f = 0; f < src.frames.size(); ++f) {
        if (f == 30 || f == 121) continue;
        if (f == 60) capture += record(src.frames[f]) + record(src.frames[f]);
        if (f == 90) {
            capture += record(src.frames[91]) + record(src.frames[90]);
            continue;
        }
        if (f == 91) continue;
        if (f == 120) {
            capture += record(blend(src.frames[120], src.frames[121]));
            continue;
        }
        if (f == 150) {
            capture += record(std::string(sample_bytes, '\x02'));
            continue;
        }
        capture += record(src.frames[f]);
    }
    write_text_file(dir.file("cap.y4m"), capture);
    std::vector<std::string> a = job;
    a.insert(a.end(), {"-O", "ANALYSIS_EVENTS " + dir.file("ev.jsonl"), "-O",
                       "ANALYSIS_JSON " + dir.file("a.json"), dir.file("cap.y4m")});
    const run_result r = run_analyze(a);
    EXPECT_EQ(r.status, 3) << r.err;
    nlohmann::json j;
    ASSERT_TRUE(parse_json(text_of(dir.file("a.json")), j));
    const std::vector<nlohmann::json> events = events_of(text_of(dir.file("ev.jsonl")));
    // 150 is never shown: the grey picture stands in its place.
    EXPECT_EQ(frames_of(events, "dropped"), (std::vector<int64_t>{30, 150}));
    EXPECT_EQ(frames_of(events, "dropped"), j.at("dropped").get<std::vector<int64_t>>());
    EXPECT_EQ(frames_of(events, "stalled"), std::vector<int64_t>{60});
    EXPECT_EQ(frames_of(events, "stalled"), j.at("stalled").get<std::vector<int64_t>>());
    EXPECT_EQ(frames_of(events, "held_short"), j.at("held_short").get<std::vector<int64_t>>());
    EXPECT_EQ(frames_of(events, "blended"), std::vector<int64_t>{120});
    EXPECT_EQ(static_cast<int64_t>(frames_of(events, "blended").size()), j.value("blended", -1));
    EXPECT_EQ(frames_of(events, "out_of_order"), std::vector<int64_t>{90});
    EXPECT_EQ(static_cast<int64_t>(frames_of(events, "out_of_order").size()),
              j.value("out_of_order", -1));
    EXPECT_EQ(frames_of(events, "unknown"), std::vector<int64_t>{-1});
    EXPECT_EQ(j.value("unknown", -1), 1);
    // Each line says where in the capture: the grey picture is capture frame
    // 150 (one frame left out, one shown twice more before it).
    for (const nlohmann::json& e : events) {
        if (e.value("event", std::string()) != "unknown") continue;
        EXPECT_EQ(e.value("capture_frame", -1), 150);
        EXPECT_NEAR(e.value("time_seconds", -1.0), 150.0 / 60, 1e-6);
    }
}

// The analyzer reading standard input from a pipe the test writes into.
struct live_run {
    started_program program;
    int feed = -1;
};

live_run start_live(const std::vector<std::string>& args, const std::string& cwd)
{
    live_run l;
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    spawn_options options;
    options.stdin_fd = fds[0];
    std::vector<std::string> a = args;
    a.push_back("-");
    l.program = start_program_with(ZENTROVA_ANALYZE_BINARY, a, cwd, options);
    close(fds[0]);
    l.feed = fds[1];
    return l;
}

void feed(live_run& l, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t k = write(l.feed, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(k, 0);
        done += static_cast<size_t>(k);
    }
}

// Waits (up to 20 s) until `path` holds text for which `ready` is true.
bool wait_for_text(const std::string& path, const std::function<bool(const std::string&)>& ready)
{
    for (int i = 0; i < 2000; ++i) {
        if (file_exists(path) && ready(text_of(path))) return true;
        usleep(10000);
    }
    return false;
}

TEST(AnalyzerEvents, ADropIsWrittenWhileTheStreamRuns)
{
    // Frame 30 left out of a stream that stays open until the drop's line is
    // there: followed by 169 frames, enough to decide it by count; followed
    // by 9, too few, so that two seconds without a frame decide it.
    scratch_dir dir;
    const stream src = make_stream_of_job(dir);
    for (const size_t fed : {size_t{200}, size_t{40}}) {
        SCOPED_TRACE(fed);
        scratch_dir out;
        std::vector<std::string> a = job;
        a.insert(a.end(), {"-O", "ANALYSIS_EVENTS " + out.file("ev.jsonl")});
        live_run l = start_live(a, out.path);
        std::string bytes = src.header;
        for (size_t f = 0; f < fed; ++f)
            if (f != 30) bytes += record(src.frames[f]);
        feed(l, bytes);
        EXPECT_TRUE(wait_for_text(out.file("ev.jsonl"), [](const std::string& t) {
            return t.find("\"dropped\"") != std::string::npos;
        }));
        EXPECT_FALSE(wait_for_end(l.program.pid, 0));  // still reading
        EXPECT_EQ(frames_of(events_of(text_of(out.file("ev.jsonl"))), "dropped"),
                  std::vector<int64_t>{30});
        close(l.feed);
        ASSERT_TRUE(wait_for_end(l.program.pid, 20000));
        const run_result r = finish_program(l.program);
        EXPECT_EQ(r.status, 3) << r.err;
    }
}

TEST(AnalyzerEvents, ASegmentsSkewIsWrittenWhenTheCaptureMovesOnPastIt)
{
    // Two segments of 150 frames; frame 200, in the second, left out. The
    // first segment's skew line comes as soon as the second's frames do,
    // before the drop is decided; the second's at the end.
    scratch_dir dir;
    std::vector<std::string> two = job;
    two.back() = "2.5s@TFR10,2.5s@TFR10";
    const std::string source = dir.file("source.y4m");
    std::vector<std::string> g = two;
    g.insert(g.end(), {"-ppm", "0", "-O", "Y4M_OUTPUT " + source});
    ASSERT_EQ(run_zentrova(g).status, 0);
    std::string bytes = text_of(source);
    const size_t header = bytes.find('\n') + 1;
    bytes.erase(header + 200 * record_bytes, record_bytes);
    write_text_file(dir.file("cap.y4m"), bytes);
    std::vector<std::string> a = two;
    a.insert(a.end(), {"-O", "ANALYSIS_EVENTS " + dir.file("ev.jsonl"), dir.file("cap.y4m")});
    const run_result r = run_analyze(a);
    EXPECT_EQ(r.status, 3) << r.err;
    std::vector<std::string> order;
    for (const nlohmann::json& e : events_of(text_of(dir.file("ev.jsonl")))) {
        const std::string kind = e.value("event", std::string());
        order.push_back(kind == "skew" ? "skew " + std::to_string(e.value("segment", -1)) : kind);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"skew 0", "dropped", "skew 1"}));
}

TEST(AnalyzerEvents, OnStandardOutputTheRestGoesToStandardError)
{
    scratch_dir dir;
    const stream src = make_stream_of_job(dir);
    std::string capture = src.header;
    for (size_t f = 0; f < 100; ++f)
        if (f != 30) capture += record(src.frames[f]);
    write_text_file(dir.file("cap.y4m"), capture);
    std::vector<std::string> a = job;
    a.insert(a.end(), {"-O", "ANALYSIS_EVENTS -", dir.file("cap.y4m")});
    const run_result r = run_analyze(a);
    EXPECT_EQ(r.status, 3);
    const std::vector<nlohmann::json> events = events_of(r.out);
    EXPECT_EQ(frames_of(events, "dropped"), std::vector<int64_t>{30});
    EXPECT_EQ(r.err.rfind("Frame pattern: Frames 0 through 299 at 60.000 Hz;", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Dropped: 1 (30)\n"), std::string::npos) << r.err;
}

TEST(AnalyzerEvents, TheSummaryIsRewrittenWholeWhileTheCaptureRuns)
{
    scratch_dir dir;
    const stream src = make_stream_of_job(dir);
    std::vector<std::string> a = job;
    a.insert(a.end(), {"-O", "ANALYSIS_JSON " + dir.file("a.json"), "-O", "ANALYSIS_REFRESH 1"});
    live_run l = start_live(a, dir.path);
    std::string bytes = src.header;
    for (size_t f = 0; f < 100; ++f) bytes += record(src.frames[f]);
    feed(l, bytes);
    // A whole summary of the frames so far appears while the stream is open.
    nlohmann::json j;
    EXPECT_TRUE(wait_for_text(dir.file("a.json"), [&](const std::string& t) {
        return parse_json(t, j) && j.value("capture_frames", 0) == 100;
    }));
    EXPECT_TRUE(j.value("running", false));
    EXPECT_FALSE(wait_for_end(l.program.pid, 0));
    std::string rest;
    for (size_t f = 100; f < 300; ++f) rest += record(src.frames[f]);
    feed(l, rest);
    close(l.feed);
    ASSERT_TRUE(wait_for_end(l.program.pid, 20000));
    const run_result r = finish_program(l.program);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(parse_json(text_of(dir.file("a.json")), j));
    EXPECT_EQ(j.value("capture_frames", 0), 300);
    EXPECT_FALSE(j.value("running", true));
    EXPECT_EQ(temp_files_in(dir.path), std::vector<std::string>{});
}

}  // namespace
}  // namespace analyzer_events_test
