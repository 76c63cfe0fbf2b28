// What the built binary tells a user besides the plan, with exact streams
// and statuses: the closest names after an unknown option or configuration
// name, the file and line that asked for a configuration file that cannot
// be opened, warnings for frame pattern segments not written the way they
// are read, and the DPX reader hint on runs that are not on a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/texts.h"

// Named after the file: its helpers share names with other files of its
// program, which compile with it as one unit.
namespace user_messages_test {
namespace {

const std::string banner =
    "zentrova test pattern generator model version 0.1\n(c) the zentrova authors\n\n";

std::string err2(const std::string& message) { return "\nError: " + message + "\n"; }

// A run that would succeed: 2 frames of 16 x 8 at 10 bits, no files.
std::vector<std::string> quiet_run(std::vector<std::string> extra)
{
    return run_args(16, 8, 10, "0.02s@TFR11", extra);
}

const std::string quiet_plan = "Frame pattern: Frames 0 through 1 at 100.000 Hz;\n\n";

struct message_row {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;  // written into the folder first
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const message_row& r, std::ostream* os) { *os << r.name; }

class UserMessages : public testing::TestWithParam<message_row> {};

TEST_P(UserMessages, ExactStreamsAndStatus)
{
    const message_row& r = GetParam();
    scratch_dir d;
    for (const auto& [name, text] : r.files) write_text_file(d.file(name), text);
    const run_result res = run_zentrova(r.args, d.path);
    EXPECT_EQ(res.signal, 0);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.out, r.out);
    EXPECT_EQ(without_sanitizer_lines(res.err), r.err);
}

// Distances worked out by hand: PIC_WIDHT swaps two neighbours of
// PIC_WIDTH (1); -bcp of -bpc (1); PIC_HIEGHT of PIC_HEIGHT (1); OUTDIR
// lacks the underscore of OUT_DIR (1); OUTPUT_42 is one character short of
// OUTPUT_422 and of OUTPUT_420; -u42 of -u422 and -u420 (both only
// abbreviated, and ambiguous; -uyi and -ufr are two edits away); --bcp
// reads as -bcp; NOPE is three or more edits from every name.
INSTANTIATE_TEST_SUITE_P(
    Suggestions, UserMessages,
    testing::Values(
        message_row{"override_swapped_letters",
                    quiet_run({"-O", "PIC_WIDHT 640"}),
                    {},
                    2,
                    banner,
                    err2("unknown configuration field 'PIC_WIDHT'") + "did you mean PIC_WIDTH?\n"},
        message_row{"option_swapped_letters",
                    quiet_run({"-bcp", "10"}),
                    {},
                    1,
                    banner + usage_text,
                    "ERROR: Unknown option '-bcp'!\ndid you mean -bpc?\n"},
        message_row{"option_with_doubled_dashes",
                    quiet_run({"--bcp", "10"}),
                    {},
                    1,
                    banner + usage_text,
                    "ERROR: Unknown option '--bcp'!\ndid you mean -bpc?\n"},
        message_row{"option_two_tied",
                    quiet_run({"-u42", "1"}),
                    {},
                    1,
                    banner + usage_text,
                    "ERROR: Unknown option '-u42'!\ndid you mean -u422 or -u420?\n"},
        message_row{"file_line",
                    quiet_run({"-F", "a.cfg"}),
                    {{"a.cfg", "PIC_WIDTH 16\nPIC_HIEGHT 8\n"}},
                    2,
                    banner,
                    err2("unknown configuration field 'PIC_HIEGHT'") +
                        "did you mean PIC_HEIGHT?\n"},
        message_row{"file_line_two_tied",
                    quiet_run({"-F", "a.cfg"}),
                    {{"a.cfg", "OUTPUT_42 1\n"}},
                    2,
                    banner,
                    err2("unknown configuration field 'OUTPUT_42'") +
                        "did you mean OUTPUT_422 or OUTPUT_420?\n"},
        message_row{"override_white_space_before_the_name",
                    quiet_run({"-O", "  OUTDIR x"}),
                    {},
                    2,
                    banner,
                    err2("unknown configuration field '  OUTDIR'") + "did you mean OUT_DIR?\n"},
        message_row{"nothing_close",
                    quiet_run({"-O", "NOPE 1"}),
                    {},
                    2,
                    banner,
                    err2("unknown configuration field 'NOPE'")},
        message_row{"names_are_case_sensitive",
                    quiet_run({"-O", "pic_width 640"}),
                    {},
                    2,
                    banner,
                    err2("unknown configuration field 'pic_width'")}),
    [](const testing::TestParamInfo<message_row>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    UnopenedFiles, UserMessages,
    testing::Values(message_row{"given_with_F",
                                quiet_run({"-F", "gone.cfg"}),
                                {},
                                2,
                                banner,
                                err2("cannot open file 'gone.cfg': No such file or directory") +
                                    "asked for by -F on the command line\n"},
                    message_row{"given_with_O",
                                quiet_run({"-O", "INCLUDE gone.cfg"}),
                                {},
                                2,
                                banner,
                                err2("cannot open file 'gone.cfg': No such file or directory") +
                                    "asked for by -O on the command line\n"},
                    // The innermost file reading names its line; comments count.
                    message_row{
                        "nested_include",
                        quiet_run({"-F", "a.cfg"}),
                        {{"a.cfg", "// outer\nINCLUDE b.cfg\n"},
                         {"b.cfg", "PIC_WIDTH 16\n\n// next: a file that is not there\nINCLUDE "
                                   "gone.cfg\n"}},
                        2,
                        banner,
                        err2("cannot open file 'gone.cfg': No such file or directory") +
                            "asked for by INCLUDE in 'b.cfg' line 4\n"},
                    // A file that opens but cannot be read says nothing more.
                    message_row{"folder",
                                quiet_run({"-F", "."}),
                                {},
                                2,
                                banner,
                                err2("while reading from file '.': Is a directory")}),
    [](const testing::TestParamInfo<message_row>& i) { return std::string(i.param.name); });

// The example configuration read from the repository's root: its INCLUDE
// names lanes.cfg relative to the folder the program runs in.
TEST(UnopenedFile, ExampleFromTheRepositoryRoot)
{
    const run_result res = run_zentrova({"-F", "examples/demo.cfg"}, source_dir());
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.out, banner);
    EXPECT_EQ(res.err, err2("cannot open file 'lanes.cfg': No such file or directory") +
                           "asked for by INCLUDE in 'examples/demo.cfg' line 4\n");
}

// Frame counts: 2 x 60 + 0.5 -> 120; 1 x 60 + 0.5 -> 60;
// 1 x 59.94 + 0.5 -> 60; -1 x 60 + 0.5 -> -59 (the printed total drops to
// -59, the last frame number shown is -60).
INSTANTIATE_TEST_SUITE_P(
    FramePatternWarnings, UserMessages,
    testing::Values(
        message_row{"semicolon",
                    run_args(16, 8, 10, "2s@TFR10;1s@TFR5"),
                    {},
                    0,
                    banner + "Frame pattern: Frames 0 through 119 at 60.000 Hz;\n\n" +
                        "WARNING: frame pattern segment '2s@TFR10;1s@TFR5' is read as "
                        "2s@TFR10.\n",
                    ""},
        message_row{"minutes",
                    run_args(16, 8, 10, "1m@TFR10"),
                    {},
                    0,
                    banner + "Frame pattern: Frames 0 through 59 at 60.000 Hz;\n\n" +
                        "WARNING: frame pattern segment '1m@TFR10' is read as 1s@TFR10.\n",
                    ""},
        message_row{"fractional_code",
                    run_args(16, 8, 10, "1s@TFR9.5"),
                    {},
                    0,
                    banner + "Frame pattern: Frames 0 through 59 at 59.940 Hz;\n\n" +
                        "WARNING: frame pattern segment '1s@TFR9.5' is read as 1s@TFR9.\n",
                    ""},
        message_row{"negative",
                    run_args(16, 8, 10, "-1s@TFR10"),
                    {},
                    0,
                    banner + "Frame pattern: Frames 0 through -60 at 60.000 Hz;\n\n" +
                        "WARNING: frame pattern segment '-1s@TFR10' gives no frames.\n",
                    ""}),
    [](const testing::TestParamInfo<message_row>& i) { return std::string(i.param.name); });

const std::string hint_rgb12 =
    "Hint: ffmpeg and OpenImageIO misread 12-bit RGB DPX files written with these settings; "
    "they read SWAP_R_AND_B_OUT 1 with DPXW_DATUM_ORDER 1 (big-endian) or with DPXW_BYTE_SWAP 1 "
    "(little-endian) (see README.txt)\n";

// The hint prints once per run whatever the frame count, though standard
// error is a pipe here; never for settings a reader takes, never when the
// range writes no frame.
INSTANTIATE_TEST_SUITE_P(
    ReaderHint, UserMessages,
    testing::Values(
        message_row{"twelve_bit_defaults",
                    quiet_run({"-bpc", "12", "-ppm", "0", "-dpx", "1"}),
                    {},
                    0,
                    banner + quiet_plan + hint_rgb12,
                    ""},
        message_row{
            "twelve_bit_read_exactly",
            quiet_run({"-bpc", "12", "-ppm", "0", "-dpx", "1", "-rbswpo", "1", "-dpxwdo", "1"}),
            {},
            0,
            banner + quiet_plan,
            ""},
        message_row{"ten_bit_defaults",
                    quiet_run({"-ppm", "0", "-dpx", "1"}),
                    {},
                    0,
                    banner + quiet_plan,
                    ""},
        message_row{"no_frame_in_the_range",
                    quiet_run({"-bpc", "12", "-ppm", "0", "-dpx", "1", "-O", "FIRST_FRAME 5"}),
                    {},
                    0,
                    banner + quiet_plan,
                    ""},
        message_row{"after_the_pattern_warnings",
                    run_args(16, 8, 12, "0.02s@TFR11,-1m@TFR3", {"-ppm", "0", "-dpx", "1"}),
                    {},
                    0,
                    banner +
                        "Frame pattern: Frames 0 through 1 at 100.000 Hz;\n"
                        "Frames 2 through -23 at 25.000 Hz;\n\n"
                        "WARNING: frame pattern segment '-1m@TFR3' is read as -1s@TFR3.\n"
                        "WARNING: frame pattern segment '-1m@TFR3' gives no frames.\n" +
                        hint_rgb12,
                    ""}),
    [](const testing::TestParamInfo<message_row>& i) { return std::string(i.param.name); });

// The stream takes standard output: the warnings go with the plan to
// standard error. 0.01 x 60 + 0.5 -> 1 frame.
TEST(FramePatternWarningRun, WithTheStreamOnStandardOutput)
{
    scratch_dir d;
    const run_result res = run_zentrova(run_args(16, 8, 10, "-1s@TFR10,0.01s@TFR10",
                                                 {"-ppm", "0", "-u420", "1", "-O", "Y4M_OUTPUT -"}),
                                        d.path);
    ASSERT_EQ(res.status, 0) << res.err;
    // The header, then one frame of 16 x 8 + 2 x 8 x 4 samples of two bytes.
    const std::string header = "YUV4MPEG2 W16 H8 F60:1 Ip A1:1 C420p10 XCOLORRANGE=LIMITED\n";
    EXPECT_EQ(res.out.size(), header.size() + 6 + (128 + 64) * 2);
    EXPECT_EQ(res.out.rfind(header + "FRAME\n", 0), 0u);
    EXPECT_EQ(res.err, banner + "Frame pattern: Frames 0 through -60 at 60.000 Hz;\n"
                                "Frames -59 through -59 at 60.000 Hz;\n\n"
                                "WARNING: frame pattern segment '-1s@TFR10' gives no frames.\n");
}

// With the stream on standard output the hint goes to standard error.
TEST(ReaderHintRun, WithTheStreamOnStandardOutput)
{
    scratch_dir d;
    const run_result res = run_zentrova(quiet_run({"-bpc", "12", "-ppm", "0", "-dpx", "1", "-uyi",
                                                   "1", "-O", "Y4M_OUTPUT -", "-cbcrswpo", "1"}),
                                        d.path);
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out.rfind("YUV4MPEG2 W16 H8 F100:1 Ip A1:1 C444p12 ", 0), 0u);
    EXPECT_EQ(res.err, banner + quiet_plan +
                           "Hint: OpenImageIO misreads 12-bit YCbCr 4:4:4 DPX files written with "
                           "these settings and ffmpeg refuses them; OpenImageIO reads an even "
                           "PIC_WIDTH with SWAP_CB_AND_CR_OUT 0 and DPXW_DATUM_ORDER 1 "
                           "(big-endian) or DPXW_BYTE_SWAP 1 (little-endian) (see README.txt)\n");
}

}  // namespace
}  // namespace user_messages_test
