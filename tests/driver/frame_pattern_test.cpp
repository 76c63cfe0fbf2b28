// Frame plan: counts per segment, the printed plan, and the syntax errors;
// the stream's TFR rates agree with the plan's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/y4m_format.h"
#include "driver/frame_pattern.h"
#include "driver/params.h"
#include "tests/support/params.h"

namespace {

// Feeds pattern strings to the frame plan parser and checks what comes back: the count list, the
// printed text, or the exit status and message. The plan and failure tests both go through
// expand(), which hands the pattern over in the global FRAME_PATTERN and collects the parser's
// results in a plan. Accepted patterns are compared with a table of counts and full standard
// output. Rejected ones end the process, so they run in a child process and are matched by exit
// code and error text. Two further tests check the tfr_rates table itself, which is indexed
// directly by TFR code.
struct plan {
    // One entry per segment slot, which can include zeros for slots that no segment filled.
    std::vector<int32_t> counts;
    // The parser's whole standard output, so warnings that follow the plan are part of it.
    std::string printed;
};

// Returns only when the parser accepts the pattern; on a syntax error the process exits inside the
// call, so rejected patterns must be run under EXPECT_EXIT.
plan expand(const char* pattern)
{
    // The parser takes no pattern argument, so the text has to be in the global before the call.
    // strcpy checks no length: the buffer must hold the pattern and its terminating zero.
    std::strcpy(FRAME_PATTERN, pattern);
    int32_t n = -1;
    int32_t* counts = nullptr;
    // Capture has to start before the parser runs, or the plan would go to the test log and the
    // captured text would be empty.
    testing::internal::CaptureStdout();
    parse_frame_pattern(&n, &counts);
    plan p;
    p.printed = testing::internal::GetCapturedStdout();
    // The vector takes its own copy of the n entries, which is why the array can be released on
    // the next line.
    p.counts.assign(counts, counts + n);
    // The parser hands ownership of the array to the caller, and it is released with free, not
    // delete[].
    std::free(counts);
    return p;
}

// Compares doubles exactly, with no tolerance, so a table entry that changes only in its last bits
// fails here. Code 13 is a whole rate and must be exactly 120.
TEST(FramePattern, RatesAreTheQuotientsByOnePointZeroZeroOne)
{
    EXPECT_EQ(tfr_rates[1], 23.976023976023978);
    EXPECT_EQ(tfr_rates[4], 29.970029970029973);
    EXPECT_EQ(tfr_rates[6], 47.952047952047955);
    EXPECT_EQ(tfr_rates[9], 59.940059940059946);
    EXPECT_EQ(tfr_rates[12], 119.88011988011989);
    EXPECT_EQ(tfr_rates[13], 120.0);
}

// Every TFR code gives the frame plan's rate, as an exact fraction whose
// quotient matches the plan's double (24 / 1.001 and so on).
TEST(y4m_rate_fractions, every_tfr_code_matches_the_frame_plan_rate)
{
    // 1 to 13 are the valid codes; the failure table below has 0 and 14 rejected.
    for (int k = 1; k <= 13; ++k) {
        SCOPED_TRACE(k);
        int32_t num = 0;
        int32_t den = 0;
        // ASSERT rather than EXPECT: if the parse failed, den could still be 0 and the division
        // below would be meaningless.
        ASSERT_TRUE(parse_y4m_rate("TFR" + std::to_string(k), &num, &den));
        // A tolerance is needed because 24 / 1.001 and 24000 / 1001 may round to different doubles
        // although they mean the same rate.
        EXPECT_NEAR(static_cast<double>(num) / den, tfr_rates[static_cast<size_t>(k)], 1e-12);
        EXPECT_TRUE(den == 1 || den == 1001);
    }
}

struct plan_case {
    const char* name;
    const char* pattern;
    // Expected frames per slot in pattern order, before any summing: two_segments gives 60 and 30,
    // not 60 and 90.
    std::vector<int32_t> counts;
    // Compared as a whole, so line breaks, the blank line after the plan and the order of warnings
    // all matter.
    const char* printed;
};

// GoogleTest finds this overload through the type's namespace and shows the case name in failure
// messages instead of a raw dump of the struct.
void PrintTo(const plan_case& c, std::ostream* os) { *os << c.name; }

class FramePatternPlan : public testing::TestWithParam<plan_case> {};

// Both checks are EXPECT, so a wrong count does not hide a wrong printout.
TEST_P(FramePatternPlan, CountsAndPrintedPlan)
{
    const plan_case& c = GetParam();
    plan p = expand(c.pattern);
    EXPECT_EQ(p.counts, c.counts);
    EXPECT_EQ(p.printed, c.printed);
}

// A count is seconds times rate plus 0.5, truncated toward zero: 1.5 x 25 + 0.5 = 38, while -1 x
// 30 + 0.5 = -29.5 gives -29. Each segment starts at the running total, so the one after -29
// covers -29 through 0. In these rows a comma adds a slot even when nothing follows it, but a
// comma at the very start adds none: "1s@TFR5," gives {30, 0} and ",1s@TFR5" gives {30}. A count
// of zero draws no "gives no frames" warning; a negative one does.
INSTANTIATE_TEST_SUITE_P(
    Plans, FramePatternPlan,
    testing::Values(
        plan_case{"two_segments",
                  "1s@TFR10,1s@TFR5",
                  {60, 30},
                  "Frame pattern: Frames 0 through 59 at 60.000 Hz;\nFrames 60 through 89 at "
                  "30.000 Hz;\n\n"},
        // 1 x 29.97 + 0.5 = 30.47 -> 30; 0.5 x 50 + 0.5 = 25.5 -> 25
        plan_case{"fractional_rate_half_second",
                  "1s@TFR4,0.5s@TFR8",
                  {30, 25},
                  "Frame pattern: Frames 0 through 29 at 29.970 Hz;\nFrames 30 through 54 at "
                  "50.000 Hz;\n\n"},
        plan_case{"two_seconds_23_976_hz",
                  "2s@TFR1",
                  {48},
                  "Frame pattern: Frames 0 through 47 at 23.976 Hz;\n\n"},
        plan_case{"lower_case_tfr",
                  "1s@tfr13",
                  {120},
                  "Frame pattern: Frames 0 through 119 at 120.000 Hz;\n\n"},
        plan_case{"count_rounds_half_up",
                  "1.5s@TFR3",
                  {38},
                  "Frame pattern: Frames 0 through 37 at 25.000 Hz;\n\n"},
        plan_case{"text_after_code_ignored",
                  "1s@TFR10abc",
                  {60},
                  "Frame pattern: Frames 0 through 59 at 60.000 Hz;\n\n"
                  "WARNING: frame pattern segment '1s@TFR10abc' is read as 1s@TFR10.\n"},
        plan_case{"space_before_code",
                  "1s@TFR 7",
                  {48},
                  "Frame pattern: Frames 0 through 47 at 48.000 Hz;\n\n"
                  "WARNING: frame pattern segment '1s@TFR 7' is read as 1s@TFR7.\n"},
        // A zero segment prints N through N-1; a negative one lowers the total.
        plan_case{
            "zero_segment",
            "1s@TFR5,0s@TFR5,1s@TFR5",
            {30, 0, 30},
            "Frame pattern: Frames 0 through 29 at 30.000 Hz;\nFrames 30 through 29 at 30.000 Hz;\n"
            "Frames 30 through 59 at 30.000 Hz;\n\n"},
        plan_case{"negative_segment",
                  "-1s@TFR5,1s@TFR5",
                  {-29, 30},
                  "Frame pattern: Frames 0 through -30 at 30.000 Hz;\nFrames -29 through 0 at "
                  "30.000 Hz;\n\n"
                  "WARNING: frame pattern segment '-1s@TFR5' gives no frames.\n"},
        // Empty tokens do not exist; the entries they would fill hold 0.
        plan_case{"empty_token_skipped",
                  "1s@TFR5,,1s@TFR3",
                  {30, 25, 0},
                  "Frame pattern: Frames 0 through 29 at 30.000 Hz;\nFrames 30 through 54 at "
                  "25.000 Hz;\n\n"},
        plan_case{"trailing_comma",
                  "1s@TFR5,",
                  {30, 0},
                  "Frame pattern: Frames 0 through 29 at 30.000 Hz;\n\n"},
        plan_case{"leading_comma",
                  ",1s@TFR5",
                  {30},
                  "Frame pattern: Frames 0 through 29 at 30.000 Hz;\n\n"},
        plan_case{"empty_pattern", "", {0}, "Frame pattern: \n"},
        // Segments not written the way they are read: the plan stays as it
        // was, a warning after it says how each was read.
        plan_case{"semicolon_instead_of_comma",
                  "2s@TFR10;1s@TFR5",
                  {120},
                  "Frame pattern: Frames 0 through 119 at 60.000 Hz;\n\n"
                  "WARNING: frame pattern segment '2s@TFR10;1s@TFR5' is read as 2s@TFR10.\n"},
        plan_case{"minutes_read_as_seconds",
                  "1m@TFR10",
                  {60},
                  "Frame pattern: Frames 0 through 59 at 60.000 Hz;\n\n"
                  "WARNING: frame pattern segment '1m@TFR10' is read as 1s@TFR10.\n"},
        // 59.94 + 0.5 -> 60 frames at TFR 9.
        plan_case{"fractional_code",
                  "1s@TFR9.5",
                  {60},
                  "Frame pattern: Frames 0 through 59 at 59.940 Hz;\n\n"
                  "WARNING: frame pattern segment '1s@TFR9.5' is read as 1s@TFR9.\n"},
        // Hexadecimal 0x1p1 is 2 s: 2 x 25 + 0.5 -> 50.
        plan_case{"hexadecimal_seconds",
                  "0x1p1s@TFR3",
                  {50},
                  "Frame pattern: Frames 0 through 49 at 25.000 Hz;\n\n"
                  "WARNING: frame pattern segment '0x1p1s@TFR3' is read as 2s@TFR3.\n"},
        plan_case{"exponent_seconds",
                  "1e1s@TFR3",
                  {250},
                  "Frame pattern: Frames 0 through 249 at 25.000 Hz;\n\n"
                  "WARNING: frame pattern segment '1e1s@TFR3' is read as 10s@TFR3.\n"},
        plan_case{"tiny_seconds_in_plain_decimals",
                  "1e-7s@TFR5",
                  {0},
                  "Frame pattern: Frames 0 through -1 at 30.000 Hz;\n\n"
                  "WARNING: frame pattern segment '1e-7s@TFR5' is read as 0.0000001s@TFR5.\n"},
        plan_case{"no_digits_before_the_unit",
                  ".s@TFR5",
                  {0},
                  "Frame pattern: Frames 0 through -1 at 30.000 Hz;\n\n"
                  "WARNING: frame pattern segment '.s@TFR5' is read as 0s@TFR5.\n"},
        plan_case{"white_space_around",
                  " 1s@TFR5,1s@TFR5 ",
                  {30, 30},
                  "Frame pattern: Frames 0 through 29 at 30.000 Hz;\nFrames 30 through 59 at "
                  "30.000 Hz;\n\n"
                  "WARNING: frame pattern segment ' 1s@TFR5' is read as 1s@TFR5.\n"
                  "WARNING: frame pattern segment '1s@TFR5 ' is read as 1s@TFR5.\n"},
        // -0.5 x 50 + 0.5 = -24.5 -> -24: both warnings, in this order.
        plan_case{"negative_and_misread",
                  "-0.5m@TFR8",
                  {-24},
                  "Frame pattern: Frames 0 through -25 at 50.000 Hz;\n\n"
                  "WARNING: frame pattern segment '-0.5m@TFR8' is read as -0.5s@TFR8.\n"
                  "WARNING: frame pattern segment '-0.5m@TFR8' gives no frames.\n"},
        // Written as read: a sign, a point with digits on one side, either
        // case, leading zeros in the code; a zero (also -0) stays silent.
        plan_case{"silent_forms",
                  "+1s@TFR5,.5S@tFr8,2.s@TFR3,-0s@TFR5,0s@TFR5,007s@TFR013",
                  {30, 25, 50, 0, 0, 840},
                  "Frame pattern: Frames 0 through 29 at 30.000 Hz;\n"
                  "Frames 30 through 54 at 50.000 Hz;\n"
                  "Frames 55 through 104 at 25.000 Hz;\n"
                  "Frames 105 through 104 at 30.000 Hz;\n"
                  "Frames 105 through 104 at 30.000 Hz;\n"
                  "Frames 105 through 944 at 120.000 Hz;\n\n"}),
    row_name{});

struct failure_case {
    const char* name;
    const char* pattern;
    // Searched for within standard error, so a row without ^ or $ accepts other text on that side.
    const char* message_regex;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class FramePatternFailure : public testing::TestWithParam<failure_case> {};

// EXPECT_EXIT runs the call in a child process, so the parser's exit, the changed FRAME_PATTERN
// and the unfinished output capture do not reach the other tests. Exit code 2 is required as well
// as the message.
TEST_P(FramePatternFailure, EndsWithStatusTwo)
{
    const failure_case& c = GetParam();
    EXPECT_EXIT(expand(c.pattern), testing::ExitedWithCode(2), c.message_regex);
}

// Backslashes are doubled so that the regular expression receives \. and \( and matches a literal
// point and parenthesis. The example in the message agrees with the fractional_rate_half_second
// row above: 30 and 25 frames.
constexpr const char* syntax_message =
    "\nError: FRAME_PATTERN syntax not recognized\\. Format should be "
    "#s@TFR#,#s@TFR#,\\(etc\\.\\)\n"
    "For example 1s@TFR4,0\\.5s@TFR8 means 30 frames \\(1 second\\) at 29\\.97 Hz and 25 frames "
    "\\(0\\.5 second\\) at 50 Hz\n\n$";

// Covers missing syntax, bad codes, bad durations and counts that do not fit. A code without
// digits is reported as 0. 4294967297 is 2^32 + 1, which cut to 32 bits would become the valid
// code 1, so the message must show the number in full. In plan_past_limit each segment is 17000000
// x 120 = 2040000000 frames, under 2147483647, but the second brings the total to 4080000000.
INSTANTIATE_TEST_SUITE_P(
    Errors, FramePatternFailure,
    testing::Values(
        failure_case{"code_missing", "1s@TFR", syntax_message},
        failure_case{"no_r_before_code", "1s@TF5", syntax_message},
        failure_case{"code_14", "1s@TFR14",
                     "^\nError: FRAME_PATTERN contains unrecognized TFR 14\n\n$"},
        failure_case{"code_0", "1s@TFR0",
                     "^\nError: FRAME_PATTERN contains unrecognized TFR 0\n\n$"},
        failure_case{"code_not_a_number", "1s@TFRx",
                     "^\nError: FRAME_PATTERN contains unrecognized TFR 0\n\n$"},
        // Codes too large for 32 bits never wrap into 1..13.
        failure_case{"code_past_32_bits", "1s@TFR4294967297",
                     "^\nError: FRAME_PATTERN contains unrecognized TFR 4294967297\n\n$"},
        failure_case{
            "code_past_64_bits", "1s@TFR99999999999999999999999",
            "^\nError: FRAME_PATTERN contains unrecognized TFR 99999999999999999999999\n\n$"},
        failure_case{"count_too_large", "1e10s@TFR1",
                     "^\nError: FRAME_PATTERN segment '1e10s@TFR1' gives a frame count outside"},
        failure_case{"count_too_small", "-1e10s@TFR1",
                     "^\nError: FRAME_PATTERN segment '-1e10s@TFR1' gives a frame count outside"},
        failure_case{
            "duration_nan", "nans@TFR1",
            "^\nError: FRAME_PATTERN segment 'nans@TFR1' has a duration that is not a finite"},
        failure_case{
            "duration_infinite", "infs@TFR1",
            "^\nError: FRAME_PATTERN segment 'infs@TFR1' has a duration that is not a finite"},
        // 20000000 s at 120 Hz is 2.4e9 frames in one segment: over 32 bits.
        failure_case{"segment_past_32_bits", "20000000s@TFR13", "gives a frame count outside"},
        // Two segments that fit alone but not together.
        failure_case{"plan_past_limit", "17000000s@TFR13,17000000s@TFR13",
                     "^\nError: FRAME_PATTERN segment '17000000s@TFR13' takes the plan past "
                     "2147483647 frames\n$"}),
    row_name{});

}  // namespace
