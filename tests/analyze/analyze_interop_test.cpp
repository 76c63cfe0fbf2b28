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

#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

namespace {

using nlohmann::json;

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
    // The cadence, ideal and measured ("": not checked). A capture shorter
    // than two periods of the rates' pattern gives the counts seen, checked
    // against the ground truth's counts too.
    const char* cadence;
    const char* region;  // ANALYZE_REGION ("" whole capture)
    bool lossless;       // every frame bit-exact: the truth holds for every one
    // Y4M_RATE of the job ("": the plan's one rate); a plan of several
    // segments carries them all at this rate.
    const char* y4m_rate = "";
    // The clock skew of the first segment in ppm and how near the analyzer
    // must come (0: not checked); with it, the summary's skew line.
    double skew_ppm = 0;
    double skew_within = 0;
};

void PrintTo(const pipeline_case& c, std::ostream* os) { *os << c.name; }

// The framerate filter shows, at output time t, source frame k = floor(t x
// source rate) mixed with k + 1 by the fraction f past k: k alone when f is
// at most 15/255, k + 1 alone from 240/255, else the mix with weight f of
// k + 1; the last source frame alone once there is no k + 1.
constexpr double framerate_blends = -1;

std::vector<std::string> source_args(const pipeline_case& c)
{
    if (c.y4m_rate[0] == '\0') return interop_job_args(c.plan);
    return interop_job_args(c.plan, {"-O", std::string("Y4M_RATE ") + c.y4m_rate});
}

std::string filters(const pipeline_case& c, bool with_other)
{
    std::string vf = c.temporal;
    if (with_other && c.other[0] != '\0') vf += (vf.empty() ? "" : ",") + std::string(c.other);
    return vf;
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
    const std::vector<md5_line> source_md5 = frame_md5s(dir.file("source.md5"));
    const std::vector<md5_line> out_md5 = frame_md5s(dir.file("truth.md5"));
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
                EXPECT_EQ(out_md5[n].md5, source_md5.at(static_cast<size_t>(t.frame)).md5)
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
        index.emplace(source_md5[i].md5, static_cast<int64_t>(i));
    int64_t prev = -1;
    for (const md5_line& out : out_md5) {
        truth_frame t;
        auto [lo, hi] = index.equal_range(out.md5);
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

// The cadence notation expanded: counts joined by ':', "cxN" a count
// repeated N times, "(a:b)xN" a group repeated N times.
std::vector<int64_t> expand_cadence(const std::string& text)
{
    std::vector<int64_t> out;
    auto number = [&](size_t& i) {
        const size_t from = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) ++i;
        return std::atoll(text.substr(from, i - from).c_str());
    };
    size_t i = 0;
    while (i < text.size()) {
        std::vector<int64_t> group;
        if (text[i] == '(') {
            ++i;
            while (i < text.size() && text[i] != ')') {
                group.push_back(number(i));
                if (i < text.size() && text[i] == ':') ++i;
            }
            ++i;
        } else {
            group.push_back(number(i));
        }
        int64_t times = 1;
        if (i < text.size() && text[i] == 'x') times = number(++i);
        for (int64_t t = 0; t < times; ++t) out.insert(out.end(), group.begin(), group.end());
        if (i < text.size() && text[i] == ':') ++i;
    }
    return out;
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
    if (c.x264 && !ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    scratch_dir dir;
    const std::string source = dir.file("source.y4m");
    const std::string capture = dir.file("capture.y4m");

    // The frames.
    ASSERT_NO_FATAL_FAILURE(make_stream(source_args(c), source, dir));

    // The pipeline under test.
    ASSERT_NO_FATAL_FAILURE(ffmpeg_capture(source, filters(c, true), c.x264, dir, capture));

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
    const std::vector<csv_line> rows = read_csv(dir.file("a.csv"), header);
    EXPECT_EQ(header, analysis_csv_header);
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
        const csv_line& r = rows[k];
        EXPECT_EQ(std::atoll(r.capture_frame.c_str()), static_cast<int64_t>(k));
        EXPECT_NEAR(std::atof(r.time_seconds.c_str()), static_cast<double>(k) / capture_hz, 1e-5)
            << "capture frame " << k;
        bool right = r.source_frame == std::to_string(t.frame);
        if (t.second >= 0) {
            right = right && r.second_frame == std::to_string(t.second) && r.event == "blend" &&
                    std::fabs(std::atof(r.second_weight.c_str()) - t.weight) <= 0.1;
        } else {
            if (prev >= 0 && t.frame < prev) ++backs;
            right = shows_alone(r, t.frame, prev);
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
    EXPECT_EQ(j.at("capture_frames").get<double>(), static_cast<double>(n));
    if (c.lossless) {
        EXPECT_EQ(j.at("identified").get<double>(), static_cast<double>(n));
        EXPECT_EQ(j.at("unknown").get<double>(), 0);
    } else {
        EXPECT_GE(j.at("identified").get<double>(), 0.995 * static_cast<double>(n));
    }
    EXPECT_EQ(j.at("first_source_frame").get<double>(), static_cast<double>(first));
    EXPECT_EQ(j.at("last_source_frame").get<double>(), static_cast<double>(last));
    std::vector<int64_t> reported;
    for (const json& d : j.at("dropped")) reported.push_back(d.get<int64_t>());
    EXPECT_TRUE(j.at("dropped").is_array());
    EXPECT_EQ(reported, dropped);
    EXPECT_EQ(j.at("blended").get<double>(), static_cast<double>(blends));
    EXPECT_EQ(j.at("out_of_order").get<double>(), static_cast<double>(backs));
    EXPECT_EQ(j.at("repeated_beyond_cadence").get<double>(), static_cast<double>(stalls));
    const bool clean = dropped.empty() && backs == 0 && j.at("unknown").get<double>() == 0;
    EXPECT_EQ(analysed.status, clean ? 0 : 3) << analysed.out;

    // One report per segment of the plan, each at the same rates.
    const auto segments =
        static_cast<size_t>(std::count(c.plan, c.plan + std::strlen(c.plan), ',') + 1);
    ASSERT_EQ(j.at("segments").size(), segments);
    for (size_t i = 0; i < segments; ++i) {
        SCOPED_TRACE("segment " + std::to_string(i));
        const json& each = j.at("segments").at(i);
        EXPECT_EQ(each.at("segment").get<double>(), static_cast<double>(i));
        EXPECT_NEAR(each.at("source_rate").get<double>(), c.source_hz, 1e-3);
        EXPECT_NEAR(each.at("capture_rate").get<double>(), capture_hz, 1e-3);
        if (c.cadence[0] != '\0') {
            EXPECT_EQ(each.at("ideal_cadence").get<std::string>(), c.cadence);
            EXPECT_EQ(each.at("measured_cadence").get<std::string>(), c.cadence);
            EXPECT_TRUE(each.at("cadence_ok").get<bool>());
        }
        if (segments == 1 && std::strchr(c.cadence, 'x') != nullptr) {
            // The counts seen, for a capture shorter than two periods: how
            // many capture frames show each inner frame.
            std::map<int64_t, int64_t> shown_for;
            for (const truth_frame& t : truth) ++shown_for[t.frame];
            std::vector<int64_t> seen;
            for (int64_t f = first + 1; f < last; ++f) seen.push_back(shown_for[f]);
            // A whole pattern of two periods or more is shorter than this.
            const std::vector<int64_t> expanded = expand_cadence(c.cadence);
            if (2 * expanded.size() > seen.size()) {
                EXPECT_EQ(expanded, seen);
            }
        }
        EXPECT_TRUE(each.at("cadence_ok").is_boolean());
    }
    const json& seg = j.at("segments").at(0);
    if (c.skew_within > 0) {
        ASSERT_TRUE(seg.at("skew_ppm").is_number()) << seg;
        EXPECT_NEAR(seg.at("skew_ppm").get<double>(), c.skew_ppm, c.skew_within);
        EXPECT_TRUE(seg.at("skew_ppm_low").get<double>() > 0 ||
                    seg.at("skew_ppm_high").get<double>() < 0);
        // One source frame gained or lost every 1 / (|skew| x source rate) s.
        const double slip = 1e6 / (std::fabs(c.skew_ppm) * c.source_hz);
        EXPECT_NEAR(seg.at("slip_period_seconds").get<double>(), slip,
                    slip * c.skew_within / std::fabs(c.skew_ppm));
        EXPECT_NE(analysed.out.find(c.skew_ppm < 0 ? "ppm slow against the capture"
                                                   : "ppm fast against the capture"),
                  std::string::npos)
            << analysed.out;
    }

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
        EXPECT_NEAR(seg.at("judder").get<double>(), std::sqrt(sum / static_cast<double>(count)),
                    0.5);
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
    // 25 into 60000/1001 repeats after 1001 frames; 3 s shows 73 inner
    // frames, 2.3976 capture frames each: 3:2:3:2:2 eight times, then, the
    // line running a little under 2.4, the second 3 of each group one frame
    // later (3:2:2:3:2) six times, then 3:2:2.
    {"fps_25_to_59_94", "3s@TFR3", "fps=60000/1001", "", false, "60000/1001", 25, 0,
     "(3:2:3:2:2)x8:(3:2:2:3:2)x6:3:2x2", "", true},
    {"fps_60_to_24", "2s@TFR10", "fps=24", "", false, "24", 60, 0, "0:0:1:0:1", "", true},
    {"fps_23_976_to_29_97", "2s@TFR1", "fps=30000/1001", "", false, "30000/1001", 24000.0 / 1001, 0,
     "1:1:1:2", "", true},
    // 23.976 into 120 repeats after 200 frames (one shown 6 times): 1 s
    // shows 22 inner frames, each 5 times.
    {"fps_23_976_to_120", "1s@TFR1", "fps=120", "", false, "120", 24000.0 / 1001, 0, "5x22", "",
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
    // 24 into 25 Hz: one frame in 24 shown twice, the whole pattern 1x23:2
    // (three seconds span two periods).
    {"fps_24_to_25", "3s@TFR2", "fps=25", "", false, "25", 24, 0, "1x23:2", "", true},
    // 23.976 Hz content played at 25/24 of its rate (timestamps x 24/25 at a
    // fine time base, so nothing is held) into a capture at its own rate:
    // +41 667 ppm; every frame the capture passes over is a drop.
    {"played_fast_into_its_own_rate", "8s@TFR1", "settb=1/240000,setpts=PTS*24/25,fps=24000/1001",
     "", false, "24000/1001", 24000.0 / 1001, 0, "", "", true, "", 1e6 / 24, 500},
};

INSTANTIATE_TEST_SUITE_P(Pipelines, AnalyzePipeline, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<pipeline_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
