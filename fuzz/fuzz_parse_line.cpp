// Fuzz target: one configuration line handed to parse_line with the
// program's own descriptor table, in the two buffers the program uses:
//  - the configuration reader's 1225-byte line buffer, filled the way a
//    line-at-a-time read fills it (up to and including the first line feed,
//    at most 1223 characters);
//  - the 1024-byte text of -O (at most 1023 characters, up to the first NUL
//    byte; a longer -O value is rejected before it gets here).
// Both buffers are exactly that size, so a write past them is caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/params.h"
#include "fuzz/fuzz_support.h"
#include "parsing/cmd_parse.h"

namespace {

constexpr size_t reader_buffer_size = 1225;
constexpr size_t reader_max_chars = 1223;

void try_line(const uint8_t* data, size_t len, size_t buffer_size)
{
    std::unique_ptr<char[]> line(new char[buffer_size]);
    std::memcpy(line.get(), data, len);
    line[len] = '\0';
    fuzz_begin_input();
    cmd_error err;
    try {
        const int32_t r = parse_line(line.get(), cmdargs, err);
        fuzz_check_status("parse_line", r == CMD_FAILED, err);
        if (r != 0 && r != 1 && r != CMD_FAILED) {
            fuzz_fail("parse_line returned neither 0, 1 nor CMD_FAILED");
        }
    } catch (const fuzz_exit&) {
        fuzz_fail("parse_line ended the process instead of returning a status");
    }
    if (fuzz_release_leftovers() != 0) fuzz_fail("parse_line left a file open");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t len = size < reader_max_chars ? size : reader_max_chars;
    const auto* lf = static_cast<const uint8_t*>(std::memchr(data, '\n', len));
    if (lf != nullptr) len = static_cast<size_t>(lf - data) + 1;
    try_line(data, len, reader_buffer_size);

    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t text_len = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    if (text_len <= static_cast<size_t>(CMD_TEXT_SIZE - 1)) {
        try_line(data, text_len, static_cast<size_t>(CMD_TEXT_SIZE));
    }
    return 0;
}
