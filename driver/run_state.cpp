#include "driver/run_state.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "common/diag.h"
#include "driver/stop_signals.h"

namespace {

run_state* the_run = nullptr;

// Removes the run's temporary files before the process ends. The lock is
// kept until the end, so that no worker renames or creates a file after.
void remove_run_files()
{
    if (the_run == nullptr) return;
    the_run->temps.lock.lock();
    temp_registry_remove_all(the_run->temps);
}

// A stop signal. The lock comes first: the main thread may hold it while it
// reports a failure of the run's last outputs, and then ends the process
// itself. When another thread is ending the process already, the signal
// changes nothing.
void end_on_stop_signal(int sig)
{
    std::unique_lock<std::recursive_mutex> held(the_run->temps.lock);
    if (the_run->finished) return;  // everything was committed: the run succeeded
    if (!try_begin_process_end()) return;
    temp_registry_remove_all(the_run->temps);
    std::fprintf(stderr, "interrupted: frames before %d are complete\n", the_run->first_incomplete);
    held.release();  // kept locked until the end
    terminate_process(128 + sig);
}

}  // namespace

run_state& run_state_begin(int32_t first)
{
    // Before this point no output file exists and a stop signal's default
    // action ends the process.
    the_run = new (std::nothrow) run_state;
    if (the_run == nullptr) alloc_failure_exit();
    the_run->first_incomplete = first;
    set_process_end_cleanup(remove_run_files);
    install_stop_signals(end_on_stop_signal);
    return *the_run;
}

void report_interrupted(int32_t first_incomplete, int sig)
{
    begin_process_end();
    std::fprintf(stderr, "interrupted: frames before %d are complete\n", first_incomplete);
    terminate_process(128 + sig);
}
