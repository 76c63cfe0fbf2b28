/*
 * Stands between the parsing code and the C library so that a fuzz target can run many inputs in
 * one process. Each input goes from fuzz_begin_input, through the routine under test, to
 * fuzz_release_leftovers. In between, the wrappers record open files and one calloc block in the
 * file-level state, which is unlocked and so suits one thread. fuzz_fail aborts the process when a
 * check does not hold.
 */
#include "fuzz/fuzz_support.h"

#include <sanitizer/common_interface_defs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/diag.h"
#include "driver/params.h"

extern "C" {
FILE* __real_fopen(const char* name, const char* mode);
int __real_fclose(FILE* file);
void* __real_calloc(size_t count, size_t size);
void __real_free(void* p);
}

namespace {

// Nesting of configuration files is bounded (CONFIG_MAX_DEPTH), so a small
// table of open files is enough; a full table stops the fuzzer.
constexpr int max_tracked_files = 64;
FILE* open_files[max_tracked_files];
int open_file_count = 0;

bool file_tracking = false;
bool calloc_tracking = false;
void* tracked_block = nullptr;

// Never reset, so each kind of leftover is reported once per process, not once per input.
bool leftover_files_reported = false;
bool leftover_block_reported = false;

[[noreturn]] void throw_exit(int status) { throw fuzz_exit{status}; }

}  // namespace

extern "C" FILE* __wrap_fopen(const char* name, const char* mode)
{
    FILE* file = __real_fopen(name, mode);
    if (file != nullptr && file_tracking) {
        if (open_file_count == max_tracked_files) fuzz_fail("too many open files tracked");
        open_files[open_file_count++] = file;
    }
    return file;
}

extern "C" int __wrap_fclose(FILE* file)
{
    // Runs even with tracking off, because fuzz_release_leftovers clears the flag before it closes
    // files. The last entry fills the gap, so order is not kept: closing slot 0 of 3 moves slot 2
    // there and leaves 2.
    for (int i = 0; i < open_file_count; ++i) {
        if (open_files[i] == file) {
            open_files[i] = open_files[--open_file_count];
            break;
        }
    }
    return __real_fclose(file);
}

extern "C" void* __wrap_calloc(size_t count, size_t size)
{
    void* p = __real_calloc(count, size);
    if (calloc_tracking) tracked_block = p;
    return p;
}

extern "C" void __wrap_free(void* p)
{
    // Forgetting the block here keeps fuzz_release_leftovers from freeing it a second time.
    if (p != nullptr && p == tracked_block) tracked_block = nullptr;
    __real_free(p);
}

void fuzz_init()
{
    set_exit_hook(throw_exit);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fuzz_fail("cannot redirect stdout");
}

void fuzz_begin_input()
{
    fuzz_reset_params();
    // Drops entries without closing them, so the previous input must already have gone through
    // fuzz_release_leftovers.
    open_file_count = 0;
    file_tracking = true;
}

void fuzz_reset_params()
{
    // Static, so the attached arrays outlive this call.
    static double bar_widths[4];
    static double motion_amounts[4];
    attach_param_arrays(bar_widths, motion_amounts);
    set_param_defaults();
    include_file[0] = '\0';
    override_line[0] = '\0';
    config_reading.files_opened = 0;
    config_reading.bytes_read = 0;
    help_requested = 0;
    DPXW_BYTE_SWAP = 0;
    std::memcpy(BASE_FILENAME, "out", 4);
}

void fuzz_track_calloc(bool on)
{
    calloc_tracking = on;
    // Turning tracking off keeps the remembered block, which stays eligible for release until it
    // is freed.
    if (on) tracked_block = nullptr;
}

int fuzz_release_leftovers()
{
    file_tracking = false;
    const int left = open_file_count;
    if (left > 0 && !leftover_files_reported) {
        leftover_files_reported = true;
        std::fprintf(stderr,
                     "fuzz: %d configuration file(s) left open by an unwound exit; closing them "
                     "(reported once)\n",
                     left);
    }
    while (open_file_count > 0) __wrap_fclose(open_files[open_file_count - 1]);
    calloc_tracking = false;
    if (tracked_block != nullptr) {
        if (!leftover_block_reported) {
            leftover_block_reported = true;
            std::fprintf(stderr,
                         "fuzz: frame-count array left allocated by an unwound exit; freeing it "
                         "(reported once)\n");
        }
        __wrap_free(tracked_block);
    }
    return left;
}

void fuzz_check_status(const char* routine, bool failed, const cmd_error& err)
{
    const char* fault = nullptr;
    if (!failed) {
        if (err != cmd_error{}) fault = "filled its error on success";
    } else if (err.kind == cmd_error_kind::none) {
        fault = "failed without an error kind";
    } else if (err.message.empty()) {
        // True when only one side holds: a system_error with errno 0, or another kind with errno
        // 2.
        fault = "failed without a message";
    } else if ((err.kind == cmd_error_kind::system_error) != (err.system_errno != 0)) {
        fault = "recorded an errno with a failure that is no system error, or none with one";
    }
    if (fault != nullptr) fuzz_fail((std::string(routine) + " " + fault).c_str());
}

void fuzz_fail(const char* what)
{
    // Standard error may be closed by -close_fd_mask; the sanitizer's report
    // stream stays with libFuzzer's output.
    std::fprintf(stderr, "fuzz: invariant failed: %s\n", what);
    std::fflush(stderr);
    __sanitizer_report_error_summary(what);
    std::abort();
}
