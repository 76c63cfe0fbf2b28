// The command line of both programs: arguments read left to right through
// the parameter engine (options, -F files, -O lines and the INCLUDE lines
// they lead to), with the messages that end the process on a bad one: the
// engine's message, the closest names to an unknown one ("did you mean
// ...?") and what asked for a file that could not be opened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "parsing/cmd_parse.h"

struct argument_handlers {
    // An argument that is neither an option nor an option's value.
    std::function<void(const char* argument)> positional;
    // Prints the program's usage text and ends the process (after -help or
    // an unknown option).
    void (*usage)() = nullptr;
    // When set: -h, -help and --help call it instead of usage (the usage
    // text on standard output, status 0).
    void (*help)() = nullptr;
    // "-" alone is a positional argument (standard input), not an option.
    bool dash_is_positional = false;
};

// Reads argv[1..argc-1]; ends the process on a bad argument.
void read_arguments(int argc, char** argv, const argument_handlers& handlers);

// "did you mean X, Y or Z?\n" for the names closest to `typed` (option
// names, or configuration names in config_mode); "" when none is close.
std::string suggestion_line(const char* typed, bool config_mode);

// Reports a failure of the parameter engine on the standard error stream
// and ends the process with status 2; `option` names the command-line
// option that named a file that could not be opened.
[[noreturn]] void report_cmd_error(const cmd_error& err, const char* option = nullptr);

// A pixel quantity derived from a percentage, rounded the documented way
// (add 0.5, truncate toward zero); a value a 32-bit count cannot hold ends
// the process with status 2.
int32_t derived_pixels(double value, const char* parameter, int index);
