#include "common/diag.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
exit_hook current_exit_hook = nullptr;

void vreport(const char* prefix, const char* fmt, va_list ap)
{
    std::fputs(prefix, stderr);
    std::vfprintf(stderr, fmt, ap);
}

// "\nError: <message>: <the system's text of errnum>\n".
void vreport_system(int errnum, const char* fmt, va_list ap)
{
    const char* reason = std::strerror(errnum);
    char saved[256];
    std::snprintf(saved, sizeof saved, "%s", reason);
    vreport("\nError: ", fmt, ap);
    std::fprintf(stderr, ": %s\n", saved);
}
}  // namespace

void set_exit_hook(exit_hook hook) { current_exit_hook = hook; }

void terminate_process(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (current_exit_hook != nullptr) {
        current_exit_hook(status);
    }
    std::exit(status);
}

void error_exit(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vreport("\nError: ", fmt, ap);
    va_end(ap);
    std::fputs("\n", stderr);
    terminate_process(2);
}

void programming_error_exit(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vreport("\nProgramming error: ", fmt, ap);
    va_end(ap);
    std::fputs("\n", stderr);
    terminate_process(2);
}

void system_error_exit(const char* fmt, ...)
{
    // Take the system's text first: printing may change errno.
    const int errnum = errno;
    va_list ap;
    va_start(ap, fmt);
    vreport_system(errnum, fmt, ap);
    va_end(ap);
    terminate_process(2);
}

void errno_error_exit(int errnum, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vreport_system(errnum, fmt, ap);
    va_end(ap);
    terminate_process(2);
}

void assertion_failure(const char* function, const char* file, int line, const char* condition)
{
    std::fprintf(stderr, "\nAssertion failure in function %s (%s:%d): %s", function, file, line,
                 condition);
    terminate_process(2);
}

void alloc_failure_exit()
{
    std::fputs("ERROR: Failed to allocate memory.\n", stderr);
    terminate_process(1);
}
