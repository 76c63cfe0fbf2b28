// Option matching on the command line: the table checks, the option order,
// the distinguishing lengths and parse_cmd against the program's own table
// (its shortest accepted forms) and small tables of the tests' own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/params.h"
#include "parsing/cmd_parse.h"
#include "tests/support/cmd_error.h"
#include "tests/support/run.h"

namespace {

// Builds the pattern for the text a failed assertion leaves on stderr. The fixed parts go through
// re_quote, so parentheses and "&&" in a condition match literally. The source line number is left
// open as digits, so edits that move the assertion do not break the tests. The anchors admit no
// other output before or after the message.
std::string assertion_re(std::string_view function, std::string_view condition)
{
    return "^" +
           re_quote("\nAssertion failure in function " + std::string(function) + " (cmd_parse:") +
           "[0-9]+" + re_quote("): " + std::string(condition)) + "$";
}

// The program's table with both arrays attached and the start-up defaults.
class ProgramTable : public ::testing::Test {
protected:
    // The arrays live in the fixture while the program's table is global, so each new fixture has
    // to attach its own storage again before anything is parsed.
    double bar_widths[4] = {};
    double motion_amounts[4] = {};
    cmd_error err;
    // Besides running before each test, this is called in the middle of tests to undo what an
    // earlier parse_cmd stored. The globals assigned by hand below need the same clean start,
    // since the tests check that they stay empty or take a new value.
    void SetUp() override
    {
        err = {};
        attach_param_arrays(bar_widths, motion_amounts);
        set_param_defaults();
        help_requested = 0;
        DPXW_BYTE_SWAP = 0;
        include_file[0] = '\0';
        override_line[0] = '\0';
    }
};

// Decides three things for a row: the value text it is given, how many arguments parse_cmd should
// consume, and how the stored result is read back.
enum class kind { integer, text, array, flag };

// What the shortest form less its last character does.
enum class shorter { no_match, other_option, fails };

// One option with the shortest spelling that still selects it. The kind k must agree with the real
// type behind target, because holds_value() casts the untyped pointer by k alone.
struct form_row {
    const char* option;
    const char* shortest;
    kind k;
    void* target;  // int32_t*, char* buffer, or double** for the arrays
    // The default fits options whose shortened form selects nothing, so just the exceptions name a
    // value in the table.
    shorter less = shorter::no_match;
};

// Array rows hold the address of the global pointer, not the pointer itself: this table is
// initialized before SetUp() attaches the arrays, so the pointer may be read only when a result is
// checked. Text rows hold the buffer directly.
const form_row form_rows[] = {
    {"-bw", "-bw", kind::array, &BAR_WIDTHS},
    {"-ma", "-m", kind::array, &MOTION_AMOUNTS},
    {"-fp", "-f", kind::text, FRAME_PATTERN},
    {"-u422", "-u422", kind::integer, &OUTPUT_422},
    {"-u420", "-u420", kind::integer, &OUTPUT_420},
    {"-uyi", "-uy", kind::integer, &OUTPUT_Y444},
    {"-ufr", "-uf", kind::integer, &USE_FULL_RANGE},
    {"-bpc", "-bp", kind::integer, &BITS_PER_COMPONENT},
    {"-rbswp", "-rbswp", kind::integer, &SWAP_R_AND_B},
    {"-rbswpo", "-rbswpo", kind::integer, &SWAP_R_AND_B_OUT, shorter::other_option},
    {"-cbcrswp", "-cbcrswp", kind::integer, &SWAP_CB_AND_CR},
    {"-cbcrswpo", "-cbcrswpo", kind::integer, &SWAP_CB_AND_CR_OUT, shorter::other_option},
    {"-dpxwdo", "-dpxwd", kind::integer, &DPXW_DATUM_ORDER, shorter::fails},
    {"-dpxwbs", "-dpxwb", kind::integer, &DPXW_BYTE_SWAP, shorter::fails},
    {"-pw", "-pw", kind::integer, &PIC_WIDTH},
    {"-ph", "-ph", kind::integer, &PIC_HEIGHT},
    {"-ppm", "-pp", kind::integer, &PPM_FILE_OUTPUT},
    {"-dpx", "-dpx", kind::integer, &DPX_FILE_OUTPUT},
    {"-hdrdpx", "-hd", kind::integer, &HDRDPX_FILE_OUTPUT},
    {"-yuvo", "-yuvo", kind::integer, &YUV_FILE_OUTPUT},
    {"-yuvff", "-yuvf", kind::integer, &YUV_FILE_FORMAT},
    {"-help", "-he", kind::flag, &help_requested},
    {"-F", "-F", kind::text, include_file},
    {"-O", "-O", kind::text, override_line},
    {"-dpxwpad", "-dpxwp", kind::integer, &DPXW_PAD_ENDS, shorter::fails},
    {"-dpxwfp", "-dpxwf", kind::integer, &DPXW_FORCE_PACKING, shorter::fails},
};

// The values must differ from the defaults, or holds_value() could not tell a stored value from an
// untouched variable. A flag gets a text too, to show that it is left unconsumed.
const char* value_for(kind k)
{
    switch (k) {
    case kind::integer:
        return "7";
    case kind::text:
        return "abc";
    case kind::array:
        return "1,2,3,4";
    case kind::flag:
        return "ignored";
    }
    return "";
}

// True when the row's variable holds what value_for() gave it.
bool holds_value(const form_row& row)
{
    switch (row.k) {
    case kind::integer:
        return *static_cast<int32_t*>(row.target) == 7;
    case kind::text:
        return std::strcmp(static_cast<char*>(row.target), "abc") == 0;
    case kind::array: {
        // One more indirection than the other kinds: target is the address of the global pointer,
        // which by now leads to the fixture's array.
        const double* a = *static_cast<double**>(row.target);
        return a[0] == 1 && a[1] == 2 && a[2] == 3 && a[3] == 4;
    }
    case kind::flag:
        return *static_cast<int32_t*>(row.target) == 1;
    }
    return false;
}

// Runs each row through its full and shortest spelling with a separate value, then with the value
// attached, then with the last character removed. For "-ma" these are "-ma" and "-m" followed by
// "1,2,3,4", then "-m1,2,3,4", then "-".
TEST_F(ProgramTable, ShortestFormsMatchAndOneCharacterLessDoesNot)
{
    for (const form_row& row : form_rows) {
        const std::string shortest = row.shortest;
        for (const std::string& form : {std::string(row.option), shortest}) {
            // Without a reset for each form, the value stored by the previous one would satisfy
            // holds_value() even if this form stored nothing.
            SetUp();
            SCOPED_TRACE(form);
            // parse_cmd returns the number of arguments it used: the option and its value make 2,
            // an option alone makes 1, and 0 means no match.
            const int32_t want = row.k == kind::flag ? 1 : 2;
            EXPECT_EQ(parse_cmd(form.c_str(), value_for(row.k), cmdargs, err), want);
            EXPECT_TRUE(holds_value(row));
            EXPECT_EQ(err, cmd_error{});
        }
        // The value attached behind the option; for non-text options even
        // behind the shortest form.
        const std::string attached_base = row.k == kind::text ? row.option : row.shortest;
        // Flags are left out because they refuse an attached value; "-help1" is an error in
        // BadValuesNameTheMatchedOption.
        if (row.k != kind::flag) {
            SetUp();
            const std::string attached = attached_base + value_for(row.k);
            SCOPED_TRACE(attached);
            // A usable next argument is offered on purpose: the result 1 shows that the attached
            // value was preferred and "next" was left for the following call.
            EXPECT_EQ(parse_cmd(attached.c_str(), "next", cmdargs, err), 1);
            EXPECT_TRUE(holds_value(row));
        }
        // One character less: nothing, another option, or (for the four
        // -dpxw.. options) -dpx with the value "w", which fails (see
        // BadValuesNameTheMatchedOption).
        if (row.less == shorter::fails) continue;
        SetUp();
        const std::string less = shortest.substr(0, shortest.size() - 1);
        SCOPED_TRACE(less);
        // "-rbswpo" cut to "-rbswp" is a complete option itself, so it takes the value and returns
        // 2. The value then lands in SWAP_R_AND_B, and the row's own target, SWAP_R_AND_B_OUT,
        // must still be unchanged.
        const int32_t want = row.less == shorter::other_option ? 2 : 0;
        EXPECT_EQ(parse_cmd(less.c_str(), value_for(row.k), cmdargs, err), want);
        EXPECT_FALSE(holds_value(row));
    }
}

// The next argument may be null as long as the value is attached. Numbers may be decimal or
// hexadecimal, so "0x100" gives 256, and any spelling from the shortest to the full one accepts a
// separate value.
TEST_F(ProgramTable, ValueInTheNextArgumentOrAttached)
{
    const char* next = "10";
    EXPECT_EQ(parse_cmd("-bpc", next, cmdargs, err), 2);
    EXPECT_EQ(BITS_PER_COMPONENT, 10);
    EXPECT_EQ(parse_cmd("-bpc12", nullptr, cmdargs, err), 1);
    EXPECT_EQ(BITS_PER_COMPONENT, 12);
    EXPECT_EQ(parse_cmd("-bp", "14", cmdargs, err), 2);
    EXPECT_EQ(BITS_PER_COMPONENT, 14);
    EXPECT_EQ(parse_cmd("--bpc10", nullptr, cmdargs, err), 1);  // two dashes read as one
    EXPECT_EQ(BITS_PER_COMPONENT, 10);
    EXPECT_EQ(parse_cmd("---pw640", nullptr, cmdargs, err), 1);
    EXPECT_EQ(PIC_WIDTH, 640);
    EXPECT_EQ(parse_cmd("-pw", "0x100", cmdargs, err), 2);
    EXPECT_EQ(PIC_WIDTH, 256);
    EXPECT_EQ(parse_cmd("-fp", "2s@TFR8,1s@TFR10", cmdargs, err), 2);
    EXPECT_STREQ(FRAME_PATTERN, "2s@TFR8,1s@TFR10");
    EXPECT_EQ(parse_cmd("-Fsetup.cfg", nullptr, cmdargs, err), 1);
    EXPECT_STREQ(include_file, "setup.cfg");
}

TEST_F(ProgramTable, ArraysOnTheCommandLine)
{
    EXPECT_EQ(parse_cmd("-bw", "0,10,20,30", cmdargs, err), 2);
    EXPECT_EQ(bar_widths[0], 0);
    EXPECT_EQ(bar_widths[1], 10);
    EXPECT_EQ(bar_widths[2], 20);
    EXPECT_EQ(bar_widths[3], 30);
    EXPECT_EQ(parse_cmd("-bw0,5,6,7", nullptr, cmdargs, err), 1);
    EXPECT_EQ(bar_widths[1], 5);
    EXPECT_EQ(bar_widths[3], 7);
    // One quoted argument may separate the elements by spaces and tabs.
    char value[] = "1 -2\t3 , 4.5";
    // The space, the tab and the comma with blanks around it each count as one separator, which
    // gives the four elements 1, -2, 3 and 4.5. A configuration line could not carry this text,
    // because there the value ends at the first white space.
    EXPECT_EQ(parse_cmd("-ma", value, cmdargs, err), 2);
    EXPECT_EQ(motion_amounts[0], 1);
    EXPECT_EQ(motion_amounts[1], -2);
    EXPECT_EQ(motion_amounts[2], 3);
    EXPECT_EQ(motion_amounts[3], 4.5);
    EXPECT_STREQ(value, "1 -2\t3 , 4.5");  // the caller's text is left alone
}

// If "-rbswp" were tried before "-rbswpo", the argument "-rbswpo1" would match it and leave "o1"
// as its value. In the other direction "-rbswp1" cannot match the longer option, since "1" stands
// where the "o" is needed.
TEST_F(ProgramTable, TheLongerOptionIsTriedFirst)
{
    EXPECT_EQ(parse_cmd("-rbswp1", nullptr, cmdargs, err), 1);
    EXPECT_EQ(SWAP_R_AND_B, 1);
    EXPECT_EQ(SWAP_R_AND_B_OUT, 0);
    // The first half set SWAP_R_AND_B to 1; it has to be back at its default before the check that
    // "-rbswpo1" leaves it at 0.
    SetUp();
    EXPECT_EQ(parse_cmd("-rbswpo1", nullptr, cmdargs, err), 1);
    EXPECT_EQ(SWAP_R_AND_B, 0);
    EXPECT_EQ(SWAP_R_AND_B_OUT, 1);
    EXPECT_EQ(parse_cmd("-cbcrswp3", nullptr, cmdargs, err), 1);
    EXPECT_EQ(SWAP_CB_AND_CR, 3);
    EXPECT_EQ(SWAP_CB_AND_CR_OUT, 0);
}

// "-b" could be "-bw" or "-bpc", "-u42" could be "-u422" or "-u420", and "-h" could be "-help" or
// "-hdrdpx". "-fx" fails although "-f" alone is accepted, because a text option takes an attached
// value only behind its full name.
TEST_F(ProgramTable, ArgumentsThatMatchNothing)
{
    // Too short to tell options apart, a text option left inside its name,
    // wrong case, no dash, nothing at all.
    for (const char* arg :
         {"-b", "-u42", "-u", "-h", "-fx", "-o", "-d", "clip", "", "-", "--", "-yuv", "-c", "pw"}) {
        SetUp();
        // The next argument is a valid number, so a wrong match with an integer option would
        // succeed and show up as 2 instead of 0.
        EXPECT_EQ(parse_cmd(arg, "5", cmdargs, err), 0) << arg;
        EXPECT_EQ(PIC_WIDTH, 1920);
        EXPECT_EQ(include_file[0], '\0');
    }
}

// "-f" and "-F" are different options with separate buffers, so each call must leave the other's
// text alone. "-O" has no lower-case counterpart, and "-o" therefore matches nothing.
TEST_F(ProgramTable, MatchingIsCaseSensitive)
{
    EXPECT_EQ(parse_cmd("-f", "1s@TFR1", cmdargs, err), 2);
    EXPECT_STREQ(FRAME_PATTERN, "1s@TFR1");
    EXPECT_EQ(include_file[0], '\0');
    EXPECT_EQ(parse_cmd("-F", "a.cfg", cmdargs, err), 2);
    EXPECT_STREQ(include_file, "a.cfg");
    EXPECT_STREQ(FRAME_PATTERN, "1s@TFR1");
    EXPECT_EQ(parse_cmd("-o", "x", cmdargs, err), 0);
    EXPECT_EQ(override_line[0], '\0');
}

TEST_F(ProgramTable, HelpIsAFlag)
{
    EXPECT_EQ(parse_cmd("-help", "-pw", cmdargs, err), 1);  // the next argument is not taken
    EXPECT_EQ(help_requested, 1);
    EXPECT_EQ(PIC_WIDTH, 1920);
    help_requested = 0;
    // "-hel" lies between the shortest form "-he" and the full "-help"; each length in between is
    // accepted.
    EXPECT_EQ(parse_cmd("-hel", nullptr, cmdargs, err), 1);
    EXPECT_EQ(help_requested, 1);
}

// Messages carry the option's full name from the table, not the argument as typed: "-dpxw" is read
// as "-dpx" with the value "w". With "-pw" followed by "-ph", the next argument is taken as the
// value even though it is an option itself.
TEST_F(ProgramTable, BadValuesNameTheMatchedOption)
{
    struct row {
        const char* arg;
        const char* next;
        std::string message;
    };
    // One character over the limit of 1023. The string needs a name of its own because the row
    // keeps only the pointer from c_str(), which must stay valid while the loop runs.
    const std::string long_name(1024, 'c');
    const row rows[] = {
        {"-dpxw", nullptr, "-dpx (w) is not an integer number"},
        {"-help1", nullptr, "argument -help specifed with value 1"},
        {"-pw", nullptr, "argument -pw specifed without value"},
        {"-pw", "-ph", "-pw (-ph) is not an integer number"},
        {"-pw", "-1", "-pw positive value (-1) is negative"},
        {"-bw", "0,1,2",
         "Number of array arguments (3) for -bw is less than defined array size (4)"},
        {"-F", long_name.c_str(), "-F value is too long (1024 characters, at most 1023)"},
    };
    for (const row& r : rows) {
        // Cleared for each row so that a message left by the previous one cannot pass for this
        // one's.
        err = {};
        EXPECT_EQ(parse_cmd(r.arg, r.next, cmdargs, err), CMD_FAILED) << r.arg;
        EXPECT_EQ(err, error_of(r.message)) << r.arg;
    }
}

// The order and lengths for the program's table, worked out by hand from
// the descending byte order of its options.
TEST_F(ProgramTable, OrderAndDistinguishingLengths)
{
    // The 26 options in form_rows and two descriptors without an option, numbers 26 and 27. A new
    // row in the program's table changes this count and both lists below.
    const int32_t n = 28;
    // The result lists descriptor numbers in the order they are tried. Rows without an option
    // lead, then come the options in descending byte order, from "-yuvo" down to "-O" and "-F", as
    // capitals sort below small letters.
    int32_t* order = order_cmds(cmdargs, n);
    const std::vector<int32_t> want_order = {26, 27, 21, 22, 5,  6,  3,  4,  9,  8,
                                             16, 18, 17, 1,  23, 20, 2,  12, 14, 13,
                                             15, 19, 11, 10, 0,  7,  25, 24};
    EXPECT_EQ(std::vector<int32_t>(order, order + n), want_order);
    // This result is indexed by descriptor, not by position in the order. It counts the characters
    // needed after the dash: entry 0 is 2 because "-bw" needs both letters to differ from "-bpc",
    // and the last two entries are 0 because those rows have no option.
    int32_t* dist = distinguish_dist(cmdargs, order, n);
    const std::vector<int32_t> want_dist = {2, 1, 1, 4, 4, 2, 2, 2, 5, 6, 7, 8, 5, 5,
                                            5, 5, 2, 2, 2, 3, 2, 4, 4, 2, 1, 1, 0, 0};
    EXPECT_EQ(std::vector<int32_t>(dist, dist + n), want_dist);
    // Both functions return allocated arrays that the caller owns and releases with free().
    std::free(dist);
    std::free(order);
}

// A table of the tests' own.
struct small_table {
    // Storage for the results: descriptor i writes to v[i], so tests read a value by the row's
    // position in the list.
    int32_t v[8] = {};
    // One of the eight places is taken by the closing row, so a list may have at most seven
    // descriptors.
    cmdarg rows[8];
    // Copies the descriptors and points each at its own element of v. The rows then hold addresses
    // inside this object, so a copied small_table would still write into the original.
    explicit small_table(std::initializer_list<cmdarg> list)
    {
        int i = 0;
        for (cmdarg a : list) {
            // A null value marks the end of a table, so it is kept as it is and not turned into a
            // usable row.
            if (a.value != nullptr) a.value = &v[i];
            rows[i++] = a;
        }
        // The closing row: its null storage is what tells parse_cmd where the descriptors stop.
        // With an empty list it is the first row, which the last death test relies on.
        rows[i] = {ARG_INT, nullptr, "", "", 0, 0};
    }
};

// Only its address matters, as a non-null mark for a row that should get storage.
int32_t placeholder;
int32_t* const some = &placeholder;  // any storage: small_table replaces it

TEST(OptionOrder, PrefixesComeAfterTheirLongerOptions)
{
    cmd_error err;
    small_table t({{ARG_INT, some, "A", "-a", 0, 0},
                   {ARG_INT, some, "E1", "", 0, 0},
                   {ARG_INT, some, "AB", "-ab", 0, 0},
                   {ARG_INT, some, "B", "-b", 0, 0},
                   {ARG_INT, some, "E2", "", 0, 0}});
    // Rows 1 and 4 have no option and come first, in table order. Then follow "-b", "-ab" and
    // "-a": a longer option has to precede its own prefix.
    int32_t* order = order_cmds(t.rows, 5);
    EXPECT_EQ(std::vector<int32_t>(order, order + 5), (std::vector<int32_t>{1, 4, 3, 2, 0}));
    // Indexed by descriptor: "-a" needs 1 character after the dash, "-ab" needs 2 because its
    // first is shared with "-a", "-b" needs 1, and the rows without an option have 0.
    int32_t* dist = distinguish_dist(t.rows, order, 5);
    EXPECT_EQ(std::vector<int32_t>(dist, dist + 5), (std::vector<int32_t>{1, 0, 2, 1, 0}));
    std::free(dist);
    std::free(order);

    EXPECT_EQ(parse_cmd("-a", "1", t.rows, err), 2);
    EXPECT_EQ(t.v[0], 1);
    EXPECT_EQ(parse_cmd("-ab", "2", t.rows, err), 2);
    EXPECT_EQ(t.v[2], 2);
    EXPECT_EQ(parse_cmd("-a5", nullptr, t.rows, err), 1);  // "-ab" needs three characters
    EXPECT_EQ(t.v[0], 5);
    EXPECT_EQ(parse_cmd("-b", "3", t.rows, err), 2);
    EXPECT_EQ(t.v[3], 3);
    EXPECT_EQ(err, cmd_error{});
}

TEST(OptionOrder, ByteOrderIsUnsigned)
{
    // "\xe9" sorts above every ASCII character as an unsigned byte.
    small_table t({{ARG_INT, some, "", "-a", 0, 0}, {ARG_INT, some, "", "-\xe9", 0, 0}});
    // As unsigned bytes 0xe9 is 233 and "a" is 97, so row 1 leads the descending order. Compared
    // as signed characters, 0xe9 would be -23 and the two rows would change places.
    int32_t* order = order_cmds(t.rows, 2);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 0);
    std::free(order);
}

TEST(OptionOrder, EqualOptionsKeepTableOrder)
{
    // Duplicate options among arrays escape the name check; the order still
    // names every descriptor once.
    small_table t({{ARG_INT_ARRAY, some, "", "-x", 0, 2}, {ARG_INT_ARRAY, some, "", "-x", 0, 2}});
    // With equal options the lower table index comes first, so the result does not depend on how
    // the sort treats ties.
    int32_t* order = order_cmds(t.rows, 2);
    EXPECT_EQ(order[0], 0);
    EXPECT_EQ(order[1], 1);
    std::free(order);
}

// check_cmdargs writes to the table: both codes of the plain flag have their flag_value replaced
// by 1, whatever it was, here 9 and -4. ARG_FLAG_CONST keeps its own, and parse_cmd later stores
// that 9.
TEST(CheckCmdargs, FlagsGetFlagValueOne)
{
    cmd_error err;
    small_table t({{ARG_FLAG, some, "", "-f", 9, 0},
                   {ARG_FLAG + 1, some, "", "-g", -4, 0},
                   {ARG_FLAG_CONST, some, "", "-h", 9, 0}});
    EXPECT_TRUE(check_cmdargs(t.rows, 3, false, err));
    EXPECT_EQ(t.rows[0].flag_value, 1);
    EXPECT_EQ(t.rows[1].flag_value, 1);
    EXPECT_EQ(t.rows[2].flag_value, 9);
    EXPECT_EQ(parse_cmd("-h", nullptr, t.rows, err), 1);
    EXPECT_EQ(t.v[2], 9);
    EXPECT_EQ(err, cmd_error{});
}

// The limits 2 and 100 are themselves allowed. Two rows with empty names do not count as
// duplicates, in either mode; in configuration mode all four names here are empty.
TEST(CheckCmdargs, ArraySizesTwoToHundredAndEmptyNamesPass)
{
    cmd_error err;
    small_table t({{ARG_DOUBLE_ARRAY, some, "", "-a", 0, 2},
                   {ARG_FLOAT_ARRAY + 1, some, "", "-b", 0, 100},
                   {ARG_INT, some, "", "", 0, 0},
                   {ARG_INT, some, "", "", 0, 0}});
    EXPECT_TRUE(check_cmdargs(t.rows, 4, false, err));
    EXPECT_TRUE(check_cmdargs(t.rows, 4, true, err));
    EXPECT_EQ(err, cmd_error{});
}

// The message holds "%s" where the name belongs, since the same fault is reported under a
// different name in each mode.
struct size_row {
    int32_t type;
    int32_t size;
    const char* message;  // names the option; the config name is "CFG"
};

TEST(CheckCmdargs, ArraySizesOutsideTwoToHundred)
{
    const size_row rows[] = {
        {ARG_INT_ARRAY, 0, "Argument %s is defined as a vector but lacks defined size"},
        {ARG_ULLONG_ARRAY + 1, -3, "Argument %s is defined as a vector with an illegal size -3"},
        {ARG_DOUBLE_ARRAY, 1,
         "Argument %s is defined as a vector with a size 1 outside of acceptable range (2..100)"},
        {ARG_NONNEG_INT_ARRAY, 101,
         "Argument %s is defined as a vector with a size 101 outside of acceptable range "
         "(2..100)"},
    };
    // Every array kind is checked, under both of its codes.
    const int32_t array_kinds[] = {14, 16, 18, 20, 28, 30, 32, 54, 56};
    for (const size_row& row : rows) {
        for (bool config_mode : {false, true}) {
            std::string msg = row.message;
            // Puts in the name that the mode should report: the configuration name in
            // configuration mode, the option otherwise.
            msg.replace(msg.find("%s"), 2, config_mode ? "CFG" : "-v");
            // The faulty row stands second, behind a valid one, so the check has to go past the
            // first row to find it.
            small_table t(
                {{ARG_INT, some, "X", "-x", 0, 0}, {row.type, some, "CFG", "-v", 0, row.size}});
            cmd_error err;
            EXPECT_FALSE(check_cmdargs(t.rows, 2, config_mode, err)) << msg;
            EXPECT_EQ(err, programming_error_of(msg));
        }
    }
    for (int32_t kind_code : array_kinds) {
        // Each array kind has two neighbouring type codes, such as 14 and 15, and both must be
        // recognized as arrays. Size 0 then gives the message about the lacking size.
        for (int32_t code : {kind_code, kind_code + 1}) {
            small_table t({{code, some, "CFG", "-v", 0, 0}});
            cmd_error err;
            EXPECT_FALSE(check_cmdargs(t.rows, 1, false, err)) << code;
            EXPECT_EQ(err, programming_error_of(
                               "Argument -v is defined as a vector but lacks defined size"))
                << code;
        }
    }
    // parse_cmd runs the checks before it matches anything.
    small_table t({{ARG_INT, some, "", "-x", 0, 0}, {ARG_INT_ARRAY, some, "", "-v", 0, 1}});
    cmd_error err;
    // "-x" with "1" would be valid by itself; the fault in the other row stops the call before
    // anything is stored, so v[0] stays 0.
    EXPECT_EQ(parse_cmd("-x", "1", t.rows, err), CMD_FAILED);
    EXPECT_EQ(t.v[0], 0);
    EXPECT_EQ(err, programming_error_of("Argument -v is defined as a vector with a size 1 outside "
                                        "of acceptable range (2..100)"));
}

TEST(CheckCmdargs, DuplicateNames)
{
    {
        // The clash between rows 0 and 2 is found although the argument asks for "-y" and the two
        // rows differ in type.
        small_table t({{ARG_INT, some, "P", "-x", 0, 0},
                       {ARG_INT, some, "Q", "-y", 0, 0},
                       {ARG_STRING, some, "R", "-x", 0, 0}});
        cmd_error err;
        EXPECT_EQ(parse_cmd("-y", "1", t.rows, err), CMD_FAILED);
        EXPECT_EQ(err,
                  error_of("Two command-line arguments (0 and 2) have matching patterns (-x)"));
    }
    // Configuration mode compares the configuration names, with the same message.
    {
        // Row 0 has an empty configuration name and is passed over, so the message names rows 1
        // and 2.
        small_table t({{ARG_INT, some, "", "-x", 0, 0},
                       {ARG_INT, some, "NAME", "-y", 0, 0},
                       {ARG_INT, some, "NAME", "-z", 0, 0}});
        cmd_error err;
        EXPECT_FALSE(check_cmdargs(t.rows, 3, true, err));
        EXPECT_EQ(err,
                  error_of("Two command-line arguments (1 and 2) have matching patterns (NAME)"));
    }
    // An array row is not checked itself, but a later row equal to it is.
    {
        // The row being checked is named first and its match second, hence "1 and 0". Row 1 is
        // therefore compared with the rows before it as well, not just with later ones.
        small_table t({{ARG_INT_ARRAY, some, "", "-x", 0, 2}, {ARG_INT, some, "", "-x", 0, 0}});
        cmd_error err;
        EXPECT_FALSE(check_cmdargs(t.rows, 2, false, err));
        EXPECT_EQ(err,
                  error_of("Two command-line arguments (1 and 0) have matching patterns (-x)"));
    }
}

TEST(CheckCmdargs, ModesAreIndependent)
{
    cmd_error err;
    // Equal configuration names do not matter on the command line, and the
    // other way round; names differing in case are different.
    small_table t({{ARG_INT, some, "SAME", "-a", 0, 0},
                   {ARG_INT, some, "SAME", "-b", 0, 0},
                   {ARG_INT, some, "C", "-c", 0, 0},
                   {ARG_INT, some, "D", "-c2", 0, 0},
                   {ARG_INT, some, "same", "-A", 0, 0}});
    // "-c" is only the beginning of "-c2", which is no duplicate. The repeated "SAME" would be
    // refused if the third argument were true.
    EXPECT_TRUE(check_cmdargs(t.rows, 5, false, err));
    EXPECT_EQ(err, cmd_error{});
}

// An unknown type code is a fault of the table, so it is reported as a programming error under the
// option's name. The two cases show that this holds for a separate value as well as for an
// attached one.
TEST(ParseCmd, UnknownTypeOfTheMatchedDescriptor)
{
    {
        small_table t({{70, some, "", "-q", 0, 0}});
        cmd_error err;
        EXPECT_EQ(parse_cmd("-q", "5", t.rows, err), CMD_FAILED);
        EXPECT_EQ(err, programming_error_of("Unknown arg type (70) specified for arg -q"));
    }
    {
        small_table t({{66, some, "", "-q", 0, 0}});
        cmd_error err;
        EXPECT_EQ(parse_cmd("-q5", nullptr, t.rows, err), CMD_FAILED);
        EXPECT_EQ(err, programming_error_of("Unknown arg type (66) specified for arg -q"));
    }
}

// Broken contracts on the arguments themselves still end the process.
TEST(ParseCmdDeathTest, Assertions)
{
    small_table t({{ARG_INT, some, "", "-q", 0, 0}});
    cmd_error err;
    // A valid order for the one-row table, so that each call below breaks just one part of the
    // condition.
    int32_t order[1] = {0};
    EXPECT_EXIT((void)parse_cmd(nullptr, "1", t.rows, err), ::testing::ExitedWithCode(2),
                assertion_re("parse_cmd", "NULL != arg0"));
    EXPECT_EXIT(order_cmds(t.rows, 0), ::testing::ExitedWithCode(2),
                assertion_re("order_cmds", "(NULL != cmdargs) && (0 < num_args)"));
    EXPECT_EXIT(order_cmds(nullptr, 1), ::testing::ExitedWithCode(2),
                assertion_re("order_cmds", "(NULL != cmdargs) && (0 < num_args)"));
    // The three calls to distinguish_dist break one operand each: a null order, a count of 0 and a
    // null table. The message is the same for all, as it quotes the whole condition.
    EXPECT_EXIT(
        distinguish_dist(t.rows, nullptr, 1), ::testing::ExitedWithCode(2),
        assertion_re("distinguish_dist", "(NULL != cmdargs) && (0 < num_args) && (NULL != order)"));
    EXPECT_EXIT(
        distinguish_dist(t.rows, order, 0), ::testing::ExitedWithCode(2),
        assertion_re("distinguish_dist", "(NULL != cmdargs) && (0 < num_args) && (NULL != order)"));
    EXPECT_EXIT(
        distinguish_dist(nullptr, order, 1), ::testing::ExitedWithCode(2),
        assertion_re("distinguish_dist", "(NULL != cmdargs) && (0 < num_args) && (NULL != order)"));
    // A table without descriptors (the first has no storage) cannot be ordered.
    EXPECT_EXIT(
        {
            small_table empty({});
            (void)parse_cmd("-q", "1", empty.rows, err);
        },
        ::testing::ExitedWithCode(2),
        assertion_re("order_cmds", "(NULL != cmdargs) && (0 < num_args)"));
}

}  // namespace
