// Expected failures of the parameter engine, compared whole (kind, message
// and errno) with EXPECT_EQ, and printed readably when they differ.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "parsing/cmd_parse.h"

inline cmd_error error_of(std::string message)
{
    return {cmd_error_kind::error, std::move(message), 0};
}

inline cmd_error programming_error_of(std::string message)
{
    return {cmd_error_kind::programming_error, std::move(message), 0};
}

inline cmd_error system_error_of(std::string message, int system_errno)
{
    return {cmd_error_kind::system_error, std::move(message), system_errno};
}

// Found by GoogleTest through argument-dependent lookup.
inline void PrintTo(const cmd_error& err, std::ostream* os)
{
    const char* kind = "none";
    switch (err.kind) {
    case cmd_error_kind::none:
        break;
    case cmd_error_kind::error:
        kind = "error";
        break;
    case cmd_error_kind::system_error:
        kind = "system error";
        break;
    case cmd_error_kind::programming_error:
        kind = "programming error";
        break;
    }
    *os << kind << " \"" << err.message << "\"";
    if (err.system_errno != 0) *os << " errno " << err.system_errno;
}
