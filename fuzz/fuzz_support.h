// Shared harness of the fuzz targets.
//
// The parsing engine rejects bad input by returning a failure status and a
// cmd_error; fuzz_check_status checks that pair. The frame plan rejects bad
// input by ending the process: in the fuzz targets terminate_process calls an
// exit hook that throws fuzz_exit instead; LLVMFuzzerTestOneInput catches
// it, so one rejected input costs an unwind instead of the whole fuzzing
// process. For the engine targets a fuzz_exit is itself a fault.
//
// Files opened with fopen and the array of frame counts are tracked (the
// targets are linked with --wrap=fopen,fclose,calloc,free): a routine that
// ends the process normally leaves the operating system to close its files
// and free its memory, but an unwinding exit does not, so the harness
// closes and frees what the unwound code left behind after every input.
// The engine must leave nothing behind at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parsing/cmd_parse.h"

struct fuzz_exit {
    int status;
};

// Installs the exit hook, sends standard output to /dev/null (the plan and
// banner lines only cost time) and remembers the descriptors open at start.
void fuzz_init();

// Puts every parameter back to its start-up state: arrays attached,
// defaults set, include_file and override_line empty, the run's
// configuration counts at 0, no help request.
void fuzz_reset_params();

// Called before each input: resets the parameters and starts tracking the
// files that the input opens.
void fuzz_begin_input();

// Called after each input: closes the files and frees the frame-count array
// that an unwound exit left behind. Returns how many files were left open.
int fuzz_release_leftovers();

// calloc tracking for the frame-count array: between fuzz_track_calloc(true)
// and fuzz_track_calloc(false) the last block returned by calloc is
// remembered until it is freed.
void fuzz_track_calloc(bool on);

// Checks an engine routine's result: a failure (`failed`) fills `err` with a
// kind and a message (and an errno for a system error only); a success leaves
// it as it was given, empty. `routine` names the routine in the message.
void fuzz_check_status(const char* routine, bool failed, const cmd_error& err);

// Stops the fuzzer with a message when an invariant of a routine's result
// does not hold (libFuzzer reports the abort as a crash with the input).
[[noreturn]] void fuzz_fail(const char* what);
