// Shared diagnostics: every routine that ends the process goes through here.
//
// error_exit, programming_error_exit, system_error_exit, errno_error_exit
// and the parsing engine's assertion report print on the standard error
// stream and end the process with status 2. alloc_failure_exit prints the
// allocation message and ends with status 1. terminate_process is the single
// place where the process ends, so that a fuzzing build can turn process
// exits into a return to the fuzz target (see set_exit_hook).
#pragma once

#include <cstdint>

[[noreturn]] void error_exit(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void programming_error_exit(const char* fmt, ...)
    __attribute__((format(printf, 1, 2)));
// "\nError: <message>: <strerror(errno)>\n", status 2.
[[noreturn]] void system_error_exit(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// system_error_exit with the system's text of `errnum`, an errno value taken
// when the failure happened.
[[noreturn]] void errno_error_exit(int errnum, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// "\nAssertion failure in function %s (%s:%d): %s", status 2.
[[noreturn]] void assertion_failure(const char* function, const char* file, int line,
                                    const char* condition);

// "ERROR: Failed to allocate memory.\n" on the standard error stream, status 1.
[[noreturn]] void alloc_failure_exit();

// Called first by whatever reports a failure and then ends the process
// (every routine here calls it). Several threads may fail at once: the first
// caller returns and goes on to report and end the process; any later
// caller, on another thread, waits here for the end, so that one report is
// printed. A thread that already called it returns at once. With an exit
// hook set (fuzzing, one thread) every caller returns.
void begin_process_end();
// begin_process_end without the wait: false (and nothing claimed) when
// another thread already claimed the end, for a caller that must not sleep
// while it holds what that thread needs.
bool try_begin_process_end();

// Flushes both standard streams and ends the process with the status. Once
// a clean-up is set (see set_process_end_cleanup), it runs first and the
// process ends without exit handlers: other threads may still be at work
// then, inside library code that exit handlers would tear down.
[[noreturn]] void terminate_process(int status);

// What must happen before the process ends while threads work (the frame
// loop's temporary files are removed); set once by the program before it
// starts them, or null.
using process_end_cleanup = void (*)();
void set_process_end_cleanup(process_end_cleanup cleanup);

// Fuzzing support: when a hook is set, terminate_process calls it instead of
// ending the process. The hook must not return: the fuzz targets throw an
// exception from it, which unwinds (running destructors) back to the
// target. Never set in the product.
using exit_hook = void (*)(int status);
void set_exit_hook(exit_hook hook);
