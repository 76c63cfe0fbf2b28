/*
 * Forks child processes, collects their output and how they ended, and offers the file and text
 * helpers that tests build on. Programs start through spawn, and finish_program then drains the
 * pipes, collects the child and clears the handle, so it is called once per started program.
 * Between the two, wait_for_file and wait_for_end can watch the child without collecting it.
 * run_in_child runs a function in a fork of the test itself, which lets write_output_file_limit
 * lower a limit without touching the test process. Setup errors in the parent are thrown as
 * exceptions, while those in a spawned child show up as its exit status.
 */
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// Starts `program` with its streams on pipes. A `limit` above 0 becomes the
// child's file-size limit. The stop signals get their default action back,
// whatever the test runner left them at.
started_program spawn(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, uint64_t limit, const spawn_options& options = {})
{
    // The read end stays -1 when the caller supplies its own stdout; finish_program then collects
    // standard error alone.
    int out_pipe[2] = {-1, -1};
    int err_pipe[2];
    if (options.stdout_fd >= 0) {
        // A copy, because both processes close out_pipe[1] below and the caller's own descriptor
        // has to stay open.
        out_pipe[1] = dup(options.stdout_fd);
        if (out_pipe[1] < 0) throw std::runtime_error("dup failed");
    } else if (pipe(out_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    // The pointers refer to the strings of `program` and `args`, which live until exec has
    // replaced the child. The array must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (out_pipe[0] >= 0) close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (options.stdin_fd >= 0) {
            dup2(options.stdin_fd, 0);
        } else {
            // Without a given stdin the child sees end of file at once, rather than waiting on the
            // terminal of the test runner.
            int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0) dup2(devnull, 0);
        }
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
        // So does SIGPIPE: a test program may ignore it for its own pipes, and
        // a shell pipeline in the child (`cat file | program`) would then
        // report a reader that stopped early as a write error.
        signal(SIGPIPE, SIG_DFL);
        // Ignored, so that the limit below makes writes fail with EFBIG; an
        // ignored disposition stays ignored across exec. Set in every child
        // so that a limit lowered later (limit_file_size_of) works too.
        signal(SIGXFSZ, SIG_IGN);
        // Sets the soft and the hard limit, so an unprivileged program cannot raise it again. A
        // limit that cannot be set ends the child with 126, and a missing folder or program with
        // 127, instead of running under the wrong conditions.
        if (limit > 0) {
            rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
        }
        // putenv keeps the pointer, which is fine here because the strings last until exec. A PATH
        // given this way also decides where execvp looks for the program.
        for (const std::string& setting : options.environment) {
            putenv(const_cast<char*>(setting.c_str()));
        }
        for (const auto& [resource, value] : options.limits) {
            rlimit rl{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            if (setrlimit(resource, &rl) != 0) _exit(126);
        }
        // Groups go first and the user last, since after setuid the process may no longer change
        // its groups. The chdir comes later, so the lowered user needs access to `cwd`.
        if (options.unprivileged && geteuid() == 0) {
            constexpr uid_t nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
                _exit(spawn_could_not_drop_privileges);
            }
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execvp(program.c_str(), argv.data());
        // _exit skips exit handlers and does not flush stdio buffers copied from the parent, whose
        // text would otherwise appear twice.
        _exit(127);
    }
    // The parent must drop its write ends, or read would not report end of file and finish_program
    // would wait forever.
    close(out_pipe[1]);
    close(err_pipe[1]);
    return {pid, out_pipe[0], err_pipe[0]};
}

}  // namespace

run_result finish_program(started_program& program)
{
    run_result r;
    // Both pipes are watched together: reading one to its end first could hang when the child
    // fills the other. poll ignores negative descriptors, so a stdout that was not piped, or a
    // stream already finished, takes no part.
    pollfd fds[2] = {{program.out_fd, POLLIN, 0}, {program.err_fd, POLLIN, 0}};
    int open_count = (program.out_fd >= 0 ? 1 : 0) + (program.err_fd >= 0 ? 1 : 0);
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up also leads to a read, because data may still be in the pipe; the stream
            // ends only when read returns nothing more.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (const pollfd& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int st = 0;
    // Waits only after the pipes are done, so the child cannot be stuck on a full pipe at this
    // point.
    waitpid(program.pid, &st, 0);
    // Sets either status or signal, and the other keeps its default.
    if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.signal = WTERMSIG(st);
    }
    // The descriptors are closed and the pid is collected, so the old values must not be used
    // again.
    program = started_program{};
    return r;
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd)
{
    started_program p = spawn(program, args, cwd, 0);
    return finish_program(p);
}

run_result run_zentrova(const std::vector<std::string>& args, const std::string& cwd)
{
    return run_program(ZENTROVA_BINARY, args, cwd);
}

run_result run_zentrova_file_limit(const std::vector<std::string>& args, const std::string& cwd,
                                   uint64_t limit)
{
    started_program p = spawn(ZENTROVA_BINARY, args, cwd, limit);
    return finish_program(p);
}

started_program start_zentrova(const std::vector<std::string>& args, const std::string& cwd)
{
    return spawn(ZENTROVA_BINARY, args, cwd, 0);
}

started_program start_zentrova_with(const std::vector<std::string>& args, const std::string& cwd,
                                    const spawn_options& options)
{
    return spawn(ZENTROVA_BINARY, args, cwd, 0, options);
}

started_program start_program_with(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& cwd, const spawn_options& options)
{
    return spawn(program, args, cwd, 0, options);
}

bool wait_for_end(pid_t pid, int milliseconds)
{
    // A steady clock, so that setting the system time does not change the wait. The child is
    // checked at least once, even with 0 milliseconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the ended child for finish_program to collect. With WNOHANG the call also
        // returns 0 when nothing has ended, which shows only in si_pid staying 0, so info is
        // zeroed on each round.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid != 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        usleep(1000);
    }
}

void limit_file_size_of(pid_t pid, uint64_t limit)
{
    rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    // prlimit reaches a child that is already running, where setrlimit would change the test
    // process itself.
    if (prlimit(pid, RLIMIT_FSIZE, &rl, nullptr) != 0) throw std::runtime_error("prlimit failed");
}

void limit_file_size(uint64_t limit)
{
    signal(SIGXFSZ, SIG_IGN);
    // Lowers the hard limit of the calling process too, which an unprivileged process cannot undo.
    // Call it in a child, as write_output_file_limit does.
    rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) throw std::runtime_error("setrlimit failed");
}

bool wait_for_file(const std::string& path, pid_t pid)
{
    // Polls every millisecond; the bound only keeps a broken run from
    // hanging the test.
    for (int i = 0; i < 60000; ++i) {
        if (std::filesystem::exists(path)) return true;
        if (pid > 0) {
            // Ended (the child is left for finish_program to collect)?
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid != 0) {
                // Looks again, because the child may have made the file after the check above and
                // before it ended.
                return std::filesystem::exists(path);
            }
        }
        usleep(1000);
    }
    return false;
}

scratch_dir::scratch_dir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "zentrova-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with its
    // own terminating null.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

scratch_dir::~scratch_dir()
{
    // The error_code form reports a failed removal without throwing, which in a destructor would
    // end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

namespace {
// The whole of a file, sized once: captures and rawvideo dumps run to many
// megabytes, and a buffer grown chunk by chunk copies and faults in every
// page several times over.
template <typename Bytes>
Bytes read_whole(FILE* f)
{
    Bytes bytes;
    // The size is only a first guess. If it cannot be found, the buffer stays empty and the loop
    // at the end reads the whole content.
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0) bytes.resize(static_cast<size_t>(size));
    }
    std::rewind(f);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    // Cuts off the unread tail when the file gave fewer bytes than its size promised.
    bytes.resize(got);
    // A file still growing past its size when it was taken.
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    return bytes;
}
}  // namespace

std::vector<uint8_t> read_file(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    // A missing file reads like an empty one; use file_exists where the difference matters.
    if (f == nullptr) return {};
    std::vector<uint8_t> bytes = read_whole<std::vector<uint8_t>>(f);
    std::fclose(f);
    return bytes;
}

std::string text_of(const std::string& path)
{
    const std::vector<uint8_t> bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::string> values_of(const std::string& text, const std::string& key)
{
    std::vector<std::string> values;
    for (const std::string& line : split(text, '\n')) {
        // The "=" is part of the match, so the key "time" does not pick up a line
        // "time_base=1/25".
        if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

double time_base_seconds(const std::string& text)
{
    const std::vector<std::string> time_base = values_of(text, "time_base");
    int num = 0;
    int den = 0;
    // Needs exactly one time_base line with two positive numbers: "1/1000" gives 0.001. The result
    // 0 means there was no usable value.
    if (time_base.size() != 1 || std::sscanf(time_base[0].c_str(), "%d/%d", &num, &den) != 2 ||
        num <= 0 || den <= 0) {
        return 0;
    }
    return static_cast<double>(num) / den;
}

std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        // Empty parts are kept except at the end: "a,,b," gives a, "" and b, and an empty text
        // gives no parts. Carriage returns are dropped, so CRLF files split like LF files.
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

void write_text_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> list_dir(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path))
        names.push_back(e.path().filename().string());
    // The directory iterator promises no order; sorting lets two listings be compared directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> temp_files_in(const std::string& path)
{
    std::vector<std::string> temps;
    for (const std::string& name : list_dir(path)) {
        // A size above 5 asks for at least one character between the leading dot and ".tmp".
        if (name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0) {
            temps.push_back(name);
        }
    }
    return temps;
}

bool have_tool(const std::string& tool)
{
    // `command -v` is built into the shell, so it has to go through sh.
    run_result r = run_program("sh", {"-c", "command -v " + tool});
    return r.status == 0;
}

std::string source_dir() { return ZENTROVA_SOURCE_DIR; }

void expect_same_run(const run_result& one, const run_result& other)
{
    // Both must have ended without a signal; two runs killed in the same way do not pass as equal.
    EXPECT_EQ(one.signal, 0);
    EXPECT_EQ(other.signal, 0);
    EXPECT_EQ(one.status, other.status);
    EXPECT_EQ(one.out, other.out);
    EXPECT_EQ(one.err, other.err);
}

void expect_same_files(const std::string& one, const std::string& other)
{
    const std::vector<std::string> names = list_dir(one);
    EXPECT_EQ(names, list_dir(other));
    for (const std::string& name : names) {
        // A subfolder counts by its name only; its files are not compared.
        if (std::filesystem::is_directory(one + "/" + name)) continue;
        // Comparing inside EXPECT_TRUE prints the file name on a failure, not the bytes of both
        // files.
        EXPECT_TRUE(read_file(one + "/" + name) == read_file(other + "/" + name)) << name;
    }
}

child_result run_in_child(const std::function<void()>& body)
{
    // Files take output of any length, so the child cannot block while the parent waits for it to
    // end before reading.
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    // Text still buffered at the fork would be copied into the child and end up in its captured
    // output.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        body();
        // _exit does not flush stdio, so the output of `body` would be lost without these two
        // calls.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    child_result r;
    r.out = read_whole<std::string>(out);
    r.err = read_whole<std::string>(err);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::fclose(out);
    std::fclose(err);
    return r;
}

std::string re_quote(std::string_view text)
{
    std::string out;
    for (char c : text) {
        // Puts a backslash before each character that has a meaning in a regular expression:
        // "f(1)" becomes "f\(1\)".
        if (std::strchr(".[]{}()\\*+?^$|", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

std::string error_re(std::string_view msg)
{
    // Anchored at both ends, so the message has to be the whole text and not just a part of it.
    return "^" + re_quote("\nError: " + std::string(msg) + "\n") + "$";
}

std::string programming_re(std::string_view msg)
{
    return "^" + re_quote("\nProgramming error: " + std::string(msg) + "\n") + "$";
}

int write_output(const std::string& path, const std::function<int(out_file&)>& write, int* error)
{
    // One handle per thread, kept from call to call as a worker keeps its
    // own: its buffer is allocated once, not once per file (thousands of
    // small files in some tests).
    thread_local out_file f;
    // The handle outlives the call, so each setting that `write` may change is put back before the
    // next file is created.
    f.sync_on_close = false;  // scratch files
    f.whole = false;          // nothing of an earlier call's settings stays
    f.hash = nullptr;
    pending_file pending;
    if (error != nullptr) *error = 0;
    if (!out_create(f, path.c_str(), pending)) {
        if (error != nullptr) *error = f.error;
        // The status -100 marks a file that could not be created; `write` has not run then.
        return -100;
    }
    int status = write(f);
    const bool closed = out_close(f);
    // A failed close counts only if `write` succeeded, so the earlier failure keeps its own
    // status.
    if (status == 0 && !closed) status = 1;
    int rename_error = 0;
    // Commits only after writing and closing have both succeeded, so a failed write does not reach
    // `path`.
    if (status == 0) {
        rename_error = pending_commit(pending);
        if (rename_error != 0) status = 1;
    }
    if (error != nullptr) *error = f.error != 0 ? f.error : rename_error;
    // Also runs after a commit, so pending_discard must leave a committed file alone.
    pending_discard(pending);
    return status;
}

limited_write write_output_file_limit(const std::string& path, uint64_t limit,
                                      const std::function<int(out_file&)>& write)
{
    child_result r = run_in_child([&] {
        limit_file_size(limit);
        int error = 0;
        const int status = write_output(path, write, &error);
        // The two numbers return to the parent as captured text, so `write` must print nothing to
        // stdout. The limit holds for the capture file as well and has to leave room for them.
        std::printf("%d %d", status, error);
    });
    limited_write w;
    if (r.status != 0 || std::sscanf(r.out.c_str(), "%d %d", &w.status, &w.error) != 2) {
        throw std::runtime_error("the limited write did not report: " + r.err);
    }
    return w;
}

std::string without_sanitizer_lines(const std::string& err)
{
    std::string kept;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        // The line feed belongs to its line, so a dropped line leaves no blank one behind; a last
        // line without one runs to the end of the text.
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(start, 2, "==") != 0) kept.append(err, start, end - start);
        start = end;
    }
    return kept;
}

std::vector<std::string> run_args(int width, int height, int bits, const std::string& plan,
                                  const std::vector<std::string>& extra)
{
    std::vector<std::string> a = {"-bpc", std::to_string(bits),   "-pw", std::to_string(width),
                                  "-ph",  std::to_string(height), "-bw", "0,25,25,25",
                                  "-ma",  "0,50,-50,100",         "-fp", plan};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

std::string frame_name(int frame, const std::string& extension)
{
    char name[64];
    // Pads the number to six digits: frame 7 with "ppm" gives out_000007.ppm.
    std::snprintf(name, sizeof name, "out_%06d.%s", frame, extension.c_str());
    return name;
}

std::vector<std::string> with_parameter(std::vector<std::string> args, const std::string& parameter)
{
    // `args` is a copy, so the caller's list stays as it was and calls can be nested to add
    // several parameters.
    args.push_back("-O");
    args.push_back(parameter);
    return args;
}

void PrintTo(const run_setting& s, std::ostream* os) { *os << s.name; }
