// zentrova-analyze on real pipelines: the generator's Y4M stream goes
// through ffmpeg (frame-rate conversion, frame removal, repetition and
// reordering, a capture that starts late, scaling, H.264 at a low quality,
// a range expansion, other sample layouts and depths, blends, padding) and
// the analyzer's CSV and JSON reports are checked against a ground truth
// that comes from ffmpeg alone: the same temporal filter run losslessly,
// each of its output frames matched by framemd5 against the source frames,
// and for blends the filter's own definition (tblend mixes frames k and
// k+1). Skips when ffmpeg is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run.h"

namespace {

run_result run_analyze(const std::vector<std::string>& args)
{
    return run_program(ZENTROVA_ANALYZE_BINARY, args);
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
    bool has(const std::string& key) const { return fields.count(key) != 0; }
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
            if (text[pos] == '\\' && pos + 1 < text.size()) {
                ++pos;
                const char e = text[pos];
                s.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
            } else {
                s.push_back(text[pos]);
            }
            ++pos;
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
        if (c == '{') {
            ++pos;
            v.type = json::kind::object;
            if (eat('}')) return v;
            do {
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
            } while (ok && eat(','));
            if (!eat('}')) ok = false;
        } else if (c == '[') {
            ++pos;
            v.type = json::kind::array;
            if (eat(']')) return v;
            do {
                v.items.push_back(value());
            } while (ok && eat(','));
            if (!eat(']')) ok = false;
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

// ---------------------------------------------------------------------------
// Text helpers.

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

// The MD5 of each frame in ffmpeg's framemd5 output, in order.
std::vector<std::string> frame_md5s(const std::string& path)
{
    std::vector<std::string> md5s;
    for (const std::string& line : split(text_of(path), '\n')) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = split(line, ',');
        if (fields.size() < 6) continue;
        std::string md5 = fields.back();
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

// ---------------------------------------------------------------------------
// The cases.

// What one capture frame shows according to the ground truth.
struct truth_frame {
    int64_t frame = -1;   // the heavier source frame (the earlier at equal weights)
    int64_t second = -1;  // blends: the other one
    double weight = 0;    // blends: the weight of `second`
};

struct pipeline_case {
    const char* name;
    const char* plan;          // FRAME_PATTERN of the source
    const char* temporal;      // ffmpeg filters that decide which frames appear ("" none)
    const char* other;         // further filters that keep the frames' identity ("" none)
    bool x264;                 // through libx264 at CRF 30, 8-bit yuv420p
    const char* capture_rate;  // Hz of the capture, as the header will say
    double source_hz;
    // Blends: tblend's weight of the later frame (0: no tblend), or
    // framerate_blends for ffmpeg's framerate filter.
    double blend_weight;
    // The cadence, ideal and measured ("": not checked).
    const char* cadence;
    const char* region;  // ANALYZE_REGION ("" whole capture)
    bool lossless;       // every frame bit-exact: the truth holds for every one
    // Y4M_RATE of the job ("": the plan's one rate); a plan of several
    // segments carries them all at this rate.
    const char* y4m_rate = "";
};

void PrintTo(const pipeline_case& c, std::ostream* os) { *os << c.name; }

// The framerate filter shows, at output time t, source frame k = floor(t x
// source rate) mixed with k + 1 by the fraction f past k: k alone when f is
// at most 15/255, k + 1 alone from 240/255, else the mix with weight f of
// k + 1; the last source frame alone once there is no k + 1.
constexpr double framerate_blends = -1;

const std::vector<std::string> lanes = {"-bw", "0,5,10,2.5", "-ma", "0,50,-25,100"};

std::vector<std::string> source_args(const pipeline_case& c)
{
    std::vector<std::string> a = {"-pw", "640",   "-ph", "360", "-bpc",
                                  "10",  "-u420", "1",   "-f",  c.plan};
    if (c.y4m_rate[0] != '\0') a.insert(a.end(), {"-O", std::string("Y4M_RATE ") + c.y4m_rate});
    a.insert(a.end(), lanes.begin(), lanes.end());
    return a;
}

std::string filters(const pipeline_case& c, bool with_other)
{
    std::string vf = c.temporal;
    if (with_other && c.other[0] != '\0') vf += (vf.empty() ? "" : ",") + std::string(c.other);
    return vf;
}

run_result ffmpeg(std::vector<std::string> args)
{
    args.insert(args.begin(), {"-v", "error", "-nostdin", "-y"});
    return run_program("ffmpeg", args);
}

// The ground truth: the temporal filters run losslessly, each output frame
// matched against the source frames by MD5. A frame whose MD5 matches several
// source frames takes the one nearest the one after the previous frame.
std::vector<truth_frame> ground_truth(const pipeline_case& c, const scratch_dir& dir,
                                      const std::string& source)
{
    std::vector<truth_frame> truth;
    // One run: the source frames' MD5s, and the MD5s after the temporal
    // filters alone.
    const std::string vf = filters(c, false);
    const run_result run =
        ffmpeg({"-i", source, "-filter_complex",
                "[0:v]split[s][t];[t]" + (vf.empty() ? std::string("null") : vf) + "[o]", "-map",
                "[s]", "-fps_mode", "passthrough", "-f", "framemd5", dir.file("source.md5"), "-map",
                "[o]", "-fps_mode", "passthrough", "-f", "framemd5", dir.file("truth.md5")});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> source_md5 = frame_md5s(dir.file("source.md5"));
    const std::vector<std::string> out_md5 = frame_md5s(dir.file("truth.md5"));
    EXPECT_FALSE(out_md5.empty());

    if (c.blend_weight == framerate_blends) {
        const double capture_hz =
            std::atof(c.capture_rate) / (std::strchr(c.capture_rate, '/') != nullptr
                                             ? std::atof(std::strchr(c.capture_rate, '/') + 1)
                                             : 1.0);
        for (size_t n = 0; n < out_md5.size(); ++n) {
            const double pos = static_cast<double>(n) * c.source_hz / capture_hz;
            const auto last = static_cast<int64_t>(source_md5.size()) - 1;
            const auto k = std::min(static_cast<int64_t>(std::floor(pos + 1e-9)), last);
            // Past the last source frame there is nothing to mix with.
            const double f = k == last ? 0.0 : std::max(0.0, pos - static_cast<double>(k));
            truth_frame t;
            if (f * 255 <= 15 || f * 255 >= 240) {
                t.frame = f * 255 <= 15 ? k : k + 1;
                // A frame shown alone is the source frame, bit for bit.
                EXPECT_EQ(out_md5[n], source_md5.at(static_cast<size_t>(t.frame)))
                    << "output frame " << n;
            } else {
                const bool later_heavier = f > 0.5;
                t.frame = later_heavier ? k + 1 : k;
                t.second = later_heavier ? k : k + 1;
                t.weight = later_heavier ? 1 - f : f;
            }
            truth.push_back(t);
        }
        return truth;
    }
    if (c.blend_weight > 0) {
        // tblend: output frame k mixes source frames k (weight 1 - w) and k + 1 (w).
        EXPECT_EQ(out_md5.size() + 1, source_md5.size());
        for (size_t k = 0; k < out_md5.size(); ++k) {
            truth_frame t;
            const auto a = static_cast<int64_t>(k);
            const bool later_heavier = c.blend_weight > 0.5;
            t.frame = later_heavier ? a + 1 : a;
            t.second = later_heavier ? a : a + 1;
            t.weight = later_heavier ? 1 - c.blend_weight : c.blend_weight;
            truth.push_back(t);
        }
        return truth;
    }

    std::multimap<std::string, int64_t> index;
    for (size_t i = 0; i < source_md5.size(); ++i)
        index.emplace(source_md5[i], static_cast<int64_t>(i));
    int64_t prev = -1;
    for (const std::string& md5 : out_md5) {
        truth_frame t;
        auto [lo, hi] = index.equal_range(md5);
        for (auto it = lo; it != hi; ++it) {
            if (t.frame < 0 ||
                std::llabs(it->second - (prev + 1)) < std::llabs(t.frame - (prev + 1)))
                t.frame = it->second;
        }
        EXPECT_GE(t.frame, 0) << "a frame of the lossless run matches no source frame";
        truth.push_back(t);
        prev = t.frame;
    }
    return truth;
}

// One CSV row.
struct csv_row {
    int64_t capture_frame = -1;
    double time = 0;
    std::string source_frame;
    std::string second_frame;
    std::string second_weight;
    std::string event;
    std::string skipped;
};

std::vector<csv_row> read_csv(const std::string& path, std::string& header)
{
    std::vector<csv_row> rows;
    std::vector<std::string> lines = split(text_of(path), '\n');
    if (lines.empty()) return rows;
    header = lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f = split(lines[i] + ",", ',');
        f.resize(7);
        csv_row r;
        r.capture_frame = std::atoll(f[0].c_str());
        r.time = std::atof(f[1].c_str());
        r.source_frame = f[2];
        r.second_frame = f[3];
        r.second_weight = f[4];
        r.event = f[5];
        r.skipped = f[6];
        rows.push_back(r);
    }
    return rows;
}

double parse_rate(const std::string& r)
{
    const size_t slash = r.find('/');
    if (slash == std::string::npos) return std::atof(r.c_str());
    return std::atof(r.substr(0, slash).c_str()) / std::atof(r.substr(slash + 1).c_str());
}

class AnalyzePipeline : public ::testing::TestWithParam<pipeline_case> {};

TEST_P(AnalyzePipeline, ReportsWhatTheGroundTruthSays)
{
    const pipeline_case& c = GetParam();
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    if (c.x264) {
        const run_result enc = run_program("ffmpeg", {"-v", "error", "-hide_banner", "-encoders"});
        if (enc.out.find("libx264") == std::string::npos)
            GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    }
    scratch_dir dir;
    const std::string source = dir.file("source.y4m");
    const std::string capture = dir.file("capture.y4m");

    // The frames.
    std::vector<std::string> gen = source_args(c);
    gen.insert(gen.end(), {"-ppm", "0", "-O", "Y4M_OUTPUT " + source, "-O", "OUT_DIR " + dir.path});
    const run_result made = run_zentrova(gen);
    ASSERT_EQ(made.status, 0) << made.err;

    // The pipeline under test.
    std::vector<std::string> pipe = {"-i", source};
    const std::string vf = filters(c, true);
    if (!vf.empty()) pipe.insert(pipe.end(), {"-vf", vf});
    pipe.insert(pipe.end(), {"-fps_mode", "passthrough"});
    if (c.x264) {
        const std::string coded = dir.file("coded.mkv");
        pipe.insert(pipe.end(), {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast",
                                 "-crf", "30", coded});
        const run_result enc = ffmpeg(pipe);
        ASSERT_EQ(enc.status, 0) << enc.err;
        pipe = {"-i", coded, "-fps_mode", "passthrough"};
    }
    pipe.insert(pipe.end(), {"-strict", "-1", "-f", "yuv4mpegpipe", capture});
    const run_result piped = ffmpeg(pipe);
    ASSERT_EQ(piped.status, 0) << piped.err;

    const std::vector<truth_frame> truth = ground_truth(c, dir, source);
    ASSERT_FALSE(truth.empty());
    if (::testing::Test::HasFailure()) return;

    // The analysis.
    std::vector<std::string> an = source_args(c);
    an.insert(an.end(), {"-O", "ANALYSIS_CSV " + dir.file("a.csv"), "-O",
                         "ANALYSIS_JSON " + dir.file("a.json")});
    if (c.region[0] != '\0') an.insert(an.end(), {"-O", std::string("ANALYZE_REGION ") + c.region});
    an.push_back(capture);
    const run_result analysed = run_analyze(an);
    ASSERT_TRUE(analysed.status == 0 || analysed.status == 3) << analysed.err;

    std::string header;
    const std::vector<csv_row> rows = read_csv(dir.file("a.csv"), header);
    EXPECT_EQ(header,
              "capture_frame,time_seconds,source_frame,second_frame,second_weight,event,skipped");
    json j;
    ASSERT_TRUE(parse_json(text_of(dir.file("a.json")), j)) << text_of(dir.file("a.json"));
    ASSERT_EQ(rows.size(), truth.size()) << "capture frames in the CSV";

    // The truth's summary.
    const double capture_hz = parse_rate(c.capture_rate);
    std::set<int64_t> shown;
    int64_t blends = 0;
    for (const truth_frame& t : truth) {
        shown.insert(t.frame);
        if (t.second >= 0) {
            shown.insert(t.second);
            ++blends;
        }
    }
    const int64_t first = *shown.begin();
    const int64_t last = *shown.rbegin();
    // At or above the source rate every missing frame is a drop; the fps
    // filter below it passes over frames by its schedule, not by dropping.
    std::vector<int64_t> dropped;
    if (capture_hz >= c.source_hz - 1e-6) {
        for (int64_t s = first; s <= last; ++s)
            if (shown.count(s) == 0) dropped.push_back(s);
    }
    // Stalls: the schedule shows a source frame for at most
    // ceil(capture rate / source rate) capture frames; a frame shown for
    // more is a repeat beyond the cadence.
    int64_t stalls = 0;
    if (blends == 0) {
        const double most = std::ceil(capture_hz / c.source_hz - 1e-6);
        std::map<int64_t, int64_t> shown_for;
        for (const truth_frame& t : truth) ++shown_for[t.frame];
        for (const auto& [frame, times] : shown_for)
            if (static_cast<double>(times) > most) ++stalls;
    }

    // Per capture frame.
    int64_t matching = 0;
    int64_t backs = 0;  // capture frames showing an earlier frame than the one before
    int64_t prev = -1;
    for (size_t k = 0; k < truth.size(); ++k) {
        const truth_frame& t = truth[k];
        const csv_row& r = rows[k];
        EXPECT_EQ(r.capture_frame, static_cast<int64_t>(k));
        EXPECT_NEAR(r.time, static_cast<double>(k) / capture_hz, 1e-5) << "capture frame " << k;
        bool right = r.source_frame == std::to_string(t.frame);
        if (t.second >= 0) {
            right = right && r.second_frame == std::to_string(t.second) && r.event == "blend" &&
                    std::fabs(std::atof(r.second_weight.c_str()) - t.weight) <= 0.1;
        } else {
            std::string event = "new";
            int64_t skipped = 0;
            if (prev >= 0) {
                if (t.frame == prev) event = "repeat";
                if (t.frame < prev) {
                    event = "back";
                    ++backs;
                }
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
        } else if (c.lossless) {
            ADD_FAILURE() << "capture frame " << k << ": truth " << t.frame << "/" << t.second
                          << " w " << t.weight << ", analyzer " << r.source_frame << "/"
                          << r.second_frame << " w " << r.second_weight << " " << r.event
                          << " skipped " << r.skipped;
        }
        // After a blend the later of its two frames is the one shown last.
        prev = std::max(t.frame, t.second);
    }
    const auto n = static_cast<int64_t>(truth.size());
    if (!c.lossless) {
        EXPECT_GE(static_cast<double>(matching), 0.995 * static_cast<double>(n))
            << matching << " of " << n << " capture frames as the truth says";
    }

    // The summary.
    EXPECT_EQ(j["capture_frames"].num, static_cast<double>(n));
    if (c.lossless) {
        EXPECT_EQ(j["identified"].num, static_cast<double>(n));
        EXPECT_EQ(j["unknown"].num, 0);
    } else {
        EXPECT_GE(j["identified"].num, 0.995 * static_cast<double>(n));
    }
    EXPECT_EQ(j["first_source_frame"].num, static_cast<double>(first));
    EXPECT_EQ(j["last_source_frame"].num, static_cast<double>(last));
    std::vector<int64_t> reported;
    for (const json& d : j["dropped"].items) reported.push_back(static_cast<int64_t>(d.num));
    EXPECT_EQ(j["dropped"].type, json::kind::array);
    EXPECT_EQ(reported, dropped);
    EXPECT_EQ(j["blended"].num, static_cast<double>(blends));
    EXPECT_EQ(j["out_of_order"].num, static_cast<double>(backs));
    EXPECT_EQ(j["repeated_beyond_cadence"].num, static_cast<double>(stalls));
    const bool clean = dropped.empty() && backs == 0 && j["unknown"].num == 0;
    EXPECT_EQ(analysed.status, clean ? 0 : 3) << analysed.out;

    // One report per segment of the plan, each at the same rates.
    const auto segments =
        static_cast<size_t>(std::count(c.plan, c.plan + std::strlen(c.plan), ',') + 1);
    ASSERT_EQ(j["segments"].items.size(), segments);
    for (size_t i = 0; i < segments; ++i) {
        SCOPED_TRACE("segment " + std::to_string(i));
        const json& each = j["segments"].items[i];
        EXPECT_EQ(each["segment"].num, static_cast<double>(i));
        EXPECT_NEAR(each["source_rate"].num, c.source_hz, 1e-3);
        EXPECT_NEAR(each["capture_rate"].num, capture_hz, 1e-3);
        if (c.cadence[0] != '\0') {
            EXPECT_EQ(each["ideal_cadence"].str, c.cadence);
            EXPECT_EQ(each["measured_cadence"].str, c.cadence);
            EXPECT_TRUE(each["cadence_ok"].b);
        }
        EXPECT_EQ(each["cadence_ok"].type, json::kind::boolean);
    }
    const json& seg = j["segments"].items[0];

    // Judder where every source frame is shown: the RMS of each inner
    // source frame's shown time against its ideal time.
    if (segments == 1 && dropped.empty() && blends == 0 && capture_hz >= c.source_hz - 1e-6 &&
        stalls == 0) {
        std::map<int64_t, int64_t> runs;
        for (const truth_frame& t : truth) ++runs[t.frame];
        double sum = 0;
        int64_t count = 0;
        for (const auto& [frame, shown_for] : runs) {
            if (frame == first || frame == last) continue;
            const double d =
                1000.0 * (static_cast<double>(shown_for) / capture_hz - 1.0 / c.source_hz);
            sum += d * d;
            ++count;
        }
        ASSERT_GT(count, 0);
        EXPECT_NEAR(seg["judder"].num, std::sqrt(sum / static_cast<double>(count)), 0.5);
    }
}

// Frames 0, 10, 11 and 30 removed; capture frames 40 to 46 of a 2:3 stream
// removed (source frames 16 and 17 are shown only there).
const char* const drop_some = "select='not(eq(n\\,0)+eq(n\\,10)+eq(n\\,11)+eq(n\\,30))'";
const char* const drop_capture = "fps=60000/1001,select='not(between(n\\,40\\,46))'";

const pipeline_case cases[] = {
    {"identity", "2s@TFR1", "", "", false, "24000/1001", 24000.0 / 1001, 0, "1:1", "", true},
    {"fps_23_976_to_59_94", "2s@TFR1", "fps=60000/1001", "", false, "60000/1001", 24000.0 / 1001, 0,
     "2:3", "", true},
    {"fps_25_to_59_94", "3s@TFR3", "fps=60000/1001", "", false, "60000/1001", 25, 0, "2:2:3:2:3",
     "", true},
    {"fps_60_to_24", "2s@TFR10", "fps=24", "", false, "24", 60, 0, "0:0:1:0:1", "", true},
    {"fps_23_976_to_29_97", "2s@TFR1", "fps=30000/1001", "", false, "30000/1001", 24000.0 / 1001, 0,
     "1:1:1:2", "", true},
    {"fps_23_976_to_120", "1s@TFR1", "fps=120", "", false, "120", 24000.0 / 1001, 0, "5:5", "",
     true},
    {"two_segments_at_y4m_rate_to_59_94", "1s@TFR1,1s@TFR3", "fps=60000/1001", "", false,
     "60000/1001", 24000.0 / 1001, 0, "2:3", "", true, "24000/1001"},
    {"select_removes_frames", "2s@TFR1", drop_some, "", false, "24000/1001", 24000.0 / 1001, 0, "",
     "", true},
    {"select_removes_capture_frames_of_2_3", "2s@TFR1", drop_capture, "", false, "60000/1001",
     24000.0 / 1001, 0, "", "", true},
    {"loop_repeats_a_frame", "2s@TFR1", "loop=loop=2:size=1:start=20", "", false, "24000/1001",
     24000.0 / 1001, 0, "", "", true},
    {"shuffleframes_swaps_pairs", "2s@TFR1", "shuffleframes=0 2 1 3", "", false, "24000/1001",
     24000.0 / 1001, 0, "", "", true},
    {"trim_starts_mid_plan", "2s@TFR1", "trim=start_frame=10:end_frame=40", "", false, "24000/1001",
     24000.0 / 1001, 0, "1:1", "", true},
    {"loop_repeats_a_frame_of_2_3", "2s@TFR1", "fps=60000/1001,loop=loop=3:size=1:start=50", "",
     false, "60000/1001", 24000.0 / 1001, 0, "", "", true},
    {"scale_to_1280x720", "2s@TFR1", "", "scale=1280:720", false, "24000/1001", 24000.0 / 1001, 0,
     "1:1", "", false},
    {"fps_and_scale_to_1280x720", "2s@TFR1", "fps=60000/1001", "scale=1280:720", false,
     "60000/1001", 24000.0 / 1001, 0, "2:3", "", false},
    {"x264_crf30_yuv420p", "2s@TFR1", "", "", true, "24000/1001", 24000.0 / 1001, 0, "1:1", "",
     false},
    {"scale_to_320x180", "2s@TFR1", "", "scale=320:180", false, "24000/1001", 24000.0 / 1001, 0,
     "1:1", "", false},
    {"yuv444p12", "2s@TFR1", "", "format=yuv444p12le", false, "24000/1001", 24000.0 / 1001, 0,
     "1:1", "", false},
    {"yuv422p10", "2s@TFR1", "", "format=yuv422p10le", false, "24000/1001", 24000.0 / 1001, 0,
     "1:1", "", false},
    {"yuv420p16", "2s@TFR1", "", "format=yuv420p16le", false, "24000/1001", 24000.0 / 1001, 0,
     "1:1", "", true},
    {"gray8", "2s@TFR1", "", "format=gray", false, "24000/1001", 24000.0 / 1001, 0, "1:1", "",
     false},
    {"limited_to_full_range", "2s@TFR1", "", "scale=out_range=full", false, "24000/1001",
     24000.0 / 1001, 0, "1:1", "", false},
    {"pad_letterbox_with_region", "2s@TFR1", "", "pad=800:480:80:60", false, "24000/1001",
     24000.0 / 1001, 0, "1:1", "80,60,640,360", true},
    {"tblend_average", "2s@TFR1", "tblend=all_mode=average", "", false, "24000/1001",
     24000.0 / 1001, 0.5, "", "", true},
    {"tblend_quarter", "2s@TFR1", "tblend=all_mode=normal:all_opacity=0.25", "", false,
     "24000/1001", 24000.0 / 1001, 0.25, "", "", true},
    {"framerate_blends_23_976_to_59_94", "2s@TFR1", "framerate=fps=60000/1001", "", false,
     "60000/1001", 24000.0 / 1001, framerate_blends, "", "", true},
    {"framerate_blends_60_to_24", "2s@TFR10", "framerate=fps=24", "", false, "24", 60,
     framerate_blends, "0:0:1:0:1", "", true},
};

INSTANTIATE_TEST_SUITE_P(Pipelines, AnalyzePipeline, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<pipeline_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
