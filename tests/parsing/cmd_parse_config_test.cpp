// Configuration lines and files: parse_line and read_config_file with the
// program's table, nesting through INCLUDE, long lines and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/params.h"
#include "parsing/cmd_parse.h"
#include "tests/support/cmd_error.h"
#include "tests/support/run.h"

namespace {

class ConfigTest : public ::testing::Test {
protected:
    double bar_widths[4] = {};
    double motion_amounts[4] = {};
    scratch_dir dir;
    // A run's configuration input: the program's INCLUDE buffer, counts at 0.
    config_input input = {include_file, 0, 0};
    // The failure of the last line() or read(); none after a success.
    cmd_error err;
    void SetUp() override
    {
        attach_param_arrays(bar_widths, motion_amounts);
        set_param_defaults();
        include_file[0] = '\0';
    }
    // parse_line on a writable copy; `left` receives the text as it was left.
    int32_t line(std::string_view text, std::string* left = nullptr)
    {
        std::string copy(text);
        err = {};
        const int32_t r = parse_line(copy.data(), cmdargs, err);
        if (left != nullptr) *left = copy.c_str();
        if (r != CMD_FAILED) {
            EXPECT_EQ(err, cmd_error{}) << text;
        }
        return r;
    }
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir.file(name);
        write_text_file(path, text);
        return path;
    }
    bool read(const std::string& path)
    {
        if (path.size() >= sizeof include_file) {
            ADD_FAILURE() << "path too long: " << path;
            return false;
        }
        std::memcpy(include_file, path.c_str(), path.size() + 1);
        err = {};
        const bool ok = read_config_file(cmdargs, &input, err);
        if (ok) {
            EXPECT_EQ(err, cmd_error{}) << path;
        }
        return ok;
    }
};
using ConfigDeathTest = ConfigTest;

TEST_F(ConfigTest, BlankAndCommentLinesChangeNothing)
{
    for (const char* text :
         {"", "   ", " \t\v\r\n", "\n", "// BITS_PER_COMPONENT 10", "   // indented", "//"}) {
        EXPECT_EQ(line(text), 1) << text;
    }
    EXPECT_EQ(BITS_PER_COMPONENT, 255);
    EXPECT_EQ(PIC_WIDTH, 1920);
}

TEST_F(ConfigTest, NameAndSingleTokenValue)
{
    EXPECT_EQ(line("PIC_WIDTH   1280      // trailing comment\n"), 1);
    EXPECT_EQ(PIC_WIDTH, 1280);
    EXPECT_EQ(line("PIC_HEIGHT 720 576"), 1);  // the second token is ignored
    EXPECT_EQ(PIC_HEIGHT, 720);
    EXPECT_EQ(line("\tFRAME_PATTERN\t2s@TFR8,1s@TFR10\r\n"), 1);
    EXPECT_STREQ(FRAME_PATTERN, "2s@TFR8,1s@TFR10");
    EXPECT_EQ(line("PIC_WIDTH\v0x500"), 1);
    EXPECT_EQ(PIC_WIDTH, 1280);
    EXPECT_EQ(line("OUT_DIR a/b//c"), 1);  // "//" cuts inside a value too
    EXPECT_STREQ(OUT_DIR, "a/b");
    EXPECT_EQ(line("BASE_FILENAME clip"), 1);
    EXPECT_STREQ(BASE_FILENAME, "clip");
    EXPECT_EQ(line("SWAP_R_AND_B 1"), 1);
    EXPECT_EQ(SWAP_R_AND_B, 1);
    EXPECT_EQ(line("BAR_WIDTHS 0,10,20,30"), 1);
    EXPECT_EQ(bar_widths[0], 0);
    EXPECT_EQ(bar_widths[1], 10);
    EXPECT_EQ(bar_widths[2], 20);
    EXPECT_EQ(bar_widths[3], 30);
    EXPECT_EQ(line("MOTION_AMOUNTS 0,50,-25,100"), 1);
    EXPECT_EQ(motion_amounts[2], -25);
    // INCLUDE only names the file; the caller reads it.
    EXPECT_EQ(line("INCLUDE extra.cfg"), 1);
    EXPECT_STREQ(include_file, "extra.cfg");
}

TEST_F(ConfigTest, UnknownNamesReturnZeroAndLeaveTheName)
{
    struct row {
        const char* text;
        const char* left;
    };
    const row rows[] = {
        {"pic_width 1280", "pic_width"},  // names are case-sensitive
        {"  PIC_WIDTHS 5 // x", "  PIC_WIDTHS"},
        {"#PIC_WIDTH 5", "#PIC_WIDTH"},    // only "//" starts a comment
        {"-pw 5", "-pw"},                  // options are no configuration names
        {"PIC_WIDTH\f7", "PIC_WIDTH\f7"},  // form feed is not white space here
    };
    for (const row& r : rows) {
        std::string left;
        EXPECT_EQ(line(r.text, &left), 0) << r.text;
        EXPECT_EQ(left, r.left);
    }
    EXPECT_EQ(PIC_WIDTH, 1920);
}

TEST_F(ConfigTest, BadValuesNameTheConfigurationName)
{
    struct row {
        const char* text;
        const char* message;
    };
    const row rows[] = {
        {"PIC_WIDTH", "argument PIC_WIDTH specifed without value"},
        {"PIC_WIDTH   // 1280", "argument PIC_WIDTH specifed without value"},
        {"PIC_WIDTH -1", "PIC_WIDTH positive value (-1) is negative"},
        {"BITS_PER_COMPONENT 10bit", "BITS_PER_COMPONENT (10bit) is not an integer number"},
        {"BAR_WIDTHS 0, 10, 20, 30",
         "Number of array arguments (1) for BAR_WIDTHS is less than defined array size (4)"},
        {"BAR_WIDTHS 0,25,25",
         "Number of array arguments (3) for BAR_WIDTHS is less than defined array size (4)"},
        {"MOTION_AMOUNTS 1,2,3,4,5",
         "Number of array arguments for MOTION_AMOUNTS exceed the defined array size (4)"},
        {"INCLUDE", "argument INCLUDE specifed without value"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(line(r.text), CMD_FAILED) << r.text;
        EXPECT_EQ(err, error_of(r.message)) << r.text;
    }
    const std::string too_long = "OUT_DIR " + std::string(1100, 'd');
    EXPECT_EQ(line(too_long), CMD_FAILED);
    EXPECT_EQ(err, error_of("OUT_DIR value is too long (1100 characters, at most 1023)"));
}

TEST_F(ConfigTest, TableFaults)
{
    int32_t a = 0;
    int32_t b = 0;
    cmdarg unknown_type[] = {{70, &a, "Q", "", 0, 0}, {ARG_INT, nullptr, "", "", 0, 0}};
    EXPECT_EQ(parse_line(std::string("Q 1").data(), unknown_type, err), CMD_FAILED);
    EXPECT_EQ(err, programming_error_of("Unknown arg type (70) specified for arg Q"));
    cmdarg duplicate[] = {{ARG_INT, &a, "NAME", "-a", 0, 0},
                          {ARG_INT, &b, "NAME", "-b", 0, 0},
                          {ARG_INT, nullptr, "", "", 0, 0}};
    err = {};
    EXPECT_EQ(parse_line(std::string("").data(), duplicate, err), CMD_FAILED);
    EXPECT_EQ(err, error_of("Two command-line arguments (0 and 1) have matching patterns (NAME)"));
}

// A null text or table breaks the caller's contract: that still ends the
// process.
TEST_F(ConfigDeathTest, Assertions)
{
    const std::string assertion =
        "^" + re_quote("\nAssertion failure in function parse_line (cmd_parse:") + "[0-9]+" +
        re_quote("): (NULL != line) && (NULL != cmdargs)") + "$";
    EXPECT_EXIT((void)parse_line(nullptr, cmdargs, err), ::testing::ExitedWithCode(2), assertion);
    EXPECT_EXIT((void)parse_line(std::string("PIC_WIDTH 5").data(), nullptr, err),
                ::testing::ExitedWithCode(2), assertion);
}

TEST_F(ConfigTest, FlagsAndTablesWithoutStorage)
{
    int32_t verbose = 0;
    cmdarg table[] = {{ARG_FLAG, &verbose, "VERBOSE", "", 0, 0}, {ARG_INT, nullptr, "", "", 0, 0}};
    EXPECT_EQ(parse_line(std::string("VERBOSE  // on").data(), table, err), 1);
    EXPECT_EQ(verbose, 1);
    EXPECT_EQ(parse_line(std::string("VERBOSE 1").data(), table, err), CMD_FAILED);
    EXPECT_EQ(err, error_of("argument VERBOSE specifed with value 1"));
    // Before the arrays are attached the program's table ends at its first row.
    cmdargs[CMDARG_BAR_WIDTHS].value = nullptr;
    EXPECT_EQ(line("PIC_WIDTH 5"), 0);
    EXPECT_EQ(PIC_WIDTH, 1920);
    attach_param_arrays(bar_widths, motion_amounts);
}

TEST_F(ConfigTest, ReadsAFileWithNestedIncludes)
{
    const std::string common = write("common.cfg", "YUV_FILE_FORMAT 1\nOUT_DIR frames\n");
    const std::string main_cfg = write("main.cfg", "// 10-bit YCbCr 4:2:2 DPX run\n"
                                                   "BITS_PER_COMPONENT 10\n"
                                                   "PIC_WIDTH   1280      // trailing comment\n"
                                                   "PIC_HEIGHT 720\n"
                                                   "FRAME_PATTERN 2s@TFR8,1s@TFR10\n"
                                                   "BAR_WIDTHS 0,5,10,2.5\n"
                                                   "MOTION_AMOUNTS 0,50,-25,100\n"
                                                   "OUTPUT_422 1\n"
                                                   "DPX_FILE_OUTPUT 1\n"
                                                   "PPM_FILE_OUTPUT 0\n"
                                                   "INCLUDE " +
                                                       common + "\n");
    ASSERT_TRUE(read(main_cfg));
    EXPECT_EQ(BITS_PER_COMPONENT, 10);
    EXPECT_EQ(PIC_WIDTH, 1280);
    EXPECT_EQ(PIC_HEIGHT, 720);
    EXPECT_STREQ(FRAME_PATTERN, "2s@TFR8,1s@TFR10");
    EXPECT_EQ(bar_widths[3], 2.5);
    EXPECT_EQ(motion_amounts[3], 100);
    EXPECT_EQ(OUTPUT_422, 1);
    EXPECT_EQ(DPX_FILE_OUTPUT, 1);
    EXPECT_EQ(PPM_FILE_OUTPUT, 0);
    EXPECT_EQ(YUV_FILE_FORMAT, 1);
    EXPECT_STREQ(OUT_DIR, "frames");
    EXPECT_EQ(include_file[0], '\0');
}

TEST_F(ConfigTest, TheLastLineReadWins)
{
    const std::string deepest = write("deepest.cfg", "PIC_HEIGHT 1\nUSE_FULL_RANGE 0");  // no LF
    const std::string inner = write("inner.cfg", "PIC_WIDTH 200\nPIC_HEIGHT 250\r\nINCLUDE " +
                                                     deepest + "\nBITS_PER_COMPONENT 12\n");
    const std::string outer =
        write("outer.cfg", "PIC_WIDTH 100\nINCLUDE " + inner + "  // nested\nPIC_HEIGHT 300\n");
    ASSERT_TRUE(read(outer));
    EXPECT_EQ(PIC_WIDTH, 200);   // the included file overwrote the line before INCLUDE
    EXPECT_EQ(PIC_HEIGHT, 300);  // a later line of the including file wins
    EXPECT_EQ(USE_FULL_RANGE, 0);
    EXPECT_EQ(BITS_PER_COMPONENT, 12);  // read after the deepest file returned
    EXPECT_EQ(include_file[0], '\0');

    const std::string empty = write("empty.cfg", "");
    ASSERT_TRUE(read(empty));
    EXPECT_EQ(PIC_WIDTH, 200);
}

TEST_F(ConfigTest, IncludeNamesAreRelativeToTheWorkingDirectory)
{
    std::filesystem::create_directory(dir.file("sub"));
    write("inc.cfg", "PIC_WIDTH 5\n");
    write("sub/inc.cfg", "PIC_WIDTH 9\n");
    write("sub/main.cfg", "INCLUDE inc.cfg\n");
    EXPECT_EXIT(
        {
            if (chdir(dir.path.c_str()) != 0) std::_Exit(3);
            std::memcpy(include_file, "sub/main.cfg", 13);
            const bool ok = read_config_file(cmdargs, &input, err);
            std::_Exit(ok && PIC_WIDTH == 5 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ConfigTest, ALongLineIsReadInPieces)
{
    // One read takes at most 1223 characters: the comment fills the first
    // piece exactly and the rest of the line is parsed as a line of its own.
    const std::string comment = "//" + std::string(1221, 'x');
    ASSERT_EQ(comment.size(), 1223u);
    ASSERT_TRUE(read(write("long.cfg", comment + "PIC_WIDTH 77\nPIC_HEIGHT 88\n")));
    EXPECT_EQ(PIC_WIDTH, 77);
    EXPECT_EQ(PIC_HEIGHT, 88);

    // A line of 1222 characters and its line feed is still one read (a
    // second piece "zzz..." would be an unknown field).
    const std::string full = "PIC_WIDTH 78 " + std::string(1222 - 13, 'z');
    ASSERT_EQ(full.size(), 1222u);
    ASSERT_TRUE(read(write("full.cfg", full + "\nPIC_HEIGHT 89\n")));
    EXPECT_EQ(PIC_WIDTH, 78);
    EXPECT_EQ(PIC_HEIGHT, 89);
}

TEST_F(ConfigTest, FileFailures)
{
    EXPECT_FALSE(read_config_file(cmdargs, &input, err));
    EXPECT_EQ(err, error_of("empty configuration file name"));

    const std::string missing = dir.file("missing.cfg");
    EXPECT_FALSE(read(missing));
    EXPECT_EQ(err, unopened_of(missing, ENOENT));
    const std::string includer = write("includer.cfg", "PIC_WIDTH 5\nINCLUDE " + missing + "\n");
    EXPECT_FALSE(read(includer));
    EXPECT_EQ(err, unopened_of(missing, ENOENT, includer, 2));

    // A folder opens but cannot be read.
    const std::string folder = dir.file("folder.cfg");
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(read(folder));
    EXPECT_EQ(err, system_error_of("while reading from file '" + folder + "'", EISDIR));

    struct row {
        const char* name;
        const char* text;
        cmd_error expected;
    };
    const row rows[] = {
        {"unknown.cfg", "PIC_WIDTH 5\n  pic_height 7 // x\n",
         unknown_field_of("  pic_height", "pic_height")},
        {"hash.cfg", "# a note\n", unknown_field_of("#", "#")},
        {"bad.cfg", "PIC_WIDTH 1e3\n", error_of("PIC_WIDTH (1e3) is not an integer number")},
    };
    for (const row& r : rows) {
        EXPECT_FALSE(read(write(r.name, r.text))) << r.name;
        EXPECT_EQ(err, r.expected) << r.name;
    }
}

// A file that cannot be opened names the INCLUDE line that asked for it:
// its file (the innermost one reading) and its number, counting blank and
// comment lines, and a line read in two pieces once.
TEST_F(ConfigTest, UnopenedIncludeNamesTheLineThatAskedForIt)
{
    const std::string missing = dir.file("missing.cfg");
    // Line 4 is read in two pieces: 1223 characters, then "// rest".
    const std::string long_comment = "//" + std::string(1221, 'x') + "// rest\n";
    const std::string middle =
        write("middle.cfg", "PIC_WIDTH 5\n// a comment\n\n" + long_comment + "   INCLUDE " +
                                missing + "   // here\nPIC_WIDTH 6\n");
    const std::string outer = write("outer.cfg", "PIC_HEIGHT 7\nINCLUDE " + middle + "\n");
    EXPECT_FALSE(read(outer));
    EXPECT_EQ(err, unopened_of(missing, ENOENT, middle, 5));
    EXPECT_EQ(PIC_WIDTH, 5);

    // A last line without a line feed has its number too.
    const std::string last = write("last.cfg", "PIC_WIDTH 5\n\nINCLUDE " + missing);
    EXPECT_FALSE(read(last));
    EXPECT_EQ(err, unopened_of(missing, ENOENT, last, 3));
}

// Lines before the failing one have been applied, in the including file and
// in the included one.
TEST_F(ConfigTest, LinesBeforeAFailureAreApplied)
{
    const std::string inner = write("inner.cfg", "PIC_HEIGHT 480\nNOT_A_FIELD 1\nPIC_HEIGHT 9\n");
    const std::string outer =
        write("outer.cfg", "PIC_WIDTH 640\nINCLUDE " + inner + "\nPIC_WIDTH 9\n");
    EXPECT_FALSE(read(outer));
    EXPECT_EQ(err, unknown_field_of("NOT_A_FIELD", "NOT_A_FIELD"));
    EXPECT_EQ(PIC_WIDTH, 640);
    EXPECT_EQ(PIC_HEIGHT, 480);
}

TEST_F(ConfigTest, IncludeNestingStopsAtThirtyTwoFiles)
{
    // A file that includes itself.
    const std::string self = dir.file("self.cfg");
    write("self.cfg", "PIC_WIDTH 5\nINCLUDE " + self + "\n");
    EXPECT_FALSE(read(self));
    EXPECT_EQ(err, error_of("INCLUDE nesting deeper than 32 files at '" + self + "'"));

    // A chain of 32 files is read; one more file is refused.
    auto chain_file = [this](int i) { return dir.file("chain" + std::to_string(i) + ".cfg"); };
    for (int i = 1; i <= 33; ++i) {
        const std::string next = i < 32 ? "INCLUDE " + chain_file(i + 1) + "\n" : "";
        write("chain" + std::to_string(i) + ".cfg", "PIC_WIDTH " + std::to_string(i) + "\n" + next);
    }
    ASSERT_TRUE(read(chain_file(1)));
    EXPECT_EQ(PIC_WIDTH, 32);
    write("chain32.cfg", "PIC_WIDTH 32\nINCLUDE " + chain_file(33) + "\n");
    EXPECT_FALSE(read(chain_file(1)));
    EXPECT_EQ(err, error_of("INCLUDE nesting deeper than 32 files at '" + chain_file(33) + "'"));
}

TEST_F(ConfigTest, AThousandFilesAreOpenedInOneRun)
{
    const std::string leaf = write("leaf.cfg", "PIC_WIDTH 5\n");
    std::string includes;
    for (int i = 0; i < 999; ++i) includes += "INCLUDE " + leaf + "\n";
    const std::string many = write("many.cfg", includes);
    // many.cfg and the 999 files it includes: 1000 files, all read.
    ASSERT_TRUE(read(many));
    EXPECT_EQ(input.files_opened, 1000);
    EXPECT_EQ(PIC_WIDTH, 5);
    // The count goes on across the files of a run: one more is refused.
    EXPECT_FALSE(read(leaf));
    EXPECT_EQ(err,
              error_of("more than 1000 configuration files opened in one run, at '" + leaf + "'"));
}

TEST_F(ConfigTest, SixteenMiBAreReadInOneRun)
{
    // Every byte taken from a file counts, the ignored rest of a line too.
    const std::string rest = write("rest.cfg", "PIC_WIDTH 7 ignored\n");
    ASSERT_TRUE(read(rest));
    EXPECT_EQ(PIC_WIDTH, 7);
    EXPECT_EQ(input.bytes_read, 20);

    // 8 MiB of comment lines, read twice, fill the 16 MiB exactly.
    constexpr size_t half = size_t{8} << 20;
    const std::string line = "//" + std::string(1220, 'x') + "\n";  // one full read
    std::string text;
    while (text.size() + line.size() <= half) text += line;
    ASSERT_GE(half - text.size(), 3u);
    text += "//" + std::string(half - text.size() - 3, 'y') + "\n";
    ASSERT_EQ(text.size(), half);
    const std::string half_cfg = write("half.cfg", text);
    input.bytes_read = 0;
    ASSERT_TRUE(read(half_cfg));
    ASSERT_TRUE(read(half_cfg));
    EXPECT_EQ(input.bytes_read, int64_t{16} << 20);
    const std::string one = write("one.cfg", "\n");
    EXPECT_FALSE(read(one));
    EXPECT_EQ(err, error_of("more than 16 MiB read from configuration files, in '" + one + "'"));
}

// A UTF-8 byte-order mark is skipped at the start of a file only; a NUL byte
// anywhere ends the reading with the file and the line it stands on (lines
// longer than one read count once).
TEST_F(ConfigTest, ByteOrderMarkIsSkippedAndNulBytesAreRefused)
{
    const std::string bom = "\xEF\xBB\xBF";
    // Three reads; the pieces after the first are blank lines of their own.
    const std::string long_line = "PIC_WIDTH 7" + std::string(3000, ' ');
    struct row {
        const char* name;
        std::string text;
        int32_t width;        // PIC_WIDTH after a successful read
        int nul_line;         // 0: the file is read; else the line the NUL is refused on
        std::string unknown;  // else the unknown name reported
    };
    const row rows[] = {
        {"mark then a line", bom + "PIC_WIDTH 7\n", 7, 0, ""},
        {"mark alone", bom, 1920, 0, ""},
        {"mark before a comment", bom + "// note\nPIC_WIDTH 9\n", 9, 0, ""},
        {"mark on the second line", "PIC_WIDTH 7\n" + bom + "PIC_HEIGHT 5\n", 0, 0,
         bom + "PIC_HEIGHT"},
        {"two marks", bom + bom + "PIC_WIDTH 7\n", 0, 0, bom + "PIC_WIDTH"},
        {"NUL inside a value", std::string("PIC_WIDTH 6\0 4\n", 15), 0, 1, ""},
        {"NUL on line 3", "PIC_WIDTH 7\n\n" + std::string("// \0\n", 5), 0, 3, ""},
        {"long line", long_line + "\n", 7, 0, ""},
        {"NUL after a long line", long_line + "\n" + std::string("\0", 1), 0, 2, ""},
        {"NUL in the last piece of a long line", long_line + std::string("\0\n", 2), 0, 1, ""},
        {"NUL after a mark", bom + std::string("\0", 1), 0, 1, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_param_defaults();
        PIC_WIDTH = 1920;
        input = {include_file, 0, 0};
        const std::string path = write("bytes.cfg", r.text);
        const bool ok = read(path);
        if (r.nul_line != 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(err, error_of("NUL byte in configuration file '" + path + "', line " +
                                    std::to_string(r.nul_line)));
        } else if (!r.unknown.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(err, unknown_field_of(r.unknown, r.unknown));
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(PIC_WIDTH, r.width);
            EXPECT_EQ(input.bytes_read, static_cast<int64_t>(r.text.size()));
        }
    }
}

// Configuration input without end, through the program: each run stops with
// status 2 and a message naming the file at hand.
TEST(ConfigBounds, EndlessInputEndsTheRun)
{
    scratch_dir d;
    // 32 levels, each file including the next twice: 2^32 - 1 files in all.
    constexpr int levels = 32;
    auto level_name = [](int level) { return "level" + std::to_string(level) + ".cfg"; };
    for (int level = 1; level <= levels; ++level) {
        const std::string next = level_name(level + 1);
        write_text_file(d.file(level_name(level)),
                        level < levels ? "INCLUDE " + next + "\nINCLUDE " + next + "\n"
                                       : "PIC_WIDTH 5\n");
    }
    // The level of the 1001st file opened, in the depth-first order of the
    // reading.
    int opened = 0;
    int refused_level = 0;
    std::function<void(int)> visit = [&](int level) {
        if (refused_level != 0) return;
        if (++opened == 1001) {
            refused_level = level;
            return;
        }
        if (level < levels) {
            visit(level + 1);
            visit(level + 1);
        }
    };
    visit(1);
    ASSERT_NE(refused_level, 0);

    // -O with many.cfg alone opens exactly 1000 files.
    std::string includes;
    for (int i = 0; i < 999; ++i) includes += "INCLUDE leaf.cfg\n";
    write_text_file(d.file("leaf.cfg"), "PIC_HEIGHT 5\n");
    write_text_file(d.file("many.cfg"), includes);
    std::string big;
    while (big.size() < (size_t{1} << 20)) big += "//" + std::string(1000, 'x') + "\n";
    write_text_file(d.file("big.cfg"), big + "INCLUDE big.cfg\n");

    struct row {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const row rows[] = {
        {"include_fan_out",
         {"-F", level_name(1)},
         "more than 1000 configuration files opened in one run, at '" + level_name(refused_level) +
             "'"},
        // NUL bytes without end: the first one ends the run.
        {"endless_zeros",
         {"-F", "/dev/zero"},
         "NUL byte in configuration file '/dev/zero', line 1"},
        // A file of 1 MiB of comments that includes itself: the 17th
        // reading passes the bound long before the nesting depth does.
        {"endless_text",
         {"-F", "big.cfg"},
         "more than 16 MiB read from configuration files, in 'big.cfg'"},
        // Files of -F and of an INCLUDE given with -O count together.
        {"files_of_every_option",
         {"-F", "leaf.cfg", "-O", "INCLUDE many.cfg"},
         "more than 1000 configuration files opened in one run, at 'leaf.cfg'"},
    };
    for (const row& r : rows) {
        const run_result res = run_zentrova(r.args, d.path);
        EXPECT_EQ(res.status, 2) << r.name;
        EXPECT_EQ(res.err, "\nError: " + r.message + "\n") << r.name;
    }
}

}  // namespace
