// Fuzz target: configuration files with INCLUDE nesting, read by
// read_config_file with the program's own descriptor table.
//
// The input is split into up to three files at lines that hold exactly
// "@@@" (the first two such lines split; later ones stay in the last file):
// a.cfg, b.cfg and c.cfg in a private folder that the process works in, so
// that "INCLUDE b.cfg" reaches the second part. A file without a part does
// not exist, so INCLUDE of it fails to open. Reading starts at a.cfg.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/params.h"
#include "fuzz/fuzz_support.h"
#include "parsing/cmd_parse.h"

namespace {

constexpr const char* file_names[3] = {"a.cfg", "b.cfg", "c.cfg"};
std::string work_dir;

void remove_work_dir()
{
    if (work_dir.empty()) return;
    for (const char* name : file_names) unlink(name);
    if (chdir("/") == 0) rmdir(work_dir.c_str());
}

void write_part(const char* name, const uint8_t* data, size_t size)
{
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fuzz_fail("cannot create a configuration file in the work folder");
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) fuzz_fail("cannot write a configuration file in the work folder");
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// Finds the next separator line at or after `from`; returns its start and
// sets `after` to the first byte behind it (or returns size when none).
size_t find_separator(const uint8_t* data, size_t size, size_t from, size_t* after)
{
    static constexpr char mark[] = "@@@";
    for (size_t start = from; start < size;) {
        const auto* lf = static_cast<const uint8_t*>(std::memchr(data + start, '\n', size - start));
        const size_t end = lf != nullptr ? static_cast<size_t>(lf - data) : size;
        if (end - start == 3 && std::memcmp(data + start, mark, 3) == 0) {
            *after = lf != nullptr ? end + 1 : end;
            return start;
        }
        if (lf == nullptr) break;
        start = end + 1;
    }
    *after = size;
    return size;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_init();
    char templ[] = "/tmp/zentrova-fuzz-XXXXXX";
    if (mkdtemp(templ) == nullptr) fuzz_fail("cannot create the work folder");
    work_dir = templ;
    if (chdir(templ) != 0) fuzz_fail("cannot enter the work folder");
    std::atexit(remove_work_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Split into at most three parts.
    size_t bounds[3][2];
    int parts = 0;
    size_t start = 0;
    while (parts < 3) {
        size_t after = size;
        const size_t end = parts < 2 ? find_separator(data, size, start, &after) : size;
        bounds[parts][0] = start;
        bounds[parts][1] = end;
        ++parts;
        if (end == size) break;  // no further separator
        start = after;
    }
    for (int i = 0; i < 3; ++i) {
        if (i < parts) {
            write_part(file_names[i], data + bounds[i][0], bounds[i][1] - bounds[i][0]);
        } else {
            unlink(file_names[i]);
        }
    }

    fuzz_begin_input();
    std::memcpy(include_file, "a.cfg", 6);
    config_input input = {include_file, 0, 0};  // each input is a run of its own
    cmd_error err;
    try {
        const bool ok = read_config_file(cmdargs, &input, err);
        fuzz_check_status("read_config_file", !ok, err);
        if (ok) {
            if (include_file[0] != '\0') fuzz_fail("include_file left set after reading");
            if (input.files_opened < 1 || input.files_opened > CONFIG_MAX_FILES) {
                fuzz_fail("a run read with a file count outside 1..CONFIG_MAX_FILES");
            }
            if (input.bytes_read < 0 || input.bytes_read > CONFIG_MAX_BYTES) {
                fuzz_fail("a run read more than CONFIG_MAX_BYTES");
            }
        }
    } catch (const fuzz_exit&) {
        fuzz_fail("read_config_file ended the process instead of returning a status");
    }
    if (fuzz_release_leftovers() != 0) fuzz_fail("read_config_file left a file open");
    return 0;
}
