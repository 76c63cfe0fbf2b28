// Expected failures of the parameter engine, compared whole (kind, message,
// errno and the context fields) with EXPECT_EQ, and printed readably when
// they differ.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "parsing/cmd_parse.h"

inline cmd_error error_of(std::string message)
{
    cmd_error e;
    e.kind = cmd_error_kind::error;
    e.message = std::move(message);
    return e;
}

inline cmd_error programming_error_of(std::string message)
{
    cmd_error e;
    e.kind = cmd_error_kind::programming_error;
    e.message = std::move(message);
    return e;
}

inline cmd_error system_error_of(std::string message, int system_errno)
{
    cmd_error e;
    e.kind = cmd_error_kind::system_error;
    e.message = std::move(message);
    e.system_errno = system_errno;
    return e;
}

// "unknown configuration field '<as_shown>'" met in a file, naming `name`.
inline cmd_error unknown_field_of(const std::string& as_shown, std::string name)
{
    cmd_error e = error_of("unknown configuration field '" + as_shown + "'");
    e.unknown_name = std::move(name);
    return e;
}

// A configuration file `file` that could not be opened (errno ENOENT and
// the like), asked for by line `line` of `includer` ("" and 0: by the
// caller).
inline cmd_error unopened_of(const std::string& file, int system_errno, std::string includer = "",
                             int32_t line = 0)
{
    cmd_error e = system_error_of("cannot open file '" + file + "'", system_errno);
    e.unopened_file = file;
    e.requested_by = std::move(includer);
    e.requested_at_line = line;
    return e;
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
    if (!err.unknown_name.empty()) *os << " unknown name \"" << err.unknown_name << "\"";
    if (!err.unopened_file.empty()) *os << " unopened file \"" << err.unopened_file << "\"";
    if (!err.requested_by.empty()) {
        *os << " asked for by \"" << err.requested_by << "\" line " << err.requested_at_line;
    }
}
