// Stopping a run cleanly on SIGINT, SIGTERM and SIGHUP.
//
// install_stop_signals gives the three signals a handler that only records
// which one arrived; a signal that was ignored when the program started
// (nohup, background jobs) stays ignored. The frame loop asks stop_signal()
// before each frame and after each file it writes; once it is set the loop
// removes its temporary files, reports the first frame not completed and
// ends with status 128 + the signal number.
#pragma once

void install_stop_signals();
// The first stop signal received, 0 while none arrived. Safe to call from
// any thread.
int stop_signal();
