// Run manifest: frame timing on the plan's timeline and the exact text of
// the CSV, SHA-256 and ffconcat files.
#include "driver/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Frame durations in ticks of 1/240000 s, worked out by hand:
// 240000 / 24 = 10000, 240000 * 1001 / 24000 = 10010, and so on.
TEST(manifest_timeline, ticks_per_frame_of_every_tfr_code)
{
    const std::array<int64_t, 14> expected = {0,    10010, 10000, 9600, 8008, 8000, 5005,
                                              5000, 4800,  4004,  4000, 2400, 2002, 2000};
    EXPECT_EQ(tfr_frame_ticks, expected);
}

struct timing_case {
    const char* name;
    int32_t frame;
    bool found;
    int32_t segment;
    int32_t tfr_code;
    int64_t start_ticks;
    int64_t duration_ticks;
};

void PrintTo(const timing_case& c, std::ostream* os) { *os << c.name; }

// 2 frames at 25 Hz, an empty and a negative segment (no frames, their codes
// never read), 3 frames at 59.94 Hz, 1 frame at 120 Hz.
const std::vector<plan_segment> mixed_plan = {{2, 3}, {0, 99}, {-5, 0}, {3, 9}, {1, 13}};

class manifest_timing : public ::testing::TestWithParam<timing_case> {};

TEST_P(manifest_timing, frame_on_the_timeline)
{
    const timing_case& c = GetParam();
    frame_timing t;
    ASSERT_EQ(plan_frame_timing(mixed_plan, c.frame, t), c.found);
    if (!c.found) return;
    EXPECT_EQ(t.segment, c.segment);
    EXPECT_EQ(t.tfr_code, c.tfr_code);
    EXPECT_EQ(t.start_ticks, c.start_ticks);
    EXPECT_EQ(t.duration_ticks, c.duration_ticks);
}

INSTANTIATE_TEST_SUITE_P(
    cases, manifest_timing,
    ::testing::Values(timing_case{"first", 0, true, 0, 3, 0, 9600},
                      timing_case{"second_at_25", 1, true, 0, 3, 9600, 9600},
                      timing_case{"first_at_59_94", 2, true, 3, 9, 19200, 4004},
                      timing_case{"third_at_59_94", 4, true, 3, 9, 27208,
                                  4004},                                        // 19200 + 2 * 4004
                      timing_case{"last_at_120", 5, true, 4, 13, 31212, 2000},  // 19200 + 3 * 4004
                      timing_case{"past_the_end", 6, false, 0, 0, 0, 0},
                      timing_case{"negative", -1, false, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<timing_case>& info) { return std::string(info.param.name); });

TEST(manifest_timing_seconds, rates_and_seconds)
{
    frame_timing t;
    ASSERT_TRUE(plan_frame_timing(mixed_plan, 1, t));
    EXPECT_EQ(t.rate_hz, 25.0);
    EXPECT_EQ(t.start_seconds, 0.04);
    EXPECT_EQ(t.duration_seconds, 0.04);
    ASSERT_TRUE(plan_frame_timing(mixed_plan, 2, t));
    EXPECT_EQ(t.rate_hz, 60000.0 / 1001.0);
    EXPECT_EQ(t.start_seconds, 0.08);
    EXPECT_DOUBLE_EQ(t.duration_seconds, 1001.0 / 60000.0);
}

// Start times stay exact on long runs: frame 1999999999 at 59.94 Hz starts
// at 1999999999 * 1001 / 60000 = 33366666.649983333... s.
TEST(manifest_timing_seconds, long_run_does_not_drift)
{
    const std::vector<plan_segment> plan = {{2000000000, 9}};
    frame_timing t;
    ASSERT_TRUE(plan_frame_timing(plan, 1999999999, t));
    EXPECT_EQ(t.start_ticks, int64_t{8007999995996});
    EXPECT_NEAR(t.start_seconds, 33366666.649983333, 1e-8);
}

TEST(manifest_timing_seconds, unknown_tfr_code_of_a_segment_with_frames)
{
    const std::vector<plan_segment> plan = {{2, 14}, {2, 3}};
    frame_timing t;
    EXPECT_FALSE(plan_frame_timing(plan, 0, t));
    EXPECT_FALSE(plan_frame_timing(plan, 2, t));  // the start of segment 1 is unknown
}

struct relative_case {
    const char* name;
    std::string path;
    std::string prefix;
    std::string expected;
};

void PrintTo(const relative_case& c, std::ostream* os) { *os << c.name; }

class manifest_relative : public ::testing::TestWithParam<relative_case> {};

TEST_P(manifest_relative, path_from_the_prefix_folder)
{
    const relative_case& c = GetParam();
    EXPECT_EQ(manifest_relative_path(c.path, c.prefix), c.expected);
}

const std::string cwd = std::filesystem::current_path().string();

INSTANTIATE_TEST_SUITE_P(
    cases, manifest_relative,
    ::testing::Values(relative_case{"same_folder", "out/a.ppm", "out/run", "a.ppm"},
                      relative_case{"working_folder", "a.ppm", "run", "a.ppm"},
                      relative_case{"sub_folder", "out/frames/a.ppm", "out/run", "frames/a.ppm"},
                      relative_case{"outside", "frames/a.ppm", "out/m/run", "../../frames/a.ppm"},
                      relative_case{"dots_and_slashes", "./out//x/../a.ppm", "out/./run", "a.ppm"},
                      relative_case{"both_absolute", "/data/f/a.ppm", "/data/run", "f/a.ppm"},
                      relative_case{"absolute_file", cwd + "/out/a.ppm", "out/run", "a.ppm"},
                      relative_case{"absolute_prefix", "out/a.ppm", cwd + "/run", "out/a.ppm"}),
    [](const ::testing::TestParamInfo<relative_case>& info) {
        return std::string(info.param.name);
    });

std::string hex_of(char c) { return std::string(64, c); }

// A row for frame `frame` of `plan`, timed by plan_frame_timing.
manifest_row row_for(const std::vector<plan_segment>& plan, int32_t frame, const std::string& path,
                     uint64_t bytes, char hex, manifest_kind kind)
{
    frame_timing t;
    EXPECT_TRUE(plan_frame_timing(plan, frame, t));
    return manifest_row_for(frame, t, path, bytes, hex_of(hex), kind);
}

// Two frames at 25 Hz, an empty segment, two at 59.94 Hz; frame 0 writes a
// PPM and a YUV file. Rows come out of frame order (3 before 2).
class manifest_two_rate_plan : public ::testing::Test {
protected:
    const std::vector<plan_segment> plan = {{2, 3}, {0, 8}, {2, 9}};
    std::vector<manifest_row> rows = {
        row_for(plan, 0, "out/z_00000.ppm", 15, 'a', manifest_kind::ppm),
        row_for(plan, 0, "out/z_00000.yuv", 24, 'b', manifest_kind::yuv),
        row_for(plan, 1, "out/z_00001.ppm", 15, 'c', manifest_kind::ppm),
        row_for(plan, 3, "out/z_00003.ppm", 4294967296, 'e', manifest_kind::ppm),
        row_for(plan, 2, "out/frames/z,\"2\".ppm", 15, 'd', manifest_kind::ppm),
    };
    manifest_texts texts;
};

TEST_F(manifest_two_rate_plan, csv_text)
{
    ASSERT_EQ(manifest_make_texts(rows, "out/run", texts), manifest_status::ok);
    EXPECT_EQ(
        texts.csv,
        "frame,segment,tfr,rate_hz,start_seconds,duration_seconds,path,bytes,sha256\n"
        "0,0,3,25,0,0.04,z_00000.ppm,15," +
            hex_of('a') +
            "\n"
            "0,0,3,25,0,0.04,z_00000.yuv,24," +
            hex_of('b') +
            "\n"
            "1,0,3,25,0.04,0.04,z_00001.ppm,15," +
            hex_of('c') +
            "\n"
            "2,2,9,59.94005994005994,0.08,0.016683333333333335,\"frames/z,\"\"2\"\".ppm\",15," +
            hex_of('d') +
            "\n"
            "3,2,9,59.94005994005994,0.09668333333333333,0.016683333333333335,z_00003.ppm,"
            "4294967296," +
            hex_of('e') + "\n");
}

TEST_F(manifest_two_rate_plan, sha256_text)
{
    ASSERT_EQ(manifest_make_texts(rows, "out/run", texts), manifest_status::ok);
    EXPECT_EQ(texts.sha256, hex_of('a') + "  z_00000.ppm\n" + hex_of('b') + "  z_00000.yuv\n" +
                                hex_of('c') + "  z_00001.ppm\n" + hex_of('d') +
                                "  frames/z,\"2\".ppm\n" + hex_of('e') + "  z_00003.ppm\n");
}

// Durations in whole microseconds from the rounded ends: 0.08 to
// 0.0966833 s is 80000 to 96683 us, then to 0.1133667 s is 113367 us.
TEST_F(manifest_two_rate_plan, ffconcat_text)
{
    ASSERT_EQ(manifest_make_texts(rows, "out/run", texts), manifest_status::ok);
    EXPECT_EQ(texts.ffconcat,
              "ffconcat version 1.0\n"
              "file 'z_00000.ppm'\noption framerate 240000\nduration 0.040000\n"
              "file 'z_00001.ppm'\noption framerate 240000\nduration 0.040000\n"
              "file 'frames/z,\"2\".ppm'\noption framerate 240000\nduration 0.016683\n"
              "file 'z_00003.ppm'\noption framerate 240000\nduration 0.016684\n");
}

// The setts line for `ticks` timeline ticks listed in the ffconcat text.
std::string setts_line(const std::string& ticks)
{
    return "setts=duration=if(eq(NEXT_PTS\\,NOPTS)\\,round(" + ticks +
           "/240000/TB)-PTS\\,NEXT_PTS-PTS)\n";
}

// The listed frames last 2 x 9600 ticks at 25 Hz and 2 x 4004 at 59.94 Hz:
// 27208 ticks, 0.113366... s.
TEST_F(manifest_two_rate_plan, setts_text)
{
    ASSERT_EQ(manifest_make_texts(rows, "out/run", texts), manifest_status::ok);
    EXPECT_EQ(texts.setts, setts_line("27208"));
}

// A range of a plan lists its own frames: frames 1 and 2 of 25 Hz then
// 59.94 Hz last 9600 + 4004 ticks, whatever came before them.
TEST(manifest_texts_setts, range_of_a_plan)
{
    const std::vector<plan_segment> plan = {{2, 3}, {0, 8}, {2, 9}};
    const std::vector<manifest_row> rows = {
        row_for(plan, 1, "b.ppm", 1, '1', manifest_kind::ppm),
        row_for(plan, 2, "c.ppm", 1, '2', manifest_kind::ppm),
    };
    manifest_texts texts;
    ASSERT_EQ(manifest_make_texts(rows, "run", texts), manifest_status::ok);
    EXPECT_EQ(texts.setts, setts_line("13604"));
}

TEST(manifest_texts_escaping, awkward_paths_in_each_text)
{
    const std::vector<plan_segment> plan = {{3, 3}};
    const std::vector<manifest_row> rows = {
        row_for(plan, 0, "it's.dpx", 1, '1', manifest_kind::dpx),
        row_for(plan, 1, "back\\slash.dpx", 2, '2', manifest_kind::dpx),
        row_for(plan, 2, "two\nlines\r.dpx", 3, '3', manifest_kind::dpx),
    };
    manifest_texts texts;
    EXPECT_EQ(manifest_make_texts(rows, "run", texts), manifest_status::line_break_in_path);
    EXPECT_EQ(texts.sha256, hex_of('1') + "  it's.dpx\n" + "\\" + hex_of('2') +
                                "  back\\\\slash.dpx\n" + "\\" + hex_of('3') +
                                "  two\\nlines\\r.dpx\n");
    EXPECT_EQ(texts.csv,
              "frame,segment,tfr,rate_hz,start_seconds,duration_seconds,path,bytes,sha256\n"
              "0,0,3,25,0,0.04,it's.dpx,1," +
                  hex_of('1') +
                  "\n"
                  "1,0,3,25,0.04,0.04,back\\slash.dpx,2," +
                  hex_of('2') +
                  "\n"
                  "2,0,3,25,0.08,0.04,\"two\nlines\r.dpx\",3," +
                  hex_of('3') + "\n");
    // The file with a line break cannot be named; the others are listed,
    // and the filter's total counts the listed ones: 2 x 9600 ticks.
    EXPECT_EQ(texts.ffconcat,
              "ffconcat version 1.0\n"
              "file 'it'\\''s.dpx'\noption framerate 240000\nduration 0.040000\n"
              "file 'back\\slash.dpx'\noption framerate 240000\nduration 0.040000\n");
    EXPECT_EQ(texts.setts, setts_line("19200"));
}

// The ffconcat lists the image kind of the first row that is an image (YUV
// files are not); the other kinds stay in the CSV and SHA-256 texts only.
TEST(manifest_texts_kinds, ffconcat_lists_the_first_image_kind)
{
    const std::vector<plan_segment> plan = {{2, 8}};
    const std::vector<manifest_row> rows = {
        row_for(plan, 0, "a.yuv", 1, '1', manifest_kind::yuv),
        row_for(plan, 0, "a.dpx", 1, '2', manifest_kind::hdr_dpx),
        row_for(plan, 0, "a.ppm", 1, '3', manifest_kind::ppm),
        row_for(plan, 1, "b.yuv", 1, '4', manifest_kind::yuv),
        row_for(plan, 1, "b.dpx", 1, '5', manifest_kind::hdr_dpx),
        row_for(plan, 1, "b.ppm", 1, '6', manifest_kind::ppm),
    };
    manifest_texts texts;
    ASSERT_EQ(manifest_make_texts(rows, "run", texts), manifest_status::ok);
    EXPECT_EQ(texts.ffconcat, "ffconcat version 1.0\n"
                              "file 'a.dpx'\noption framerate 240000\nduration 0.020000\n"
                              "file 'b.dpx'\noption framerate 240000\nduration 0.020000\n");
    EXPECT_EQ(texts.setts, setts_line("9600"));  // 2 x 4800 ticks at 50 Hz

    const std::vector<manifest_row> no_images = {
        row_for(plan, 0, "a.yuv", 1, '1', manifest_kind::yuv)};
    ASSERT_EQ(manifest_make_texts(no_images, "run", texts), manifest_status::ok);
    EXPECT_EQ(texts.ffconcat, "ffconcat version 1.0\n");
    EXPECT_EQ(texts.setts, setts_line("0"));
}

}  // namespace
