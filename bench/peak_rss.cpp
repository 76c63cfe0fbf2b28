// Peak resident set of one command, for the benchmark.
//
// A process keeps the largest resident set it ever had across exec, so a
// command started straight from the Python harness reports at least the
// interpreter's own size. This small launcher forks the command from a
// process of its own size, waits for it and writes the child's peak RSS in
// bytes to the file named first. Standard streams pass through untouched;
// the exit status is the command's (128 + signal when a signal ended it).
//
// Usage: peak_rss RESULT_FILE COMMAND [ARG...]

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_rss RESULT_FILE COMMAND [ARG...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("peak_rss: fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror("peak_rss: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t got;
    do {
        got = wait4(pid, &status, 0, &usage);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        std::perror("peak_rss: wait4");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr ||
        std::fprintf(out, "%lld\n", static_cast<long long>(usage.ru_maxrss) * 1024) < 0 ||
        std::fclose(out) != 0) {
        std::perror("peak_rss: result file");
        return 2;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
