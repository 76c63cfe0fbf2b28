// Frame files through the built binary: a final name only ever holds a
// complete file of one run. A write that fails in the middle of a run, a
// stop signal at several moments, two runs into the same names at once and
// a FIFO left at a final name each leave the frames before the failure
// complete and byte-identical to an uninterrupted run, nothing of later
// frames and no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/params.h"
#include "tests/support/run.h"

namespace {

// A plan far longer than any of these tests lets run: every run below ends
// through its failure or a signal. Frame contents do not depend on the plan.
const std::string endless_plan = "1000s@TFR13";

// A plan of at least `frames` frames at 120 Hz.
std::string plan_of(int frames)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6fs@TFR13", frames / 120.0);
    return text;
}

// The number in "<prefix>N<suffix>", -1 when `text` is not of that form.
int number_in(const std::string& text, const std::string& prefix, const std::string& suffix)
{
    if (text.size() <= prefix.size() + suffix.size() ||
        text.compare(0, prefix.size(), prefix) != 0 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return -1;
    }
    const std::string digits =
        text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
}

// The folder holds exactly frames 0 to complete - 1 in each extension, each
// identical to the file of an uninterrupted run in `good`, and nothing else.
void expect_complete_frames(const std::string& folder, const std::string& good, int complete,
                            const std::vector<std::string>& extensions)
{
    std::set<std::string> expected;
    for (int frame = 0; frame < complete; ++frame) {
        for (const std::string& e : extensions) {
            const std::string name = frame_name(frame, e);
            expected.insert(name);
            EXPECT_EQ(read_file(folder + "/" + name), read_file(good + "/" + name)) << name;
        }
    }
    const std::vector<std::string> names = list_dir(folder);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    EXPECT_EQ(temp_files_in(folder), std::vector<std::string>{});
}

// An uninterrupted run of the first `frames` frames.
void good_run(const scratch_dir& dir, const std::vector<std::string>& outputs, int frames,
              int width = 64, int height = 32, int bits = 10)
{
    run_result r = run_zentrova(run_args(width, height, bits, plan_of(frames), outputs), dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
}

// ---- A write that fails at frame k ----

struct failing_format {
    const char* name;
    std::vector<std::string> outputs;
    const char* extension;
    const char* kind;  // as the message names it
};

void PrintTo(const failing_format& f, std::ostream* os) { *os << f.name; }

class WriteFailsAtFrameK : public testing::TestWithParam<failing_format> {};

TEST_P(WriteFailsAtFrameK, EarlierFramesStayCompleteAndNothingElseIsLeft)
{
    // The file-size limit is lowered once frame 0 is complete, so the first
    // write past 1000 bytes after that (at some frame k >= 1) fails: frames
    // 0 to k - 1 fit, frame k does not.
    const failing_format& f = GetParam();
    scratch_dir dir;
    started_program p = start_zentrova(run_args(64, 32, 10, endless_plan, f.outputs), dir.path);
    ASSERT_TRUE(wait_for_file(dir.file(frame_name(0, f.extension)), p.pid));
    limit_file_size_of(p.pid, 1000);
    const run_result r = finish_program(p);

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    const std::string prefix = std::string("Error writing ") + f.kind + " file ./out_";
    const std::string suffix = std::string(".") + f.extension + "\nreason: File too large\n";
    const int k = number_in(r.err, prefix, suffix);
    ASSERT_GE(k, 1) << r.err;

    scratch_dir good;
    good_run(good, f.outputs, k);
    expect_complete_frames(dir.path, good.path, k, {f.extension});
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WriteFailsAtFrameK,
    testing::Values(failing_format{"ppm", {}, "ppm", "PPM"},
                    failing_format{"yuv", {"-ppm", "0", "-yuvo", "1", "-u420", "1"}, "yuv", "YUV"},
                    failing_format{"dpx", {"-ppm", "0", "-dpx", "1"}, "dpx", "DPX"},
                    failing_format{
                        "hdr_dpx", {"-ppm", "0", "-hdrdpx", "1", "-u422", "1"}, "dpx", "DPX"}),
    row_name{});

TEST(WriteFailure, FailedFileTakesTheOtherFilesOfItsFrameAlong)
{
    // PPM and DPX per frame; the DPX file (the larger one, written second) is
    // the first to pass the limit, so the frame's PPM file, already written
    // and closed, is removed with it.
    scratch_dir dir;
    const run_result r =
        run_zentrova_file_limit(run_args(64, 32, 10, plan_of(3), {"-dpx", "1"}), dir.path, 13000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing DPX file ./out_000000.dpx\nreason: File too large\n");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});
}

// ---- Stop signals ----

struct stop_case {
    const char* name;
    int signal;
    int after_frame;  // the signal is sent once this frame is complete
};

void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }

class StopSignal : public testing::TestWithParam<stop_case> {};

TEST_P(StopSignal, EndsWithCompleteFramesOnly)
{
    const stop_case& c = GetParam();
    const std::vector<std::string> outputs = {"-dpx", "1"};  // a PPM and a DPX file per frame
    scratch_dir dir;
    started_program p = start_zentrova(run_args(320, 180, 10, endless_plan, outputs), dir.path);
    // The DPX file is the frame's last: once it is there, the frame is complete.
    ASSERT_TRUE(wait_for_file(dir.file(frame_name(c.after_frame, "dpx")), p.pid));
    ASSERT_EQ(kill(p.pid, c.signal), 0);
    const run_result r = finish_program(p);

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 128 + c.signal);
    const int n = number_in(r.err, "interrupted: frames before ", " are complete\n");
    ASSERT_GT(n, c.after_frame) << r.err;

    scratch_dir good;
    good_run(good, outputs, n, 320, 180);
    expect_complete_frames(dir.path, good.path, n, {"ppm", "dpx"});
}

INSTANTIATE_TEST_SUITE_P(Moments, StopSignal,
                         testing::Values(stop_case{"int_after_frame_0", SIGINT, 0},
                                         stop_case{"term_after_frame_0", SIGTERM, 0},
                                         stop_case{"int_after_frame_3", SIGINT, 3},
                                         stop_case{"term_after_frame_3", SIGTERM, 3},
                                         stop_case{"int_after_frame_12", SIGINT, 12},
                                         stop_case{"term_after_frame_12", SIGTERM, 12},
                                         stop_case{"hup_after_frame_2", SIGHUP, 2}),
                         row_name{});

// ---- Runs that meet at the same names ----

TEST(ConcurrentRuns, EveryFileIsWhollyOneRuns)
{
    // A 10-bit and a 12-bit run write the same names at the same time. Each
    // file must equal that of a solo run of one depth: a header of one run
    // with samples of the other matches neither. Full HD DPX files take more
    // than one write each and get their header last, which leaves room for
    // the runs to meet inside a file; two rounds give them more chances.
    const std::vector<std::string> outputs = {"-ppm", "0", "-dpx", "1"};
    const int frames = 8;
    scratch_dir solo10;
    scratch_dir solo12;
    good_run(solo10, outputs, frames, 1920, 1080, 10);
    good_run(solo12, outputs, frames, 1920, 1080, 12);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        scratch_dir shared;
        started_program a =
            start_zentrova(run_args(1920, 1080, 10, plan_of(frames), outputs), shared.path);
        started_program b =
            start_zentrova(run_args(1920, 1080, 12, plan_of(frames), outputs), shared.path);
        const run_result ra = finish_program(a);
        const run_result rb = finish_program(b);
        EXPECT_EQ(ra.status, 0) << ra.err;
        EXPECT_EQ(rb.status, 0) << rb.err;

        std::vector<std::string> expected;
        for (int frame = 0; frame < frames; ++frame) {
            const std::string name = frame_name(frame, "dpx");
            expected.push_back(name);
            const std::vector<uint8_t> got = read_file(shared.file(name));
            EXPECT_TRUE(got == read_file(solo10.file(name)) || got == read_file(solo12.file(name)))
                << name;
        }
        EXPECT_EQ(list_dir(shared.path), expected);
    }
}

// ---- Things left at a final name ----

TEST(LeftoverAtFinalName, FifoIsReplacedWithoutBlocking)
{
    // A reader keeps the FIFO open without blocking, so a run that opened
    // the name would not hang this test: its frame would end up in the pipe
    // and the name would still be a FIFO.
    scratch_dir dir;
    const std::string fifo = dir.file(frame_name(1, "ppm"));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const run_result r = run_zentrova(run_args(32, 16, 10, plan_of(3), {}), dir.path);
    close(reader);
    EXPECT_EQ(r.status, 0) << r.err;

    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));  // reading a FIFO would block
    scratch_dir good;
    good_run(good, {}, 3, 32, 16);
    expect_complete_frames(dir.path, good.path, 3, {"ppm"});
}

TEST(LeftoverAtFinalName, SymlinkIsReplacedNotFollowed)
{
    scratch_dir dir;
    scratch_dir elsewhere;
    const std::string victim = elsewhere.file("victim");
    write_text_file(victim, "untouched");
    ASSERT_EQ(symlink(victim.c_str(), dir.file(frame_name(0, "dpx")).c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", dir.file(frame_name(1, "dpx")).c_str()), 0);
    const run_result r =
        run_zentrova(run_args(32, 16, 10, plan_of(2), {"-ppm", "0", "-dpx", "1"}), dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(victim),
              std::vector<uint8_t>({'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'}));
    for (int frame = 0; frame < 2; ++frame) {
        struct stat st {};
        ASSERT_EQ(lstat(dir.file(frame_name(frame, "dpx")).c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode)) << frame;  // reading /dev/full would never end
    }

    scratch_dir good;
    good_run(good, {"-ppm", "0", "-dpx", "1"}, 2, 32, 16);
    expect_complete_frames(dir.path, good.path, 2, {"dpx"});
}

}  // namespace
