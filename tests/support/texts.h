// Test helpers: fixed texts the zentrova binary prints, written out once
// here as users see them, for the tests that compare whole streams.
#pragma once

#include <string>

// The usage text on standard output (-help, an unknown option, a second
// positional argument).
inline const std::string usage_text =
    "Usage: zentrova <options>\n"
    " Option list:\n"
    "  -help => print this message\n"
    "  -F <cfg_file> => Specify configuration file (required)\n"
    "  -O\"PARAMETER <value>\" => override config file parameter PARAMETER with new value\n"
    "  See README.txt for a list of parameters.\n";
