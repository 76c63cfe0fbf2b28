// Fuzz target: one command-line argument and the one after it, matched
// against the program's own descriptor table by parse_cmd.
//
// Input: the argument, a NUL byte, the following argument. Without a NUL
// byte the whole input is the argument and there is no following one. With
// one, the pair is tried as it is and then once more with no following
// argument (the last argument on a command line).
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/params.h"
#include "fuzz/fuzz_support.h"
#include "parsing/cmd_parse.h"

namespace {

// An exact-size copy, so that a read past the end hits the sanitizer.
std::unique_ptr<char[]> copy_text(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    return text;
}

void try_pair(const char* arg, size_t arg_size, const char* next, size_t next_size)
{
    fuzz_begin_input();
    cmd_error err;
    try {
        const int32_t consumed = parse_cmd(arg, next, cmdargs, err);
        fuzz_check_status("parse_cmd", consumed == CMD_FAILED, err);
        if (consumed != CMD_FAILED && (consumed < 0 || consumed > 2)) {
            fuzz_fail("parse_cmd returned a count outside 0..2");
        }
        if (consumed == 2 && next == nullptr) fuzz_fail("parse_cmd consumed a missing argument");
    } catch (const fuzz_exit&) {
        fuzz_fail("parse_cmd ended the process instead of returning a status");
    }
    if (fuzz_release_leftovers() != 0) fuzz_fail("parse_cmd left a file open");
    // The caller's texts are read only.
    if (std::strlen(arg) != arg_size) fuzz_fail("parse_cmd changed its argument");
    if (next != nullptr && std::strlen(next) != next_size) {
        fuzz_fail("parse_cmd changed the following argument");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t arg_size = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    auto arg = copy_text(data, arg_size);
    const auto arg_saved = copy_text(data, arg_size);
    if (nul == nullptr) {
        try_pair(arg.get(), arg_size, nullptr, 0);
    } else {
        // The following argument ends at the next NUL byte, if any.
        const uint8_t* rest = nul + 1;
        const size_t rest_size = size - arg_size - 1;
        const auto* nul2 = static_cast<const uint8_t*>(std::memchr(rest, 0, rest_size));
        const size_t next_size = nul2 != nullptr ? static_cast<size_t>(nul2 - rest) : rest_size;
        auto next = copy_text(rest, next_size);
        try_pair(arg.get(), arg_size, next.get(), next_size);
        if (std::memcmp(next.get(), rest, next_size) != 0) {
            fuzz_fail("parse_cmd changed the following argument");
        }
        try_pair(arg.get(), arg_size, nullptr, 0);
    }
    if (std::memcmp(arg.get(), arg_saved.get(), arg_size) != 0) {
        fuzz_fail("parse_cmd changed its argument");
    }
    return 0;
}
