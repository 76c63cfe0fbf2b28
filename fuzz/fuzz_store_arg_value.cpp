// Fuzz target: store_arg_value on a descriptor of every kind.
//
// Input bytes:
//   0  type code: one of 0..65 or an unknown code (66, 67, 127, -1, -2,
//      INT32_MIN, INT32_MAX), chosen by the byte modulo the table size
//   1  bit 0: value from the command line (else a configuration line)
//      bit 1: no value text at all (a null pointer)
//      bit 2: the descriptor has no option text (null)
//      bit 3: the descriptor has no configuration name (null)
//   2  array size of the array kinds: 2 + byte % 99 (2..100)
//   3  flag_value (as a signed byte)
//   4… the value text (up to the first NUL byte)
//
// The receiving storage is a heap block of exactly the size the kind needs
// (a 1024-byte buffer for text), so a store past it is caught; its bytes
// start as a known pattern, which an unknown type must leave untouched.
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "parsing/cmd_parse.h"

namespace {

constexpr std::array<int32_t, 7> unknown_codes = {66, 67, 127, -1, -2, INT32_MIN, INT32_MAX};
constexpr int32_t known_count = ARG_LAST_TYPE + 1;  // codes 0..65
constexpr int32_t code_count = known_count + static_cast<int32_t>(unknown_codes.size());
constexpr unsigned char fill_byte = 0xA5;

int32_t type_code(uint8_t selector)
{
    const int32_t index = selector % code_count;
    return index < known_count ? index : unknown_codes[static_cast<size_t>(index - known_count)];
}

// Bytes of storage a kind needs (all elements of an array or pair).
size_t storage_size(int32_t kind, int32_t array_size)
{
    switch (kind) {
    case ARG_STRING:
        return static_cast<size_t>(CMD_TEXT_SIZE);
    case ARG_LLONG:
    case ARG_ULLONG:
    case ARG_DOUBLE:
        return 8;
    case ARG_LLONG_ARRAY:
    case ARG_ULLONG_ARRAY:
    case ARG_DOUBLE_ARRAY:
        return 8 * static_cast<size_t>(array_size);
    case ARG_INT_ARRAY:
    case ARG_NONNEG_INT_ARRAY:
    case ARG_LONG_ARRAY:
    case ARG_UINT_ARRAY:
    case ARG_ULONG_ARRAY:
    case ARG_FLOAT_ARRAY:
        return 4 * static_cast<size_t>(array_size);
    default:
        break;
    }
    if (kind >= ARG_INT_PAIR_X && kind <= ARG_NONNEG_RANGE) return 8;
    if (kind >= ARG_FLOAT_PAIR_X && kind <= ARG_FLOAT_RANGE) return 8;
    return 4;  // flags, 32-bit integers, float; also what an unknown type gets
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const int32_t type = type_code(data[0]);
    const bool from_cmdline = (data[1] & 1) != 0;
    const bool no_value = (data[1] & 2) != 0;
    const bool known = is_known_type(type);
    const int32_t kind = known ? kind_of(type) : -1;
    const int32_t array_size = known && is_array_type(kind) ? 2 + data[2] % 99 : 0;
    const auto flag_value = static_cast<int32_t>(static_cast<int8_t>(data[3]));

    const size_t bytes = storage_size(kind, array_size);
    std::unique_ptr<unsigned char[]> storage(new unsigned char[bytes]);
    std::memset(storage.get(), fill_byte, bytes);

    const uint8_t* text_data = data + 4;
    const size_t text_size = size - 4;
    const auto* nul = static_cast<const uint8_t*>(std::memchr(text_data, 0, text_size));
    const size_t text_len = nul != nullptr ? static_cast<size_t>(nul - text_data) : text_size;
    std::unique_ptr<char[]> text(new char[text_len + 1]);
    std::memcpy(text.get(), text_data, text_len);
    text[text_len] = '\0';

    cmdarg table[2] = {
        {type, storage.get(), (data[1] & 8) != 0 ? nullptr : "FUZZ_VALUE",
         (data[1] & 4) != 0 ? nullptr : "-fzv", flag_value, array_size},
        {0, nullptr, "", "", 0, 0},
    };

    fuzz_begin_input();
    cmd_error err;
    int32_t r = -1;
    try {
        // The table checks run before every parse and set up flag_value;
        // a one-row table with an array size of 2..100 passes them.
        if (!check_cmdargs(table, 1, !from_cmdline, err)) {
            fuzz_fail("check_cmdargs refused a one-row table");
        }
        r = store_arg_value(&table[0], no_value ? nullptr : text.get(), from_cmdline, err);
        fuzz_check_status("store_arg_value", r == CMD_FAILED, err);
    } catch (const fuzz_exit&) {
        fuzz_fail("store_arg_value ended the process instead of returning a status");
    }
    if (fuzz_release_leftovers() != 0) fuzz_fail("store_arg_value left a file open");
    if (r == CMD_FAILED) return 0;

    if (!known) {
        if (r != 1) fuzz_fail("an unknown type code was not reported");
        if (no_value) fuzz_fail("an unknown type code accepted a missing value");
        for (size_t i = 0; i < bytes; ++i) {
            if (storage[i] != fill_byte) fuzz_fail("an unknown type code stored a value");
        }
        return 0;
    }
    if (r != 0) fuzz_fail("a known type code was reported as unknown");
    if (kind == ARG_FLAG || kind == ARG_FLAG_CONST) {
        if (!no_value) fuzz_fail("a flag accepted a value");
        int32_t stored;
        std::memcpy(&stored, storage.get(), sizeof stored);
        if (stored != (kind == ARG_FLAG ? 1 : flag_value)) fuzz_fail("a flag stored a wrong value");
    } else if (no_value) {
        fuzz_fail("a kind that needs a value accepted none");
    }
    if (kind == ARG_STRING &&
        std::strcmp(reinterpret_cast<char*>(storage.get()), text.get()) != 0) {
        fuzz_fail("a text value was not stored as given");
    }
    if (kind == ARG_NONNEG_INT) {
        int32_t stored;
        std::memcpy(&stored, storage.get(), sizeof stored);
        if (stored < 0) fuzz_fail("a non-negative integer stored a negative value");
    }
    if (kind == ARG_NONNEG_INT_ARRAY || kind == ARG_NONNEG_PAIR_X ||
        kind == ARG_NONNEG_PAIR_COMMA || kind == ARG_NONNEG_PAIR_COLON ||
        kind == ARG_NONNEG_RANGE) {
        const size_t n = kind == ARG_NONNEG_INT_ARRAY ? static_cast<size_t>(array_size) : 2;
        for (size_t i = 0; i < n; ++i) {
            int32_t stored;
            std::memcpy(&stored, storage.get() + 4 * i, sizeof stored);
            if (stored < 0) fuzz_fail("a non-negative list stored a negative value");
        }
    }
    return 0;
}
