// The frame-number strip read back through real pipelines: a 2 000-frame
// plan with FRAME_ID 1, its Y4M stream piped through ffmpeg (cuts from the
// middle with -ss, frames held with freezeframes, 50/50 blends with tblend),
// also scaled to a third of the size and coded with libx264 at CRF 30, and
// read by zentrova-analyze. Some cases show frames that, without the strip,
// are the same picture as frames one lane period earlier, so that only the
// strip can place them. The ground truth comes from ffmpeg alone: the same
// temporal filters run losslessly in the same ffmpeg process, each output
// frame's MD5 matched against the MD5s of the source frames (all different,
// so every match is absolute), and for blends tblend's definition (output k
// mixes frames k and k + 1 equally). Lossless captures must match the truth
// in every frame (blends: the right pair, the later frame's weight 0.5 +-
// 0.1); lossy ones in 99.5 % of the frames (blends: the right pair, the mean
// weight near 0.5). Nothing is generated beyond the frames a case needs, and
// the frames go through pipes, not files. Skips when ffmpeg or libx264 is
// missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace {

constexpr int plan_frames = 2000;
const char* const plan = "33.34s@TFR10";  // 2 000 frames at 60 Hz
constexpr double rate_hz = 60;

// The generator's configuration, which the analyzer reads too.
std::vector<std::string> pattern_args(bool frame_id)
{
    std::vector<std::string> a = {"-pw", "640", "-ph", "360", "-bpc",       "10",  "-u420",
                                  "1",   "-f",  plan,  "-bw", "0,5,10,2.5", "-ma", "0,50,-25,100"};
    if (frame_id) a.insert(a.end(), {"-O", "FRAME_ID 1"});
    return a;
}

// ---------------------------------------------------------------------------
// Shell and text helpers.

std::string shell_word(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q.push_back(c);
        }
    }
    return q + "'";
}

std::string command(const std::vector<std::string>& words)
{
    std::string c;
    for (const std::string& w : words) c += (c.empty() ? "" : " ") + shell_word(w);
    return c;
}

std::string text_of(const std::string& path)
{
    const std::vector<uint8_t> bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// One frame of ffmpeg's framemd5 output.
struct md5_line {
    int64_t pts = -1;
    std::string md5;
};

// The frames of a framemd5 file, in order.
std::vector<md5_line> frame_md5s(const std::string& path)
{
    std::vector<md5_line> frames;
    for (const std::string& line : split(text_of(path), '\n')) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = split(line, ',');
        if (fields.size() < 6) continue;
        std::string md5 = fields.back();
        md5.erase(0, md5.find_first_not_of(' '));
        frames.push_back({std::atoll(fields[1].c_str()), md5});
    }
    return frames;
}

// ---------------------------------------------------------------------------
// A small JSON reader, enough for the analyzer's summary.

struct json {
    enum class kind { null, boolean, number, string, array, object } type = kind::null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<json> items;
    std::map<std::string, json> fields;

    const json& operator[](const std::string& key) const
    {
        static const json missing;
        auto it = fields.find(key);
        return it == fields.end() ? missing : it->second;
    }
};

struct json_parser {
    const std::string& text;
    size_t pos = 0;
    bool ok = true;

    void space()
    {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) ++pos;
    }
    bool eat(char c)
    {
        space();
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    std::string string_body()
    {
        std::string s;
        while (pos < text.size() && text[pos] != '"') {
            if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
            s.push_back(text[pos++]);
        }
        if (pos >= text.size()) ok = false;
        ++pos;
        return s;
    }
    json value()
    {
        json v;
        space();
        if (pos >= text.size()) {
            ok = false;
            return v;
        }
        const char c = text[pos];
        if (c == '{' || c == '[') {
            ++pos;
            const bool object = c == '{';
            v.type = object ? json::kind::object : json::kind::array;
            if (eat(object ? '}' : ']')) return v;
            do {
                if (object) {
                    if (!eat('"')) {
                        ok = false;
                        return v;
                    }
                    const std::string key = string_body();
                    if (!eat(':')) {
                        ok = false;
                        return v;
                    }
                    v.fields[key] = value();
                } else {
                    v.items.push_back(value());
                }
            } while (ok && eat(','));
            if (!eat(object ? '}' : ']')) ok = false;
        } else if (c == '"') {
            ++pos;
            v.type = json::kind::string;
            v.str = string_body();
        } else if (text.compare(pos, 4, "true") == 0 || text.compare(pos, 5, "false") == 0) {
            v.type = json::kind::boolean;
            v.b = c == 't';
            pos += v.b ? 4 : 5;
        } else if (text.compare(pos, 4, "null") == 0) {
            pos += 4;
        } else {
            char* end = nullptr;
            v.type = json::kind::number;
            v.num = std::strtod(text.c_str() + pos, &end);
            if (end == text.c_str() + pos) ok = false;
            pos = static_cast<size_t>(end - text.c_str());
        }
        return v;
    }
};

bool parse_json(const std::string& text, json& out)
{
    json_parser p{text};
    out = p.value();
    p.space();
    return p.ok && p.pos == text.size();
}

// One row of the analyzer's CSV.
struct csv_row {
    std::string source_frame;
    std::string second_frame;
    std::string second_weight;
    std::string event;
    std::string skipped;
};

std::vector<csv_row> read_csv(const std::string& path, std::string& header)
{
    std::vector<csv_row> rows;
    const std::vector<std::string> lines = split(text_of(path), '\n');
    if (lines.empty()) return rows;
    header = lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f = split(lines[i] + ",", ',');
        f.resize(7);
        EXPECT_EQ(f[0], std::to_string(i - 1)) << "CSV line " << i;
        rows.push_back({f[2], f[3], f[4], f[5], f[6]});
    }
    return rows;
}

// ---------------------------------------------------------------------------
// The cases.

struct frame_id_case {
    const char* name;
    int last_frame;      // the generator's LAST_FRAME: the stream is frames 0 to this
    const char* seek;    // ffmpeg's -ss, seconds ("" none)
    int held;            // freezeframes' replace frame: the stream is given twice (-1 none)
    const char* frames;  // the filters that decide which frames appear ("" none)
    bool blend;          // tblend=all_mode=average after them
    bool scaled;         // scaled to a third of the size
    bool x264;           // libx264 at CRF 30, 8-bit 4:2:0
    bool told;           // the analyzer's configuration names FRAME_ID 1
    // A frame the capture shows that, without the strip, is the same
    // picture as the frame one lane period earlier (-1 none).
    int twin;
};

void PrintTo(const frame_id_case& c, std::ostream* os) { *os << c.name; }

// Frames n and n + lane_period of the plan are the same picture when there is
// no strip (the lanes' positions and the band repeat with this period).
constexpr int lane_period = 1920;

// Whether frames a and b of the plan without the strip are the same
// picture (their PPM files have the same bytes).
bool same_without_strip(int a, int b)
{
    scratch_dir dir;
    for (int f : {a, b}) {
        std::vector<std::string> args = pattern_args(false);
        args.insert(args.end(), {"-O", "FIRST_FRAME " + std::to_string(f), "-O",
                                 "LAST_FRAME " + std::to_string(f)});
        const run_result r = run_zentrova(args, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    const std::vector<uint8_t> one = read_file(dir.file(frame_name(a, "ppm")));
    return !one.empty() && one == read_file(dir.file(frame_name(b, "ppm")));
}

// What one capture frame shows according to the ground truth.
struct truth_frame {
    int64_t frame = -1;   // blends: the earlier frame
    int64_t second = -1;  // blends: the later frame (weight 0.5)
};

struct case_run {
    std::vector<truth_frame> truth;
    std::vector<csv_row> rows;
    json summary;
    int status = -1;
    std::string out;
};

// Runs the case's pipeline: the generator (twice for a freeze) into one
// ffmpeg process whose filter graph splits the temporal filters' output into
// the truth (framemd5) and the capture, which goes on (through libx264 and a
// decoder when the case says so) into the analyzer.
case_run run_case(const frame_id_case& c, const scratch_dir& dir)
{
    case_run run;
    std::vector<std::string> gen = {ZENTROVA_BINARY};
    for (const std::string& a : pattern_args(true)) gen.push_back(a);
    gen.insert(gen.end(), {"-ppm", "0", "-O", "Y4M_OUTPUT -", "-O", "OUT_DIR " + dir.path});
    auto generator = [&](int last, const std::string& tag) {
        std::vector<std::string> g = gen;
        g.insert(g.end(), {"-O", "LAST_FRAME " + std::to_string(last)});
        return "<(" + command(g) + " 2>" + shell_word(dir.file(tag + ".err")) + "; echo $? >" +
               shell_word(dir.file(tag + ".status")) + ")";
    };

    // Input 0 is the stream the pipeline works on, also mapped straight to
    // the source frames' MD5s; the freeze's second copy is input 1. The
    // timestamps are kept (-copyts), so that a source frame's is its number
    // in the plan (1/60 s units) also after the cut.
    std::string graph;
    std::string ffmpeg = command({"ffmpeg", "-nostdin", "-v", "error", "-y", "-copyts"});
    if (c.seek[0] != '\0') ffmpeg += " -ss " + shell_word(c.seek);
    ffmpeg += " -f yuv4mpegpipe -i " + generator(c.last_frame, "gen0");
    graph = "[0]";
    if (c.held >= 0) {
        ffmpeg += " -f yuv4mpegpipe -i " + generator(c.held, "gen1");
        graph += "[1]";
    }
    if (c.frames[0] != '\0') graph += std::string(c.frames) + ",";
    graph += "split[t][c0];";
    graph += "[c0]";
    if (c.blend) graph += "tblend=all_mode=average,";
    if (c.scaled) graph += "scale=trunc(iw/6)*2:trunc(ih/6)*2,";
    graph += "null[c]";
    ffmpeg += " -filter_complex " + shell_word(graph);
    ffmpeg += " -map 0 -fps_mode passthrough -f framemd5 " + shell_word(dir.file("source.md5"));
    ffmpeg += " -map '[t]' -fps_mode passthrough -f framemd5 " + shell_word(dir.file("truth.md5"));
    ffmpeg += " -map '[c]' -fps_mode passthrough";
    if (c.x264) {
        ffmpeg += " -pix_fmt yuv420p -c:v libx264 -preset veryfast -crf 30 -f matroska - | " +
                  command({"ffmpeg", "-v", "error", "-i", "-", "-fps_mode", "passthrough"});
    }
    ffmpeg += " -strict -1 -f yuv4mpegpipe -";

    std::vector<std::string> an = {ZENTROVA_ANALYZE_BINARY};
    for (const std::string& a : pattern_args(c.told)) an.push_back(a);
    an.insert(an.end(), {"-O", "ANALYSIS_CSV " + dir.file("a.csv"), "-O",
                         "ANALYSIS_JSON " + dir.file("a.json"), "-"});
    const std::string script = ffmpeg + " | " + command(an) + " 2>" +
                               shell_word(dir.file("analyze.err")) +
                               "; s=(\"${PIPESTATUS[@]}\"); echo \"${s[*]}\" >" +
                               shell_word(dir.file("pipe.status")) + "; exit \"${s[-1]}\"";
    const run_result r = run_program("bash", {"-c", script});
    run.status = r.status;
    run.out = r.out;

    // Every stage but the analyzer ended well.
    const std::string stages = text_of(dir.file("pipe.status"));
    const std::string expected_stages = c.x264 ? "0 0 " : "0 ";
    EXPECT_EQ(stages.substr(0, expected_stages.size()), expected_stages)
        << "pipeline stages' statuses: " << stages << r.err;
    for (const std::string tag : {"gen0", "gen1"}) {
        if (tag == "gen1" && c.held < 0) continue;
        EXPECT_TRUE(wait_for_file(dir.file(tag + ".status")));
        EXPECT_EQ(text_of(dir.file(tag + ".status")), "0\n") << text_of(dir.file(tag + ".err"));
    }
    EXPECT_EQ(text_of(dir.file("analyze.err")), "");

    // The truth: the source frames the pipeline read, numbered by their
    // timestamps, are all different pictures, so a frame's MD5 names it.
    std::map<std::string, int64_t> source;
    const std::vector<md5_line> source_md5 = frame_md5s(dir.file("source.md5"));
    EXPECT_FALSE(source_md5.empty());
    for (size_t i = 0; i < source_md5.size(); ++i) {
        const md5_line& m = source_md5[i];
        EXPECT_EQ(m.pts, source_md5[0].pts + static_cast<int64_t>(i)) << "source frame timestamps";
        EXPECT_TRUE(source.emplace(m.md5, m.pts).second)
            << "source frames " << source[m.md5] << " and " << m.pts << " are the same";
    }
    if (!source_md5.empty()) {
        EXPECT_EQ(source_md5.back().pts, c.last_frame);
    }
    const std::vector<md5_line> out_md5 = frame_md5s(dir.file("truth.md5"));
    EXPECT_FALSE(out_md5.empty());
    std::vector<int64_t> shown;
    for (const md5_line& out : out_md5) {
        auto it = source.find(out.md5);
        EXPECT_NE(it, source.end()) << "a lossless output frame matches no source frame";
        shown.push_back(it == source.end() ? -1 : it->second);
    }
    if (c.blend) {
        for (size_t k = 0; k + 1 < shown.size(); ++k)
            run.truth.push_back(
                {std::min(shown[k], shown[k + 1]), std::max(shown[k], shown[k + 1])});
    } else {
        for (int64_t f : shown) run.truth.push_back({f, -1});
    }

    std::string header;
    run.rows = read_csv(dir.file("a.csv"), header);
    EXPECT_EQ(header,
              "capture_frame,time_seconds,source_frame,second_frame,second_weight,event,skipped");
    EXPECT_TRUE(parse_json(text_of(dir.file("a.json")), run.summary))
        << text_of(dir.file("a.json"));
    return run;
}

class FrameIdPipeline : public ::testing::TestWithParam<frame_id_case> {};

TEST_P(FrameIdPipeline, EveryFrameIdentifiedAbsolutely)
{
    const frame_id_case& c = GetParam();
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    if (c.x264) {
        const run_result enc = run_program("ffmpeg", {"-v", "error", "-hide_banner", "-encoders"});
        if (enc.out.find("libx264") == std::string::npos)
            GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    }
    scratch_dir dir;
    const case_run run = run_case(c, dir);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const std::vector<truth_frame>& truth = run.truth;
    const json& j = run.summary;
    ASSERT_EQ(run.rows.size(), truth.size()) << "capture frames in the CSV";
    const bool lossless = !c.x264;

    // The truth's summary: frames seen, drops (at equal rates every missing
    // frame between the first and last seen), stalls (a frame shown again
    // right after itself) and blends.
    std::set<int64_t> seen;
    for (const truth_frame& t : truth) {
        seen.insert(t.frame);
        if (t.second >= 0) seen.insert(t.second);
    }
    const int64_t first = *seen.begin();
    const int64_t last = *seen.rbegin();
    std::vector<int64_t> dropped;
    for (int64_t s = first; s <= last; ++s)
        if (seen.count(s) == 0) dropped.push_back(s);
    std::vector<int64_t> stalled;
    for (size_t k = 1; k < truth.size(); ++k) {
        if (truth[k].second < 0 && truth[k].frame == truth[k - 1].frame &&
            (stalled.empty() || stalled.back() != truth[k].frame))
            stalled.push_back(truth[k].frame);
    }
    const auto blends = static_cast<int64_t>(c.blend ? truth.size() : 0);
    // The case means what it says: a cut starts in the middle of the plan;
    // the twin is shown, and without the strip it is the same picture as
    // the frame one lane period earlier.
    if (c.seek[0] != '\0') {
        EXPECT_GT(first, 0);
    }
    if (c.twin >= 0) {
        EXPECT_EQ(seen.count(c.twin), 1U) << "the capture does not show frame " << c.twin;
        EXPECT_TRUE(same_without_strip(c.twin - lane_period, c.twin));
    }

    // Per capture frame.
    int64_t matching = 0;
    int64_t reported_failures = 0;
    double weight_sum = 0;
    int64_t prev = -1;
    for (size_t k = 0; k < truth.size(); ++k) {
        const truth_frame& t = truth[k];
        const csv_row& r = run.rows[k];
        bool right = r.source_frame == std::to_string(t.frame);
        if (t.second >= 0) {
            // Either frame may come first (the heavier one does); the weight
            // of the later one is 0.5.
            const double w = std::atof(r.second_weight.c_str());
            const bool in_order = right && r.second_frame == std::to_string(t.second);
            const bool swapped = r.source_frame == std::to_string(t.second) &&
                                 r.second_frame == std::to_string(t.frame);
            const double later = swapped ? 1 - w : w;
            weight_sum += later;
            right = (in_order || swapped) && r.event == "blend" &&
                    (!lossless || std::fabs(later - 0.5) <= 0.1);
        } else {
            std::string event = "new";
            int64_t skipped = 0;
            if (prev >= 0) {
                if (t.frame == prev) event = "repeat";
                if (t.frame < prev) event = "back";
                if (t.frame > prev + 1) {
                    event = "skip";
                    skipped = t.frame - prev - 1;
                }
            }
            right = right && r.second_frame.empty() && r.second_weight.empty() &&
                    r.event == event && (prev < 0 || r.skipped == std::to_string(skipped));
        }
        if (right) {
            ++matching;
        } else if (lossless && ++reported_failures <= 10) {
            ADD_FAILURE() << "capture frame " << k << ": truth " << t.frame << "/" << t.second
                          << ", analyzer " << r.source_frame << "/" << r.second_frame << " w "
                          << r.second_weight << " " << r.event << " skipped " << r.skipped;
        }
        prev = t.frame;
    }
    const auto n = static_cast<int64_t>(truth.size());
    const double share = 0.995 * static_cast<double>(n);
    RecordProperty("capture_frames", std::to_string(n));
    RecordProperty("as_the_truth_says", std::to_string(matching));
    RecordProperty("strip_frames", std::to_string(static_cast<int64_t>(j["strip_frames"].num)));
    RecordProperty("strip_disagree", std::to_string(static_cast<int64_t>(j["strip_disagree"].num)));
    RecordProperty("unknown", std::to_string(static_cast<int64_t>(j["unknown"].num)));
    if (lossless) {
        EXPECT_EQ(matching, n) << "capture frames as the truth says";
    } else {
        EXPECT_GE(static_cast<double>(matching), share)
            << matching << " of " << n << " capture frames as the truth says";
    }
    if (blends > 0) {
        EXPECT_NEAR(weight_sum / static_cast<double>(blends), 0.5, lossless ? 0.02 : 0.05)
            << "mean weight of the later frame";
    }

    // The summary.
    EXPECT_EQ(j["capture_frames"].num, static_cast<double>(n));
    EXPECT_EQ(j["first_source_frame"].num, static_cast<double>(first));
    EXPECT_EQ(j["last_source_frame"].num, static_cast<double>(last));
    EXPECT_EQ(j["out_of_order"].num, 0);
    if (lossless) {
        EXPECT_EQ(j["identified"].num, static_cast<double>(n));
        EXPECT_EQ(j["unknown"].num, 0);
        EXPECT_EQ(j["strip_frames"].num, static_cast<double>(n)) << "frames whose strip was read";
        EXPECT_EQ(j["strip_disagree"].num, 0);
        EXPECT_EQ(j["blended"].num, static_cast<double>(blends));
    } else {
        EXPECT_GE(j["identified"].num, share);
        EXPECT_GE(j["strip_frames"].num, share) << "frames whose strip was read";
        EXPECT_LE(j["strip_disagree"].num, static_cast<double>(n) - share);
        EXPECT_NEAR(j["blended"].num, static_cast<double>(blends), static_cast<double>(n) - share);
    }
    std::vector<int64_t> reported_drops;
    for (const json& d : j["dropped"].items) reported_drops.push_back(static_cast<int64_t>(d.num));
    EXPECT_EQ(reported_drops, dropped);
    std::vector<int64_t> reported_stalls;
    for (const json& d : j["stalled"].items) reported_stalls.push_back(static_cast<int64_t>(d.num));
    EXPECT_EQ(reported_stalls, stalled);
    ASSERT_EQ(j["segments"].items.size(), 1U);
    EXPECT_NEAR(j["segments"].items[0]["source_rate"].num, rate_hz, 1e-3);
    EXPECT_NEAR(j["segments"].items[0]["capture_rate"].num, rate_hz, 1e-3);

    // The exit status and the summary's strip line.
    const bool clean = dropped.empty() && j["unknown"].num == 0;
    EXPECT_EQ(run.status, clean ? 0 : 3) << run.out;
    EXPECT_NE(run.out.find("Frame-number strip: read in " +
                           std::to_string(static_cast<int64_t>(j["strip_frames"].num)) +
                           " frames, disagrees with the lanes in " +
                           std::to_string(static_cast<int64_t>(j["strip_disagree"].num)) + "\n"),
              std::string::npos)
        << run.out;
}

// The cut at 17.3 s starts at frame 1038 and the one at 32.5 s at frame
// 1950, whose twin is frame 30: there the capture's first frame can only be
// placed by the strip. Frame 300 is held until frame 800 (500 frames), and
// frame 10 until frame 1930, its twin (most of that freeze is then removed,
// to keep the capture short): only the strip tells the resumed run from a
// repeat. The blend cuts at 16.9 s start at frame 1014 and pass 1023 ->
// 1024, where the Gray code's bit 10 turns (the lossy one is longer, so
// that 99.5 % leaves room for one frame). A third of 640 x 360 is 212 x 120
// (even sizes for 4:2:0).
const char* const hold_300 = "freezeframes=first=301:last=799:replace=300";
const char* const hold_10 =
    "freezeframes=first=11:last=1929:replace=10,select='not(between(n,60,1880))'";

const frame_id_case cases[] = {
    // name, last frame, -ss, held, frames, blend, scaled, x264, told, twin
    {"cut_from_the_middle", 1337, "17.3", -1, "", false, false, false, true, -1},
    {"cut_from_the_middle_third_size_x264", 1337, "17.3", -1, "", false, true, true, true, -1},
    {"cut_past_the_lane_period", plan_frames - 1, "32.5", -1, "", false, false, false, true, 1950},
    {"cut_past_the_lane_period_third_size_x264_read_without_being_told", plan_frames - 1, "32.5",
     -1, "", false, true, true, false, 1950},
    {"freeze_300_until_800", 899, "", 300, hold_300, false, false, false, true, -1},
    {"freeze_300_until_800_third_size_x264", 899, "", 300, hold_300, false, true, true, true, -1},
    {"freeze_10_until_its_twin", 1960, "", 10, hold_10, false, false, false, true, 1930},
    {"blend_average", 1100, "16.9", -1, "", true, false, false, true, -1},
    {"blend_average_third_size", 1100, "16.9", -1, "", true, true, false, true, -1},
    {"blend_average_third_size_x264", 1300, "16.9", -1, "", true, true, true, true, -1},
};

INSTANTIATE_TEST_SUITE_P(Pipelines, FrameIdPipeline, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<frame_id_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
