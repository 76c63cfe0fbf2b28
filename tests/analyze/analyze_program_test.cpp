// The built zentrova-analyze program: its streams and exit status for usage
// errors, unreadable and malformed captures (from a file, a redirected file
// and a pipe), a capture read from standard input, a letterboxed capture read
// through ANALYZE_REGION; and the generator, which accepts the analyzer's
// parameters and ignores them. Captures come from the generator's own Y4M
// stream, cut, edited or framed here; no other tool is needed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

namespace {

// How the capture reaches the analyzer.
enum class feed { path, redirect, pipe };

// Runs the analyzer with `args` and the capture `file`: named as the last
// argument, or as "-" with standard input redirected from it or fed through
// a pipe.
run_result run_analyze_on(const std::vector<std::string>& args, const std::string& file, feed how)
{
    if (how == feed::path) {
        std::vector<std::string> a = args;
        a.push_back(file);
        return run_analyze(a);
    }
    const std::string script = how == feed::redirect ? "f=$1; shift; exec \"$@\" - < \"$f\""
                                                     : "f=$1; shift; cat \"$f\" | \"$@\" -";
    std::vector<std::string> a = {"-c", script, "sh", file, ZENTROVA_ANALYZE_BINARY};
    a.insert(a.end(), args.begin(), args.end());
    return run_program("sh", a);
}

// The small job of these tests: 320x180 10-bit 4:2:0, lanes of a quarter of
// the width whose bars come back every 8, 8 and 4 frames, so with the band's
// 6 the 24 frames of the plan all differ.
constexpr int32_t job_width = 320;
constexpr int32_t job_height = 180;
constexpr int64_t job_frames = 24;
constexpr int64_t job_frame_samples =
    int64_t{job_width} * job_height * 2 + 2 * int64_t{job_width / 2} * (job_height / 2) * 2;

std::vector<std::string> job_args(int32_t width, int32_t height, const std::string& plan)
{
    return {"-pw", std::to_string(width), "-ph", std::to_string(height), "-bpc", "10", "-u420", "1",
            "-bw", "0,25,25,25",          "-ma", "0,50,-50,100",         "-f",   plan};
}
const std::vector<std::string> job = job_args(job_width, job_height, "1s@TFR1");
const std::string plan_line = "Frame pattern: Frames 0 through 23 at 23.976 Hz;\n\n";

// The job's Y4M stream, made by the generator into `path`.
std::string make_capture(const scratch_dir& dir)
{
    const std::string path = dir.file("capture.y4m");
    std::vector<std::string> a = job;
    a.insert(a.end(), {"-ppm", "0", "-O", "Y4M_OUTPUT " + path, "-O", "OUT_DIR " + dir.path});
    const run_result r = run_zentrova(a);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

// The number named `key` in a JSON object's text; NaN when there is none
// (or the text is no JSON object).
double json_number(const std::string& json, const std::string& key)
{
    nlohmann::json j;
    if (!parse_json(json, j) || !j.is_object()) return std::nan("");
    return j.value(key, std::nan(""));
}

// The rates of the first (only) segment in an analysis JSON.
void expect_rates(const std::string& json, double source_hz, double capture_hz)
{
    nlohmann::json j;
    ASSERT_TRUE(parse_json(json, j) && j.contains("segments")) << json;
    const nlohmann::json& seg = j.at("segments").at(0);
    EXPECT_NEAR(seg.at("source_rate").get<double>(), source_hz, 1e-5) << json;
    EXPECT_NEAR(seg.at("capture_rate").get<double>(), capture_hz, 1e-5) << json;
}

const char* const usage_text =
    "Usage: zentrova-analyze -F <cfg_file> [-O\"PARAMETER <value>\" ...] CAPTURE\n"
    " CAPTURE is a YUV4MPEG2 file, or - for standard input.\n"
    " See README.txt for the parameters.\n";

TEST(AnalyzeProgram, UsageErrorsPrintTheUsageWithStatus2)
{
    const run_result none = run_analyze({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, usage_text);

    // An option the table does not know, before the capture: far from every
    // option, and a typo of one (the generator's suggestion line).
    const run_result unknown = run_analyze({"-pw", "320", "-zzzzzz", "capture.y4m"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, std::string("ERROR: Unknown option '-zzzzzz'!\n") + usage_text);
    const run_result typo = run_analyze({"-bcp", "10", "capture.y4m"});
    EXPECT_EQ(typo.status, 2);
    EXPECT_EQ(typo.err,
              std::string("ERROR: Unknown option '-bcp'!\ndid you mean -bpc?\n") + usage_text);
    const run_result field = run_analyze({"-O", "PIC_WIDHT 640", "capture.y4m"});
    EXPECT_EQ(field.status, 2);
    EXPECT_EQ(field.err, "\nError: unknown configuration field 'PIC_WIDHT'\ndid you mean "
                         "PIC_WIDTH?\n");

    // An option where the capture should be is no capture.
    const run_result option_last = run_analyze({"-pw", "320", "-bpc", "10", "-x"});
    EXPECT_EQ(option_last.status, 2);
    EXPECT_EQ(option_last.out, "");
    ASSERT_GE(option_last.err.size(), std::string(usage_text).size());
    EXPECT_EQ(option_last.err.substr(option_last.err.size() - std::string(usage_text).size()),
              usage_text);
}

TEST(AnalyzeProgram, HelpPrintsTheUsageOnStandardOutputWithStatus0)
{
    // Wherever it stands, with or without other arguments.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-h"}, {"-help"}, {"--help"}, {"-pw", "320", "-h"}, {"--help", "capture.y4m"}}) {
        SCOPED_TRACE(args.back());
        const run_result r = run_analyze(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage_text);
        EXPECT_EQ(r.err, "");
    }
}

TEST(AnalyzeProgram, UnreadableCaptureIsAnIoErrorWithStatus1)
{
    scratch_dir dir;
    const std::string missing = dir.file("missing.y4m");
    const run_result r = run_analyze_on(job, missing, feed::path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open capture " + missing + "\nreason: No such file or directory\n");
    EXPECT_EQ(r.out, plan_line);

    // A folder opens but cannot be read.
    const run_result folder = run_analyze_on(job, dir.path, feed::path);
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "Capture " + dir.path + ": capture header: read error: Is a directory\n");
}

// ---------------------------------------------------------------------------
// Malformed captures: each is the job's capture (or a header) changed as
// `make` says; the message names the byte offset and, past the header, the
// frame.

struct malformed_case {
    const char* name;
    std::string (*make)(const std::string& good);
    std::string (*message)(const std::string& good);
    // A fault after the header: the frames before it are reported all the
    // same, the summary saying what stopped the reading; null for a header
    // fault, which reports nothing.
    const char* stopped = nullptr;
};

void PrintTo(const malformed_case& c, std::ostream* os) { *os << c.name; }

int64_t header_bytes(const std::string& good) { return static_cast<int64_t>(good.find('\n')) + 1; }
int64_t frame_start(const std::string& good, int64_t frame)
{
    return header_bytes(good) + frame * (6 + job_frame_samples);
}
std::string cut_short(const std::string& good, int64_t frame, int64_t have)
{
    return "frame " + std::to_string(frame) + " at byte " +
           std::to_string(frame_start(good, frame)) + ": cut short (" + std::to_string(have) +
           " of " + std::to_string(6 + job_frame_samples) + " bytes: 6 of the FRAME line and " +
           std::to_string(job_frame_samples) + " of samples)";
}

const malformed_case malformed_cases[] = {
    {"bad_magic", [](const std::string&) -> std::string { return "YUV4MPEG3 W320 H180\n"; },
     [](const std::string&) -> std::string {
         return "capture header: not a YUV4MPEG2 capture (starts with 'YUV4MPEG3 ')";
     }},
    {"empty", [](const std::string&) -> std::string { return ""; },
     [](const std::string&) -> std::string { return "capture header: empty capture"; }},
    {"header_without_line_feed",
     [](const std::string&) -> std::string { return "YUV4MPEG2 W320 H180"; },
     [](const std::string&) -> std::string {
         return "capture header: cut short (19 bytes, no line feed)";
     }},
    {"unknown_colour_space",
     [](const std::string& good) {
         std::string s = good;
         const size_t c = s.find(" C420p10");
         return s.replace(c + 1, 7, "C411");
     },
     [](const std::string& good) {
         return "capture header: unknown colour space 'C411' at byte " +
                std::to_string(good.find(" C420p10") + 1);
     }},
    {"absurd_width", [](const std::string&) -> std::string { return "YUV4MPEG2 W70000 H180\n"; },
     [](const std::string&) -> std::string {
         return "capture header: bad width 'W70000' at byte 10";
     }},
    {"absurd_frame_size",
     [](const std::string&) -> std::string { return "YUV4MPEG2 W65536 H65536 C444p16\n"; },
     [](const std::string&) -> std::string {
         return "capture header: a frame of 25769803776 bytes (65536x65536 444p16) is more "
                "than the limit of 1073741824 bytes";
     }},
    {"truncated_frame",
     [](const std::string& good) {
         return good.substr(0, static_cast<size_t>(frame_start(good, 3) + 1000));
     },
     [](const std::string& good) { return cut_short(good, 3, 1000); },
     "Capture frames: 3\nIdentified: 3\n|Stopped: the capture ended inside a frame\n"},
    {"frame_line_without_data", [](const std::string& good) { return good + "FRAME\n"; },
     [](const std::string& good) { return cut_short(good, job_frames, 6); },
     "Capture frames: 24\nIdentified: 24\n|Stopped: the capture ended inside a frame\n"},
    {"frame_line_misspelt",
     [](const std::string& good) {
         std::string s = good;
         return s.replace(static_cast<size_t>(frame_start(good, 2)), 6, "FRAMX\n");
     },
     [](const std::string& good) {
         return "frame 2 at byte " + std::to_string(frame_start(good, 2)) +
                ": expected FRAME, found 'FRAMX\\x0a'";
     },
     "Capture frames: 2\nIdentified: 2\n|Stopped: a malformed frame\n"},
};

class AnalyzeMalformed : public ::testing::TestWithParam<malformed_case> {};

TEST_P(AnalyzeMalformed, Status2AndTheOffsetFromAFileAndFromAStream)
{
    const malformed_case& c = GetParam();
    scratch_dir dir;
    const std::string good = text_of(make_capture(dir));
    ASSERT_EQ(static_cast<int64_t>(good.size()), frame_start(good, job_frames));
    const std::string bad = dir.file("bad.y4m");
    write_text_file(bad, c.make(good));
    const std::string message = c.message(good);

    for (const feed how : {feed::path, feed::redirect, feed::pipe}) {
        const run_result r = run_analyze_on(job, bad, how);
        const std::string name = how == feed::path ? bad : "-";
        SCOPED_TRACE(how == feed::path ? "path" : how == feed::redirect ? "redirect" : "pipe");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Capture " + name + ": " + message + "\n");
        if (c.stopped == nullptr) {
            EXPECT_EQ(r.out, plan_line);
            continue;
        }
        EXPECT_EQ(r.out.substr(0, plan_line.size()), plan_line);
        for (const std::string& part : split(c.stopped, '|'))
            EXPECT_NE(r.out.find(part), std::string::npos) << part << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, AnalyzeMalformed, ::testing::ValuesIn(malformed_cases),
                         [](const ::testing::TestParamInfo<malformed_case>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Good captures.

// CSV rows of an untouched capture: every frame new, none skipped.
std::string identity_csv(int64_t frames)
{
    std::string csv = analysis_csv_header + "\n";
    for (int64_t k = 0; k < frames; ++k) {
        char time[32];
        std::snprintf(time, sizeof time, "%.6f", static_cast<double>(k) * 1001.0 / 24000.0);
        csv += std::to_string(k) + "," + time + "," + std::to_string(k) + ",,,new,0,,\n";
    }
    return csv;
}

TEST(AnalyzeProgram, CaptureFromStandardInputReadsAsFromAFile)
{
    scratch_dir dir;
    const std::string capture = make_capture(dir);
    const std::string expected_csv = identity_csv(job_frames);
    std::string file_summary;
    for (const feed how : {feed::path, feed::redirect, feed::pipe}) {
        SCOPED_TRACE(how == feed::path ? "path" : how == feed::redirect ? "redirect" : "pipe");
        std::vector<std::string> a = job;
        a.insert(a.end(), {"-O", "ANALYSIS_CSV " + dir.file("a.csv"), "-O",
                           "ANALYSIS_JSON " + dir.file("a.json")});
        const run_result r = run_analyze_on(a, capture, how);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(text_of(dir.file("a.csv")), expected_csv);
        const std::string json = text_of(dir.file("a.json"));
        EXPECT_EQ(json_number(json, "capture_frames"), 24) << json;
        EXPECT_EQ(json_number(json, "identified"), 24) << json;
        EXPECT_NE(json.find("\"dropped\": []"), std::string::npos) << json;
        // The summary names the capture; the rest is the same.
        std::string summary = r.out;
        const std::string name_line = "Capture: " + (how == feed::path ? capture : "-") + ",";
        const size_t at = summary.find(name_line);
        ASSERT_NE(at, std::string::npos) << summary;
        summary.replace(at, name_line.size(), "Capture: NAME,");
        if (how == feed::path) file_summary = summary;
        EXPECT_EQ(summary, file_summary);
    }
}

TEST(AnalyzeProgram, CaptureMayStandBeforeTheOptions)
{
    scratch_dir dir;
    const std::string capture = make_capture(dir);
    std::vector<std::string> a = {capture};
    a.insert(a.end(), job.begin(), job.end());
    a.insert(a.end(), {"-O", "ANALYSIS_CSV " + dir.file("a.csv")});
    const run_result r = run_analyze(a);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text_of(dir.file("a.csv")), identity_csv(job_frames));

    // Two captures: the second is refused with the usage.
    std::vector<std::string> two = a;
    two.push_back(capture);
    const run_result twice = run_analyze(two);
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.err,
              "ERROR: Unexpected argument " + capture + ": one capture only\n" + usage_text);
}

// Untouched captures of small pictures: whatever the picture leaves readable
// (a short picture has room for the band only), every frame is itself.
struct small_case {
    const char* name;
    int32_t width;
    int32_t height;
    const char* plan;
    int64_t frames;
};

void PrintTo(const small_case& c, std::ostream* os) { *os << c.name; }

class AnalyzeSmallPicture : public ::testing::TestWithParam<small_case> {};

TEST_P(AnalyzeSmallPicture, EveryFrameOfAnUntouchedCaptureIsItself)
{
    const small_case& c = GetParam();
    scratch_dir dir;
    const std::string capture = dir.file("capture.y4m");
    std::vector<std::string> gen = job_args(c.width, c.height, c.plan);
    gen.insert(gen.end(),
               {"-ppm", "0", "-O", "Y4M_OUTPUT " + capture, "-O", "OUT_DIR " + dir.path});
    const run_result made = run_zentrova(gen);
    ASSERT_EQ(made.status, 0) << made.err;

    std::vector<std::string> a = job_args(c.width, c.height, c.plan);
    a.insert(a.end(), {"-O", "ANALYSIS_CSV " + dir.file("a.csv")});
    const run_result r = run_analyze_on(a, capture, feed::path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(text_of(dir.file("a.csv")), identity_csv(c.frames));
}

const small_case small_cases[] = {
    {"64x36_6_frames", 64, 36, "0.25s@TFR1", 6},
    {"160x90_24_frames_band_only", 160, 90, "1s@TFR1", 24},
    {"640x120_24_frames_band_only", 640, 120, "1s@TFR1", 24},
    {"320x180_24_frames", 320, 180, "1s@TFR1", 24},
};

INSTANTIATE_TEST_SUITE_P(Sizes, AnalyzeSmallPicture, ::testing::ValuesIn(small_cases),
                         [](const ::testing::TestParamInfo<small_case>& info) {
                             return std::string(info.param.name);
                         });

// The three report files: written where asked; a path that cannot be
// written is an I/O error (status 1) naming the file and the reason.
TEST(AnalyzeProgram, ReportFilesAreWrittenOrTheFailureIsStatus1)
{
    scratch_dir dir;
    const std::string capture = make_capture(dir);
    std::vector<std::string> a = job;
    a.insert(a.end(),
             {"-O", "ANALYSIS_CSV " + dir.file("a.csv"), "-O",
              "ANALYSIS_JSON " + dir.file("a.json"), "-O", "ANALYSIS_PLOT " + dir.file("a.svg")});
    const run_result r = run_analyze_on(a, capture, feed::path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text_of(dir.file("a.csv")), identity_csv(job_frames));
    const std::string json = text_of(dir.file("a.json"));
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json_number(json, "identified"), 24) << json;
    EXPECT_EQ(json_number(json, "unknown"), 0) << json;
    const std::string svg = text_of(dir.file("a.svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    ASSERT_GE(svg.size(), 7U);
    EXPECT_EQ(svg.substr(svg.find_last_not_of(" \n") - 5, 6), "</svg>");

    const std::string missing = dir.file("missing/folder/");
    const struct {
        const char* parameter;
        const char* what;
    } outputs[] = {{"ANALYSIS_CSV", "analysis CSV"},
                   {"ANALYSIS_JSON", "analysis JSON"},
                   {"ANALYSIS_PLOT", "analysis plot"}};
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.parameter);
        std::vector<std::string> b = job;
        b.insert(b.end(), {"-O", std::string(o.parameter) + " " + missing + "out"});
        const run_result f = run_analyze_on(b, capture, feed::path);
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.err, std::string("Error writing ") + o.what + " " + missing +
                             "out\nreason: No such file or directory\n");
    }
}

// The capture rate comes from the header, or from CAPTURE_RATE when given
// (also for a header without one); the source rate from the plan, or from
// Y4M_RATE when the job sets it.
TEST(AnalyzeProgram, RatesFromTheHeaderCaptureRateAndY4mRate)
{
    scratch_dir dir;
    const std::string good = text_of(make_capture(dir));
    const size_t f = good.find(" F24000:1001");
    ASSERT_NE(f, std::string::npos);
    const std::string at30 = dir.file("at30.y4m");
    write_text_file(at30, std::string(good).replace(f, 12, " F30:1"));
    const std::string no_rate = dir.file("no_rate.y4m");
    write_text_file(no_rate, std::string(good).replace(f, 12, ""));

    auto analyse = [&](const std::string& capture, const std::vector<std::string>& extra) {
        std::vector<std::string> a = job;
        a.insert(a.end(), {"-O", "ANALYSIS_CSV " + dir.file("a.csv"), "-O",
                           "ANALYSIS_JSON " + dir.file("a.json")});
        a.insert(a.end(), extra.begin(), extra.end());
        return run_analyze_on(a, capture, feed::path);
    };

    // The header's 30 Hz: times are k / 30.
    const run_result r30 = analyse(at30, {});
    EXPECT_EQ(r30.status, 0) << r30.err;
    std::vector<std::string> lines;
    for (size_t p = 0, e; (e = text_of(dir.file("a.csv")).find('\n', p)) != std::string::npos;
         p = e + 1)
        lines.push_back(text_of(dir.file("a.csv")).substr(p, e - p));
    ASSERT_EQ(lines.size(), static_cast<size_t>(job_frames) + 1);
    EXPECT_EQ(lines[3], "2,0.066667,2,,,new,0,,");
    expect_rates(text_of(dir.file("a.json")), 24000.0 / 1001, 30);

    // CAPTURE_RATE replaces it, and stands in for a missing one.
    for (const std::string& capture : {at30, no_rate}) {
        SCOPED_TRACE(capture);
        const run_result r = analyse(capture, {"-O", "CAPTURE_RATE 24000/1001"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(text_of(dir.file("a.csv")), identity_csv(job_frames));
        expect_rates(text_of(dir.file("a.json")), 24000.0 / 1001, 24000.0 / 1001);
    }
    const run_result missing = analyse(no_rate, {});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "\nError: capture " + no_rate + " has no frame rate: set CAPTURE_RATE (N or N/D)\n");
    const run_result garbled = analyse(at30, {"-O", "CAPTURE_RATE fast"});
    EXPECT_EQ(garbled.status, 2);
    EXPECT_EQ(garbled.err, "\nError: CAPTURE_RATE 'fast' is not a rate: write N or N/D\n");

    // A stream made at Y4M_RATE 25 carries the plan's frames at 25 Hz.
    run_program("mkdir", {dir.file("y4m_rate")});
    const std::string at25 = dir.file("y4m_rate/at25.y4m");
    std::vector<std::string> gen = job;
    gen.insert(gen.end(), {"-ppm", "0", "-O", "Y4M_OUTPUT " + at25, "-O", "Y4M_RATE 25"});
    const run_result made = run_zentrova(gen, dir.file("y4m_rate"));
    ASSERT_EQ(made.status, 0) << made.err;
    const run_result r25 = analyse(at25, {"-O", "Y4M_RATE 25"});
    EXPECT_EQ(r25.status, 0) << r25.err;
    expect_rates(text_of(dir.file("a.json")), 25, 25);
}

// Row `y` of `plane` of frame `f` in a 10-bit 4:2:0 Y4M whose header is `h`
// bytes and frames w x hgt.
size_t row_at(int64_t h, int32_t w, int32_t hgt, int64_t f, int plane, int32_t y)
{
    const int64_t luma = int64_t{w} * hgt * 2;
    const int64_t chroma = int64_t{w / 2} * (hgt / 2) * 2;
    const int64_t frame = 6 + luma + 2 * chroma;
    int64_t at = h + f * frame + 6;
    if (plane > 0) at += luma + (plane - 1) * chroma;
    return static_cast<size_t>(at + int64_t{y} * (plane == 0 ? w : w / 2) * 2);
}

// The job's capture placed at (x, y) in a bigger w x h frame of black
// (10-bit limited range), as a letterboxing or pillarboxing player shows it.
std::string framed(const std::string& good, int32_t x0, int32_t y0, int32_t w, int32_t h)
{
    const int64_t gh = static_cast<int64_t>(good.find('\n')) + 1;
    std::string header = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) +
                         " F24000:1001 Ip A1:1 C420p10 XCOLORRANGE=LIMITED\n";
    std::string out = header;
    for (int64_t f = 0; f < job_frames; ++f) {
        out += "FRAME\n";
        for (int plane = 0; plane < 3; ++plane) {
            const int32_t pw = plane == 0 ? w : w / 2;
            const int32_t ph = plane == 0 ? h : h / 2;
            const int32_t sw = plane == 0 ? job_width : job_width / 2;
            const int32_t sh = plane == 0 ? job_height : job_height / 2;
            const int32_t ox = plane == 0 ? x0 : x0 / 2;
            const int32_t oy = plane == 0 ? y0 : y0 / 2;
            const int black = plane == 0 ? 64 : 512;
            for (int32_t y = 0; y < ph; ++y) {
                std::string row;
                for (int32_t x = 0; x < pw; ++x) {
                    row.push_back(static_cast<char>(black & 0xFF));
                    row.push_back(static_cast<char>(black >> 8));
                }
                if (y >= oy && y < oy + sh) {
                    row.replace(static_cast<size_t>(ox) * 2, static_cast<size_t>(sw) * 2,
                                good.substr(row_at(gh, job_width, job_height, f, plane, y - oy),
                                            static_cast<size_t>(sw) * 2));
                }
                out += row;
            }
        }
    }
    return out;
}

TEST(AnalyzeProgram, RegionFindsALetterboxedPicture)
{
    scratch_dir dir;
    const std::string good = text_of(make_capture(dir));
    const std::string boxed = dir.file("boxed.y4m");
    write_text_file(boxed, framed(good, 40, 30, 400, 240));

    std::vector<std::string> a = job;
    a.insert(a.end(),
             {"-O", "ANALYZE_REGION 40,30,320,180", "-O", "ANALYSIS_CSV " + dir.file("a.csv")});
    const run_result r = run_analyze_on(a, boxed, feed::path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(text_of(dir.file("a.csv")), identity_csv(job_frames));
    EXPECT_NE(r.out.find("Picture region: 40,30,320,180\n"), std::string::npos) << r.out;

    // Without the region the picture is taken as the whole capture: a frame
    // may then be unknown, but none is named wrongly.
    std::vector<std::string> whole = job;
    whole.insert(whole.end(), {"-O", "ANALYSIS_CSV " + dir.file("whole.csv")});
    const run_result w = run_analyze_on(whole, boxed, feed::path);
    EXPECT_TRUE(w.status == 0 || w.status == 3) << w.err;
    const std::string rows = text_of(dir.file("whole.csv"));
    int64_t k = 0;
    for (size_t p = rows.find('\n') + 1, e; (e = rows.find('\n', p)) != std::string::npos;
         p = e + 1, ++k) {
        const std::string row = rows.substr(p, e - p);
        const bool unknown = row.find(",unknown,") != std::string::npos;
        const bool right = row.find("," + std::to_string(k) + ",,,") != std::string::npos;
        EXPECT_TRUE(unknown || right) << row;
    }
    EXPECT_EQ(k, job_frames);

    // A region reaching past the capture is a bad parameter.
    std::vector<std::string> outside = job;
    outside.insert(outside.end(), {"-O", "ANALYZE_REGION 100,30,320,180"});
    const run_result o = run_analyze_on(outside, boxed, feed::path);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "\nError: ANALYZE_REGION 100,30,320,180 lies outside the 400x240 capture\n");

    // So is one that is not x,y,w,h.
    std::vector<std::string> garbled = job;
    garbled.insert(garbled.end(), {"-O", "ANALYZE_REGION 40,30,320"});
    const run_result g = run_analyze_on(garbled, boxed, feed::path);
    EXPECT_EQ(g.status, 2);
    EXPECT_EQ(g.err, "\nError: ANALYZE_REGION '40,30,320' is not a region: write x,y,w,h in "
                     "capture pixels\n");
}

// The generator takes the analyzer's parameters and makes the same bytes and
// says the same things as without them; none of their paths is written.
TEST(AnalyzeProgram, GeneratorAcceptsAndIgnoresTheAnalyzersParameters)
{
    scratch_dir dir;
    // Each run in a folder of its own, with the same relative names, so
    // that every message can be compared.
    auto run = [&](const std::string& name, const std::vector<std::string>& extra) {
        run_program("mkdir", {dir.file(name)});
        std::vector<std::string> a = job;
        a.insert(a.end(), {"-ppm", "1", "-O", "Y4M_OUTPUT out.y4m"});
        a.insert(a.end(), extra.begin(), extra.end());
        return run_zentrova(a, dir.file(name));
    };
    const run_result plain = run("plain", {});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const run_result with = run(
        "with", {"-O", "ANALYSIS_CSV " + dir.file("x.csv"), "-O",
                 "ANALYSIS_JSON " + dir.file("x.json"), "-O", "ANALYSIS_PLOT " + dir.file("x.svg"),
                 "-O", "ANALYZE_REGION 1,2,3,4", "-O", "CAPTURE_RATE 30000/1001"});
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.out, plain.out);
    EXPECT_EQ(with.err, plain.err);
    EXPECT_EQ(read_file(dir.file("with/out.y4m")), read_file(dir.file("plain/out.y4m")));
    const std::vector<std::string> frames = list_dir(dir.file("plain"));
    EXPECT_EQ(frames.size(), static_cast<size_t>(job_frames) + 1);  // and out.y4m
    EXPECT_EQ(list_dir(dir.file("with")), frames);
    for (const std::string& f : frames)
        EXPECT_EQ(read_file(dir.file("with/" + f)), read_file(dir.file("plain/" + f))) << f;
    EXPECT_FALSE(file_exists(dir.file("x.csv")));
    EXPECT_FALSE(file_exists(dir.file("x.json")));
    EXPECT_FALSE(file_exists(dir.file("x.svg")));

    // The same lines in a configuration file.
    write_text_file(dir.file("job.cfg"), "ANALYSIS_CSV " + dir.file("x.csv") +
                                             "\nANALYZE_REGION 0,0,320,180\nCAPTURE_RATE 60\n");
    const run_result cfg = run("cfg", {"-F", dir.file("job.cfg")});
    ASSERT_EQ(cfg.status, 0) << cfg.err;
    EXPECT_EQ(cfg.out, plain.out);
    EXPECT_EQ(read_file(dir.file("cfg/out.y4m")), read_file(dir.file("plain/out.y4m")));
    EXPECT_FALSE(file_exists(dir.file("x.csv")));
}

// The job's frames shown at 59.94 Hz, frame f copied counts[f] times: a
// capture whose counts per frame are known exactly.
std::string shown_for(const std::string& good, const std::vector<int>& counts)
{
    std::string header = good.substr(0, static_cast<size_t>(header_bytes(good)));
    const size_t rate = header.find(" F24000:1001");
    header.replace(rate, 12, " F60000:1001");
    std::string out = header;
    for (size_t f = 0; f < counts.size(); ++f) {
        const std::string frame =
            good.substr(static_cast<size_t>(frame_start(good, static_cast<int64_t>(f))),
                        static_cast<size_t>(6 + job_frame_samples));
        for (int i = 0; i < counts[f]; ++i) out += frame;
    }
    return out;
}

TEST(AnalyzeProgram, SwappedCountsOfTheCadenceAreOneHeldShortAndOneHeldLong)
{
    // 2:3 pulldown (3 for even frames, 2 for odd) with frame 10 shown 2 and
    // frame 11 shown 3, as a player that swaps two counts does.
    scratch_dir dir;
    const std::string good = text_of(make_capture(dir));
    std::vector<int> counts;
    for (int f = 0; f < job_frames; ++f) counts.push_back(f % 2 == 0 ? 3 : 2);
    counts[10] = 2;
    counts[11] = 3;
    const std::string capture = dir.file("swapped.y4m");
    write_text_file(capture, shown_for(good, counts));

    std::vector<std::string> a = job;
    a.insert(a.end(), {"-O", "ANALYSIS_JSON " + dir.file("a.json")});
    const run_result r = run_analyze_on(a, capture, feed::path);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    nlohmann::json j;
    ASSERT_TRUE(parse_json(text_of(dir.file("a.json")), j)) << text_of(dir.file("a.json"));
    EXPECT_EQ(j.at("stalled"), nlohmann::json::array({11}));
    EXPECT_EQ(j.at("held_short"), nlohmann::json::array({10}));
    EXPECT_EQ(j.at("dropped"), nlohmann::json::array());
    EXPECT_EQ(j.at("interpolated"), 0);
    const nlohmann::json& seg = j.at("segments").at(0);
    EXPECT_EQ(seg.at("ideal_cadence"), "2:3");
    EXPECT_EQ(seg.at("measured_cadence"), "2:3");
    // Frames 1..22 on screen 2 or 3 periods of 1001/60000 s; one second of
    // capture cannot tell a skew from none.
    const double period_ms = 1001.0 / 60;
    const nlohmann::json& d = seg.at("display_ms");
    EXPECT_NEAR(d.at("min").get<double>(), 2 * period_ms, 1e-3);
    EXPECT_NEAR(d.at("max").get<double>(), 3 * period_ms, 1e-3);
    EXPECT_NEAR(d.at("p50").get<double>(), 2 * period_ms, 1e-3);  // 11 of 22 are 2
    EXPECT_TRUE(seg.at("slip_period_seconds").is_null());
    EXPECT_LE(seg.at("skew_ppm_low").get<double>(), 0);
    EXPECT_GE(seg.at("skew_ppm_high").get<double>(), 0);
    EXPECT_NE(r.out.find("Held short of the cadence: 1 (10)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ppm"), std::string::npos) << r.out;
}

}  // namespace
