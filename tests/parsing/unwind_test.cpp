// Routines that reject input release what they hold: the configuration
// reader closes every file it opened when it returns a failure, and the frame
// plan is released when a process exit is turned into an unwind (as the fuzz
// targets do). Under the sanitizer build LeakSanitizer checks the memory; the
// descriptor count is checked here.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/diag.h"
#include "driver/frame_pattern.h"
#include "driver/params.h"
#include "parsing/cmd_parse.h"
#include "tests/support/cmd_error.h"
#include "tests/support/run.h"

namespace {

struct process_exit {
    int status;
};

[[noreturn]] void throw_exit(int status) { throw process_exit{status}; }

size_t open_descriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

class Unwind : public testing::Test {
protected:
    double bar_widths[4] = {};
    double motion_amounts[4] = {};
    void SetUp() override
    {
        attach_param_arrays(bar_widths, motion_amounts);
        set_param_defaults();
        set_exit_hook(throw_exit);
        testing::internal::CaptureStderr();
    }
    void TearDown() override
    {
        testing::internal::GetCapturedStderr();
        set_exit_hook(nullptr);
        include_file[0] = '\0';
    }
};

TEST_F(Unwind, NestedConfigurationFilesAreClosed)
{
    scratch_dir d;
    write_text_file(d.file("a.cfg"), "INCLUDE " + d.file("b.cfg") + "\n");
    write_text_file(d.file("b.cfg"), "PIC_WIDTH -1\n");
    config_input input = {include_file, 0, 0};
    const size_t before = open_descriptors();
    for (int i = 0; i < 3; ++i) {
        std::strcpy(include_file, d.file("a.cfg").c_str());
        cmd_error err;
        EXPECT_FALSE(read_config_file(cmdargs, &input, err)) << "the bad value was accepted";
        EXPECT_EQ(err, error_of("PIC_WIDTH positive value (-1) is negative"));
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Unwind, RejectedFramePatternReleasesThePlan)
{
    std::strcpy(FRAME_PATTERN, "1s@TFR5,1s@TFR");
    int32_t n = 0;
    int32_t* counts = nullptr;
    testing::internal::CaptureStdout();
    try {
        parse_frame_pattern(&n, &counts);
        FAIL() << "the pattern was accepted";
    } catch (const process_exit& e) {
        EXPECT_EQ(e.status, 2);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(counts, nullptr);
}

}  // namespace
