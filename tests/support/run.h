// Test helpers: run the built zentrova binary (or any program) and capture
// its streams and exit status; make scratch folders; read files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct run_result {
    std::string out;      // standard output
    std::string err;      // standard error
    int status = -1;      // exit status, or -1 when ended by a signal
    int signal = 0;       // the signal that ended it, 0 if none
};

// Runs `program` with `args` in folder `cwd` ("" = current folder).
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd = "");
// Runs the built zentrova binary.
run_result run_zentrova(const std::vector<std::string>& args, const std::string& cwd = "");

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
void write_text_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
// True when `tool` is found on PATH.
bool have_tool(const std::string& tool);
// Path of the source tree (for examples/).
std::string source_dir();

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
