// Test helpers: run the built zentrova binary (or any program) and capture
// its streams and exit status, also with a file-size limit or while the test
// acts on the running process; make scratch folders; read files; write one
// output file the way the program does; compare two runs and their folders.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/out_file.h"

struct run_result {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it, 0 if none
};

// Arguments of a small run: `bits` per component, width x height, the lanes
// -bw 0,25,25,25 -ma 0,50,-50,100, the frame pattern `plan`, then `extra`.
std::vector<std::string> run_args(int width, int height, int bits, const std::string& plan,
                                  const std::vector<std::string>& extra = {});
// `args` followed by -O `parameter` (e.g. "THREADS 3").
std::vector<std::string> with_parameter(std::vector<std::string> args,
                                        const std::string& parameter);

// One case of a small run: its name, the picture size and depth that
// run_args takes, and the output options that follow the plan.
struct run_setting {
    const char* name;
    int width;
    int height;
    int bits;
    std::vector<std::string> outputs;
};
// Prints the case's name.
void PrintTo(const run_setting& s, std::ostream* os);

// "out_NNNNNN.<extension>": the name of frame `frame` with the default base name.
std::string frame_name(int frame, const std::string& extension);

// Runs `program` with `args` in folder `cwd` ("" = current folder).
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd = "");
// Runs the built zentrova binary.
run_result run_zentrova(const std::vector<std::string>& args, const std::string& cwd = "");
// Runs the built zentrova binary with its file-size limit (RLIMIT_FSIZE) set
// to `limit` bytes and SIGXFSZ ignored, so that a write past the limit fails
// with EFBIG ("File too large") instead of ending the process.
run_result run_zentrova_file_limit(const std::vector<std::string>& args, const std::string& cwd,
                                   uint64_t limit);

// A program started in the background; its streams go to pipes that
// finish_program reads, so it must not write more than a pipe holds (64 KiB)
// before finish_program is called.
struct started_program {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};
started_program start_zentrova(const std::vector<std::string>& args, const std::string& cwd);

// How start_zentrova_with starts the program besides its arguments.
struct spawn_options {
    // Standard output goes to this descriptor instead of a pipe that
    // finish_program reads (its out is then empty); -1 for the pipe.
    int stdout_fd = -1;
    // Resource limits (RLIMIT_*, value for soft and hard limit) set in the
    // child before it runs the program.
    std::vector<std::pair<int, uint64_t>> limits;
    // Run as the unprivileged user "nobody" (uid and gid 65534) when started
    // as root: limits such as RLIMIT_NPROC do not bind root. The child ends
    // with status 125 when it cannot change its user.
    bool unprivileged = false;
    // Environment settings added in the child, "NAME=value".
    std::vector<std::string> environment;
    // Standard input comes from this descriptor instead of /dev/null; -1
    // for /dev/null.
    int stdin_fd = -1;
};
constexpr int spawn_could_not_drop_privileges = 125;
started_program start_zentrova_with(const std::vector<std::string>& args, const std::string& cwd,
                                    const spawn_options& options);
// Any program (a path), started as start_zentrova_with starts the generator.
started_program start_program_with(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& cwd, const spawn_options& options);
// Waits until the program has ended, for at most `milliseconds`; true when
// it has (it is left for finish_program to collect).
bool wait_for_end(pid_t pid, int milliseconds);
// Reads the streams to their end and waits for the program.
run_result finish_program(started_program& program);
// Lowers the file-size limit of a running child (SIGXFSZ must be ignored in
// it, as start_zentrova does), so that its next write past `limit` fails.
void limit_file_size_of(pid_t pid, uint64_t limit);
// Sets this process's file-size limit and ignores SIGXFSZ; for use inside
// run_in_child.
void limit_file_size(uint64_t limit);
// Waits until `path` exists; false when it has not appeared within a
// generous bound (a minute) or when process `pid` (if given) has ended.
bool wait_for_file(const std::string& path, pid_t pid = -1);

// A fresh empty folder under the system's temporary folder; removed by the
// destructor.
struct scratch_dir {
    std::string path;
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

std::vector<uint8_t> read_file(const std::string& path);
// The bytes of a file as a string ("" when it cannot be read).
std::string text_of(const std::string& path);
// The parts of `text` between the `sep` characters, without carriage
// returns; a last part that is empty is left out.
std::vector<std::string> split(const std::string& text, char sep);
// The values of the "key=value" lines of ffprobe's default writer (-of
// default=nw=1), in order.
std::vector<std::string> values_of(const std::string& text, const std::string& key);
// Seconds per tick of the one "time_base=NUM/DEN" line of such output; 0
// when there is not exactly one readable line.
double time_base_seconds(const std::string& text);
void write_text_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> list_dir(const std::string& path);
// Names in a folder that look like the program's temporary files
// (".zt<pid>-<n>.tmp").
std::vector<std::string> temp_files_in(const std::string& path);
// True when `tool` is found on PATH.
bool have_tool(const std::string& tool);
// Path of the source tree (for examples/).
std::string source_dir();

// Both runs ended the same way (neither by a signal) and wrote the same
// streams.
void expect_same_run(const run_result& one, const run_result& other);
// Both folders hold the same names, files with the same bytes.
void expect_same_files(const std::string& one, const std::string& other);

// Runs `body` in a forked child with its standard streams captured; the
// status is the child's exit status (0 when body returns), -1 on a signal.
struct child_result {
    std::string out;
    std::string err;
    int status = -1;
};
child_result run_in_child(const std::function<void()>& body);

// Regular expressions (for EXPECT_EXIT) matching a whole standard error
// stream: `text` quoted literally; an error_exit / programming_error_exit
// report of `msg`.
std::string re_quote(std::string_view text);
std::string error_re(std::string_view msg);
std::string programming_re(std::string_view msg);

// The text without the lines a sanitizer runtime adds ("==pid==WARNING:
// ..."), which are not the program's output.
std::string without_sanitizer_lines(const std::string& err);

// Writes one output file the way the program does: `write` fills an out_file
// created under the temporary name of `path`; the file is renamed onto `path`
// when `write` returns 0 and the close succeeds, and removed otherwise. The
// data is not forced to the storage device (no fsync).
// Returns write's status, 1 when only the close or the rename failed, and -100
// when the temporary file could not be created. `error`, when given, receives
// the errno behind a failure (0 when there was none).
int write_output(const std::string& path, const std::function<int(out_file&)>& write,
                 int* error = nullptr);

// write_output in a forked child whose file-size limit is `limit` bytes
// (SIGXFSZ ignored), for writes that must fail with EFBIG: write's status as
// write_output returns it and the errno behind the failure.
struct limited_write {
    int status = 0;
    int error = 0;
};
limited_write write_output_file_limit(const std::string& path, uint64_t limit,
                                      const std::function<int(out_file&)>& write);
