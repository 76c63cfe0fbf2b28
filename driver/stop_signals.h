// Stopping a run on SIGINT, SIGTERM and SIGHUP, whatever it is doing.
//
// install_stop_signals blocks the three signals in the calling thread (and so
// in every thread it starts later) and starts one thread that takes them
// (sigwait) and calls `on_stop` with the signal. The other threads may be
// blocked anywhere, in the open of a FIFO without a reader or a write to a
// pipe whose reader stalls, or busy with a frame of any size: `on_stop` ends
// the process on its own (it removes the temporary files, reports and exits)
// without waiting for them. A signal that was ignored when the program
// started (nohup, background jobs) stays ignored.
//
// When that thread cannot be started, the signals get a handler that only
// records them instead (without SA_RESTART, so a blocked open or write is
// interrupted), and the frame loop stops at its next check of stop_signal().
#pragma once

using stop_action = void (*)(int sig);

// True when the taking thread runs; false when the recording handler is the
// fallback.
bool install_stop_signals(stop_action on_stop);
// The first stop signal received, 0 while none arrived. Safe to call from
// any thread.
int stop_signal();
