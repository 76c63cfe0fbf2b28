// The command line of both programs (see arguments.h).
#include "driver/arguments.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/diag.h"
#include "common/printable.h"
#include "driver/params.h"

// "did you mean X?" (or "X or Y", "X, Y or Z" for ties) naming the full
// option or configuration names closest to a name that matched none; empty
// when none is within two edits.
std::string suggestion_line(const char* typed, bool config_mode)
{
    const std::vector<const char*> names = closest_names(cmdargs, typed, config_mode, 2, 3);
    if (names.empty()) return "";
    std::string line = "did you mean ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) line += i + 1 == names.size() ? " or " : ", ";
        line += names[i];
    }
    return line + "?\n";
}

// Reports a failure of the parameter engine on the standard error stream
// and ends the process with status 2. A line follows the message when it
// helps: the names closest to an unknown one, or what asked for a
// configuration file that could not be opened (an INCLUDE line, or
// `option`, the command-line option that named the file).
void report_cmd_error(const cmd_error& err, const char* option)
{
    std::string note;
    if (!err.unknown_name.empty()) note = suggestion_line(err.unknown_name.c_str(), true);
    if (!err.unopened_file.empty() && !err.requested_by.empty()) {
        note = "asked for by INCLUDE in '" + printable_text(err.requested_by) + "' line " +
               std::to_string(err.requested_at_line) + "\n";
    } else if (!err.unopened_file.empty() && option != nullptr) {
        note = std::string("asked for by ") + option + " on the command line\n";
    }
    // The message may echo configuration bytes: they are shown printable.
    const std::string shown = printable_message(err.message);
    const char* message = shown.c_str();
    if (!note.empty() && err.kind != cmd_error_kind::programming_error) {
        begin_process_end();
        if (err.kind == cmd_error_kind::system_error) {
            std::fprintf(stderr, "\nError: %s: %s\n", message, std::strerror(err.system_errno));
        } else {
            std::fprintf(stderr, "\nError: %s\n", message);
        }
        std::fputs(note.c_str(), stderr);
        terminate_process(2);
    }
    if (err.kind == cmd_error_kind::system_error) errno_error_exit(err.system_errno, "%s", message);
    if (err.kind == cmd_error_kind::programming_error) programming_error_exit("%s", message);
    error_exit("%s", message);
}

int32_t derived_pixels(double value, const char* parameter, int index)
{
    double t = std::trunc(value + 0.5);
    if (!std::isfinite(t) || t < -2147483648.0 || t > 2147483647.0) {
        error_exit("%s element %d gives a pixel value that is not a finite 32-bit number",
                   parameter, index);
    }
    return static_cast<int32_t>(t);
}

void read_arguments(int argc, char** argv, const argument_handlers& handlers)
{
    for (int i = 1; i < argc;) {
        if (handlers.dash_is_positional && std::strcmp(argv[i], "-") == 0) {
            handlers.positional(argv[i]);
            ++i;
            continue;
        }
        if (handlers.help != nullptr &&
            (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "-help") == 0 ||
             std::strcmp(argv[i], "--help") == 0)) {
            handlers.help();
        }
        const char* next = i < argc - 1 ? argv[i + 1] : nullptr;
        cmd_error err;
        int32_t n = parse_cmd(argv[i], next, cmdargs, err);
        if (n == CMD_FAILED) report_cmd_error(err);
        if (n != 0) {
            if (help_requested != 0) {
                if (handlers.help != nullptr) handlers.help();
                handlers.usage();
            } else if (include_file[0] != '\0') {
                if (!read_config_file(cmdargs, &config_reading, err)) report_cmd_error(err, "-F");
            } else if (override_line[0] != '\0') {
                const int32_t known = parse_line(override_line, cmdargs, err);
                if (known == CMD_FAILED) report_cmd_error(err);
                if (known == 0) {
                    // override_line holds the name alone, with any white
                    // space before it, as the message shows it.
                    cmd_error unknown;
                    unknown.kind = cmd_error_kind::error;
                    unknown.message =
                        "unknown configuration field '" + std::string(override_line) + "'";
                    unknown.unknown_name = override_line + std::strspn(override_line, " \t\v\r\n");
                    report_cmd_error(unknown);
                }
                if (include_file[0] != '\0' && !read_config_file(cmdargs, &config_reading, err)) {
                    report_cmd_error(err, "-O");
                }
                override_line[0] = '\0';
            }
        } else {
            if (argv[i][0] == '-') {
                std::fprintf(stderr, "ERROR: Unknown option '%s'!\n",
                             printable_text(argv[i]).c_str());
                std::fputs(suggestion_line(argv[i], false).c_str(), stderr);
                handlers.usage();
            }
            handlers.positional(argv[i]);
            n = 1;
        }
        i += n;
    }
}
