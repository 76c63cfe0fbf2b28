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
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

// Named after the file: its helpers share names with other files of its
// program, which compile with it as one unit.
namespace frame_id_interop_test {
namespace {

using nlohmann::json;

constexpr int plan_frames = 2000;
const char* const plan = "33.34s@TFR10";  // 2 000 frames at 60 Hz
constexpr double rate_hz = 60;

// The generator's configuration, which the analyzer reads too.
std::vector<std::string> pattern_args(bool frame_id)
{
    if (frame_id) return interop_job_args(plan, {"-O", "FRAME_ID 1"});
    return interop_job_args(plan);
}

// ---------------------------------------------------------------------------
// Shell helpers.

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
    std::vector<csv_line> rows;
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
    for (size_t i = 0; i < run.rows.size(); ++i)
        EXPECT_EQ(run.rows[i].capture_frame, std::to_string(i)) << "CSV line " << i + 1;
    EXPECT_EQ(header, analysis_csv_header);
    EXPECT_TRUE(parse_json(text_of(dir.file("a.json")), run.summary))
        << text_of(dir.file("a.json"));
    return run;
}

class FrameIdPipeline : public ::testing::TestWithParam<frame_id_case> {};

TEST_P(FrameIdPipeline, EveryFrameIdentifiedAbsolutely)
{
    const frame_id_case& c = GetParam();
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    if (c.x264 && !ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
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
        const csv_line& r = run.rows[k];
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
            right = shows_alone(r, t.frame, prev);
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
    RecordProperty("strip_frames", std::to_string(j.at("strip_frames").get<int64_t>()));
    RecordProperty("strip_disagree", std::to_string(j.at("strip_disagree").get<int64_t>()));
    RecordProperty("unknown", std::to_string(j.at("unknown").get<int64_t>()));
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
    EXPECT_EQ(j.at("capture_frames").get<double>(), static_cast<double>(n));
    EXPECT_EQ(j.at("first_source_frame").get<double>(), static_cast<double>(first));
    EXPECT_EQ(j.at("last_source_frame").get<double>(), static_cast<double>(last));
    EXPECT_EQ(j.at("out_of_order").get<double>(), 0);
    if (lossless) {
        EXPECT_EQ(j.at("identified").get<double>(), static_cast<double>(n));
        EXPECT_EQ(j.at("unknown").get<double>(), 0);
        EXPECT_EQ(j.at("strip_frames").get<double>(), static_cast<double>(n))
            << "frames whose strip was read";
        EXPECT_EQ(j.at("strip_disagree").get<double>(), 0);
        EXPECT_EQ(j.at("blended").get<double>(), static_cast<double>(blends));
    } else {
        EXPECT_GE(j.at("identified").get<double>(), share);
        EXPECT_GE(j.at("strip_frames").get<double>(), share) << "frames whose strip was read";
        EXPECT_LE(j.at("strip_disagree").get<double>(), static_cast<double>(n) - share);
        EXPECT_NEAR(j.at("blended").get<double>(), static_cast<double>(blends),
                    static_cast<double>(n) - share);
    }
    std::vector<int64_t> reported_drops;
    for (const json& d : j.at("dropped")) reported_drops.push_back(d.get<int64_t>());
    EXPECT_EQ(reported_drops, dropped);
    std::vector<int64_t> reported_stalls;
    for (const json& d : j.at("stalled")) reported_stalls.push_back(d.get<int64_t>());
    EXPECT_EQ(reported_stalls, stalled);
    ASSERT_EQ(j.at("segments").size(), 1U);
    EXPECT_NEAR(j.at("segments").at(0).at("source_rate").get<double>(), rate_hz, 1e-3);
    EXPECT_NEAR(j.at("segments").at(0).at("capture_rate").get<double>(), rate_hz, 1e-3);

    // The exit status and the summary's strip line.
    const bool clean = dropped.empty() && j.at("unknown").get<double>() == 0;
    EXPECT_EQ(run.status, clean ? 0 : 3) << run.out;
    EXPECT_NE(run.out.find("Frame-number strip: read in " +
                           std::to_string(j.at("strip_frames").get<int64_t>()) +
                           " frames, disagrees with the lanes in " +
                           std::to_string(j.at("strip_disagree").get<int64_t>()) + "\n"),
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
}  // namespace frame_id_interop_test
