#include "driver/frame_pattern.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/diag.h"
#include "common/printable.h"
#include "driver/params.h"

namespace {

// The TFR code after the R, read like the standard text-to-int conversion
// (leading white space, a sign, digits up to the first non-digit, 0 without
// digits) but into a 64-bit integer so that a huge code can never wrap into
// the range 1..13. `typed` receives the number as written when it does not
// even fit 64 bits, so the message can show it.
long long read_tfr_code(const char* text, std::string& typed)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (p == digits) return 0;
    errno = 0;
    long long code = std::strtoll(start, nullptr, 10);
    if (errno == ERANGE) typed.assign(start, p);
    return code;
}

// True when the segment is written the way it is read: a decimal number
// (an optional sign, digits with at most one point, at least one digit),
// "s@TFR" in either case, the code's digits and nothing else.
bool segment_as_read(const char* token)
{
    const char* p = token;
    if (*p == '+' || *p == '-') ++p;
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            ++p;
            digits = true;
        }
    }
    if (!digits) return false;
    for (const char* unit = "s@tfr"; *unit != '\0'; ++unit, ++p) {
        if (std::tolower(static_cast<unsigned char>(*p)) != *unit) return false;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    return *p == '\0';
}

// Plain decimal notation, the fewest digits that read back as the same
// double.
std::string decimal_text(double v)
{
    char text[400];  // fixed notation of the largest double fits
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
    return std::string(text, r.ptr);
}

// The plan line of a segment of fields [from, to) at `field_rate`: its
// output frames of two fields each, their rate, and the fields.
void print_field_line(int64_t from, int64_t to, double field_rate)
{
    std::printf("Frames %lld through %lld at %3.3lf Hz, two fields each (fields %lld through "
                "%lld at %3.3lf Hz);\n",
                static_cast<long long>(from / 2), static_cast<long long>(to / 2 - 1),
                field_rate / 2, static_cast<long long>(from), static_cast<long long>(to - 1),
                field_rate);
}

}  // namespace

void parse_frame_pattern(int32_t* segment_count, int32_t** frame_counts, int32_t** tfr_codes,
                         bool fields)
{
    int32_t count = 1;
    if (FRAME_PATTERN[0] != '\0') {
        for (const char* c = FRAME_PATTERN + 1; *c != '\0'; ++c) {
            if (*c == ',') ++count;
        }
    }
    // Owned until it is handed out, so a rejected segment releases it.
    struct releaser {
        void operator()(int32_t* p) const { std::free(p); }
    };
    std::unique_ptr<int32_t, releaser> owned(
        static_cast<int32_t*>(std::calloc(static_cast<size_t>(count), sizeof(int32_t))));
    int32_t* counts = owned.get();
    if (counts == nullptr) alloc_failure_exit();
    std::unique_ptr<int32_t, releaser> owned_codes(
        static_cast<int32_t*>(std::calloc(static_cast<size_t>(count), sizeof(int32_t))));
    int32_t* codes = owned_codes.get();
    if (codes == nullptr) alloc_failure_exit();

    std::printf("Frame pattern: ");
    // The printed running total follows the counts as they are (a negative
    // count lowers it); the frames actually produced only add up the
    // positive counts. Both are kept in 64 bits and must stay within what
    // a 32-bit frame number can hold.
    int64_t running = 0;
    int64_t produced = 0;
    // What the pattern's text leaves unsaid, printed after the plan.
    std::string warnings;
    int32_t i = 0;
    for (char* token = std::strtok(FRAME_PATTERN, ","); token != nullptr;
         token = std::strtok(nullptr, ","), ++i) {
        size_t len = std::strlen(token);
        size_t j = 0;
        while (j < len && token[j] != 'R' && token[j] != 'r') ++j;
        if (j + 1 >= len) {
            error_exit(
                "FRAME_PATTERN syntax not recognized. Format should be #s@TFR#,#s@TFR#,(etc.)\n"
                "For example 1s@TFR4,0.5s@TFR8 means 30 frames (1 second) at 29.97 Hz and 25 "
                "frames (0.5 second) at 50 Hz\n");
        }
        std::string typed;
        long long code = read_tfr_code(token + j + 1, typed);
        if (code < 1 || code > 13) {
            if (!typed.empty()) {
                error_exit("FRAME_PATTERN contains unrecognized TFR %s\n",
                           printable_text(typed).c_str());
            }
            error_exit("FRAME_PATTERN contains unrecognized TFR %lld\n", code);
        }
        double seconds = std::strtod(token, nullptr);
        if (!std::isfinite(seconds)) {
            error_exit("FRAME_PATTERN segment '%s' has a duration that is not a finite number",
                       printable_text(token).c_str());
        }
        double frames_exact = std::trunc(seconds * tfr_rates[static_cast<size_t>(code)] + 0.5);
        if (!(frames_exact >= -2147483648.0 && frames_exact <= 2147483647.0)) {
            error_exit("FRAME_PATTERN segment '%s' gives a frame count outside the range of a "
                       "32-bit integer",
                       printable_text(token).c_str());
        }
        auto frames = static_cast<int32_t>(frames_exact);
        int64_t next_running = running + frames;
        int64_t next_produced = produced + (frames > 0 ? frames : 0);
        if (next_produced > 2147483647 || next_running < -2147483647 - 1) {
            error_exit("FRAME_PATTERN segment '%s' takes the plan past 2147483647 frames",
                       printable_text(token).c_str());
        }
        if (fields && frames > 0 && frames % 2 != 0) {
            error_exit("FRAME_PATTERN segment '%s' gives %d fields: FIELD_ORDER needs an even "
                       "number of fields in every segment",
                       printable_text(token).c_str(), frames);
        }
        if (fields) {
            print_field_line(running, next_running, tfr_rates[static_cast<size_t>(code)]);
        } else {
            std::printf("Frames %lld ", static_cast<long long>(running));
        }
        running = next_running;
        produced = next_produced;
        if (!fields) {
            std::printf("through %lld at %3.3lf Hz;\n", static_cast<long long>(running - 1),
                        tfr_rates[static_cast<size_t>(code)]);
        }
        counts[i] = frames;
        codes[i] = static_cast<int32_t>(code);

        if (!segment_as_read(token)) {
            warnings += "WARNING: frame pattern segment '" + std::string(token) + "' is read as " +
                        decimal_text(seconds) + "s@TFR" + std::to_string(code) + ".\n";
        }
        // A non-finite duration ended the run above; a zero stays silent.
        if (seconds < 0) {
            warnings +=
                "WARNING: frame pattern segment '" + std::string(token) + "' gives no frames.\n";
        }
    }
    std::printf("\n");
    std::fputs(warnings.c_str(), stdout);
    *segment_count = count;
    *frame_counts = owned.release();
    if (tfr_codes != nullptr) *tfr_codes = owned_codes.release();
}
