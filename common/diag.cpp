/*
 * Reports fatal errors on stderr and ends the process. Each reporting routine claims the end
 * first, prints its message, then calls terminate_process, which claims again, flushes and leaves
 * through the hook, the clean-up or plain exit. The claim is a process-wide flag paired with a
 * per-thread one, so the second claim by the same thread passes instead of waiting on itself.
 */
#include "common/diag.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {
// Not atomic, unlike the clean-up below: set it while no other thread can be ending the process.
exit_hook current_exit_hook = nullptr;
std::atomic<process_end_cleanup> current_cleanup{nullptr};

void vreport(const char* prefix, const char* fmt, va_list ap)
{
    std::fputs(prefix, stderr);
    std::vfprintf(stderr, fmt, ap);
}

// "\nError: <message>: <the system's text of errnum>\n".
void vreport_system(int errnum, const char* fmt, va_list ap)
{
    // Copied before printing, since strerror may return a shared buffer that a later call
    // overwrites; text beyond 255 characters is cut.
    const char* reason = std::strerror(errnum);
    char saved[256];
    std::snprintf(saved, sizeof saved, "%s", reason);
    vreport("\nError: ", fmt, ap);
    std::fprintf(stderr, ": %s\n", saved);
}
}  // namespace

void set_exit_hook(exit_hook hook) { current_exit_hook = hook; }

void set_process_end_cleanup(process_end_cleanup cleanup) { current_cleanup.store(cleanup); }

namespace {
std::atomic<bool> end_claimed{false};
thread_local bool end_claimed_here = false;
}  // namespace

bool try_begin_process_end()
{
    // Under a hook nothing is claimed, so the process can come through here again after the hook
    // unwinds.
    if (current_exit_hook != nullptr || end_claimed_here) return true;
    // The exchange is one atomic step: of two threads failing together, exactly one sees false and
    // wins.
    if (end_claimed.exchange(true)) return false;
    end_claimed_here = true;
    return true;
}

// The first caller wins; a later caller on another thread sleeps until the
// winner's exit takes the whole process down.
void begin_process_end()
{
    if (try_begin_process_end()) return;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void terminate_process(int status)
{
    begin_process_end();
    std::fflush(stdout);
    std::fflush(stderr);
    if (current_exit_hook != nullptr) {
        // A hook that throws leaves here; one that returned would fall through to the real exit.
        current_exit_hook(status);
    }
    const process_end_cleanup cleanup = current_cleanup.load();
    if (cleanup != nullptr) {
        cleanup();
        // _Exit does not flush stdio, so whatever the clean-up printed is pushed out here.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    std::exit(status);
}

void error_exit(const char* fmt, ...)
{
    begin_process_end();
    va_list ap;
    va_start(ap, fmt);
    vreport("\nError: ", fmt, ap);
    va_end(ap);
    std::fputs("\n", stderr);
    terminate_process(2);
}

void programming_error_exit(const char* fmt, ...)
{
    begin_process_end();
    va_list ap;
    va_start(ap, fmt);
    vreport("\nProgramming error: ", fmt, ap);
    va_end(ap);
    std::fputs("\n", stderr);
    terminate_process(2);
}

void system_error_exit(const char* fmt, ...)
{
    // Take the system's error first: printing may change errno.
    const int errnum = errno;
    begin_process_end();
    va_list ap;
    va_start(ap, fmt);
    vreport_system(errnum, fmt, ap);
    va_end(ap);
    terminate_process(2);
}

void errno_error_exit(int errnum, const char* fmt, ...)
{
    // errnum arrives as an argument, so nothing done from here on can disturb it.
    begin_process_end();
    va_list ap;
    va_start(ap, fmt);
    vreport_system(errnum, fmt, ap);
    va_end(ap);
    terminate_process(2);
}

void assertion_failure(const char* function, const char* file, int line, const char* condition)
{
    begin_process_end();
    std::fprintf(stderr, "\nAssertion failure in function %s (%s:%d): %s", function, file, line,
                 condition);
    terminate_process(2);
}

void alloc_failure_exit()
{
    begin_process_end();
    std::fputs("ERROR: Failed to allocate memory.\n", stderr);
    terminate_process(1);
}
