// zentrova-analyze's levels report on real ffmpeg filters: the generator's
// 10-bit limited-range BT.709 stream goes through one filter chain and the
// report must name what the chain is defined to do: a range expansion or
// squeeze (scale's in_range / out_range), a matrix change (colormatrix,
// which works in 8 bits, and colorspace, which keeps 10), both in the order
// applied, clipping (lutyuv's clip()), lost low bits (a pass through 8 bits)
// and plain depth or chroma changes that leave the levels alone. The
// capture's depth and colour-range tag are read here from its header. With
// ANALYZE_LEVELS_STRICT 1 a levels fault ends the analyzer with status 3,
// and a capture without one still ends with 0. Skips when ffmpeg is missing.
//
// A second table covers changes of primaries (colorspace converting the
// gamut, alone, with a matrix change, and before or after a range step)
// and changes no candidate explains (lutyuv gains and offsets), which are
// `unexplained` with the gain and offset the filter applies; a clean H.264
// capture at CRF 28 stays `unchanged`.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

// Named after the file: its helpers share names with other files of its
// program, which compile with it as one unit.
namespace levels_interop_test {
namespace {

using nlohmann::json;

constexpr int source_bits = 10;

// The generator's configuration, which the analyzer reads too: 30 frames
// of the interop job, whose samples have source_bits bits.
std::vector<std::string> pattern_args(bool strip)
{
    if (strip) return interop_job_args("0.5s@TFR10", {"-O", "FRAME_ID 1"});
    return interop_job_args("0.5s@TFR10");
}

// ---------------------------------------------------------------------------
// The capture's header, read here.

struct capture_header {
    int bits = 0;           // from the C tag; 0 when unreadable
    std::string range_tag;  // "LIMITED", "FULL" or "none"
};

capture_header read_header(const std::string& path)
{
    capture_header h;
    const std::string text = text_of(path);
    const std::string line = text.substr(0, text.find('\n'));
    std::string colour;
    size_t at = line.find(" C");
    if (at != std::string::npos) colour = line.substr(at + 2, line.find(' ', at + 1) - at - 2);
    const size_t p = colour.find('p');
    if (colour.empty()) {
        h.bits = 8;  // no C tag: 4:2:0, 8 bits
    } else if (p != std::string::npos && p + 1 < colour.size() &&
               std::isdigit(static_cast<unsigned char>(colour[p + 1])) != 0) {
        h.bits = std::atoi(colour.c_str() + p + 1);
    } else if (colour.rfind("mono", 0) == 0 && colour.size() > 4) {
        h.bits = std::atoi(colour.c_str() + 4);
    } else {
        h.bits = 8;
    }
    h.range_tag = "none";
    if (line.find(" XCOLORRANGE=FULL") != std::string::npos) h.range_tag = "FULL";
    if (line.find(" XCOLORRANGE=LIMITED") != std::string::npos) h.range_tag = "LIMITED";
    return h;
}

// ---------------------------------------------------------------------------
// The cases.

struct levels_case {
    const char* name;
    const char* filters;  // ffmpeg -vf ("" the generator's stream itself)
    bool strip;           // FRAME_ID 1 (the strip's black and white join the regions)
    const char* transform;
    bool clipped;
    int effective_bits;
    int capture_bits;  // the depth the chain ends in
};

void PrintTo(const levels_case& c, std::ostream* os) { *os << c.name; }

// Whether codes end in full range after the named steps, in order; the
// stream starts in limited range.
bool ends_full(const std::string& transform)
{
    bool full = false;
    size_t from = 0;
    while (from <= transform.size()) {
        const size_t plus = std::min(transform.find('+', from), transform.size());
        const std::string step = transform.substr(from, plus - from);
        if (step == "limited_to_full") full = true;
        if (step == "full_to_limited") full = false;
        from = plus + 1;
    }
    return full;
}

// The analyzer's run on `capture` and its JSON report, every one of the 30
// frames identified.
void analyze_all_frames(const std::vector<std::string>& pattern, const std::string& capture,
                        const scratch_dir& dir, run_result& r, json& j)
{
    std::vector<std::string> an = pattern;
    an.insert(an.end(), {"-O", "ANALYSIS_JSON " + dir.file("a.json"), capture});
    r = run_analyze(an);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(parse_json(text_of(dir.file("a.json")), j)) << text_of(dir.file("a.json"));
    EXPECT_EQ(j.at("identified").get<double>(), 30);
    EXPECT_EQ(j.at("unknown").get<double>(), 0);
}

class LevelsReport : public ::testing::TestWithParam<levels_case> {};

TEST_P(LevelsReport, NamesWhatTheFilterDid)
{
    const levels_case& c = GetParam();
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    scratch_dir dir;
    const std::vector<std::string> pattern = pattern_args(c.strip);

    // The frames, then the filter.
    const std::string source = dir.file("source.y4m");
    ASSERT_NO_FATAL_FAILURE(make_stream(pattern, source, dir));
    std::string capture = source;
    if (c.filters[0] != '\0') {
        capture = dir.file("capture.y4m");
        const run_result f =
            run_program("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", source, "-vf", c.filters,
                                   "-strict", "-1", "-f", "yuv4mpegpipe", capture});
        ASSERT_EQ(f.status, 0) << f.err;
    }
    const capture_header header = read_header(capture);
    ASSERT_EQ(header.bits, c.capture_bits) << "the chain does not end in the depth the row says";

    // What the row's chain is defined to do.
    const bool full = ends_full(c.transform);
    const bool fault = std::string(c.transform) != "unchanged" || c.clipped ||
                       c.effective_bits < std::min(c.capture_bits, source_bits);

    // The report.
    run_result r;
    json j;
    ASSERT_NO_FATAL_FAILURE(analyze_all_frames(pattern, capture, dir, r, j));
    const json& lv = j.at("levels");
    EXPECT_EQ(lv.at("transform").get<std::string>(), c.transform) << r.out;
    EXPECT_TRUE(lv.at("clipped").is_boolean());
    EXPECT_EQ(lv.at("clipped").get<bool>(), c.clipped) << r.out;
    EXPECT_EQ(lv.at("effective_bits").get<double>(), c.effective_bits) << r.out;
    EXPECT_EQ(lv.at("capture_bits").get<double>(), header.bits);
    EXPECT_EQ(lv.at("range_tag").get<std::string>(), header.range_tag);
    EXPECT_TRUE(lv.at("samples_full_range").is_boolean());
    EXPECT_EQ(lv.at("samples_full_range").get<bool>(), full);
    EXPECT_TRUE(j.at("levels_fault").is_boolean());
    EXPECT_EQ(j.at("levels_fault").get<bool>(), fault);
    // Once the right transform is undone only rounding is left: half a code
    // at the coarsest depth the samples went through, a little more where
    // chroma is averaged at region edges.
    if (!c.clipped) {
        const double unit = std::ldexp(1.0, c.capture_bits - c.effective_bits);
        EXPECT_LE(lv.at("residual").get<double>(), 0.5 * unit) << r.out;
        EXPECT_LE(lv.at("max_code_error").get<double>(), 1.5 * unit) << r.out;
        EXPECT_GE(lv.at("max_code_error").get<double>(), lv.at("residual").get<double>());
    }

    // The summary's lines say the same.
    const std::string t = c.transform;
    EXPECT_NE(r.out.find("\nLevels: " + t + " ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("\nClipping: ") + (c.clipped ? "yes" : "none") + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nEffective bits: " + std::to_string(c.effective_bits) + " of " +
                         std::to_string(header.bits) + "\n"),
              std::string::npos)
        << r.out;
    std::string tag_line = "\nColour-range tag: ";
    if (header.range_tag == "none") {
        tag_line += std::string("none (the samples are ") + (full ? "full" : "limited") + " range)";
    } else {
        tag_line += header.range_tag + ", " +
                    ((header.range_tag == "FULL") == full ? "agrees with" : "contradicts") +
                    " the samples";
    }
    EXPECT_NE(r.out.find(tag_line + "\n"), std::string::npos) << r.out;

    // Strict: a levels fault ends the run with status 3, and nothing else
    // changes.
    std::vector<std::string> strict = pattern;
    strict.insert(strict.end(), {"-O", "ANALYZE_LEVELS_STRICT 1", "-O",
                                 "ANALYSIS_JSON " + dir.file("strict.json"), capture});
    const run_result s = run_analyze(strict);
    EXPECT_EQ(s.status, fault ? 3 : 0) << s.out << s.err;
    EXPECT_EQ(s.out, r.out);
    EXPECT_EQ(text_of(dir.file("strict.json")), text_of(dir.file("a.json")));
}

// Pattern codes (10 bits): background Y 152, greys 415 and 591, bars
// (158, 460, 737), (214, 720, 757) and (441, 304, 267); in 8 bits a quarter
// of that. The strip adds black (64) and white (940). The clips below pin
// some of those and leave the others alone.
const levels_case cases[] = {
    // name, filters, strip, transform, clipped, effective bits, capture bits
    {"untouched", "", false, "unchanged", false, 10, 10},
    {"untouched_with_strip", "", true, "unchanged", false, 10, 10},
    {"through_ffmpeg_untouched", "null", false, "unchanged", false, 10, 10},
    {"tag_full_on_limited_samples", "setrange=full", false, "unchanged", false, 10, 10},
    // Depth and chroma only.
    {"eight_bits", "format=yuv420p", false, "unchanged", false, 8, 8},
    {"eight_bits_with_strip", "format=yuv420p", true, "unchanged", false, 8, 8},
    {"eight_bits_422", "format=yuv422p", false, "unchanged", false, 8, 8},
    {"ten_bits_444", "format=yuv444p10le", false, "unchanged", false, 10, 10},
    {"ten_bits_in_twelve", "format=yuv420p12le", false, "unchanged", false, 10, 12},
    {"ten_bits_through_eight", "format=yuv420p,format=yuv420p10le", false, "unchanged", false, 8,
     10},
    {"ten_bits_through_eight_with_strip", "format=yuv420p,format=yuv420p10le", true, "unchanged",
     false, 8, 10},
    {"twelve_bits_through_eight", "format=yuv420p,format=yuv420p12le", false, "unchanged", false, 8,
     12},
    // Range.
    {"limited_to_full", "scale=out_range=full,format=yuv420p", false, "limited_to_full", false, 8,
     8},
    {"limited_to_full_with_strip", "scale=out_range=full,format=yuv420p", true, "limited_to_full",
     false, 8, 8},
    {"limited_to_full_10_bits", "scale=out_range=full", false, "limited_to_full", false, 10, 10},
    {"limited_to_full_tagged_limited", "scale=out_range=full,format=yuv420p,setrange=limited",
     false, "limited_to_full", false, 8, 8},
    {"full_to_limited", "scale=in_range=full:out_range=limited,format=yuv420p", false,
     "full_to_limited", false, 8, 8},
    {"full_to_limited_with_strip", "scale=in_range=full:out_range=limited,format=yuv420p", true,
     "full_to_limited", false, 8, 8},
    // Matrix.
    {"bt709_to_bt601", "format=yuv420p,colormatrix=bt709:bt601", false, "bt709_to_bt601", false, 8,
     8},
    {"bt709_to_bt601_with_strip", "format=yuv420p,colormatrix=bt709:bt601", true, "bt709_to_bt601",
     false, 8, 8},
    {"bt601_to_bt709", "format=yuv420p,colormatrix=bt601:bt709", false, "bt601_to_bt709", false, 8,
     8},
    {"bt709_to_bt601_10_bits",
     "colorspace=ispace=bt709:space=bt470bg:iprimaries=bt709:primaries=bt709:itrc=bt709:trc=bt709:"
     "irange=tv:range=tv",
     false, "bt709_to_bt601", false, 10, 10},
    {"bt709_to_bt2020_10_bits",
     "colorspace=ispace=bt709:space=bt2020ncl:iprimaries=bt709:primaries=bt709:itrc=bt709:trc="
     "bt709:irange=tv:range=tv",
     false, "bt709_to_bt2020", false, 10, 10},
    // Two steps. A range step and a matrix step give the same codes in
    // either order, so the pair is always named matrix first.
    {"expansion_then_matrix", "scale=out_range=full,format=yuv420p,colormatrix=bt709:bt601", false,
     "bt709_to_bt601+limited_to_full", false, 8, 8},
    {"matrix_then_expansion", "format=yuv420p,colormatrix=bt709:bt601,scale=out_range=full", false,
     "bt709_to_bt601+limited_to_full", false, 8, 8},
    // Clipping.
    {"luma_clip", "format=yuv420p,lutyuv=y='clip(val,40,130)'", false, "unchanged", true, 8, 8},
    {"luma_clip_with_strip", "format=yuv420p,lutyuv=y='clip(val,40,130)'", true, "unchanged", true,
     8, 8},
    {"luma_clip_high", "format=yuv420p,lutyuv=y='clip(val,0,130)'", false, "unchanged", true, 8, 8},
    {"luma_clip_low", "format=yuv420p,lutyuv=y='clip(val,40,255)'", false, "unchanged", true, 8, 8},
    {"chroma_clip_low", "format=yuv420p,lutyuv=u='clip(val,90,255)'", false, "unchanged", true, 8,
     8},
    {"chroma_clip_high", "format=yuv420p,lutyuv=v='clip(val,0,170)'", false, "unchanged", true, 8,
     8},
    {"chroma_clip_both_ends", "format=yuv420p,lutyuv=u='clip(val,100,156)'", false, "unchanged",
     true, 8, 8},
    {"deep_chroma_clip", "format=yuv420p,lutyuv=u='clip(val,100,156)':v='clip(val,100,156)'", false,
     "unchanged", true, 8, 8},
    {"deep_luma_clip", "format=yuv420p,lutyuv=y='clip(val,60,110)'", false, "unchanged", true, 8,
     8},
    {"luma_and_chroma_clip", "format=yuv420p,lutyuv=y='clip(val,40,130)':u='clip(val,90,255)'",
     false, "unchanged", true, 8, 8},
    {"expansion_then_clip", "scale=out_range=full,format=yuv420p,lutyuv=y='clip(val,0,140)'", false,
     "limited_to_full", true, 8, 8},
};

INSTANTIATE_TEST_SUITE_P(Filters, LevelsReport, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<levels_case>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Primaries, and what no candidate explains.

struct verdict_case {
    const char* name;
    const char* filters;  // ffmpeg -vf
    bool h264;            // then through libx264 at CRF 28 (8-bit 4:2:0)
    const char* transform;
    int capture_bits;
    // For "unexplained": the gain and offset (8-bit codes) the filter
    // applies to Y, Cb, Cr.
    std::array<double, 3> gain;
    std::array<double, 3> offset;
};

void PrintTo(const verdict_case& c, std::ostream* os) { *os << c.name; }

class LevelsVerdict : public ::testing::TestWithParam<verdict_case> {};

TEST_P(LevelsVerdict, NamesTheGamutOrTheGain)
{
    const verdict_case& c = GetParam();
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    if (c.h264 && !ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264";
    scratch_dir dir;
    const std::vector<std::string> pattern = pattern_args(false);

    const std::string source = dir.file("source.y4m");
    ASSERT_NO_FATAL_FAILURE(make_stream(pattern, source, dir));
    const std::string capture = dir.file("capture.y4m");
    if (c.h264) {
        const std::string coded = dir.file("coded.mkv");
        const run_result e =
            run_program("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", source, "-vf", c.filters,
                                   "-c:v", "libx264", "-crf", "28", "-pix_fmt", "yuv420p", coded});
        ASSERT_EQ(e.status, 0) << e.err;
        const run_result d = run_program("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", coded,
                                                    "-f", "yuv4mpegpipe", capture});
        ASSERT_EQ(d.status, 0) << d.err;
    } else {
        const run_result f =
            run_program("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", source, "-vf", c.filters,
                                   "-strict", "-1", "-f", "yuv4mpegpipe", capture});
        ASSERT_EQ(f.status, 0) << f.err;
    }
    ASSERT_EQ(read_header(capture).bits, c.capture_bits);

    run_result r;
    json j;
    ASSERT_NO_FATAL_FAILURE(analyze_all_frames(pattern, capture, dir, r, j));
    const json& lv = j.at("levels");
    const std::string t = c.transform;
    EXPECT_EQ(lv.at("transform").get<std::string>(), t) << r.out;
    EXPECT_FALSE(lv.at("clipped").get<bool>()) << r.out;
    const bool fault = t != "unchanged";
    EXPECT_EQ(j.at("levels_fault").get<bool>(), fault);
    EXPECT_NE(r.out.find("\nLevels: " + t + " ("), std::string::npos) << r.out;
    // Gain and offset are there for every capture; for a change no
    // candidate explains they are what the filter applied, and the summary
    // gives them too.
    ASSERT_EQ(lv.at("gain").size(), 3u);
    ASSERT_EQ(lv.at("offset").size(), 3u);
    const double unit = std::ldexp(1.0, c.capture_bits - 8);
    if (t == "unexplained") {
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(lv.at("gain")[k].get<double>(), c.gain[k], 0.01) << "component " << k;
            EXPECT_NEAR(lv.at("offset")[k].get<double>(), c.offset[k] * unit, 0.75 * unit)
                << "component " << k;
        }
        EXPECT_NE(r.out.find("\nLevels gain: Y "), std::string::npos) << r.out;
    } else {
        // Once the named change is undone: the rounding of colorspace's
        // tables and of the capture, or what the coding leaves.
        EXPECT_LE(lv.at("residual").get<double>(), c.h264 ? 1.0 : 0.25 * unit + 0.5) << r.out;
        EXPECT_EQ(r.out.find("\nLevels gain: "), std::string::npos) << r.out;
    }

    std::vector<std::string> strict = pattern;
    strict.insert(strict.end(), {"-O", "ANALYZE_LEVELS_STRICT 1", capture});
    const run_result s = run_analyze(strict);
    EXPECT_EQ(s.status, fault ? 3 : 0) << s.out << s.err;
}

// colorspace needs the input's properties: iall=bt709 gives them. all=
// sets the output's primaries, transfer and matrix together; the BT.709
// and BT.2020 transfers are the same curve.
const verdict_case verdict_cases[] = {
    // name, filters, h264, transform, capture bits, gain, offset
    {"gamut_bt2020",
     "colorspace=iall=bt709:all=bt709:primaries=bt2020",
     false,
     "bt709_to_bt2020_primaries",
     10,
     {},
     {}},
    {"gamut_and_matrix_bt2020",
     "colorspace=iall=bt709:all=bt2020",
     false,
     "bt709_to_bt2020_primaries+bt709_to_bt2020",
     10,
     {},
     {}},
    {"gamut_and_matrix_bt2020_8_bits",
     "format=yuv420p,colorspace=iall=bt709:all=bt2020",
     false,
     "bt709_to_bt2020_primaries+bt709_to_bt2020",
     8,
     {},
     {}},
    {"gamut_and_matrix_smpte170m",
     "colorspace=iall=bt709:all=smpte170m",
     false,
     "bt709_to_bt601_primaries+bt709_to_bt601",
     10,
     {},
     {}},
    // The range expanded on the way out: a re-encoding, named last.
    {"gamut_matrix_and_expansion",
     "colorspace=iall=bt709:all=bt2020:irange=tv:range=pc",
     false,
     "bt709_to_bt2020_primaries+bt709_to_bt2020+limited_to_full",
     10,
     {},
     {}},
    // Limited codes read as full range before the gamut is converted, and a
    // squeeze after it: the order shows.
    {"range_misread_then_gamut",
     "colorspace=iall=bt709:all=bt709:irange=pc:range=tv:primaries=bt2020",
     false,
     "full_to_limited+bt709_to_bt2020_primaries",
     10,
     {},
     {}},
    {"gamut_then_squeeze",
     "format=yuv420p,colorspace=iall=bt709:all=bt709:primaries=bt2020,scale=in_range=full:"
     "out_range=limited",
     false,
     "bt709_to_bt2020_primaries+full_to_limited",
     8,
     {},
     {}},
    // Gains and offsets no candidate explains.
    {"luma_gain",
     "format=yuv420p,lutyuv=y=val*0.9",
     false,
     "unexplained",
     8,
     {0.9, 1, 1},
     {0, 0, 0}},
    {"luma_offset_10_bits", "lutyuv=y=val+20", false, "unexplained", 10, {1, 1, 1}, {5, 0, 0}},
    {"chroma_gain",
     "format=yuv420p,lutyuv=u=(val-128)*0.8+128",
     false,
     "unexplained",
     8,
     {1, 0.8, 1},
     {0, 25.6, 0}},
    {"cr_offset_10_bits", "lutyuv=v=val-40", false, "unexplained", 10, {1, 1, 1}, {0, 0, -10}},
    // What coding leaves stays below the line.
    {"h264_crf_28", "null", true, "unchanged", 8, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Filters, LevelsVerdict, ::testing::ValuesIn(verdict_cases),
                         [](const ::testing::TestParamInfo<verdict_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace levels_interop_test
