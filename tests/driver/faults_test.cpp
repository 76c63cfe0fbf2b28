// Faults through the built binary: stop signals while the run is blocked on
// a stream, threads that cannot be started, memory that runs out on several
// workers, long names, the all-or-nothing commit of the manifest and the Y4M
// file, and configuration bytes. Each run ends with its documented message
// and status, never by a crash, and never leaves a temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "tests/support/run.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizer_build = true;
#else
constexpr bool sanitizer_build = false;
#endif

// ---- Stop signals while the stream blocks ----

// A Y4M stream of 4:2:2 frames of 256 x 128 (131072 bytes each, more than a
// pipe holds) and no other output.
std::vector<std::string> stream_run(const std::string& target)
{
    return run_args(256, 128, 10, "10s@TFR10",
                    {"-ppm", "0", "-u422", "1", "-O", "Y4M_OUTPUT " + target});
}

// Sends SIGTERM and expects the run to end within a second with status 143
// and no temporary file in `folder`; returns what it printed.
run_result stop_with_sigterm(started_program& p, const std::string& folder)
{
    EXPECT_EQ(kill(p.pid, SIGTERM), 0);
    const bool ended = wait_for_end(p.pid, 1000);
    if (!ended) kill(p.pid, SIGKILL);
    const run_result r = finish_program(p);
    EXPECT_TRUE(ended) << "still running a second after SIGTERM";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 143);
    EXPECT_EQ(temp_files_in(folder), std::vector<std::string>{});
    return r;
}

// As stop_with_sigterm, before any frame was complete: standard error is
// `before` and the documented message.
void expect_stopped_at_once(started_program& p, const std::string& folder,
                            const std::string& before = "")
{
    const run_result r = stop_with_sigterm(p, folder);
    EXPECT_EQ(without_sanitizer_lines(r.err),
              before + "interrupted: frames before 0 are complete\n");
}

TEST(StopWhileBlocked, FifoWithoutReader)
{
    // The open of a FIFO waits for a reader that never comes.
    scratch_dir dir;
    ASSERT_EQ(mkfifo(dir.file("s.y4m").c_str(), 0666), 0);
    started_program p = start_zentrova(stream_run("s.y4m"), dir.path);
    // Enough time to reach the open; ending before it is a failure too.
    EXPECT_FALSE(wait_for_end(p.pid, 300));
    expect_stopped_at_once(p, dir.path);
}

TEST(StopWhileBlocked, PipeWhoseReaderStalls)
{
    // Standard output is a pipe nobody reads: the first frame's record
    // fills it and the write blocks.
    scratch_dir dir;
    int stalled[2];
    ASSERT_EQ(pipe(stalled), 0);
    spawn_options options;
    options.stdout_fd = stalled[1];
    started_program p = start_zentrova_with(stream_run("-"), dir.path, options);
    close(stalled[1]);
    // Wait until the pipe holds the header and much of the first frame and
    // takes no more (the run is blocked in its write), or the run ended.
    int queued = 0;
    int before = -1;
    for (int i = 0; i < 600 && (queued < 32768 || queued != before); ++i) {
        if (wait_for_end(p.pid, 0)) break;
        before = queued;
        usleep(100000);
        ASSERT_EQ(ioctl(stalled[0], FIONREAD, &queued), 0);
    }
    ASSERT_GE(queued, 32768);
    EXPECT_FALSE(wait_for_end(p.pid, 0));  // still blocked
    // What the program prints goes to standard error while the stream has
    // standard output.
    expect_stopped_at_once(p, dir.path,
                           "zentrova test pattern generator model version 0.1\n(c) the zentrova "
                           "authors\n\nFrame pattern: Frames 0 through 599 at 60.000 Hz;\n\n");
    close(stalled[0]);
}

// Frame files of a frame whose record did not reach the stream are removed:
// the stream and the files hold the same frames.
std::vector<std::string> ppm_files_in(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".ppm") found.push_back(e.path().filename().string());
    return found;
}

TEST(StopWhileBlocked, PipeWhoseReaderStallsTakesTheFramesFilesToo)
{
    scratch_dir dir;
    int stalled[2];
    ASSERT_EQ(pipe(stalled), 0);
    spawn_options options;
    options.stdout_fd = stalled[1];
    std::vector<std::string> args = stream_run("-");
    args.insert(args.end(), {"-ppm", "1"});
    started_program p = start_zentrova_with(args, dir.path, options);
    close(stalled[1]);
    int queued = 0;
    int before = -1;
    for (int i = 0; i < 600 && (queued < 32768 || queued != before); ++i) {
        if (wait_for_end(p.pid, 0)) break;
        before = queued;
        usleep(100000);
        ASSERT_EQ(ioctl(stalled[0], FIONREAD, &queued), 0);
    }
    ASSERT_GE(queued, 32768);
    EXPECT_FALSE(wait_for_end(p.pid, 0));  // blocked in the first frame's record
    stop_with_sigterm(p, dir.path);
    EXPECT_EQ(ppm_files_in(dir.path), std::vector<std::string>{});
    close(stalled[0]);
}

TEST(StreamClosed, TheFailingFramesFilesAreRemoved)
{
    // The reader takes the header and part of the first frame's record (a
    // frame is more than the pipe holds), then closes its end.
    scratch_dir dir;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the program holds no read end of its own
    spawn_options options;
    options.stdout_fd = fds[1];
    std::vector<std::string> args = stream_run("-");
    args.insert(args.end(), {"-ppm", "1"});
    started_program p = start_zentrova_with(args, dir.path, options);
    close(fds[1]);
    std::vector<char> buffer(4096);
    ASSERT_GT(read(fds[0], buffer.data(), buffer.size()), 0);
    close(fds[0]);
    ASSERT_TRUE(wait_for_end(p.pid, 10000));
    const run_result r = finish_program(p);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(without_sanitizer_lines(r.err),
              "zentrova test pattern generator model version 0.1\n(c) the zentrova "
              "authors\n\nFrame pattern: Frames 0 through 599 at 60.000 Hz;\n\n"
              "Error writing Y4M stream -\nreason: Broken pipe\n");
    EXPECT_EQ(ppm_files_in(dir.path), std::vector<std::string>{});
    EXPECT_EQ(temp_files_in(dir.path), std::vector<std::string>{});
}

TEST(StopWhileBlocked, FrameOfAnySize)
{
    // A frame of 2 x 3 000 000 pixels takes a while to make and write; the
    // signal ends it where it is.
    scratch_dir dir;
    started_program p = start_zentrova(
        run_args(2, 3000000, 10, "1s@TFR10", {"-dpx", "1", "-O", "THREADS 1"}), dir.path);
    ASSERT_TRUE(wait_for_file(dir.file(frame_name(0, "dpx")), p.pid));
    stop_with_sigterm(p, dir.path);
}

// ---- Threads that cannot be started ----

struct limited_run {
    run_result result;
    bool privileges_dropped = true;
};

// Runs with the given limits as an unprivileged user in a folder it may
// write to.
limited_run run_limited(const std::vector<std::string>& args, scratch_dir& dir,
                        const std::vector<std::pair<int, uint64_t>>& limits)
{
    chmod(dir.path.c_str(), 0777);
    spawn_options options;
    options.limits = limits;
    options.unprivileged = true;
    // The leak check at exit would need a thread of its own.
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    started_program p = start_zentrova_with(args, dir.path, options);
    limited_run l;
    l.result = finish_program(p);
    l.privileges_dropped = l.result.status != spawn_could_not_drop_privileges;
    return l;
}

TEST(ThreadLimit, RunGoesOnWithTheWorkersThatStarted)
{
    // With at most one or two tasks for the user, the calling thread (and
    // the thread taking stop signals, when it fits) is all there is.
    const std::vector<std::string> outputs = {"-dpx", "1", "-u422", "1", "-yuvo", "1"};
    const std::string plan = "0.2s@TFR10";  // 12 frames
    scratch_dir good;
    const run_result reference = run_zentrova(run_args(64, 32, 10, plan, outputs), good.path);
    ASSERT_EQ(reference.status, 0);

    struct row {
        uint64_t tasks;
        int threads;
    };
    for (const row r : {row{2, 2}, row{2, 8}, row{1, 8}, row{2, 8}, row{1, 8}}) {
        SCOPED_TRACE("ulimit -u " + std::to_string(r.tasks) + ", THREADS " +
                     std::to_string(r.threads));
        scratch_dir dir;
        std::vector<std::string> args = run_args(64, 32, 10, plan, outputs);
        args.insert(args.begin(), {"-O", "THREADS " + std::to_string(r.threads)});
        const limited_run l = run_limited(args, dir, {{RLIMIT_NPROC, r.tasks}});
        if (!l.privileges_dropped) GTEST_SKIP() << "cannot run as an unprivileged user";
        const run_result& res = l.result;
        EXPECT_EQ(res.signal, 0);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(without_sanitizer_lines(res.err), reference.err);
        EXPECT_EQ(res.out, reference.out + "WARNING: only 1 of " + std::to_string(r.threads) +
                               " worker threads could be started (Resource temporarily "
                               "unavailable).\n");
        EXPECT_EQ(list_dir(dir.path), list_dir(good.path));
        for (const std::string& name : list_dir(good.path)) {
            EXPECT_EQ(read_file(dir.file(name)), read_file(good.file(name))) << name;
        }
    }
}

// ---- Memory that runs out on several workers ----

TEST(MemoryLimit, EightWorkersEndOnceAndCleanly)
{
    if (sanitizer_build) {
        GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
    }
    struct row {
        int width;
        int height;
    };
    for (const row r : {row{1920, 1080}, row{3840, 2160}}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + ", round " +
                         std::to_string(round));
            scratch_dir dir;
            std::vector<std::string> args =
                run_args(r.width, r.height, 10, "0.1s@TFR10", {"-ppm", "0", "-dpx", "1"});
            args.insert(args.begin(), {"-O", "THREADS 8"});
            spawn_options options;
            options.limits = {{RLIMIT_AS, uint64_t{100000} * 1024}};
            started_program p = start_zentrova_with(args, dir.path, options);
            const run_result res = finish_program(p);
            // Ended by the program itself (never an abort or a crash), with
            // success or the one report of a refused allocation.
            EXPECT_EQ(res.signal, 0);
            EXPECT_TRUE(res.status == 0 || res.status == 1) << res.status;
            if (res.status == 1) {
                EXPECT_EQ(res.err, "ERROR: Failed to allocate memory.\n");
            }
            EXPECT_EQ(temp_files_in(dir.path), std::vector<std::string>{});
        }
    }
}

// ---- Memory grows with the width, not the height ----

TEST(TallPicture, MemoryDoesNotGrowWithTheRows)
{
    if (sanitizer_build) GTEST_SKIP() << "sanitizer runtimes change the memory use";
    // 2 x 2 000 000, one PPM frame of 24 MB: the three colour planes' row
    // pointers (8 bytes each per row, 46 MiB), the output buffer and
    // the program itself stay under 64 MiB.
    scratch_dir dir;
    started_program p = start_zentrova(
        run_args(2, 2000000, 10, "1s@TFR10", {"-O", "THREADS 1", "-O", "LAST_FRAME 0"}), dir.path);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(p.pid, &status, 0, &usage), p.pid);
    close(p.out_fd);
    close(p.err_fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LE(usage.ru_maxrss, 64 * 1024);
    const std::string header = "P6\n2 2000000\n1023\n";
    EXPECT_EQ(read_file(dir.file(frame_name(0, "ppm"))).size(), header.size() + 2u * 2000000u * 6u);
}

// ---- Frames larger than the free space ----

TEST(FreeSpace, FrameLargerThanTheFolderIsRefusedBeforeRendering)
{
    // A 10^6 x 10^6 PPM frame takes 6 * 10^12 bytes and its header.
    scratch_dir dir;
    const run_result r = run_zentrova(run_args(1000000, 1000000, 10, "0.1s@TFR10"), dir.path);
    const std::string header = "P6\n1000000 1000000\n1023\n";
    const unsigned long long bytes = 6000000000000ull + header.size();
    const std::string start = "Error: the files of one 1000000 x 1000000 frame take " +
                              std::to_string(bytes) + " bytes, more than the ";
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.err.compare(0, start.size(), start), 0) << r.err;
    const std::string end = " bytes free in .\n";
    ASSERT_GT(r.err.size(), start.size() + end.size());
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
    // The free space as the folder reports it (it moves as other programs
    // write, so only its order is checked).
    const std::string free_text =
        r.err.substr(start.size(), r.err.size() - start.size() - end.size());
    EXPECT_EQ(free_text.find_first_not_of("0123456789"), std::string::npos) << free_text;
    EXPECT_LT(std::stoull(free_text), bytes);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});
}

// ---- Names as long as the file system takes ----

TEST(LongNames, EveryNameTheSystemTakesIsWritten)
{
    // 244 characters + "_000000.ppm" = 255 bytes, the longest name most file
    // systems take; one more is refused at the rename with that name.
    scratch_dir dir;
    const std::string base(244, 'b');
    const run_result ok =
        run_zentrova(run_args(8, 4, 10, "0.02s@TFR10", {"-dpx", "1", base}), dir.path);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(list_dir(dir.path),
              (std::vector<std::string>{base + "_000000.dpx", base + "_000000.ppm"}));

    scratch_dir too_long;
    const std::string longer(245, 'b');
    const run_result r = run_zentrova(run_args(8, 4, 10, "0.02s@TFR10", {longer}), too_long.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error writing PPM file ./" + longer + "_000000.ppm\nreason: File name too long\n");
    EXPECT_EQ(list_dir(too_long.path), std::vector<std::string>{});
}

// ---- The manifest and the Y4M file: all or nothing ----

std::vector<std::string> y4m_run(const std::vector<std::string>& extra)
{
    std::vector<std::string> e = {"-ppm", "0", "-u420", "1", "-O", "Y4M_OUTPUT s.y4m"};
    e.insert(e.end(), extra.begin(), extra.end());
    return run_args(16, 8, 10, "0.05s@TFR10", e);
}

TEST(RunOutputs, FailureLeavesNoneAndTheOldStreamFile)
{
    struct row {
        const char* name;
        std::vector<std::string> extra;
        void (*prepare)(const scratch_dir& d);
        std::string err;
        std::string out_tail;  // the end of standard output
    };
    const row rows[] = {
        // P.sha256 cannot take its name: P.csv, P.ffconcat and the new
        // stream were renamed before it and are removed again.
        {"last rename fails",
         {"-O", "MANIFEST run"},
         [](const scratch_dir& d) { ASSERT_EQ(mkdir(d.file("run.sha256").c_str(), 0777), 0); },
         "Error writing manifest file run.sha256\nreason: Is a directory\n",
         ""},
        // The manifest's folder is missing: nothing is renamed.
        {"manifest folder missing",
         {"-O", "MANIFEST gone/run"},
         [](const scratch_dir&) {},
         "Error writing manifest file gone/run.csv\nreason: No such file or directory\n",
         ""},
        // A frame fails (its folder is missing) before anything is streamed
        // in full.
        {"frame fails",
         {"-yuvo", "1", "-O", "OUT_DIR gone"},
         [](const scratch_dir&) {},
         "Error writing YUV file gone/out_000000.yuv\nreason: No such file or directory\n",
         "Could not write YUV file gone/out_000000.yuv\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_dir d;
        write_text_file(d.file("s.y4m"), "the previous stream");
        r.prepare(d);
        const std::vector<std::string> before = list_dir(d.path);
        const run_result res = run_zentrova(y4m_run(r.extra), d.path);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.err);
        ASSERT_GE(res.out.size(), r.out_tail.size());
        EXPECT_EQ(res.out.substr(res.out.size() - r.out_tail.size()), r.out_tail);
        EXPECT_EQ(list_dir(d.path), before);
        EXPECT_EQ(text_of(d.file("s.y4m")), "the previous stream");
    }
}

TEST(RunOutputs, StreamFileIsListedInTheDigestsAlone)
{
    // A run whose only output is the Y4M file: P.csv lists no file,
    // P.sha256 lists the stream, and sha256sum accepts it.
    scratch_dir d;
    write_text_file(d.file("s.y4m"), "replaced");
    const run_result res = run_zentrova(y4m_run({"-O", "MANIFEST run"}), d.path);
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"run.csv", "run.ffconcat", "run.setts",
                                                          "run.sha256", "s.y4m"}));
    EXPECT_EQ(text_of(d.file("run.csv")),
              "frame,segment,tfr,rate_hz,start_seconds,duration_seconds,path,bytes,sha256\n");
    const std::vector<uint8_t> stream = read_file(d.file("s.y4m"));
    // YUV4MPEG2 header line, then 3 frames of "FRAME\n" and 16 x 8 x 1.5
    // samples of two bytes.
    const std::string header = "YUV4MPEG2 W16 H8 F60:1 Ip A1:1 C420p10 XCOLORRANGE=LIMITED\n";
    EXPECT_EQ(stream.size(), header.size() + 3 * (6 + 16 * 8 * 3));
    sha256_hasher h;
    sha256_update(h, stream.data(), stream.size());
    EXPECT_EQ(text_of(d.file("run.sha256")), sha256_hex_digest(h) + "  s.y4m\n");
    if (have_tool("sha256sum")) {
        EXPECT_EQ(run_program("sha256sum", {"-c", "--quiet", "run.sha256"}, d.path).status, 0);
    }
}

// ---- Configuration bytes ----

TEST(ConfigBytes, MarksNulBytesAndUnprintableInput)
{
    scratch_dir d;
    const std::string bom = "\xEF\xBB\xBF";
    write_text_file(d.file("bom.cfg"), bom + "PIC_WIDTH 8\nPIC_HEIGHT 4\n");
    write_text_file(d.file("nul.cfg"), "PIC_WIDTH 8\n" + std::string("PIC_HEIGHT 6\0 4\n", 15));
    write_text_file(d.file("late_bom.cfg"), "PIC_WIDTH 8\n" + bom + "PIC_HEIGHT 4\n");
    write_text_file(d.file("binary.cfg"), "\x01"
                                          "BAD\xFF\xC3\xA9 1\n");
    const std::vector<std::string> small = {"-bpc", "10", "-fp", "0.02s@TFR10"};
    struct row {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const row rows[] = {
        {"mark skipped", {"-F", "bom.cfg"}, 0, ""},
        {"NUL refused",
         {"-F", "nul.cfg"},
         2,
         "\nError: NUL byte in configuration file 'nul.cfg', line 2\n"},
        {"mark inside shown",
         {"-F", "late_bom.cfg"},
         2,
         "\nError: unknown configuration field '\\xEF\\xBB\\xBFPIC_HEIGHT'\n"},
        {"control and invalid bytes escaped, UTF-8 as typed",
         {"-F", "binary.cfg"},
         2,
         "\nError: unknown configuration field '\\x01BAD\\xFF\xC3\xA9'\n"},
        {"override with an escape sequence",
         {"-O", "NOPE\x1B[31m 1"},
         2,
         "\nError: unknown configuration field 'NOPE\\x1B[31m'\n"},
        {"override in another script",
         {"-O", "\xC3\x9C"
                "BER 1"},
         2,
         "\nError: unknown configuration field '\xC3\x9C"
         "BER'\n"},
        {"frame pattern segment",
         {"-fp", "nan\x1B@TFR1"},
         2,
         "\nError: FRAME_PATTERN segment 'nan\\x1B@TFR1' has a duration that is not a finite "
         "number\n"},
        {"value with a tab",
         {"-pw", "8\t9"},
         2,
         "\nError: -pw (8\\x099) is not an integer number\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = small;
        args.insert(args.end(), r.args.begin(), r.args.end());
        const run_result res = run_zentrova(args, d.path);
        EXPECT_EQ(res.status, r.status);
        if (r.status != 0) {
            EXPECT_EQ(res.err, r.err);
        }
    }
    EXPECT_TRUE(file_exists(d.file(frame_name(0, "ppm"))));
    const std::string unknown = "-\xFF";
    const run_result res = run_zentrova({unknown}, d.path);
    EXPECT_EQ(res.status, 1);
    // One edit from -F and -O (the byte for the letter).
    EXPECT_EQ(res.err, "ERROR: Unknown option '-\\xFF'!\ndid you mean -F or -O?\n");
}

}  // namespace
