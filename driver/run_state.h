// What ends the generator's process while frames are made must know: the
// temporary files to remove and the first frame not complete. The state is
// made once, before the first output file exists, and never released: the
// thread taking stop signals may read it until the process ends.
//
// From run_state_begin on, a stop signal (SIGINT, SIGTERM, SIGHUP) abandons
// the frame in progress wherever it is (a blocked open or write, a long
// frame), removes the run's temporary files and reports the frames
// committed so far complete ("interrupted: frames before N are complete",
// status 128 + the signal); whatever else ends the process removes the
// temporary files first.
#pragma once

#include <cstdint>

#include "common/out_file.h"

struct run_state {
    temp_registry temps;
    int32_t first_incomplete = 0;  // guarded by temps.lock
    bool finished = false;         // every output committed; guarded by temps.lock
};

// Makes the run's state with frame `first` the first incomplete one, and
// takes the stop signals from here on.
run_state& run_state_begin(int32_t first);

// The stop message and status for a run stopped before frame
// `first_incomplete` by signal `sig`.
[[noreturn]] void report_interrupted(int32_t first_incomplete, int sig);
