// The table-driven parameter engine: option matching, configuration lines and
// files, and the conversion of value texts into the descriptors' variables.
// A failure fills the caller's cmd_error and returns at once; see cmd_parse.h.
#include "parsing/cmd_parse.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/diag.h"

// Guards against programming errors of the callers (a broken contract, as
// assert would catch): reports the condition as written and ends the process
// with status 2. Bad input and table faults are reported through cmd_error.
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

// Fills `err` with a failure of `kind` and the message as printf formats it.
void vset_error(cmd_error& err, cmd_error_kind kind, int system_errno, const char* fmt, va_list ap)
{
    va_list count_ap;
    va_copy(count_ap, ap);
    const int len = std::vsnprintf(nullptr, 0, fmt, count_ap);
    va_end(count_ap);
    err.kind = kind;
    err.system_errno = system_errno;
    err.message.assign(len > 0 ? static_cast<size_t>(len) : 0, '\0');
    if (len > 0) std::vsnprintf(err.message.data(), static_cast<size_t>(len) + 1, fmt, ap);
}

// The three kinds of failure; each returns false, for `return fail(...)`.
__attribute__((format(printf, 2, 3))) bool fail(cmd_error& err, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vset_error(err, cmd_error_kind::error, 0, fmt, ap);
    va_end(ap);
    return false;
}

__attribute__((format(printf, 2, 3))) bool fail_programming(cmd_error& err, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vset_error(err, cmd_error_kind::programming_error, 0, fmt, ap);
    va_end(ap);
    return false;
}

// Takes errno first: formatting the message may change it.
__attribute__((format(printf, 2, 3))) bool fail_system(cmd_error& err, const char* fmt, ...)
{
    const int system_errno = errno;
    va_list ap;
    va_start(ap, fmt);
    vset_error(err, cmd_error_kind::system_error, system_errno, fmt, ap);
    va_end(ap);
    return false;
}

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
// it. A missing separator, or nothing behind it, is a failure (null).
char* split_pair(char* text, const char* sep, const char* name, cmd_error& err)
{
    char* at = std::strstr(text, sep);
    const size_t sep_len = std::strlen(sep);
    if (text[0] == '\0' || at == nullptr || at[sep_len] == '\0') {
        fail(err, "Cannot locate '%s' in %s\n", sep, shown(name));
        return nullptr;
    }
    *at = '\0';
    return at + sep_len;
}

// Two integers around `sep`; the first is stored before the second is read.
bool store_int_pair(char* text, const char* sep, int32_t* out, const char* name, bool nonneg,
                    cmd_error& err)
{
    char* second = split_pair(text, sep, name, err);
    if (second == nullptr) return false;
    auto read = [&](const char* t) {
        return nonneg ? parse_nonneg_int(t, name, err) : parse_int(t, name, err);
    };
    const std::optional<int32_t> first = read(text);
    if (!first) return false;
    out[0] = *first;
    const std::optional<int32_t> last = read(second);
    if (!last) return false;
    out[1] = *last;
    return true;
}

bool store_float_pair(char* text, const char* sep, float* out, const char* name, cmd_error& err)
{
    char* second = split_pair(text, sep, name, err);
    if (second == nullptr) return false;
    const std::optional<double> first = parse_double(text, name, err);
    if (!first) return false;
    out[0] = static_cast<float>(*first);
    const std::optional<double> last = parse_double(second, name, err);
    if (!last) return false;
    out[1] = static_cast<float>(*last);
    return true;
}

void lower_case(char* text)
{
    for (; *text != '\0'; ++text) {
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
    }
}

// Stores a converted scalar as T; false (nothing stored) when the text was
// refused.
template <typename T, typename V>
bool store_scalar(void* target, const std::optional<V>& value)
{
    if (!value) return false;
    *static_cast<T*>(target) = static_cast<T>(*value);
    return true;
}

// Stores exactly `size` elements read from a list. An element ends at the
// first separator; the whole run of separators behind it counts once. Each
// element is stored as soon as it is converted. `convert` returns an empty
// optional (and fills `err`) for an element it refuses.
template <typename T, typename Convert>
bool store_array(T* out, char* text, const char* seps, int32_t size, const char* name,
                 cmd_error& err, Convert convert)
{
    int32_t count = 0;
    char* element = text;
    while (element[0] != '\0') {
        if (count >= size) {
            return fail(err, "Number of array arguments for %s exceed the defined array size (%d)",
                        name, size);
        }
        const size_t len = std::strcspn(element, seps);
        char* rest = nullptr;
        if (element[len] != '\0') {
            element[len] = '\0';
            rest = element + len + 1;
            rest += std::strspn(rest, seps);
        }
        const auto value = convert(element);
        if (!value) return false;
        out[count] = static_cast<T>(*value);
        ++count;
        if (rest == nullptr) break;
        element = rest;
    }
    if (count < size) {
        return fail(err,
                    "Number of array arguments (%d) for %s is less than defined array size (%d)",
                    count, name, size);
    }
    return true;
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
// `includer` names the file whose line `includer_line` named this one, null
// for the outermost file.
bool read_config_at(cmdarg* args, config_input* input, int32_t depth, cmd_error& err,
                    const char* includer, int32_t includer_line)
{
    char* const include_file = input->include_file;
    if (include_file[0] == '\0') return fail(err, "empty configuration file name");
    if (depth > CONFIG_MAX_DEPTH) {
        return fail(err, "INCLUDE nesting deeper than %d files at '%s'", CONFIG_MAX_DEPTH,
                    include_file);
    }
    if (input->files_opened >= CONFIG_MAX_FILES) {
        return fail(err, "more than %d configuration files opened in one run, at '%s'",
                    CONFIG_MAX_FILES, include_file);
    }
    ++input->files_opened;
    // Owned so that the file is closed on every return, after a failure
    // below (and in the files it includes) too.
    struct file_closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, file_closer> owned(std::fopen(include_file, "r"));
    FILE* file = owned.get();
    if (file == nullptr) {
        fail_system(err, "cannot open file '%s'", include_file);
        err.unopened_file = include_file;
        if (includer != nullptr) {
            err.requested_by = includer;
            err.requested_at_line = includer_line;
        }
        return false;
    }
    char file_name[CMD_TEXT_SIZE];
    std::memcpy(file_name, include_file, sizeof file_name);
    include_file[0] = '\0';

    char line[config_line_size];
    int32_t taken = 0;
    int32_t line_number = 1;  // of the line the next piece belongs to
    bool first_piece = true;
    while ((taken = read_piece(file, line, config_read_limit)) > 0) {
        input->bytes_read += taken;
        if (input->bytes_read > CONFIG_MAX_BYTES) {
            return fail(err, "more than %d MiB read from configuration files, in '%s'",
                        static_cast<int>(CONFIG_MAX_BYTES >> 20), file_name);
        }
        // A NUL byte would silently end the line's text where it stands.
        if (std::strlen(line) != static_cast<size_t>(taken)) {
            return fail(err, "NUL byte in configuration file '%s', line %d", file_name,
                        line_number);
        }
        const int32_t this_line = line_number;
        if (line[taken - 1] == '\n') ++line_number;
        // A UTF-8 byte-order mark, which many editors write, starts no name.
        char* text = line;
        if (first_piece && std::strncmp(line, "\xEF\xBB\xBF", 3) == 0) text += 3;
        first_piece = false;
        const int32_t known = parse_line(text, args, err);
        if (known == CMD_FAILED) return false;
        if (known == 0) {
            fail(err, "unknown configuration field '%s'", text);
            err.unknown_name = text + std::strspn(text, config_space);
            return false;
        }
        // An INCLUDE line: the included file is read completely before the
        // next line of this one.
        if (include_file[0] != '\0' &&
            !read_config_at(args, input, depth + 1, err, file_name, this_line)) {
            return false;
        }
    }
    if (!std::feof(file)) return fail_system(err, "while reading from file '%s'", file_name);
    return true;
}

}  // namespace

bool check_cmdargs(cmdarg* args, int32_t n, bool config_mode, cmd_error& err)
{
    for (int32_t i = 0; i < n; ++i) {
        cmdarg& arg = args[i];
        const char* name = mode_name(arg, config_mode);
        if (kind_of(arg.type) == ARG_FLAG) arg.flag_value = 1;
        if (is_array_type(arg.type)) {
            if (arg.array_size == 0) {
                return fail_programming(
                    err, "Argument %s is defined as a vector but lacks defined size", name);
            }
            if (arg.array_size < 0) {
                return fail_programming(
                    err, "Argument %s is defined as a vector with an illegal size %d", name,
                    arg.array_size);
            }
            if (arg.array_size < 2 || arg.array_size > 100) {
                return fail_programming(
                    err,
                    "Argument %s is defined as a vector with a size %d outside of acceptable range "
                    "(2..100)",
                    name, arg.array_size);
            }
        } else if (!is_empty(name)) {
            for (int32_t j = 0; j < n; ++j) {
                const char* other = mode_name(args[j], config_mode);
                if (j != i && !is_empty(other) && std::strcmp(name, other) == 0) {
                    return fail(
                        err, "Two command-line arguments (%d and %d) have matching patterns (%s)",
                        i, j, name);
                }
            }
        }
    }
    return true;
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

int32_t parse_cmd(const char* arg0, const char* next, cmdarg* cmdargs, cmd_error& err)
{
    CMD_ASSERT(NULL != arg0);
    const char* arg = arg0;
    while (arg[0] == '-' && arg[1] == '-') ++arg;  // "--opt" reads as "-opt"

    const int32_t num_args = count_args(cmdargs);
    if (!check_cmdargs(cmdargs, num_args, false, err)) return CMD_FAILED;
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
    // Values are converted in place; this scratch copy keeps the caller's
    // texts intact.
    std::string value_text;
    char* text = nullptr;
    if (value != nullptr) {
        value_text.assign(value);
        text = value_text.data();
    }
    const int32_t stored = store_arg_value(desc, text, true, err);
    if (stored == CMD_FAILED) return CMD_FAILED;
    if (stored != 0) {
        fail_programming(err, "Unknown arg type (%d) specified for arg %s", desc->type,
                         desc->option);
        return CMD_FAILED;
    }
    return consumed;
}

int32_t parse_line(char* line, cmdarg* cmdargs, cmd_error& err)
{
    CMD_ASSERT((NULL != line) && (NULL != cmdargs));
    const int32_t num_args = count_args(cmdargs);
    if (!check_cmdargs(cmdargs, num_args, true, err)) return CMD_FAILED;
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
        const int32_t stored = store_arg_value(desc, value, false, err);
        if (stored == CMD_FAILED) return CMD_FAILED;
        if (stored != 0) {
            fail_programming(err, "Unknown arg type (%d) specified for arg %s", desc->type,
                             desc->config_name);
            return CMD_FAILED;
        }
        return 1;
    }
    return 0;
}

bool read_config_file(cmdarg* args, config_input* input, cmd_error& err)
{
    CMD_ASSERT((NULL != input) && (NULL != input->include_file));
    return read_config_at(args, input, 1, err, nullptr, 0);
}

int32_t damerau_levenshtein_distance(const char* a, const char* b)
{
    CMD_ASSERT((NULL != a) && (NULL != b));
    // Lowrance and Wagner's table: d(i + 1, j + 1) is the distance of the
    // first i characters of a and the first j of b; row and column 0 hold a
    // bound no edit reaches. last_row[c] is the last row (1-based) whose
    // character of a is c.
    const size_t n = std::strlen(a);
    const size_t m = std::strlen(b);
    const size_t bound = n + m;
    const size_t cols = m + 2;
    std::vector<size_t> d((n + 2) * cols);
    auto at = [&](size_t i, size_t j) -> size_t& { return d[i * cols + j]; };
    at(0, 0) = bound;
    for (size_t i = 0; i <= n; ++i) {
        at(i + 1, 0) = bound;
        at(i + 1, 1) = i;
    }
    for (size_t j = 0; j <= m; ++j) {
        at(0, j + 1) = bound;
        at(1, j + 1) = j;
    }
    size_t last_row[256] = {};
    for (size_t i = 1; i <= n; ++i) {
        size_t last_match_col = 0;
        const auto ca = static_cast<unsigned char>(a[i - 1]);
        for (size_t j = 1; j <= m; ++j) {
            const auto cb = static_cast<unsigned char>(b[j - 1]);
            const size_t i1 = last_row[cb];
            const size_t j1 = last_match_col;
            size_t cost = 1;
            if (ca == cb) {
                cost = 0;
                last_match_col = j;
            }
            // Substitution (or match), deletion, insertion, and a swap:
            // the last character of a before row i that equals b[j - 1]
            // (row i1) and the last of b before column j that equals
            // a[i - 1] (column j1) trade places, what lies between them
            // deleted from a or inserted from b.
            at(i + 1, j + 1) = std::min({at(i, j) + cost, at(i, j + 1) + 1, at(i + 1, j) + 1,
                                         at(i1, j1) + (i - i1 - 1) + 1 + (j - j1 - 1)});
        }
        last_row[ca] = i;
    }
    return static_cast<int32_t>(at(n + 1, m + 1));
}

std::vector<const char*> closest_names(const cmdarg* args, const char* typed, bool config_mode,
                                       int32_t max_distance, size_t max_names)
{
    CMD_ASSERT((NULL != args) && (NULL != typed));
    if (config_mode) {
        typed += std::strspn(typed, config_space);
    } else {
        while (typed[0] == '-' && typed[1] == '-') ++typed;
    }
    std::vector<const char*> names;
    if (max_distance < 0 || max_names == 0) return names;
    const size_t typed_length = std::strlen(typed);
    int32_t best = max_distance;
    for (int32_t i = 0; args[i].value != nullptr; ++i) {
        const char* name = mode_name(args[i], config_mode);
        if (is_empty(name)) continue;
        // Texts whose lengths differ by more than the bound are farther
        // apart than it; skipping them keeps the tables small.
        const size_t length = std::strlen(name);
        const size_t gap = length > typed_length ? length - typed_length : typed_length - length;
        if (gap > static_cast<size_t>(best)) continue;
        const int32_t distance = damerau_levenshtein_distance(typed, name);
        if (distance > best) continue;
        if (distance < best) {
            names.clear();
            best = distance;
        }
        if (names.size() < max_names) names.push_back(name);
    }
    return names;
}

std::optional<int64_t> parse_llong(const char* text, const char* name, cmd_error& err)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 0);
    if (*end != '\0') {
        fail(err, "%s (%s) is not an integer number", shown(name), text);
        return std::nullopt;
    }
    if ((v == LLONG_MAX || v == LLONG_MIN) && errno == ERANGE) {
        fail(err, "%s value (%s) exceeds long long integer range", shown(name), text);
        return std::nullopt;
    }
    return v;
}

std::optional<uint64_t> parse_ullong(const char* text, const char* name, cmd_error& err)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (*end != '\0') {
        fail(err, "%s (%s) is not an integer number", shown(name), text);
        return std::nullopt;
    }
    if (v == ULLONG_MAX && errno == ERANGE) {
        fail(err, "%s value (%s) exceeds unsigned long long integer range", shown(name), text);
        return std::nullopt;
    }
    return v;
}

std::optional<int32_t> parse_int(const char* text, const char* name, cmd_error& err)
{
    const std::optional<int64_t> v = parse_llong(text, name, err);
    if (!v) return std::nullopt;
    if (*v < INT32_MIN || *v > INT32_MAX) {
        fail(err, "%s value (%s) exceeds long integer range", shown(name), text);
        return std::nullopt;
    }
    return static_cast<int32_t>(*v);
}

std::optional<int32_t> parse_nonneg_int(const char* text, const char* name, cmd_error& err)
{
    const std::optional<int32_t> v = parse_int(text, name, err);
    if (!v) return std::nullopt;
    if (*v < 0) {
        fail(err, "%s positive value (%s) is negative", shown(name), text);
        return std::nullopt;
    }
    return v;
}

std::optional<uint32_t> parse_uint(const char* text, const char* name, cmd_error& err)
{
    const std::optional<uint64_t> v = parse_ullong(text, name, err);
    if (!v) return std::nullopt;
    if (*v > UINT32_MAX) {
        fail(err, "%s value (%s) exceeds unsigned long integer range", shown(name), text);
        return std::nullopt;
    }
    return static_cast<uint32_t>(*v);
}

std::optional<double> parse_double(const char* text, const char* name, cmd_error& err)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);  // overflow is not an error
    if (*end != '\0') {
        fail(err, "%s (%s) is not a floating point number", shown(name), text);
        return std::nullopt;
    }
    return v;
}

bool parse_int_pair(char* text, char sep, int32_t out[2], const char* name, cmd_error& err)
{
    const char sep_text[2] = {sep, '\0'};
    return store_int_pair(text, sep_text, out, name, false, err);
}

bool parse_nonneg_int_pair(char* text, char sep, int32_t out[2], const char* name, cmd_error& err)
{
    const char sep_text[2] = {sep, '\0'};
    return store_int_pair(text, sep_text, out, name, true, err);
}

bool parse_float_pair(char* text, char sep, float out[2], const char* name, cmd_error& err)
{
    const char sep_text[2] = {sep, '\0'};
    return store_float_pair(text, sep_text, out, name, err);
}

int32_t store_arg_value(cmdarg* arg, char* value, bool from_cmdline, cmd_error& err)
{
    const char* name = shown(from_cmdline ? arg->option : arg->config_name);
    const int32_t type = arg->type;
    void* const target = arg->value;

    if (is_flag_type(type)) {
        if (value != nullptr) {
            fail(err, "argument %s specifed with value %s", name, value);
            return CMD_FAILED;
        }
        *static_cast<int32_t*>(target) = kind_of(type) == ARG_FLAG ? 1 : arg->flag_value;
        return 0;
    }
    if (value == nullptr) {
        fail(err, "argument %s specifed without value", name);
        return CMD_FAILED;
    }
    if (!is_known_type(type)) return 1;

    // Separators of list values; ARG_INT_ARRAY alone does not take tabs.
    const char* const list_seps = kind_of(type) == ARG_INT_ARRAY ? " ," : " ,\t";
    const int32_t size = arg->array_size;
    auto to_int = [name, &err](const char* t) { return parse_int(t, name, err); };
    auto to_nonneg = [name, &err](const char* t) { return parse_nonneg_int(t, name, err); };
    auto to_llong = [name, &err](const char* t) { return parse_llong(t, name, err); };
    auto to_uint = [name, &err](const char* t) { return parse_uint(t, name, err); };
    auto to_ullong = [name, &err](const char* t) { return parse_ullong(t, name, err); };
    auto to_double = [name, &err](const char* t) { return parse_double(t, name, err); };
    bool ok = true;
    switch (kind_of(type)) {
    case ARG_STRING: {
        // Every text buffer of a table is CMD_TEXT_SIZE bytes (cmd_parse.h).
        const size_t len = std::strlen(value);
        if (len > static_cast<size_t>(CMD_TEXT_SIZE - 1)) {
            ok = fail(err, "%s value is too long (%zu characters, at most %d)", name, len,
                      CMD_TEXT_SIZE - 1);
            break;
        }
        std::memcpy(target, value, len + 1);
        break;
    }
    case ARG_INT:
    case ARG_LONG:
        ok = store_scalar<int32_t>(target, to_int(value));
        break;
    case ARG_NONNEG_INT:
        ok = store_scalar<int32_t>(target, to_nonneg(value));
        break;
    case ARG_LLONG:
        ok = store_scalar<int64_t>(target, to_llong(value));
        break;
    case ARG_UINT:
    case ARG_ULONG:
        ok = store_scalar<uint32_t>(target, to_uint(value));
        break;
    case ARG_ULLONG:
        ok = store_scalar<uint64_t>(target, to_ullong(value));
        break;
    case ARG_FLOAT:
        ok = store_scalar<float>(target, to_double(value));
        break;
    case ARG_DOUBLE:
        ok = store_scalar<double>(target, to_double(value));
        break;

    case ARG_INT_ARRAY:
    case ARG_LONG_ARRAY:
        ok = store_array(static_cast<int32_t*>(target), value, list_seps, size, name, err, to_int);
        break;
    case ARG_NONNEG_INT_ARRAY:
        ok = store_array(static_cast<int32_t*>(target), value, list_seps, size, name, err,
                         to_nonneg);
        break;
    case ARG_LLONG_ARRAY:
        ok =
            store_array(static_cast<int64_t*>(target), value, list_seps, size, name, err, to_llong);
        break;
    case ARG_UINT_ARRAY:
    case ARG_ULONG_ARRAY:
        ok =
            store_array(static_cast<uint32_t*>(target), value, list_seps, size, name, err, to_uint);
        break;
    case ARG_ULLONG_ARRAY:
        ok = store_array(static_cast<uint64_t*>(target), value, list_seps, size, name, err,
                         to_ullong);
        break;
    case ARG_FLOAT_ARRAY:
        ok = store_array(static_cast<float*>(target), value, list_seps, size, name, err, to_double);
        break;
    case ARG_DOUBLE_ARRAY:
        ok =
            store_array(static_cast<double*>(target), value, list_seps, size, name, err, to_double);
        break;

    // Pairs accept an upper-case X as well: the text is lower-cased first.
    case ARG_INT_PAIR_X:
        lower_case(value);
        ok = parse_int_pair(value, 'x', static_cast<int32_t*>(target), name, err);
        break;
    case ARG_INT_PAIR_COMMA:
        lower_case(value);
        ok = parse_int_pair(value, ',', static_cast<int32_t*>(target), name, err);
        break;
    case ARG_INT_PAIR_COLON:
        lower_case(value);
        ok = parse_int_pair(value, ':', static_cast<int32_t*>(target), name, err);
        break;
    case ARG_NONNEG_PAIR_X:
        lower_case(value);
        ok = parse_nonneg_int_pair(value, 'x', static_cast<int32_t*>(target), name, err);
        break;
    case ARG_NONNEG_PAIR_COMMA:
        lower_case(value);
        ok = parse_nonneg_int_pair(value, ',', static_cast<int32_t*>(target), name, err);
        break;
    case ARG_NONNEG_PAIR_COLON:
        lower_case(value);
        ok = parse_nonneg_int_pair(value, ':', static_cast<int32_t*>(target), name, err);
        break;
    case ARG_FLOAT_PAIR_X:
        lower_case(value);
        ok = parse_float_pair(value, 'x', static_cast<float*>(target), name, err);
        break;
    case ARG_FLOAT_PAIR_COMMA:
        lower_case(value);
        ok = parse_float_pair(value, ',', static_cast<float*>(target), name, err);
        break;
    case ARG_FLOAT_PAIR_COLON:
        lower_case(value);
        ok = parse_float_pair(value, ':', static_cast<float*>(target), name, err);
        break;

    // Ranges keep their case.
    case ARG_INT_RANGE:
        ok = store_int_pair(value, "..", static_cast<int32_t*>(target), name, false, err);
        break;
    case ARG_NONNEG_RANGE:
        ok = store_int_pair(value, "..", static_cast<int32_t*>(target), name, true, err);
        break;
    case ARG_FLOAT_RANGE:
        ok = store_float_pair(value, "..", static_cast<float*>(target), name, err);
        break;
    default:
        break;  // every known kind but the flags is handled above
    }
    return ok ? 0 : CMD_FAILED;
}
