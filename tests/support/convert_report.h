// What the program prints for a conversion outcome, as two strings, for
// tests that check a status together with the message it stands for.
#pragma once

#include <cstdio>
#include <string>

#include "convert/convert_status.h"

struct printed_report {
    std::string out;  // standard output
    std::string err;  // standard error
    int exit_status;
};

inline printed_report printed_report_of(convert_status status, int bits)
{
    const convert_report r = convert_report_of(status);
    printed_report p{r.out != nullptr ? r.out : "", "", r.exit_status};
    if (r.err != nullptr) {
        char text[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::snprintf(text, sizeof text, r.err, bits);
#pragma GCC diagnostic pop
        p.err = text;
    }
    return p;
}
