// Value conversion: store_arg_value for every kind (each under its even and
// its odd code) and the number readers, with their exact messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/cmd_parse.h"
#include "tests/support/cmd_error.h"

namespace {

// How the storage of each kind holds one element.
enum class cell { i32, i64, u32, u64, f32, f64 };

// Tells the tests how to read back what a kind stored. A new 64-bit, unsigned or floating kind
// needs its own case here; otherwise it falls to the default and element() reads it as 32-bit
// integers.
cell cell_of(int32_t type)
{
    // Folds the odd code onto its even one, so ARG_FLOAT + 1 meets the ARG_FLOAT label and both
    // codes share one layout.
    switch (kind_of(type)) {
    case ARG_LLONG:
    case ARG_LLONG_ARRAY:
        return cell::i64;
    case ARG_UINT:
    // The ulong kinds are 32 bits wide whatever the platform's unsigned long is: error_rows has
    // 4294967296 refused as out of their range.
    case ARG_ULONG:
    case ARG_UINT_ARRAY:
    case ARG_ULONG_ARRAY:
        return cell::u32;
    case ARG_ULLONG:
    case ARG_ULLONG_ARRAY:
        return cell::u64;
    case ARG_FLOAT:
    case ARG_FLOAT_ARRAY:
    case ARG_FLOAT_PAIR_X:
    case ARG_FLOAT_PAIR_COMMA:
    case ARG_FLOAT_PAIR_COLON:
    case ARG_FLOAT_RANGE:
        return cell::f32;
    case ARG_DOUBLE:
    case ARG_DOUBLE_ARRAY:
        return cell::f64;
    // Takes the flags, the signed 32-bit scalars and arrays, and the integer pairs and ranges.
    // ARG_LONG belongs here too, as 2147483648 is already too large for its array.
    default:
        return cell::i32;
    }
}

// Must agree with the memcpy lengths in element(), since it gives both the offset of an element
// and the first byte behind the last one.
size_t cell_size(cell c)
{
    switch (c) {
    case cell::i64:
    case cell::u64:
    case cell::f64:
        return 8;
    default:
        return 4;
    }
}

// Element i of the storage, widened so that every stored value is exact.
long double element(const unsigned char* buf, cell c, size_t i)
{
    // The offset is in bytes: element 2 of an f64 array starts at byte 16.
    const unsigned char* p = buf + i * cell_size(c);
    switch (c) {
    case cell::i32: {
        int32_t v;
        // Copied out rather than read through a cast pointer, so that the read depends on neither
        // the aliasing rules nor the alignment of p.
        std::memcpy(&v, p, 4);
        return v;
    }
    case cell::i64: {
        int64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    case cell::u32: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case cell::u64: {
        uint64_t v;
        std::memcpy(&v, p, 8);
        // This is the case that needs long double: 18446744073709551615 takes 64 significant bits,
        // and a double with its 53 would round it to 18446744073709551616.
        return v;
    }
    case cell::f32: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case cell::f64: {
        double v;
        std::memcpy(&v, p, 8);
        return v;
    }
    }
    // Every enumerator returns above; this only gives the function a value on the path behind the
    // switch.
    return 0;
}

// Not zero, so that a stored 0 can be told from a store that never happened: an untouched i32
// reads as 0xA5A5A5A5.
constexpr unsigned char sentinel = 0xA5;

// A descriptor of the tests' own over a zero-initialised-by-sentinel buffer.
struct store_fixture {
    // The engine writes 64-bit integers and doubles here, which a plain char array would not be
    // aligned for. The size also lets the longest accepted text fit with its terminator.
    alignas(8) unsigned char buf[CMD_TEXT_SIZE];
    // Points into buf of the same object, so a copied fixture would still store into the original.
    // The tests build each one in place and never copy it.
    cmdarg desc;
    cmd_error err;  // the failure of the last store; none after a success
    store_fixture(int32_t type, int32_t array_size, int32_t flag_value = 0)
        : desc{type, buf, "CFG_NAME", "-opt", flag_value, array_size}
    {
        std::memset(buf, sentinel, sizeof buf);
    }
    // The value text is copied: the engine cuts and lower-cases it in place.
    int32_t store(const char* text, bool from_cmdline = true)
    {
        // Cleared before each call, so a message left by an earlier store cannot pass for one from
        // this call.
        err = {};
        // A std::string must not be built from a null pointer, so an empty one stands in; the call
        // below still passes null on, because null (no value) and "" (an empty value) give
        // different results.
        std::string copy(text != nullptr ? text : "");
        const int32_t r =
            store_arg_value(&desc, text != nullptr ? copy.data() : nullptr, from_cmdline, err);
        // Covers the return value 1 for unknown type codes as well as 0: whatever is not
        // CMD_FAILED must leave the error empty.
        if (r != CMD_FAILED) {
            EXPECT_EQ(err, cmd_error{});
        }
        return r;
    }
};

// The infinity a double overflows to compares equal to this one after widening, which lets 1e999
// sit in the table like any other value.
constexpr long double inf = std::numeric_limits<long double>::infinity();

// The length of expected also tells the test how many elements the kind stores. Pairs and ranges
// keep array_size at 0, as their two elements follow from the kind.
struct value_row {
    int32_t type;
    int32_t array_size;
    const char* text;
    std::vector<long double> expected;
};

// Rows give the even code; the test adds the odd one. Separators differ between array kinds: a tab
// splits the nonneg, long, ulong and double arrays here, while error_rows expects ARG_INT_ARRAY to
// refuse it.
const value_row value_rows[] = {
    // Scalars; base 0 reads decimal, hexadecimal and octal.
    {ARG_INT, 0, "-2147483648", {-2147483648.0L}},
    {ARG_INT, 0, "0x7fffffff", {2147483647}},
    {ARG_INT, 0, "-010", {-8}},
    {ARG_INT, 0, " \t42", {42}},  // leading white space is skipped
    {ARG_INT, 0, "", {0}},        // an empty text converts to 0
    {ARG_NONNEG_INT, 0, "0x10", {16}},
    {ARG_NONNEG_INT, 0, "010", {8}},
    {ARG_NONNEG_INT, 0, "2147483647", {2147483647}},
    {ARG_NONNEG_INT, 0, "+0", {0}},
    {ARG_LONG, 0, "-5", {-5}},
    {ARG_LONG, 0, "0X1F", {31}},
    {ARG_LLONG, 0, "9223372036854775807", {9223372036854775807.0L}},
    {ARG_LLONG, 0, "-9223372036854775808", {-9223372036854775808.0L}},
    {ARG_LLONG, 0, "0x100000000", {4294967296.0L}},
    {ARG_UINT, 0, "4294967295", {4294967295.0L}},
    {ARG_UINT, 0, "0xffffffff", {4294967295.0L}},
    {ARG_ULONG, 0, "017", {15}},
    {ARG_ULLONG, 0, "18446744073709551615", {18446744073709551615.0L}},
    {ARG_ULLONG, 0, "-1", {18446744073709551615.0L}},  // the negation wraps
    {ARG_FLOAT, 0, "1.5e3", {1500}},
    {ARG_FLOAT, 0, "-0.25", {-0.25}},
    {ARG_DOUBLE, 0, "1.5e3", {1500}},
    {ARG_DOUBLE, 0, "-0.125", {-0.125}},
    {ARG_DOUBLE, 0, "1e999", {inf}},  // overflow is not an error
    // Arrays: a run of separators counts once; a leading one gives an empty
    // element (0); a trailing run is harmless.
    {ARG_INT_ARRAY, 3, "1, 2,,3", {1, 2, 3}},
    {ARG_INT_ARRAY, 3, ",5,6", {0, 5, 6}},
    {ARG_INT_ARRAY, 3, "-2147483648 0 2147483647, ,", {-2147483648.0L, 0, 2147483647}},
    {ARG_NONNEG_INT_ARRAY, 3, "1\t2\t0x3", {1, 2, 3}},
    {ARG_LONG_ARRAY, 2, "-1\t-2", {-1, -2}},
    {ARG_LLONG_ARRAY,
     3,
     "9223372036854775807,-9223372036854775808,0x10",
     {9223372036854775807.0L, -9223372036854775808.0L, 16}},
    {ARG_UINT_ARRAY, 3, "4294967295,0,7", {4294967295.0L, 0, 7}},
    {ARG_ULONG_ARRAY, 3, "1\t ,2 ,3", {1, 2, 3}},
    {ARG_ULLONG_ARRAY, 2, "18446744073709551615 010", {18446744073709551615.0L, 8}},
    {ARG_FLOAT_ARRAY, 3, "0.5,1.5,-2.5", {0.5, 1.5, -2.5}},
    {ARG_DOUBLE_ARRAY, 4, "0,25,25,25", {0, 25, 25, 25}},
    {ARG_DOUBLE_ARRAY, 4, "0 10\t20,30", {0, 10, 20, 30}},
    // Pairs are lower-cased first, so X separates like x.
    {ARG_INT_PAIR_X, 0, "640X480", {640, 480}},
    {ARG_INT_PAIR_X, 0, "-3x-4", {-3, -4}},
    {ARG_INT_PAIR_X, 0, "x5", {0, 5}},
    {ARG_INT_PAIR_COMMA, 0, "1,-2", {1, -2}},
    {ARG_INT_PAIR_COLON, 0, "16:9", {16, 9}},
    {ARG_INT_RANGE, 0, "3..7", {3, 7}},
    {ARG_INT_RANGE, 0, "-7..-3", {-7, -3}},
    {ARG_NONNEG_PAIR_X, 0, "1920x1080", {1920, 1080}},
    {ARG_NONNEG_PAIR_COMMA, 0, "0,0", {0, 0}},
    {ARG_NONNEG_PAIR_COLON, 0, "4:3", {4, 3}},
    {ARG_NONNEG_RANGE, 0, "0..10", {0, 10}},
    {ARG_FLOAT_PAIR_X, 0, "1E3X2.5", {1000, 2.5}},
    {ARG_FLOAT_PAIR_COMMA, 0, "0.25,-0.5", {0.25, -0.5}},
    {ARG_FLOAT_PAIR_COLON, 0, "1:0.5", {1, 0.5}},
    {ARG_FLOAT_RANGE, 0, "0.5..1E1", {0.5, 10}},
};

TEST(StoreArgValue, StoresEveryKindUnderBothCodes)
{
    for (const value_row& row : value_rows) {
        // The odd code is always the even one plus 1, and both must behave alike, so every row
        // runs twice, each time on a fresh buffer.
        for (int32_t code : {row.type, row.type + 1}) {
            SCOPED_TRACE("type " + std::to_string(code) + " text '" + row.text + "'");
            store_fixture f(code, row.array_size);
            // ASSERT rather than EXPECT: after a failed store the buffer may still hold sentinel
            // bytes, and comparing those would only add noise.
            ASSERT_EQ(f.store(row.text), 0);
            const cell c = cell_of(code);
            for (size_t i = 0; i < row.expected.size(); ++i) {
                long double want = row.expected[i];
                // A float cell holds the nearest float, so the expected value is rounded the same
                // way. The present rows are all exact in float, but 0.1 would fail without this.
                if (c == cell::f32) want = static_cast<float>(want);
                EXPECT_EQ(element(f.buf, c, i), want) << "element " << i;
            }
            // Nothing is written behind the last element.
            const size_t used = row.expected.size() * cell_size(c);
            // Looks at the one byte that follows: four doubles use bytes 0 to 31, so byte 32 must
            // be untouched.
            EXPECT_EQ(f.buf[used], sentinel);
        }
    }
}

TEST(StoreArgValue, FlagsStoreOneOrTheirConstant)
{
    for (int32_t code : {0, 1}) {
        // The 7 is a decoy: if code 0 or 1 stored the constant, the check below would see 7
        // instead of 1.
        store_fixture f(code, 0, 7);  // ARG_FLAG ignores flag_value
        // A flag is stored with a null text. Any text, even an empty one, counts as a value and
        // fails, as error_rows shows for ARG_FLAG_CONST.
        ASSERT_EQ(f.store(nullptr), 0);
        EXPECT_EQ(element(f.buf, cell::i32, 0), 1);
    }
    for (int32_t code : {2, 3}) {
        store_fixture f(code, 0, -9);
        ASSERT_EQ(f.store(nullptr), 0);
        EXPECT_EQ(element(f.buf, cell::i32, 0), -9);
    }
}

TEST(StoreArgValue, TextIsCopiedWithItsTerminator)
{
    // The longest text that fits: 1023 characters and the terminator fill the 1024 bytes exactly.
    const std::string longest(CMD_TEXT_SIZE - 1, 'a');
    for (int32_t code : {4, 5}) {
        for (const std::string& text : {std::string("Hello X,1"), std::string(), longest}) {
            store_fixture f(code, 0);
            ASSERT_EQ(f.store(text.c_str()), 0);
            // Reads up to the first zero byte, so a missing terminator would show as sentinel
            // bytes behind the text. The X and the comma of the first text would be lower-cased or
            // cut by the pair kinds.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(f.buf)), text);  // not lower-cased
        }
    }
}

TEST(StoreArgValue, UnknownTypeCodesReturnOneAndStoreNothing)
{
    for (int32_t code : {66, 67, 1000, -1, -2}) {
        store_fixture f(code, 0);
        // The text must not be null here, since a missing value is reported before the type is
        // looked at. The result 1 is distinct from CMD_FAILED and comes without a message.
        EXPECT_EQ(f.store("5"), 1) << code;
        EXPECT_EQ(f.buf[0], sentinel) << code;
    }
}

// Each message is the one for a command line value, so it names -opt; the configuration names have
// a test of their own.
struct error_row {
    int32_t type;
    int32_t array_size;
    const char* text;  // null: no value
    const char* message;
};

// The order of checks shows in the messages. For a nonneg kind, -3000000000 is out of range before
// it is negative. 0x10x2 is cut at its first x into 0 and 10x2, and only the second half is
// refused. An empty second half, as in 640x, is reported as a missing separator.
const error_row error_rows[] = {
    {ARG_FLAG, 0, "1", "argument -opt specifed with value 1"},
    {ARG_FLAG_CONST, 0, "", "argument -opt specifed with value "},
    {ARG_INT, 0, nullptr, "argument -opt specifed without value"},
    {ARG_STRING, 0, nullptr, "argument -opt specifed without value"},
    {ARG_DOUBLE_ARRAY, 4, nullptr, "argument -opt specifed without value"},
    {66, 0, nullptr, "argument -opt specifed without value"},  // before the type is judged
    {ARG_NONNEG_INT, 0, "12abc", "-opt (12abc) is not an integer number"},
    {ARG_NONNEG_INT, 0, "-1", "-opt positive value (-1) is negative"},
    {ARG_NONNEG_INT, 0, "3000000000", "-opt value (3000000000) exceeds long integer range"},
    {ARG_NONNEG_INT, 0, "-3000000000", "-opt value (-3000000000) exceeds long integer range"},
    {ARG_INT, 0, "-2147483649", "-opt value (-2147483649) exceeds long integer range"},
    {ARG_INT, 0, "2147483648", "-opt value (2147483648) exceeds long integer range"},
    {ARG_INT, 0, "12 ", "-opt (12 ) is not an integer number"},
    {ARG_INT, 0, "08", "-opt (08) is not an integer number"},  // octal has no 8
    {ARG_LONG, 0, "1.0", "-opt (1.0) is not an integer number"},
    {ARG_LLONG, 0, "9223372036854775808",
     "-opt value (9223372036854775808) exceeds long long integer range"},
    {ARG_LLONG, 0, "-9223372036854775809",
     "-opt value (-9223372036854775809) exceeds long long integer range"},
    {ARG_LLONG, 0, "0x", "-opt (0x) is not an integer number"},
    {ARG_UINT, 0, "4294967296", "-opt value (4294967296) exceeds unsigned long integer range"},
    {ARG_UINT, 0, "-1", "-opt value (-1) exceeds unsigned long integer range"},
    {ARG_ULONG, 0, "1e3", "-opt (1e3) is not an integer number"},
    {ARG_ULLONG, 0, "18446744073709551616",
     "-opt value (18446744073709551616) exceeds unsigned long long integer range"},
    {ARG_ULLONG, 0, "abc", "-opt (abc) is not an integer number"},
    {ARG_FLOAT, 0, "1.5.3", "-opt (1.5.3) is not a floating point number"},
    {ARG_DOUBLE, 0, "1.5.3", "-opt (1.5.3) is not a floating point number"},
    {ARG_DOUBLE, 0, "2,5", "-opt (2,5) is not a floating point number"},
    // Arrays.
    {ARG_DOUBLE_ARRAY, 4, "0,25,25",
     "Number of array arguments (3) for -opt is less than defined array size (4)"},
    {ARG_DOUBLE_ARRAY, 4, "1,2,3,4,5",
     "Number of array arguments for -opt exceed the defined array size (4)"},
    {ARG_DOUBLE_ARRAY, 4, "",
     "Number of array arguments (0) for -opt is less than defined array size (4)"},
    {ARG_INT_ARRAY, 3, "1\t2,3", "-opt (1\t2) is not an integer number"},  // no tab here
    {ARG_NONNEG_INT_ARRAY, 3, "1,-2,3", "-opt positive value (-2) is negative"},
    {ARG_LONG_ARRAY, 2, "1,2147483648", "-opt value (2147483648) exceeds long integer range"},
    {ARG_LLONG_ARRAY, 2, "1,x", "-opt (x) is not an integer number"},
    {ARG_UINT_ARRAY, 3, "1,2,4294967296",
     "-opt value (4294967296) exceeds unsigned long integer range"},
    {ARG_ULONG_ARRAY, 2, "1 2 3",
     "Number of array arguments for -opt exceed the defined array size (2)"},
    {ARG_ULLONG_ARRAY, 2, "5",
     "Number of array arguments (1) for -opt is less than defined array size (2)"},
    {ARG_FLOAT_ARRAY, 3, "1,2,x", "-opt (x) is not a floating point number"},
    // Pairs and ranges.
    {ARG_INT_PAIR_X, 0, "640", "Cannot locate 'x' in -opt\n"},
    {ARG_INT_PAIR_X, 0, "640x", "Cannot locate 'x' in -opt\n"},
    {ARG_INT_PAIR_X, 0, "", "Cannot locate 'x' in -opt\n"},
    {ARG_INT_PAIR_X, 0, "0x10x2", "-opt (10x2) is not an integer number"},  // first x cuts
    {ARG_INT_PAIR_COMMA, 0, "1;2", "Cannot locate ',' in -opt\n"},
    {ARG_INT_PAIR_COMMA, 0, "ABC,1", "-opt (abc) is not an integer number"},  // lower-cased
    {ARG_INT_PAIR_COLON, 0, "1:3000000000", "-opt value (3000000000) exceeds long integer range"},
    {ARG_INT_PAIR_COLON, 0, "0XA:1:", "-opt (1:) is not an integer number"},  // first colon
    {ARG_INT_RANGE, 0, "3..", "Cannot locate '..' in -opt\n"},
    {ARG_INT_RANGE, 0, "3.7", "Cannot locate '..' in -opt\n"},
    {ARG_INT_RANGE, 0, "", "Cannot locate '..' in -opt\n"},
    {ARG_INT_RANGE, 0, "0..ZZ", "-opt (ZZ) is not an integer number"},  // case kept
    {ARG_NONNEG_PAIR_X, 0, "-1x2", "-opt positive value (-1) is negative"},
    {ARG_NONNEG_PAIR_COMMA, 0, "1", "Cannot locate ',' in -opt\n"},
    {ARG_NONNEG_PAIR_COLON, 0, "2:-3", "-opt positive value (-3) is negative"},
    {ARG_NONNEG_RANGE, 0, "1..-2", "-opt positive value (-2) is negative"},
    {ARG_FLOAT_PAIR_X, 0, "1.5x2.5q", "-opt (2.5q) is not a floating point number"},
    {ARG_FLOAT_PAIR_COMMA, 0, "1.5", "Cannot locate ',' in -opt\n"},
    {ARG_FLOAT_PAIR_COLON, 0, "a:1", "-opt (a) is not a floating point number"},
    {ARG_FLOAT_RANGE, 0, "0.5..1,5", "-opt (1,5) is not a floating point number"},
    {ARG_FLOAT_RANGE, 0, "1..", "Cannot locate '..' in -opt\n"},
};

TEST(StoreArgValue, BadValuesFailWithTheirMessage)
{
    for (const error_row& row : error_rows) {
        for (int32_t code : {row.type, row.type + 1}) {
            // The null rows need a replacement text, because a null pointer cannot be appended to
            // a std::string.
            SCOPED_TRACE("type " + std::to_string(code) + " text '" +
                         (row.text ? row.text : "(null)") + "'");
            store_fixture f(code, row.array_size);
            EXPECT_EQ(f.store(row.text), CMD_FAILED);
            EXPECT_EQ(f.err, error_of(row.message));
        }
    }
}

TEST(StoreArgValue, OverlongTextIsRefusedNamingTheParameter)
{
    // One character more than fits, as the terminator needs the last byte of the storage.
    const std::string too_long(CMD_TEXT_SIZE, 'a');
    store_fixture f(ARG_STRING, 0);
    EXPECT_EQ(f.store(too_long.c_str()), CMD_FAILED);
    EXPECT_EQ(f.err, error_of("-opt value is too long (1024 characters, at most 1023)"));
    // The length is judged before anything is written, so not even a shortened text is left
    // behind.
    EXPECT_EQ(f.buf[0], sentinel);
    store_fixture g(ARG_STRING + 1, 0);
    // Odd code and configuration source at once: the message switches to CFG_NAME and gives the
    // real length, 1024 + 2 = 1026.
    EXPECT_EQ(g.store((too_long + "bb").c_str(), false), CMD_FAILED);
    EXPECT_EQ(g.err, error_of("CFG_NAME value is too long (1026 characters, at most 1023)"));
}

TEST(StoreArgValue, MessagesNameTheConfigurationNameOrArgument)
{
    struct row {
        int32_t type;
        int32_t array_size;
        const char* text;
        bool from_cmdline;
        bool no_option;       // the descriptor has no option text
        bool no_config_name;  // nor a configuration name
        const char* message;
    };
    // The source alone picks the name: the option for the command line, the configuration name
    // otherwise. If that one is null the message says Argument and does not fall back to the
    // other; the third row still has CFG_NAME and does not use it.
    const row rows[] = {
        {ARG_NONNEG_INT, 0, "-1", false, false, false, "CFG_NAME positive value (-1) is negative"},
        {ARG_DOUBLE_ARRAY, 4, "0,25,25", false, false, false,
         "Number of array arguments (3) for CFG_NAME is less than defined array size (4)"},
        {ARG_INT, 0, "abc", true, true, false, "Argument (abc) is not an integer number"},
        {ARG_INT_PAIR_X, 0, "12", false, false, true, "Cannot locate 'x' in Argument\n"},
    };
    for (const row& r : rows) {
        store_fixture f(r.type, r.array_size);
        if (r.no_option) f.desc.option = nullptr;
        if (r.no_config_name) f.desc.config_name = nullptr;
        EXPECT_EQ(f.store(r.text, r.from_cmdline), CMD_FAILED) << r.message;
        EXPECT_EQ(f.err, error_of(r.message));
    }
}

// Elements are stored as they are converted: when a later element fails, the
// earlier ones are already in place.
TEST(StoreArgValue, EarlierElementsAreStoredBeforeAFailure)
{
    struct row {
        int32_t type;
        int32_t array_size;
        const char* text;
        std::vector<long double> stored;
        const char* message;
    };
    // With 5x- the 5 is converted and stored first, then the lone minus sign fails. In the first
    // row four values fill the array before the fifth finds no room.
    const row rows[] = {
        {ARG_DOUBLE_ARRAY,
         4,
         "1,2,3,4,5",
         {1, 2, 3, 4},
         "Number of array arguments for -opt exceed the defined array size (4)"},
        {ARG_INT_ARRAY, 3, "7,8,z", {7, 8}, "-opt (z) is not an integer number"},
        {ARG_INT_PAIR_X, 0, "5x-", {5}, "-opt (-) is not an integer number"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        store_fixture f(r.type, r.array_size);
        EXPECT_EQ(f.store(r.text), CMD_FAILED);
        EXPECT_EQ(f.err, error_of(r.message));
        const cell c = cell_of(r.type);
        for (size_t i = 0; i < r.stored.size(); ++i) {
            EXPECT_EQ(element(f.buf, c, i), r.stored[i]) << "element " << i;
        }
        // The slot of the failed element keeps its old bytes: after 7,8,z that is byte 8, where
        // the third integer would begin.
        EXPECT_EQ(f.buf[r.stored.size() * cell_size(c)], sentinel);
    }
}

TEST(NumberReaders, ReadTheirRangesAndNameArgumentWhenNameless)
{
    // Shared by all calls below. The successful ones must leave it empty, which is checked once
    // after the last of them; from then on each failure replaces the message before it.
    cmd_error err;
    EXPECT_EQ(parse_llong("-0x8000000000000000", "n", err), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(parse_ullong("0xFFFFFFFFFFFFFFFF", "n", err), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(parse_int("-0x80000000", nullptr, err), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(parse_nonneg_int("0", nullptr, err), 0);
    // Octal: the 3 gives two bits and the ten 7s thirty, together 32 set bits, the largest value
    // that fits.
    EXPECT_EQ(parse_uint("037777777777", nullptr, err), 4294967295u);
    EXPECT_EQ(parse_double("  -1.25", nullptr, err), -1.25);
    EXPECT_EQ(parse_double("", nullptr, err), 0.0);
    EXPECT_EQ(err, cmd_error{});

    // Failure is an empty optional and not a number, since 0 is a valid result, even for an empty
    // text.
    EXPECT_EQ(parse_int("q", nullptr, err), std::nullopt);
    EXPECT_EQ(err, error_of("Argument (q) is not an integer number"));
    EXPECT_EQ(parse_nonneg_int("-7", nullptr, err), std::nullopt);
    EXPECT_EQ(err, error_of("Argument positive value (-7) is negative"));
    // An exponent needs digits, so only the 1 is a number and the e is left over, which makes the
    // whole text invalid.
    EXPECT_EQ(parse_double("1e", nullptr, err), std::nullopt);
    EXPECT_EQ(err, error_of("Argument (1e) is not a floating point number"));
    EXPECT_EQ(parse_ullong("99999999999999999999", nullptr, err), std::nullopt);
    EXPECT_EQ(err, error_of("Argument value (99999999999999999999) exceeds unsigned long long "
                            "integer range"));
}

TEST(NumberReaders, PairReadersCutAtTheirSeparator)
{
    cmd_error err;
    // A writable array and not a literal, because the reader cuts the text in place at the
    // separator.
    char a[] = "3:-4";
    int32_t ints[2] = {0, 0};
    EXPECT_TRUE(parse_int_pair(a, ':', ints, "P", err));
    EXPECT_EQ(ints[0], 3);
    EXPECT_EQ(ints[1], -4);

    char b[] = "8,9";
    EXPECT_TRUE(parse_nonneg_int_pair(b, ',', ints, "P", err));
    EXPECT_EQ(ints[0], 8);
    EXPECT_EQ(ints[1], 9);

    char c[] = "0.5x-1.5";
    float floats[2] = {0, 0};
    EXPECT_TRUE(parse_float_pair(c, 'x', floats, "P", err));
    // Both values are exact in binary, so an exact comparison is sound here.
    EXPECT_EQ(floats[0], 0.5f);
    EXPECT_EQ(floats[1], -1.5f);
    EXPECT_EQ(err, cmd_error{});

    char d[] = "1x2";
    EXPECT_FALSE(parse_nonneg_int_pair(d, ',', ints, "P", err));
    EXPECT_EQ(err, error_of("Cannot locate ',' in P\n"));
    // The 8 is left from the pair read before. The separator is looked for before any conversion,
    // so without one neither element changes, unlike a pair whose second half is bad.
    EXPECT_EQ(ints[0], 8);  // nothing stored
}

}  // namespace
