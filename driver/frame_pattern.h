// The frame plan: FRAME_PATTERN ("#s@TFR#" segments separated by commas)
// expanded into one frame count per segment, printed on standard output.
// Syntax errors and unusable counts end the process through error_exit.
#pragma once

#include <array>
#include <cstdint>

// Target frame rates by TFR code 1..13; index 0 is never selected. The
// fractional rates are the double quotient of the integer rate by 1.001.
constexpr std::array<double, 14> tfr_rates = {
    0.0,
    24 / 1.001,   // 1: 23.976
    24.0,         // 2
    25.0,         // 3
    30 / 1.001,   // 4: 29.970
    30.0,         // 5
    48 / 1.001,   // 6: 47.952
    48.0,         // 7
    50.0,         // 8
    60 / 1.001,   // 9: 59.940
    60.0,         // 10
    100.0,        // 11
    120 / 1.001,  // 12: 119.880
    120.0,        // 13
};

// Reads (and consumes: commas become terminators) FRAME_PATTERN, prints the
// plan, then a warning for each segment whose text is not exactly how it is
// read ("<seconds>s@TFR<code>", a decimal number and the code's digits) and
// for each segment of negative seconds, and hands out the counts. The caller releases *frame_counts
// with std::free. Entries that no token fills (adjacent or trailing commas, an empty pattern) hold
// 0 frames. With tfr_codes non-null, *tfr_codes receives each segment's TFR code (0 for entries no
// token fills), also released with std::free.
//
// With `fields` (FIELD_ORDER tff or bff) the counts are fields, two to an
// output frame: a segment giving an odd number of them ends the process
// with an error naming the segment and its count, and each plan line says
// the output frames, their rate and the fields they are made of.
void parse_frame_pattern(int32_t* segment_count, int32_t** frame_counts,
                         int32_t** tfr_codes = nullptr, bool fields = false);
