// Run manifest texts read by the tools they are made for: sha256sum -c
// checks the files listed in P.sha256, and ffprobe times the images listed
// in P.ffconcat as the plan does. Each test skips when its tool is missing.
#include "driver/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "tests/support/run.h"

namespace {

// Writes `bytes` to `path` in two pieces, feeding each to a hasher on the
// way, as the frame writers do; returns the manifest row.
manifest_row write_hashed(const std::string& path, const std::string& bytes, manifest_kind kind,
                          const std::vector<plan_segment>& plan, int32_t frame)
{
    std::ofstream out(path, std::ios::binary);
    sha256_hasher h;
    const size_t half = bytes.size() / 2;
    out.write(bytes.data(), static_cast<std::streamsize>(half));
    sha256_update(h, bytes.data(), half);
    out.write(bytes.data() + half, static_cast<std::streamsize>(bytes.size() - half));
    sha256_update(h, bytes.data() + half, bytes.size() - half);
    EXPECT_TRUE(out.good());

    frame_timing t;
    EXPECT_TRUE(plan_frame_timing(plan, frame, t));
    return manifest_row_for(frame, t, path, bytes.size(), sha256_hex_digest(h), kind);
}

// A 2x1 binary PPM whose pixels tell the frames apart.
std::string ppm_image(uint8_t shade)
{
    return std::string("P6\n2 1\n255\n") + std::string(6, static_cast<char>(shade));
}

// P = <dir>/m/run, frames in <dir>/img: every listed path climbs out of m.
class manifest_interop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir.file("m"));
        std::filesystem::create_directories(dir.file("img"));
        prefix = dir.file("m/run");
    }
    scratch_dir dir;
    std::string prefix;
};

TEST_F(manifest_interop, sha256sum_checks_every_listed_file)
{
    if (!have_tool("sha256sum")) GTEST_SKIP() << "sha256sum not installed";
    const std::vector<plan_segment> plan = {{2, 3}};
    const std::vector<manifest_row> rows = {
        write_hashed(dir.file("img/a.ppm"), ppm_image(10), manifest_kind::ppm, plan, 0),
        // A space and a backslash: the line is escaped the way sha256sum reads it.
        write_hashed(dir.file("img/b\\c d.ppm"), ppm_image(200), manifest_kind::ppm, plan, 1),
    };
    manifest_texts texts;
    ASSERT_EQ(manifest_make_texts(rows, prefix, texts), manifest_status::ok);
    write_text_file(prefix + ".sha256", texts.sha256);

    run_result ok = run_program("sha256sum", {"-c", "run.sha256"}, dir.file("m"));
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_EQ(ok.out.find("FAILED"), std::string::npos) << ok.out;

    // A changed byte is caught: the check is real.
    write_text_file(dir.file("img/a.ppm"), ppm_image(11));
    run_result bad = run_program("sha256sum", {"-c", "run.sha256"}, dir.file("m"));
    EXPECT_EQ(bad.status, 1) << bad.out << bad.err;
}

// One frame at 25 Hz, then two at 59.94 Hz. The images are read with a
// time base of one tick (1/240000 s), so the timestamps are the plan's
// start ticks exactly: 0, 9600 and 9600 + 4004.
TEST_F(manifest_interop, ffprobe_times_each_frame_of_a_two_rate_plan)
{
    if (!have_tool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    const std::vector<plan_segment> plan = {{1, 3}, {2, 9}};
    const std::vector<manifest_row> rows = {
        write_hashed(dir.file("img/a.ppm"), ppm_image(10), manifest_kind::ppm, plan, 0),
        write_hashed(dir.file("img/b'q.ppm"), ppm_image(100), manifest_kind::ppm, plan, 1),
        write_hashed(dir.file("img/c.ppm"), ppm_image(200), manifest_kind::ppm, plan, 2),
    };
    manifest_texts texts;
    ASSERT_EQ(manifest_make_texts(rows, prefix, texts), manifest_status::ok);
    write_text_file(prefix + ".ffconcat", texts.ffconcat);

    run_result r = run_program("ffprobe", {"-v", "error", "-f", "concat", "-safe", "0", "-i",
                                           prefix + ".ffconcat", "-show_entries",
                                           "frame=pts,pts_time:stream=time_base:format=duration",
                                           "-of", "default=noprint_wrappers=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> pts;
    std::vector<std::string> pts_time;
    std::string time_base;
    std::string duration;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("pts=", 0) == 0) pts.push_back(line.substr(4));
        if (line.rfind("pts_time=", 0) == 0) pts_time.push_back(line.substr(9));
        if (line.rfind("time_base=", 0) == 0) time_base = line.substr(10);
        if (line.rfind("duration=", 0) == 0) duration = line.substr(9);
    }
    EXPECT_EQ(pts, (std::vector<std::string>{"0", "9600", "13604"}));
    EXPECT_EQ(pts_time, (std::vector<std::string>{"0.000000", "0.040000", "0.056683"}));
    EXPECT_EQ(time_base, "1/240000");
    // The last frame's duration ends the whole: 0.04 + 2 * 1001 / 60000 s.
    EXPECT_EQ(duration, "0.073367");
}

}  // namespace
