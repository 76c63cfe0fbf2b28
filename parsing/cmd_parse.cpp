// The table-driven parameter engine: option matching, configuration lines and
// files, and the conversion of value texts into the descriptors' variables.
// Every failure ends the process through common/diag.h; see cmd_parse.h.
#include "parsing/cmd_parse.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/diag.h"

// Guards against programming errors of the callers: reports the condition as
// written and ends the process with status 2.
#define CMD_ASSERT(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) assertion_failure(__func__, "cmd_parse", __LINE__, #cond);                    \
    } while (0)

namespace {

// White space of configuration lines.
constexpr const char* config_space = " \t\v\r\n";

// Configuration lines are read with this buffer; one read takes at most
// config_read_limit - 1 characters (the line feed included), so a longer
// line arrives in pieces, each handled as a line of its own.
constexpr int config_line_size = 1225;
constexpr int config_read_limit = 1224;

// The name shown in messages; a descriptor without one shows as "Argument".
const char* shown(const char* name) { return name != nullptr ? name : "Argument"; }

// Number of descriptors before the first one without storage.
int32_t count_args(const cmdarg* args)
{
    int32_t n = 0;
    if (args == nullptr) return 0;
    while (args[n].value != nullptr) ++n;
    return n;
}

const char* mode_name(const cmdarg& arg, bool config_mode)
{
    return config_mode ? arg.config_name : arg.option;
}

bool is_empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// Cuts `text` at the first occurrence of `sep` and returns the text after
// it. A missing separator, or nothing behind it, ends the process.
char* split_pair(char* text, const char* sep, const char* name)
{
    char* at = std::strstr(text, sep);
    const size_t sep_len = std::strlen(sep);
    if (text[0] == '\0' || at == nullptr || at[sep_len] == '\0') {
        error_exit("Cannot locate '%s' in %s\n", sep, shown(name));
    }
    *at = '\0';
    return at + sep_len;
}

// Two integers around `sep`; the first is stored before the second is read.
void store_int_pair(char* text, const char* sep, int32_t* out, const char* name, bool nonneg)
{
    char* second = split_pair(text, sep, name);
    out[0] = nonneg ? parse_nonneg_int(text, name) : parse_int(text, name);
    out[1] = nonneg ? parse_nonneg_int(second, name) : parse_int(second, name);
}

void store_float_pair(char* text, const char* sep, float* out, const char* name)
{
    char* second = split_pair(text, sep, name);
    out[0] = static_cast<float>(parse_double(text, name));
    out[1] = static_cast<float>(parse_double(second, name));
}

void lower_case(char* text)
{
    for (; *text != '\0'; ++text) {
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
    }
}

// Stores exactly `size` elements read from a list. An element ends at the
// first separator; the whole run of separators behind it counts once. Each
// element is stored as soon as it is converted.
template <typename T, typename Convert>
void store_array(T* out, char* text, const char* seps, int32_t size, const char* name,
                 Convert convert)
{
    int32_t count = 0;
    char* element = text;
    while (element[0] != '\0') {
        if (count >= size) {
            error_exit("Number of array arguments for %s exceed the defined array size (%d)", name,
                       size);
        }
        const size_t len = std::strcspn(element, seps);
        char* rest = nullptr;
        if (element[len] != '\0') {
            element[len] = '\0';
            rest = element + len + 1;
            rest += std::strspn(rest, seps);
        }
        out[count] = convert(element);
        ++count;
        if (rest == nullptr) break;
        element = rest;
    }
    if (count < size) {
        error_exit("Number of array arguments (%d) for %s is less than defined array size (%d)",
                   count, name, size);
    }
}

struct free_deleter {
    void operator()(int32_t* p) const { std::free(p); }
};
using index_array = std::unique_ptr<int32_t, free_deleter>;

// Finds the descriptor that `arg` names: options in their order, the first
// that agrees on more characters than its distinguishing length. Returns its
// index (or -1) and the value attached behind the option (or null). The
// order and the distinguishing lengths live only for this search.
int32_t match_option(cmdarg* args, int32_t n, const char* arg, const char** attached)
{
    index_array order(order_cmds(args, n));
    index_array dist(distinguish_dist(args, order.get(), n));
    *attached = nullptr;
    for (int32_t pos = 0; pos < n; ++pos) {
        const int32_t d = order.get()[pos];
        const char* option = args[d].option;
        if (is_empty(option)) continue;
        int32_t k = 0;
        while (arg[k] != '\0' && arg[k] == option[k]) ++k;
        if (k <= dist.get()[d]) continue;
        if (arg[k] == '\0') return d;  // the argument is a prefix of the option
        // A text option must be written out in full before its value: "-fx"
        // is no abbreviation of "-fp" with the value "x".
        if (kind_of(args[d].type) == ARG_STRING && option[k] != '\0') continue;
        *attached = arg + k;
        return d;
    }
    return -1;
}

// Reads one piece of a line as fgets does: characters up to and including a
// line feed, at most `limit` - 1 of them, then a terminator. Returns the
// number of bytes taken from the file (a NUL byte counts, though the text
// ends there), or 0 at the end of the file or on a read error.
int32_t read_piece(FILE* file, char* line, int32_t limit)
{
    int32_t n = 0;
    while (n < limit - 1) {
        const int c = std::getc(file);
        if (c == EOF) break;
        line[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[n] = '\0';
    return std::ferror(file) ? 0 : n;
}

// Reads one file at nesting depth `depth` (1 for the outermost file).
void read_config_at(cmdarg* args, config_input* input, int32_t depth)
{
    char* const include_file = input->include_file;
    if (include_file[0] == '\0') error_exit("empty configuration file name");
    if (depth > CONFIG_MAX_DEPTH) {
        error_exit("INCLUDE nesting deeper than %d files at '%s'", CONFIG_MAX_DEPTH, include_file);
    }
    if (input->files_opened >= CONFIG_MAX_FILES) {
        error_exit("more than %d configuration files opened in one run, at '%s'", CONFIG_MAX_FILES,
                   include_file);
    }
    ++input->files_opened;
    // Owned so that the file is closed however the read ends.
    struct file_closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, file_closer> owned(std::fopen(include_file, "r"));
    FILE* file = owned.get();
    if (file == nullptr) system_error_exit("cannot open file '%s'", include_file);
    char file_name[CMD_TEXT_SIZE];
    std::memcpy(file_name, include_file, sizeof file_name);
    include_file[0] = '\0';

    char line[config_line_size];
    int32_t taken = 0;
    while ((taken = read_piece(file, line, config_read_limit)) > 0) {
        input->bytes_read += taken;
        if (input->bytes_read > CONFIG_MAX_BYTES) {
            error_exit("more than %d MiB read from configuration files, in '%s'",
                       static_cast<int>(CONFIG_MAX_BYTES >> 20), file_name);
        }
        if (parse_line(line, args) == 0) error_exit("unknown configuration field '%s'", line);
        // An INCLUDE line: the included file is read completely before the
        // next line of this one.
        if (include_file[0] != '\0') read_config_at(args, input, depth + 1);
    }
    if (!std::feof(file)) system_error_exit("while reading from file '%s'", file_name);
}

}  // namespace

void check_cmdargs(cmdarg* args, int32_t n, bool config_mode)
{
    for (int32_t i = 0; i < n; ++i) {
        cmdarg& arg = args[i];
        const char* name = mode_name(arg, config_mode);
        if (kind_of(arg.type) == ARG_FLAG) arg.flag_value = 1;
        if (is_array_type(arg.type)) {
            if (arg.array_size == 0) {
                programming_error_exit("Argument %s is defined as a vector but lacks defined size",
                                       name);
            }
            if (arg.array_size < 0) {
                programming_error_exit("Argument %s is defined as a vector with an illegal size %d",
                                       name, arg.array_size);
            }
            if (arg.array_size < 2 || arg.array_size > 100) {
                programming_error_exit(
                    "Argument %s is defined as a vector with a size %d outside of acceptable range "
                    "(2..100)",
                    name, arg.array_size);
            }
        } else if (!is_empty(name)) {
            for (int32_t j = 0; j < n; ++j) {
                const char* other = mode_name(args[j], config_mode);
                if (j != i && !is_empty(other) && std::strcmp(name, other) == 0) {
                    error_exit("Two command-line arguments (%d and %d) have matching patterns (%s)",
                               i, j, name);
                }
            }
        }
    }
}

int32_t* order_cmds(cmdarg* cmdargs, int32_t num_args)
{
    CMD_ASSERT((NULL != cmdargs) && (0 < num_args));
    const size_t bytes = sizeof(int32_t) * static_cast<size_t>(num_args);
    auto* order = static_cast<int32_t*>(std::malloc(bytes));
    if (order == nullptr) alloc_failure_exit();
    int32_t num_empty = 0;
    for (int32_t i = 0; i < num_args; ++i) {
        if (is_empty(cmdargs[i].option)) order[num_empty++] = i;
    }
    // Descending byte order puts every option before the options that are
    // prefixes of it. Equal options (a table fault the checks do not see
    // among arrays) keep their table order, so the order stays complete.
    for (int32_t i = 0; i < num_args; ++i) {
        const char* option = cmdargs[i].option;
        if (is_empty(option)) continue;
        int32_t pos = num_empty;
        for (int32_t j = 0; j < num_args; ++j) {
            if (j == i || is_empty(cmdargs[j].option)) continue;
            const int c = std::strcmp(cmdargs[j].option, option);
            if (c > 0 || (c == 0 && j < i)) ++pos;
        }
        order[pos] = i;
    }
    return order;
}

int32_t* distinguish_dist(cmdarg* cmdargs, const int32_t* order, int32_t num_args)
{
    CMD_ASSERT((NULL != cmdargs) && (0 < num_args) && (NULL != order));
    auto* dist = static_cast<int32_t*>(std::calloc(static_cast<size_t>(num_args), sizeof(int32_t)));
    if (dist == nullptr) alloc_failure_exit();
    for (int32_t pos = 1; pos < num_args; ++pos) {
        const int32_t p = order[pos - 1];
        const int32_t c = order[pos];
        const char* prev = cmdargs[p].option != nullptr ? cmdargs[p].option : "";
        const char* cur = cmdargs[c].option != nullptr ? cmdargs[c].option : "";
        int32_t k = 0;
        while (prev[k] != '\0' && prev[k] == cur[k]) ++k;
        if (prev[k] == cur[k]) {  // equal texts
            dist[c] = 0;
            continue;
        }
        if (k > dist[p]) dist[p] = k;
        dist[c] = cur[k] != '\0' ? k : k - 1;
    }
    return dist;
}

int32_t parse_cmd(const char* arg0, const char* next, cmdarg* cmdargs)
{
    CMD_ASSERT(NULL != arg0);
    // Values are converted in place; this scratch copy keeps the caller's
    // texts intact and outlives every call, so nothing is left behind when a
    // bad value ends the process.
    static std::string value_text;

    const char* arg = arg0;
    while (arg[0] == '-' && arg[1] == '-') ++arg;  // "--opt" reads as "-opt"

    const int32_t num_args = count_args(cmdargs);
    check_cmdargs(cmdargs, num_args, false);
    const char* attached = nullptr;
    const int32_t found = match_option(cmdargs, num_args, arg, &attached);
    if (found < 0) return 0;

    cmdarg* desc = &cmdargs[found];
    int32_t consumed = 1;
    const char* value = attached;  // null for a flag written alone
    // Every code from ARG_STRING up takes the following argument when no
    // value is attached, an unknown code above the table included (the
    // store reports it); flags and negative codes take none.
    if (attached == nullptr && desc->type >= ARG_STRING) {
        consumed = 2;
        value = next;
    }
    char* text = nullptr;
    if (value != nullptr) {
        value_text.assign(value);
        text = value_text.data();
    }
    if (store_arg_value(desc, text, true) != 0) {
        programming_error_exit("Unknown arg type (%d) specified for arg %s", desc->type,
                               desc->option);
    }
    return consumed;
}

int32_t parse_line(char* line, cmdarg* cmdargs)
{
    CMD_ASSERT((NULL != line) && (NULL != cmdargs));
    const int32_t num_args = count_args(cmdargs);
    check_cmdargs(cmdargs, num_args, true);
    if (line[0] == '\0') return 1;

    char* comment = std::strstr(line, "//");
    if (comment != nullptr) *comment = '\0';

    char* name = line + std::strspn(line, config_space);
    if (name[0] == '\0') return 1;
    char* name_end = name + std::strcspn(name, config_space);

    // The value is the single token after the name; the rest is ignored.
    char* value = nullptr;
    if (name_end[0] != '\0') {
        char* start = name_end + 1;
        start += std::strspn(start, config_space);
        if (start[0] != '\0') {
            value = start;
            value[std::strcspn(value, config_space)] = '\0';
        }
    }
    *name_end = '\0';

    for (int32_t i = 0; i < num_args; ++i) {
        cmdarg* desc = &cmdargs[i];
        if (is_empty(desc->config_name) || std::strcmp(desc->config_name, name) != 0) continue;
        if (store_arg_value(desc, value, false) != 0) {
            programming_error_exit("Unknown arg type (%d) specified for arg %s", desc->type,
                                   desc->config_name);
        }
        return 1;
    }
    return 0;
}

void read_config_file(cmdarg* args, config_input* input)
{
    CMD_ASSERT((NULL != input) && (NULL != input->include_file));
    read_config_at(args, input, 1);
}

int64_t parse_llong(const char* text, const char* name)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 0);
    if (*end != '\0') error_exit("%s (%s) is not an integer number", shown(name), text);
    if ((v == LLONG_MAX || v == LLONG_MIN) && errno == ERANGE) {
        error_exit("%s value (%s) exceeds long long integer range", shown(name), text);
    }
    return v;
}

uint64_t parse_ullong(const char* text, const char* name)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (*end != '\0') error_exit("%s (%s) is not an integer number", shown(name), text);
    if (v == ULLONG_MAX && errno == ERANGE) {
        error_exit("%s value (%s) exceeds unsigned long long integer range", shown(name), text);
    }
    return v;
}

int32_t parse_int(const char* text, const char* name)
{
    const int64_t v = parse_llong(text, name);
    if (v < INT32_MIN || v > INT32_MAX) {
        error_exit("%s value (%s) exceeds long integer range", shown(name), text);
    }
    return static_cast<int32_t>(v);
}

int32_t parse_nonneg_int(const char* text, const char* name)
{
    const int32_t v = parse_int(text, name);
    if (v < 0) error_exit("%s positive value (%s) is negative", shown(name), text);
    return v;
}

uint32_t parse_uint(const char* text, const char* name)
{
    const uint64_t v = parse_ullong(text, name);
    if (v > UINT32_MAX) {
        error_exit("%s value (%s) exceeds unsigned long integer range", shown(name), text);
    }
    return static_cast<uint32_t>(v);
}

double parse_double(const char* text, const char* name)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);  // overflow is not an error
    if (*end != '\0') error_exit("%s (%s) is not a floating point number", shown(name), text);
    return v;
}

void parse_int_pair(char* text, char sep, int32_t out[2], const char* name)
{
    const char sep_text[2] = {sep, '\0'};
    store_int_pair(text, sep_text, out, name, false);
}

void parse_nonneg_int_pair(char* text, char sep, int32_t out[2], const char* name)
{
    const char sep_text[2] = {sep, '\0'};
    store_int_pair(text, sep_text, out, name, true);
}

void parse_float_pair(char* text, char sep, float out[2], const char* name)
{
    const char sep_text[2] = {sep, '\0'};
    store_float_pair(text, sep_text, out, name);
}

int32_t store_arg_value(cmdarg* arg, char* value, bool from_cmdline)
{
    const char* name = shown(from_cmdline ? arg->option : arg->config_name);
    const int32_t type = arg->type;
    void* const target = arg->value;

    if (is_flag_type(type)) {
        if (value != nullptr) error_exit("argument %s specifed with value %s", name, value);
        *static_cast<int32_t*>(target) = kind_of(type) == ARG_FLAG ? 1 : arg->flag_value;
        return 0;
    }
    if (value == nullptr) error_exit("argument %s specifed without value", name);
    if (!is_known_type(type)) return 1;

    // Separators of list values; ARG_INT_ARRAY alone does not take tabs.
    const char* const list_seps = kind_of(type) == ARG_INT_ARRAY ? " ," : " ,\t";
    const int32_t size = arg->array_size;
    auto to_int = [name](const char* t) { return parse_int(t, name); };
    auto to_nonneg = [name](const char* t) { return parse_nonneg_int(t, name); };
    auto to_llong = [name](const char* t) { return parse_llong(t, name); };
    auto to_uint = [name](const char* t) { return parse_uint(t, name); };
    auto to_ullong = [name](const char* t) { return parse_ullong(t, name); };
    auto to_float = [name](const char* t) { return static_cast<float>(parse_double(t, name)); };
    auto to_double = [name](const char* t) { return parse_double(t, name); };

    switch (kind_of(type)) {
    case ARG_STRING: {
        // Every text buffer of a table is CMD_TEXT_SIZE bytes (cmd_parse.h).
        const size_t len = std::strlen(value);
        if (len > static_cast<size_t>(CMD_TEXT_SIZE - 1)) {
            error_exit("%s value is too long (%zu characters, at most %d)", name, len,
                       CMD_TEXT_SIZE - 1);
        }
        std::memcpy(target, value, len + 1);
        break;
    }
    case ARG_INT:
    case ARG_LONG:
        *static_cast<int32_t*>(target) = parse_int(value, name);
        break;
    case ARG_NONNEG_INT:
        *static_cast<int32_t*>(target) = parse_nonneg_int(value, name);
        break;
    case ARG_LLONG:
        *static_cast<int64_t*>(target) = parse_llong(value, name);
        break;
    case ARG_UINT:
    case ARG_ULONG:
        *static_cast<uint32_t*>(target) = parse_uint(value, name);
        break;
    case ARG_ULLONG:
        *static_cast<uint64_t*>(target) = parse_ullong(value, name);
        break;
    case ARG_FLOAT:
        *static_cast<float*>(target) = static_cast<float>(parse_double(value, name));
        break;
    case ARG_DOUBLE:
        *static_cast<double*>(target) = parse_double(value, name);
        break;

    case ARG_INT_ARRAY:
    case ARG_LONG_ARRAY:
        store_array(static_cast<int32_t*>(target), value, list_seps, size, name, to_int);
        break;
    case ARG_NONNEG_INT_ARRAY:
        store_array(static_cast<int32_t*>(target), value, list_seps, size, name, to_nonneg);
        break;
    case ARG_LLONG_ARRAY:
        store_array(static_cast<int64_t*>(target), value, list_seps, size, name, to_llong);
        break;
    case ARG_UINT_ARRAY:
    case ARG_ULONG_ARRAY:
        store_array(static_cast<uint32_t*>(target), value, list_seps, size, name, to_uint);
        break;
    case ARG_ULLONG_ARRAY:
        store_array(static_cast<uint64_t*>(target), value, list_seps, size, name, to_ullong);
        break;
    case ARG_FLOAT_ARRAY:
        store_array(static_cast<float*>(target), value, list_seps, size, name, to_float);
        break;
    case ARG_DOUBLE_ARRAY:
        store_array(static_cast<double*>(target), value, list_seps, size, name, to_double);
        break;

    // Pairs accept an upper-case X as well: the text is lower-cased first.
    case ARG_INT_PAIR_X:
        lower_case(value);
        parse_int_pair(value, 'x', static_cast<int32_t*>(target), name);
        break;
    case ARG_INT_PAIR_COMMA:
        lower_case(value);
        parse_int_pair(value, ',', static_cast<int32_t*>(target), name);
        break;
    case ARG_INT_PAIR_COLON:
        lower_case(value);
        parse_int_pair(value, ':', static_cast<int32_t*>(target), name);
        break;
    case ARG_NONNEG_PAIR_X:
        lower_case(value);
        parse_nonneg_int_pair(value, 'x', static_cast<int32_t*>(target), name);
        break;
    case ARG_NONNEG_PAIR_COMMA:
        lower_case(value);
        parse_nonneg_int_pair(value, ',', static_cast<int32_t*>(target), name);
        break;
    case ARG_NONNEG_PAIR_COLON:
        lower_case(value);
        parse_nonneg_int_pair(value, ':', static_cast<int32_t*>(target), name);
        break;
    case ARG_FLOAT_PAIR_X:
        lower_case(value);
        parse_float_pair(value, 'x', static_cast<float*>(target), name);
        break;
    case ARG_FLOAT_PAIR_COMMA:
        lower_case(value);
        parse_float_pair(value, ',', static_cast<float*>(target), name);
        break;
    case ARG_FLOAT_PAIR_COLON:
        lower_case(value);
        parse_float_pair(value, ':', static_cast<float*>(target), name);
        break;

    // Ranges keep their case.
    case ARG_INT_RANGE:
        store_int_pair(value, "..", static_cast<int32_t*>(target), name, false);
        break;
    case ARG_NONNEG_RANGE:
        store_int_pair(value, "..", static_cast<int32_t*>(target), name, true);
        break;
    case ARG_FLOAT_RANGE:
        store_float_pair(value, "..", static_cast<float*>(target), name);
        break;
    default:
        break;  // every known kind but the flags is handled above
    }
    return 0;
}
