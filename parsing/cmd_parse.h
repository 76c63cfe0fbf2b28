// The table-driven parameter engine.
//
// A table of cmdarg descriptors (ended by one whose `value` is null) names
// every parameter: its configuration name, its command-line option, the kind
// of value and the variable that receives it. parse_cmd matches command-line
// options (with abbreviations and attached values), parse_line handles one
// configuration line, read_config_file reads a file with INCLUDE nesting, and
// store_arg_value converts and stores one value.
//
// Nothing here prints or ends the process on bad input. Every bad value,
// table fault or unreadable file makes the routine at hand stop at once, fill
// the caller's cmd_error and return a failure status (below, per routine);
// what it holds (open files, scratch arrays) is released on the way out, and
// values stored before the failure stay stored. The caller reports the
// failure and decides what happens next. Two faults still end the process as
// before: a broken contract on the arguments themselves (CMD_ASSERT: a null
// text or table, an empty table; "\nAssertion failure in function ...",
// status 2) and a failed allocation (alloc_failure_exit, status 1), both
// through common/diag.h.
//
// The engine knows nothing of the program that uses it: the table, the text
// buffers and the configuration input of a run (config_input) all belong to
// the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct cmdarg {
    int32_t type;             // value type code, ARG_FIRST_TYPE..ARG_LAST_TYPE (see below)
    void* value;              // receiving variable; null ends the table
    const char* config_name;  // "" if not settable from a configuration line
    const char* option;       // "" if there is no command-line option
    int32_t flag_value;       // stored by ARG_FLAG_CONST
    int32_t array_size;       // elements of an array kind, 0 otherwise
};

// What failed, filled by the first failure of an engine routine (and left
// alone on success). `message` is the text of the report without its
// prefix, e.g. "PIC_WIDTH positive value (-1) is negative"; some messages end
// in a line feed of their own ("Cannot locate 'x' in -pw\n"). The program
// reports the kinds as
//   error              "\nError: <message>\n"
//   system_error       "\nError: <message>: <strerror(system_errno)>\n"
//   programming_error  "\nProgramming error: <message>\n"
// on the standard error stream, with status 2.
enum class cmd_error_kind { none, error, system_error, programming_error };

struct cmd_error {
    cmd_error_kind kind = cmd_error_kind::none;
    std::string message;
    int system_errno = 0;  // errno at the failure, for system_error only
    // An unknown configuration name met in a file: the name, without the
    // white space before it (for closest_names). Empty otherwise.
    std::string unknown_name;
    // A configuration file that could not be opened: its name, and the file
    // and line (from 1) of the INCLUDE line that named it; empty and 0 when
    // the caller itself asked for the file.
    std::string unopened_file;
    std::string requested_by;
    int32_t requested_at_line = 0;
    bool operator==(const cmd_error&) const = default;
};

// What parse_cmd, parse_line and store_arg_value return on a failure.
constexpr int32_t CMD_FAILED = -1;

// Argument kinds and their type codes: every kind has an even code and the
// odd one after it, which behave the same (kind_of maps both to the kind).
// The codes are part of the table and of the "Unknown arg type (%d)"
// message, so their numbers are fixed.
enum arg_kind : int32_t {
    ARG_FLAG = 0,
    ARG_FLAG_CONST = 2,
    ARG_STRING = 4,
    ARG_INT = 6,
    ARG_NONNEG_INT = 8,
    ARG_LONG = 10,
    ARG_LLONG = 12,
    ARG_INT_ARRAY = 14,
    ARG_NONNEG_INT_ARRAY = 16,
    ARG_LONG_ARRAY = 18,
    ARG_LLONG_ARRAY = 20,
    ARG_UINT = 22,
    ARG_ULONG = 24,
    ARG_ULLONG = 26,
    ARG_UINT_ARRAY = 28,
    ARG_ULONG_ARRAY = 30,
    ARG_ULLONG_ARRAY = 32,
    ARG_INT_PAIR_X = 34,
    ARG_INT_PAIR_COMMA = 36,
    ARG_INT_PAIR_COLON = 38,
    ARG_INT_RANGE = 40,
    ARG_NONNEG_PAIR_X = 42,
    ARG_NONNEG_PAIR_COMMA = 44,
    ARG_NONNEG_PAIR_COLON = 46,
    ARG_NONNEG_RANGE = 48,
    ARG_FLOAT = 50,
    ARG_DOUBLE = 52,
    ARG_FLOAT_ARRAY = 54,
    ARG_DOUBLE_ARRAY = 56,
    ARG_FLOAT_PAIR_X = 58,
    ARG_FLOAT_PAIR_COMMA = 60,
    ARG_FLOAT_PAIR_COLON = 62,
    ARG_FLOAT_RANGE = 64,
};

// Known type codes; any other code (above, or negative) is of an unknown kind.
constexpr int32_t ARG_FIRST_TYPE = ARG_FLAG;
constexpr int32_t ARG_LAST_TYPE = ARG_FLOAT_RANGE + 1;

constexpr bool is_known_type(int32_t type)
{
    return type >= ARG_FIRST_TYPE && type <= ARG_LAST_TYPE;
}
// The kind of a type code: its even code. An unknown code maps to no kind.
constexpr arg_kind kind_of(int32_t type) { return static_cast<arg_kind>(type & ~1); }
// Flags take no value text: ARG_FLAG stores 1, ARG_FLAG_CONST its flag_value.
constexpr bool is_flag_type(int32_t type)
{
    return kind_of(type) == ARG_FLAG || kind_of(type) == ARG_FLAG_CONST;
}
constexpr bool is_array_type(int32_t type)
{
    switch (kind_of(type)) {
    case ARG_INT_ARRAY:
    case ARG_NONNEG_INT_ARRAY:
    case ARG_LONG_ARRAY:
    case ARG_LLONG_ARRAY:
    case ARG_UINT_ARRAY:
    case ARG_ULONG_ARRAY:
    case ARG_ULLONG_ARRAY:
    case ARG_FLOAT_ARRAY:
    case ARG_DOUBLE_ARRAY:
        return true;
    default:
        return false;
    }
}

// The engine assumes that every ARG_STRING descriptor points to a buffer of
// exactly this size (the descriptor does not record it). A value of more than
// CMD_TEXT_SIZE - 1 characters is refused with a message naming the
// parameter; nothing is written past the buffer.
constexpr int32_t CMD_TEXT_SIZE = 1024;

// Table checks run before every parse; `config_mode` selects config names.
// Sets the flag_value of ARG_FLAG rows to 1. False for a faulty table: an
// array row without a size of 2..100 (programming_error) or two rows of the
// same name (error).
[[nodiscard]] bool check_cmdargs(cmdarg* args, int32_t n, bool config_mode, cmd_error& err);
// Descriptor indices: empty options first, then options in descending order.
// The array is malloc'd; the caller frees it.
int32_t* order_cmds(cmdarg* args, int32_t n);
// Distinguishing length of each option (indexed by descriptor index): an
// abbreviation longer than it names the option. malloc'd; the caller frees it.
int32_t* distinguish_dist(cmdarg* args, const int32_t* order, int32_t n);

// Matches one argument against the table's options. Returns 0 (no match),
// 1 (argument consumed), 2 (the following argument was the value) or
// CMD_FAILED (a faulty table, a bad value, an unknown type code).
// The caller's texts are not modified (the value is converted in a copy).
[[nodiscard]] int32_t parse_cmd(const char* arg, const char* next, cmdarg* args, cmd_error& err);

// One configuration line; modifies the text. Returns 1 when the line was
// blank, a comment or set a known parameter, 0 for an unknown name,
// CMD_FAILED for a faulty table, a bad value or an unknown type code.
[[nodiscard]] int32_t parse_line(char* line, cmdarg* args, cmd_error& err);

// The configuration input of one run, owned by the caller. `include_file`
// is a text buffer of CMD_TEXT_SIZE bytes that names the file to read next
// ("" for none): the caller's table stores INCLUDE lines (and whatever
// option requests a file) into it, and read_config_file empties it as soon
// as the file is open. The two counts start at 0 and carry the bounds below
// across every file of the run.
struct config_input {
    char* include_file;
    int32_t files_opened;  // configuration files opened so far
    int64_t bytes_read;    // bytes read from them so far
};

// Bounds of a run's configuration input: files nested deeper than
// CONFIG_MAX_DEPTH, more than CONFIG_MAX_FILES files opened or more than
// CONFIG_MAX_BYTES read in all are refused with a message naming the file at
// hand. Normal configurations never come near; the bounds stop an INCLUDE
// fan-out or a file without end (/dev/zero) from running for hours.
constexpr int32_t CONFIG_MAX_DEPTH = 32;
constexpr int32_t CONFIG_MAX_FILES = 1000;
constexpr int64_t CONFIG_MAX_BYTES = int64_t{16} << 20;

// Reads the file named by input->include_file, empties the name and follows
// INCLUDE lines: an included file is read completely before the next line.
// False at the first failure: an empty name, a bound above, a file that
// cannot be opened or read (system_error), an unknown name ("unknown
// configuration field '<name>'", with the name in err.unknown_name) or a
// failure of parse_line. A file that cannot be opened leaves its name in
// err.unopened_file and, when an INCLUDE line named it, that line's file and
// number in err.requested_by and err.requested_at_line. Every file opened is
// closed again, on success and on failure.
[[nodiscard]] bool read_config_file(cmdarg* args, config_input* input, cmd_error& err);

// Converts `value` by the descriptor's type and stores it. Returns 0 when
// stored, 1 for an unknown type code, CMD_FAILED for a bad value.
// `from_cmdline` picks the name used in messages (option or configuration
// name). Lists, pairs and ranges are cut (and pairs lower-cased) in place;
// elements converted before a bad one stay stored.
[[nodiscard]] int32_t store_arg_value(cmdarg* arg, char* value, bool from_cmdline, cmd_error& err);

// Damerau-Levenshtein distance of two texts: the fewest insertions,
// deletions, substitutions of one character and swaps of two neighbouring
// characters that turn one into the other (unrestricted: characters a swap
// moved may be edited again, so "ca" to "abc" takes 2).
[[nodiscard]] int32_t damerau_levenshtein_distance(const char* a, const char* b);

// The table's full names closest to a name that matched none: options
// (config_mode false; leading dashes read as one, as parse_cmd reads them)
// or configuration names (config_mode true; white space before the name is
// skipped). Only names at the smallest distance are returned, when it is
// at most `max_distance`, at most `max_names` of them, in table order;
// none when nothing is that close. Abbreviations are not candidates.
[[nodiscard]] std::vector<const char*> closest_names(const cmdarg* args, const char* typed,
                                                     bool config_mode, int32_t max_distance,
                                                     size_t max_names);

// Number readers shared by the kinds; `name` may be null ("Argument").
// Integers are read with base 0 (decimal, 0x hexadecimal, leading-0 octal).
// Each returns nothing (and fills `err`) for a text it refuses.
[[nodiscard]] std::optional<int64_t> parse_llong(const char* text, const char* name,
                                                 cmd_error& err);
[[nodiscard]] std::optional<uint64_t> parse_ullong(const char* text, const char* name,
                                                   cmd_error& err);
[[nodiscard]] std::optional<int32_t> parse_int(const char* text, const char* name, cmd_error& err);
[[nodiscard]] std::optional<int32_t> parse_nonneg_int(const char* text, const char* name,
                                                      cmd_error& err);
[[nodiscard]] std::optional<uint32_t> parse_uint(const char* text, const char* name,
                                                 cmd_error& err);
[[nodiscard]] std::optional<double> parse_double(const char* text, const char* name,
                                                 cmd_error& err);
// Two values around `sep`; false when the separator is missing or a value is
// refused (the first value may already be stored then).
[[nodiscard]] bool parse_int_pair(char* text, char sep, int32_t out[2], const char* name,
                                  cmd_error& err);
[[nodiscard]] bool parse_nonneg_int_pair(char* text, char sep, int32_t out[2], const char* name,
                                         cmd_error& err);
[[nodiscard]] bool parse_float_pair(char* text, char sep, float out[2], const char* name,
                                    cmd_error& err);
