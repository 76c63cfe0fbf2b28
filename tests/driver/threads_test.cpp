// Frames made on several workers through the built binary: a run with
// THREADS 3 writes exactly the files, bytes, streams and exit status of the
// same run made one frame at a time, for every output kind and chroma mode,
// and a failing frame ends a THREADS 3 run as it ends a THREADS 1 run, with
// nothing of that frame or any later one left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace {

// Two segments, 3 frames at 60 Hz then 3 at 30 Hz.
const std::string two_segments = "0.05s@TFR10,0.1s@TFR5";

std::vector<std::string> with_threads(const std::vector<std::string>& args, int threads)
{
    return with_parameter(args, "THREADS " + std::to_string(threads));
}

// Frame numbers of the names "out_NNNNNN.<ext>" in a folder, leaving out
// the names in `skip`.
std::set<int> frames_in(const std::string& folder, const std::vector<std::string>& skip = {})
{
    std::set<int> frames;
    for (const std::string& name : list_dir(folder)) {
        int frame = -1;
        char dot = 0;
        if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
        if (std::sscanf(name.c_str(), "out_%d%c", &frame, &dot) == 2 && dot == '.')
            frames.insert(frame);
    }
    return frames;
}

// ---- Successful runs ----

class ThreadsMatchOneAtATime : public testing::TestWithParam<run_setting> {};

TEST_P(ThreadsMatchOneAtATime, SameFilesBytesAndStreams)
{
    const run_setting& s = GetParam();
    const std::vector<std::string> args =
        run_args(s.width, s.height, s.bits, two_segments, s.outputs);
    scratch_dir one, three;
    const run_result r1 = run_zentrova(with_threads(args, 1), one.path);
    const run_result r3 = run_zentrova(with_threads(args, 3), three.path);
    EXPECT_EQ(r1.status, 0) << r1.err;
    expect_same_run(r1, r3);
    // Every frame of the plan was written in the one-at-a-time run.
    EXPECT_EQ(frames_in(one.path), (std::set<int>{0, 1, 2, 3, 4, 5}));
    expect_same_files(one.path, three.path);
    EXPECT_EQ(temp_files_in(three.path), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ThreadsMatchOneAtATime,
    testing::Values(
        run_setting{"ppm_rgb_odd", 333, 101, 10, {}},
        run_setting{"ppm_rgb_12", 64, 36, 12, {"-ufr", "0"}},
        run_setting{"yuv_planar_420", 333, 101, 10, {"-yuvo", "1", "-u420", "1"}},
        run_setting{"yuv_planar_422_12", 65, 37, 12, {"-ppm", "0", "-yuvo", "1", "-u422", "1"}},
        run_setting{"yuv_planar_444", 33, 17, 10, {"-ppm", "0", "-yuvo", "1", "-uyi", "1"}},
        run_setting{"yuv_planar_rgb", 33, 17, 12, {"-ppm", "0", "-yuvo", "1"}},
        run_setting{"yuv_packed_422",
                    333,
                    101,
                    10,
                    {"-ppm", "0", "-yuvo", "1", "-yuvff", "1", "-u422", "1"}},
        run_setting{"yuv_packed_420_12",
                    65,
                    37,
                    12,
                    {"-ppm", "0", "-yuvo", "1", "-yuvff", "1", "-u420", "1"}},
        run_setting{"yuv_packed_rgb", 33, 17, 10, {"-ppm", "0", "-yuvo", "1", "-yuvff", "1"}},
        run_setting{"dpx_rgb_defaults", 333, 101, 10, {"-dpx", "1"}},
        run_setting{
            "dpx_rgb_packed_run_on", 333, 101, 12, {"-ppm", "0", "-dpx", "1", "-dpxwfp", "0"}},
        run_setting{"dpx_rgb_pad_order_le",
                    65,
                    37,
                    10,
                    {"-ppm", "0", "-dpx", "1", "-dpxwfp", "0", "-dpxwpad", "1", "-dpxwdo", "1",
                     "-dpxwbs", "1", "-rbswpo", "1"}},
        run_setting{"dpx_422_method_b",
                    333,
                    101,
                    10,
                    {"-ppm", "0", "-dpx", "1", "-u422", "1", "-dpxwfp", "2"}},
        run_setting{"dpx_444_12_swap",
                    65,
                    37,
                    12,
                    {"-ppm", "0", "-dpx", "1", "-uyi", "1", "-cbcrswpo", "1"}},
        run_setting{
            "dpx_420_packed", 66, 38, 10, {"-ppm", "0", "-dpx", "1", "-u420", "1", "-dpxwfp", "0"}},
        run_setting{"hdr_dpx_rgb", 333, 101, 10, {"-ppm", "0", "-hdrdpx", "1"}},
        run_setting{"hdr_dpx_422_12", 65, 37, 12, {"-ppm", "0", "-hdrdpx", "1", "-u422", "1"}},
        run_setting{"hdr_dpx_444", 33, 17, 10, {"-hdrdpx", "1", "-uyi", "1", "-yuvo", "1"}},
        run_setting{"everything_with_stream_and_manifest",
                    65,
                    38,
                    10,
                    {"-dpx", "1", "-yuvo", "1", "-u420", "1", "-O", "Y4M_OUTPUT s.y4m", "-O",
                     "Y4M_RATE TFR4", "-O", "MANIFEST run", "-O", "DPX_FRAME_INFO 1"}}),
    [](const testing::TestParamInfo<run_setting>& i) { return std::string(i.param.name); });

// ---- Failures ----

// A row whose run fails at a known frame; it runs with THREADS 1 and with
// THREADS 3, each in a folder of its own.
struct failing_setting {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> folders;  // made in the scratch folder first
    uint64_t file_size_limit = 0;      // 0 = none
    int failing_frame;                 // no file of this frame or a later one is left
};

void PrintTo(const failing_setting& s, std::ostream* os) { *os << s.name; }

run_result run_failing(const failing_setting& s, const scratch_dir& dir, int threads)
{
    for (const std::string& f : s.folders) {
        std::filesystem::create_directories(dir.file(f));
    }
    const std::vector<std::string> args = with_threads(s.args, threads);
    return s.file_size_limit > 0 ? run_zentrova_file_limit(args, dir.path, s.file_size_limit)
                                 : run_zentrova(args, dir.path);
}

class FailureWithThreads : public testing::TestWithParam<failing_setting> {};

TEST_P(FailureWithThreads, SameEndAsOneAtATimeAndNothingPastTheFailure)
{
    const failing_setting& s = GetParam();
    scratch_dir one, three;
    const run_result r1 = run_failing(s, one, 1);
    const run_result r3 = run_failing(s, three, 3);
    EXPECT_EQ(r1.status, 1) << r1.err;
    expect_same_run(r1, r3);
    expect_same_files(one.path, three.path);
    EXPECT_EQ(temp_files_in(three.path), std::vector<std::string>{});
    // Exactly the frames before the failing one remain (beside the folders
    // made in advance).
    std::set<int> before_failure;
    for (int frame = 0; frame < s.failing_frame; ++frame) before_failure.insert(frame);
    EXPECT_EQ(frames_in(three.path, s.folders), before_failure);
}

// 12 frames of 64 x 36 at 10 bits, with the outputs given.
std::vector<std::string> twelve_frames(const std::vector<std::string>& outputs)
{
    return run_args(64, 36, 10, "0.1s@TFR13", outputs);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FailureWithThreads,
    testing::Values(
        // A folder at the final name of frame 4: its rename fails while the
        // workers have frames 5 and 6 in hand.
        failing_setting{"ppm_folder_at_frame_4", twelve_frames({}), {"out_000004.ppm"}, 0, 4},
        failing_setting{"yuv_folder_at_frame_4",
                        twelve_frames({"-ppm", "0", "-yuvo", "1", "-u422", "1"}),
                        {"out_000004.yuv"},
                        0,
                        4},
        // The PPM file of frame 4, committed before the DPX file's rename fails,
        // goes with it.
        failing_setting{"dpx_folder_at_frame_4_takes_its_ppm_along",
                        twelve_frames({"-dpx", "1"}),
                        {"out_000004.dpx"},
                        0,
                        4},
        failing_setting{"hdr_dpx_folder_at_frame_1",
                        twelve_frames({"-ppm", "0", "-hdrdpx", "1", "-u420", "1"}),
                        {"out_000001.dpx"},
                        0,
                        1},
        failing_setting{"stream_and_manifest_folder_at_frame_3",
                        twelve_frames({"-dpx", "1", "-uyi", "1", "-O", "Y4M_OUTPUT s.y4m", "-O",
                                       "MANIFEST run"}),
                        {"out_000003.ppm"},
                        0,
                        3},
        // The failure table's writer rows: a missing output folder and a
        // file-size limit that the first frame's file passes.
        failing_setting{"ppm_folder_missing", twelve_frames({"-O", "OUT_DIR nodir"}), {}, 0, 0},
        failing_setting{"dpx_folder_missing",
                        twelve_frames({"-O", "OUT_DIR nodir", "-ppm", "0", "-dpx", "1"}),
                        {},
                        0,
                        0},
        failing_setting{"ppm_too_large", twelve_frames({}), {}, 1000, 0},
        failing_setting{
            "yuv_too_large", twelve_frames({"-ppm", "0", "-yuvo", "1", "-u420", "1"}), {}, 1000, 0},
        failing_setting{"dpx_too_large", twelve_frames({"-ppm", "0", "-dpx", "1"}), {}, 1000, 0},
        failing_setting{"hdr_dpx_too_large",
                        twelve_frames({"-ppm", "0", "-hdrdpx", "1", "-u422", "1"}),
                        {},
                        1000,
                        0},
        failing_setting{
            "dpx_second_file_of_frame_too_large", twelve_frames({"-dpx", "1"}), {}, 13000, 0}),
    [](const testing::TestParamInfo<failing_setting>& i) { return std::string(i.param.name); });

// A write that fails with EFBIG part-way through a THREADS 3 run: the limit
// is lowered once frame 0 is complete, so some frame k >= 1 is the first to
// fail. The message names frame k as the one-at-a-time loop would, frames
// before k are complete and nothing of k or later remains.
TEST(FailureWithThreads, WriteFailsAtFrameKUnderThreeWorkers)
{
    scratch_dir dir;
    started_program p = start_zentrova(
        with_threads(run_args(64, 36, 10, "1000s@TFR13", {"-dpx", "1"}), 3), dir.path);
    ASSERT_TRUE(wait_for_file(dir.file(frame_name(0, "dpx")), p.pid));
    limit_file_size_of(p.pid, 1000);
    const run_result r = finish_program(p);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    int k = -1;
    char kind[8] = {};
    char ext[8] = {};
    ASSERT_EQ(std::sscanf(r.err.c_str(), "Error writing %3s file ./out_%d.%3s", kind, &k, ext), 3)
        << r.err;
    ASSERT_GE(k, 1) << r.err;
    const std::string expected_err = std::string("Error writing ") + kind + " file ./" +
                                     frame_name(k, ext) + "\nreason: File too large\n";
    EXPECT_EQ(r.err, expected_err);

    // Frames 0 to k - 1 are those of an uninterrupted run.
    scratch_dir good;
    const run_result g = run_zentrova(
        with_threads(run_args(64, 36, 10, "1000s@TFR13",
                              {"-dpx", "1", "-O", "LAST_FRAME " + std::to_string(k - 1)}),
                     1),
        good.path);
    ASSERT_EQ(g.status, 0) << g.err;
    expect_same_files(dir.path, good.path);
    EXPECT_EQ(static_cast<int>(list_dir(dir.path).size()), 2 * k);
    EXPECT_EQ(temp_files_in(dir.path), std::vector<std::string>{});
}

// Every worker is refused the picture's memory at about the same time: the
// run still reports the failure once, as the one-at-a-time loop does.
TEST(FailureWithThreads, AllocationRefusedOnEveryWorkerIsReportedOnce)
{
    // Sanitizer builds must report a failed allocation as a null pointer.
    for (const char* variable : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* options = std::getenv(variable);
        const std::string with_null =
            (options != nullptr && options[0] != '\0' ? std::string(options) + ":"
                                                      : std::string()) +
            "allocator_may_return_null=1";
        setenv(variable, with_null.c_str(), 1);
    }
    for (int threads : {1, 8}) {
        scratch_dir dir;
        // The file-size limit keeps a host that grants any allocation
        // (overcommit) from filling its disk with a terabyte frame.
        const run_result r = run_zentrova_file_limit(
            with_threads(run_args(1000000, 1000000, 10, "0.1s@TFR13", {"-ppm", "0"}), threads),
            dir.path, 1 << 20);
        EXPECT_EQ(r.signal, 0) << threads;
        EXPECT_EQ(r.status, 1) << threads;
        EXPECT_EQ(without_sanitizer_lines(r.err), "ERROR: Failed to allocate memory.\n") << threads;
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{}) << threads;
    }
}

}  // namespace
