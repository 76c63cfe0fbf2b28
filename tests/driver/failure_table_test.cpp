// Every failure a user can reach from the command line or a configuration
// file, run through the built binary: exact message, stream, exit status,
// never a signal, and no output file written past the failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/texts.h"

// Rows leave the trailing fields they do not need at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Each row pairs one set of arguments with the way the run must end, and the single test at the
// bottom plays every row through the binary in a fresh scratch folder. The argument lists mostly
// start from a run that works and add the one setting that breaks it, so the failure seen is the
// one the row names. The test writes the row's input files, runs the binary there, then compares
// signal, exit status and both streams, and last looks for files that should not exist. A row
// plays once as written and once more with three workers.
struct failure_row {
    // Shown only in the trace of a failing check, where it is the one thing that says which row
    // broke, so keep it distinct.
    const char* name;
    // File names given here are relative and resolve against that scratch folder. Rows for the YUV
    // and DPX writers also pass -ppm 0, because the PPM writer is on by default and its own
    // failure would otherwise get in the way.
    std::vector<std::string> args;             // run in a scratch folder (OUT_DIR ".")
    // Keys are paths relative to the scratch folder, values the file contents. A key with a slash
    // makes a folder too: "d_000000.ppm/x" puts a folder where the first PPM file should go. The
    // keys are also the list of files allowed to exist after the run.
    std::map<std::string, std::string> files;  // written into the folder first
    // Messages wrapped by err2() come with status 2; the rows that spell out their whole error
    // text, such as usage, allocation and writer failures, expect 1.
    int status;
    // Compared whole, so newlines count: the text for a second positional argument ends without
    // one.
    std::string err;               // exact standard error
    // Left empty, it matches any output. It is set where text must come out before the failure:
    // "1s@TFR5,1s@TFR14" still reports frames 0 through 29 of its good first segment.
    std::string out_tail;          // expected end of standard output
    // Fields are filled by position, so a row that sets this must first give out_tail, if only as
    // "". The limit of 1000 is below every first frame it is used on: 32 x 16 pixels make a PPM of
    // 14 + 512 x 6 = 3086 bytes, and planar 4:2:0 still needs (512 + 2 x 128) x 2 = 1536.
    uint64_t file_size_limit = 0;  // bytes the run may write into one file, 0 = no limit
};

// A run that would succeed: 3 frames of 32 x 16 at 10 bits.
std::vector<std::string> ok_run(std::vector<std::string> extra)
{
    // TFR10 is 60 Hz, so 0.05 x 60 + 0.5 = 3.5 gives the 3 frames. Both arrays have exactly four
    // elements, the size the array rows then miss by one in either direction.
    std::vector<std::string> a = {"-bpc", "10",           "-pw", "32",
                                  "-ph",  "16",           "-bw", "0,25,25,25",
                                  "-ma",  "0,50,-50,100", "-fp", "0.05s@TFR10"};
    // The extras must come last. A later setting replaces an earlier one, so {"-pw", "0"}
    // overrides the width of 32, and the row that ends in a bare "-pw" has a missing value only
    // because nothing follows it.
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Adds its own newline after the message. Messages that already end in one, such as the
// unrecognized TFR ones, therefore expect two, and text printed after the wrapped message is
// appended by the row itself.
std::string err2(const std::string& message) { return "\nError: " + message + "\n"; }

// 77 characters over the limit of 1023. Three rows quote the length 1100 in their expected
// message, so changing it here means changing them as well.
const std::string long_text(1100, 'x');

// Builds a new table on each call, so the caller owns what it gets and no state carries over
// between calls.
std::vector<failure_row> rows()
{
    // Neighbouring rows often differ by the one value that picks another check. Width 0 alone is
    // refused with a minimum of 1, while width 1 with 4:2:2 is first cropped to 0, with a warning,
    // and then refused with a minimum of 2. The mode values 2147483647 and 1 add up to 2147483648,
    // one more than a signed 32-bit integer holds, and must still be reported as a conflict. A
    // single mode set to 2 gets that same message.
    return {
        // Command line and parameter values (status 2 through the diagnostics).
        // Two edits from -bw, -ma, -fp, -pw, -ph, -F and -O: the first three
        // in table order are named.
        {"unknown option",
         ok_run({"-zz"}),
         {},
         1,
         "ERROR: Unknown option '-zz'!\ndid you mean -bw, -ma or -fp?\n",
         usage_text},
        {"second positional",
         {"first", "second"},
         {},
         1,
         "ERROR: Unexpected argument second (out=.)",
         usage_text},
        {"unknown -O field",
         ok_run({"-O", "NOPE 1"}),
         {},
         2,
         err2("unknown configuration field 'NOPE'")},
        {"not an integer",
         ok_run({"-pw", "abc"}),
         {},
         2,
         err2("-pw (abc) is not an integer number")},
        {"negative integer",
         ok_run({"-pw", "-1"}),
         {},
         2,
         err2("-pw positive value (-1) is negative")},
        {"beyond 32 bits",
         ok_run({"-pw", "3000000000"}),
         {},
         2,
         err2("-pw value (3000000000) exceeds long integer range")},
        {"beyond 64 bits",
         ok_run({"-pw", "99999999999999999999"}),
         {},
         2,
         err2("-pw value (99999999999999999999) exceeds long long integer range")},
        {"missing value", ok_run({"-pw"}), {}, 2, err2("argument -pw specifed without value")},
        {"flag with value",
         ok_run({"-help1"}),
         {},
         2,
         err2("argument -help specifed with value 1")},
        {"array too short",
         ok_run({"-bw", "0,1,2"}),
         {},
         2,
         err2("Number of array arguments (3) for -bw is less than defined array size (4)")},
        {"array too long",
         ok_run({"-bw", "0,1,2,3,4"}),
         {},
         2,
         err2("Number of array arguments for -bw exceed the defined array size (4)")},
        {"array element not a number",
         ok_run({"-ma", "0,x,1,2"}),
         {},
         2,
         err2("-ma (x) is not a floating point number")},
        {"over-long option value",
         ok_run({"-fp", long_text}),
         {},
         2,
         err2("-fp value is too long (1100 characters, at most 1023)")},
        {"over-long positional",
         ok_run({long_text}),
         {},
         2,
         err2("BASE_FILENAME value is too long (1100 characters, at most 1023)")},
        // Configuration files.
        {"config unknown field",
         ok_run({"-F", "a.cfg"}),
         {{"a.cfg", "pic_width 5\n"}},
         2,
         err2("unknown configuration field 'pic_width'")},
        {"config value missing",
         ok_run({"-F", "a.cfg"}),
         {{"a.cfg", "  PIC_WIDTH\n"}},
         2,
         err2("argument PIC_WIDTH specifed without value")},
        {"config hash comment",
         ok_run({"-F", "a.cfg"}),
         {{"a.cfg", "# not a comment\n"}},
         2,
         err2("unknown configuration field '#'")},
        {"config over-long value",
         ok_run({"-F", "a.cfg"}),
         {{"a.cfg", "OUT_DIR " + long_text + "\n"}},
         2,
         err2("OUT_DIR value is too long (1100 characters, at most 1023)")},
        {"config missing file",
         ok_run({"-F", "missing.cfg"}),
         {},
         2,
         err2("cannot open file 'missing.cfg': No such file or directory") +
             "asked for by -F on the command line\n"},
        {"include missing file",
         ok_run({"-F", "a.cfg"}),
         {{"a.cfg", "INCLUDE gone.cfg\n"}},
         2,
         err2("cannot open file 'gone.cfg': No such file or directory") +
             "asked for by INCLUDE in 'a.cfg' line 1\n"},
        {"include cycle",
         ok_run({"-F", "a.cfg"}),
         {{"a.cfg", "INCLUDE b.cfg\n"}, {"b.cfg", "INCLUDE a.cfg\n"}},
         2,
         err2("INCLUDE nesting deeper than 32 files at 'a.cfg'")},
        {"config is a folder",
         ok_run({"-F", "."}),
         {},
         2,
         err2("while reading from file '.': Is a directory")},
        // Frame pattern.
        {"pattern syntax",
         ok_run({"-fp", "1s@TF5"}),
         {},
         2,
         err2("FRAME_PATTERN syntax not recognized. Format should be #s@TFR#,#s@TFR#,(etc.)\nFor "
              "example "
              "1s@TFR4,0.5s@TFR8 means 30 frames (1 second) at 29.97 Hz and 25 frames (0.5 second) "
              "at 50 Hz\n")},
        {"pattern TFR 14 after a good segment",
         ok_run({"-fp", "1s@TFR5,1s@TFR14"}),
         {},
         2,
         err2("FRAME_PATTERN contains unrecognized TFR 14\n"),
         "Frame pattern: Frames 0 through 29 at 30.000 Hz;\n"},
        {"pattern TFR beyond 32 bits",
         ok_run({"-fp", "1s@TFR4294967297"}),
         {},
         2,
         err2("FRAME_PATTERN contains unrecognized TFR 4294967297\n")},
        {"pattern 1e10 seconds",
         ok_run({"-fp", "1e10s@TFR1"}),
         {},
         2,
         err2("FRAME_PATTERN segment '1e10s@TFR1' gives a frame count outside the range of a "
              "32-bit integer")},
        {"pattern -1e10 seconds",
         ok_run({"-fp", "-1e10s@TFR1"}),
         {},
         2,
         err2("FRAME_PATTERN segment '-1e10s@TFR1' gives a frame count outside the range of a "
              "32-bit integer")},
        {"pattern nan seconds",
         ok_run({"-fp", "nans@TFR1"}),
         {},
         2,
         err2("FRAME_PATTERN segment 'nans@TFR1' has a duration that is not a finite number")},
        {"pattern inf seconds",
         ok_run({"-fp", "infs@TFR1"}),
         {},
         2,
         err2("FRAME_PATTERN segment 'infs@TFR1' has a duration that is not a finite number")},
        {"plan past 2147483647 frames",
         ok_run({"-fp", "17000000s@TFR13,17000000s@TFR13"}),
         {},
         2,
         err2("FRAME_PATTERN segment '17000000s@TFR13' takes the plan past 2147483647 frames")},
        // Driver checks.
        {"bits per component default",
         {"-pw", "32"},
         {},
         2,
         err2("Unsupported BITS_PER_COMPONENT value = 255")},
        {"bits per component 8",
         ok_run({"-bpc", "8"}),
         {},
         2,
         err2("Unsupported BITS_PER_COMPONENT value = 8")},
        {"DPX and HDR DPX",
         ok_run({"-dpx", "1", "-hdrdpx", "1"}),
         {},
         1,
         "Only one of DPX_FILE_OUTPUT and HDRDPX_FILE_OUTPUT can be enabled\n"},
        {"two YCbCr modes",
         ok_run({"-uyi", "1", "-u422", "1"}),
         {},
         2,
         err2("ERROR: OUTPUT_420, OUTPUT_422, and OUTPUT_Y444 modes cannot be enabled at the same "
              "time\n")},
        {"YCbCr mode 2",
         ok_run({"-uyi", "2"}),
         {},
         2,
         err2("ERROR: OUTPUT_420, OUTPUT_422, and OUTPUT_Y444 modes cannot be enabled at the same "
              "time\n")},
        {"YCbCr mode sum beyond 32 bits",
         ok_run({"-uyi", "2147483647", "-u422", "1"}),
         {},
         2,
         err2("ERROR: OUTPUT_420, OUTPUT_422, and OUTPUT_Y444 modes cannot be enabled at the same "
              "time\n")},
        {"width 0",
         ok_run({"-pw", "0"}),
         {},
         2,
         err2("PIC_WIDTH is too small: the smallest accepted value is 1")},
        {"height 0",
         ok_run({"-ph", "0"}),
         {},
         2,
         err2("PIC_HEIGHT is too small: the smallest accepted value is 1")},
        {"width 1 with 4:2:2",
         ok_run({"-pw", "1", "-u422", "1"}),
         {},
         2,
         err2("PIC_WIDTH is too small: the smallest accepted value is 2"),
         "WARNING: 4:2:2 picture width is constrained to be a multiple of 2.\nThe image out will "
         "be cropped to 0 "
         "pixels wide.\n"},
        {"height 1 with 4:2:0",
         ok_run({"-ph", "1", "-u420", "1"}),
         {},
         2,
         err2("PIC_HEIGHT is too small: the smallest accepted value is 2"),
         "WARNING: 4:2:0 picture height is constrained to be a multiple of 2.\nThe image out will "
         "be cropped to 0 "
         "pixels high.\n"},
        {"bar width infinite",
         ok_run({"-bw", "0,inf,1,1"}),
         {},
         2,
         err2("BAR_WIDTHS element 1 gives a pixel value that is not a finite 32-bit number")},
        {"bar width beyond 32 bits",
         ok_run({"-bw", "0,1,1e300,1"}),
         {},
         2,
         err2("BAR_WIDTHS element 2 gives a pixel value that is not a finite 32-bit number")},
        {"motion not a number",
         ok_run({"-ma", "0,nan,1,1"}),
         {},
         2,
         err2("MOTION_AMOUNTS element 1 gives a pixel value that is not a finite 32-bit number")},
        {"motion beyond 32 bits",
         ok_run({"-ma", "0,1,1,1e300"}),
         {},
         2,
         err2("MOTION_AMOUNTS element 3 gives a pixel value that is not a finite 32-bit number")},
        // The file-size limit keeps a host that grants any allocation
        // (overcommit) from filling its disk with a terabyte frame.
        {"picture too large to allocate",
         ok_run({"-pw", "1000000", "-ph", "1000000", "-ppm", "0"}),
         {},
         1,
         "ERROR: Failed to allocate memory.\n",
         "",
         1 << 20},
        // Files too large to count are refused before anything is made:
        // 2147483647 x 2147483647 x 6 bytes passes 2^64.
        {"frame files past 64 bits",
         ok_run({"-pw", "2147483647", "-ph", "2147483647"}),
         {},
         1,
         "Error: the files of one 2147483647 x 2147483647 frame are too large: more than "
         "18446744073709551615 bytes\n",
         "",
         1 << 20},
        // Writers: an output folder that does not exist.
        {"PPM folder missing",
         ok_run({"-O", "OUT_DIR nodir"}),
         {},
         1,
         "Error writing PPM file nodir/out_000000.ppm\nreason: No such file or directory\n"},
        {"YUV folder missing",
         ok_run({"-O", "OUT_DIR nodir", "-ppm", "0", "-yuvo", "1"}),
         {},
         1,
         "Error writing YUV file nodir/out_000000.yuv\nreason: No such file or directory\n",
         "Could not write YUV file nodir/out_000000.yuv\n"},
        {"DPX folder missing",
         ok_run({"-O", "OUT_DIR nodir", "-ppm", "0", "-dpx", "1"}),
         {},
         1,
         "Cannot open nodir/out_000000.dpx for output\nreason: No such file or directory\n"},
        {"HDR DPX folder missing",
         ok_run({"-O", "OUT_DIR nodir", "-ppm", "0", "-hdrdpx", "1"}),
         {},
         1,
         "Cannot open nodir/out_000000.dpx for output\nreason: No such file or directory\n"},
        // Writers: a folder at the final name, which the finished file
        // cannot replace.
        {"PPM name is a folder",
         ok_run({"-O", "BASE_FILENAME d"}),
         {{"d_000000.ppm/x", ""}},
         1,
         "Error writing PPM file ./d_000000.ppm\nreason: Is a directory\n"},
        {"YUV name is a folder",
         ok_run({"-O", "BASE_FILENAME d", "-ppm", "0", "-yuvo", "1"}),
         {{"d_000000.yuv/x", ""}},
         1,
         "Error writing YUV file ./d_000000.yuv\nreason: Is a directory\n",
         "Could not write YUV file ./d_000000.yuv\n"},
        {"DPX name is a folder",
         ok_run({"-O", "BASE_FILENAME d", "-ppm", "0", "-dpx", "1"}),
         {{"d_000000.dpx/x", ""}},
         1,
         "Cannot open ./d_000000.dpx for output\nreason: Is a directory\n"},
        // Writers: the first frame's file is larger than the file-size limit.
        {"PPM file too large",
         ok_run({}),
         {},
         1,
         "Error writing PPM file ./out_000000.ppm\nreason: File too large\n",
         "",
         1000},
        {"YUV file too large",
         ok_run({"-ppm", "0", "-yuvo", "1", "-u420", "1"}),
         {},
         1,
         "Error writing YUV file ./out_000000.yuv\nreason: File too large\n",
         "",
         1000},
        {"DPX file too large",
         ok_run({"-ppm", "0", "-dpx", "1"}),
         {},
         1,
         "Error writing DPX file ./out_000000.dpx\nreason: File too large\n",
         "",
         1000},
        {"HDR DPX file too large",
         ok_run({"-ppm", "0", "-hdrdpx", "1", "-u422", "1"}),
         {},
         1,
         "Error writing DPX file ./out_000000.dpx\nreason: File too large\n",
         "",
         1000},
    };
}

// True for any text when the tail is empty, which is what lets rows leave out_tail unset.
bool ends_with(const std::string& s, const std::string& tail)
{
    // The length test has to come first: the sizes are unsigned, so a tail longer than the text
    // would wrap the subtraction to a huge position and compare() would throw. For "abc" and "bc"
    // the comparison starts at 3 - 2 = 1 and covers two characters.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The checks on a row are EXPECTs, so one mismatch does not stop the rows after it. The
// environment variable is set before the first run because child processes inherit it at their
// start; it replaces any value already there and stays set for later tests in this process.
TEST(FailureTable, EveryReachableFailure)
{
    // Sanitizer builds must report a failed allocation as a null pointer.
    setenv("ASAN_OPTIONS", "allocator_may_return_null=1", 1);
    // Each row runs as given (default THREADS) and, when it has arguments,
    // with three workers as well: the end is the same either way.
    for (const failure_row& row : rows()) {
        // Both passes share the same expectations, so a message or status that depended on the
        // number of workers would fail one of them.
        for (bool three_workers : {false, true}) {
            // With no arguments the program prints its usage text; adding an option would turn the
            // row into a different case.
            if (three_workers && row.args.empty()) continue;
            // A copy, since the arguments may be changed below and the table row is const.
            failure_row r = row;
            // Goes in front, not at the end: after a final "-pw" the added "-O" would be taken as
            // the missing value, and the failure under test would be gone.
            if (three_workers) r.args.insert(r.args.begin(), {"-O", "THREADS 3"});
            SCOPED_TRACE(std::string(r.name) + (three_workers ? ", THREADS 3" : ""));
            // Made anew for each pass, so files from the first pass can neither satisfy nor upset
            // the checks of the second.
            scratch_dir d;
            for (const auto& [name, text] : r.files) {
                // For a plain name such as "a.cfg" the parent is the scratch folder itself, and
                // creating a folder that exists is no error. For "d_000000.ppm/x" this makes the
                // folder that blocks the output name.
                std::filesystem::create_directories(
                    std::filesystem::path(d.file(name)).parent_path());
                // The table can describe files only, so the rows that need a folder list an empty
                // file inside it.
                write_text_file(d.file(name), text);
            }
            // Both runners get the scratch folder as their second argument, so "a.cfg", "nodir"
            // and the default output folder "." all refer to places inside it.
            run_result res = r.file_size_limit > 0
                                 ? run_zentrova_file_limit(r.args, d.path, r.file_size_limit)
                                 : run_zentrova(r.args, d.path);
            // Checked apart from the status, so a crash shows up as a signal and not merely as a
            // wrong number.
            EXPECT_EQ(res.signal, 0);
            EXPECT_EQ(res.status, r.status);
            // In a sanitizer build the refused allocation makes the sanitizer print a warning of
            // its own to standard error, which the rows do not list.
            EXPECT_EQ(without_sanitizer_lines(res.err), r.err);
            // Only the end is compared, as the banner and other ordinary output come before it.
            // The full text is added to the message because the helper returns just true or false.
            EXPECT_TRUE(ends_with(res.out, r.out_tail)) << res.out;
            // Nothing is left of the failing frame, not even a temporary file
            // (and nothing at all is written when the run stops before the frame
            // loop).
            for (const auto& e : std::filesystem::recursive_directory_iterator(d.path)) {
                // Folders are passed over since some rows put one there on purpose; the walk still
                // goes into them, so a stray file inside is found.
                if (e.is_directory()) continue;
                // Made relative to the scratch folder so that it is spelled like the keys of the
                // row's files, for example "d_000000.ppm/x".
                const std::string name = std::filesystem::relative(e.path(), d.path).string();
                EXPECT_TRUE(r.files.count(name) != 0) << "unexpected file " << name;
            }
        }
    }
}

}  // namespace
