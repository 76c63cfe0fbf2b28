// Frames in parallel, committed in frame order.
//
// run_ordered_frames hands the frame numbers first, first + 1, ..., end - 1
// to `workers` workers in increasing order. A worker makes its frame with
// `produce` (render, convert, write the files under temporary names: no
// printing, nothing visible yet), then waits until every earlier frame was
// committed and calls `commit` for it. Commits therefore happen one at a time
// and strictly in frame order, whatever the number of workers and however
// long each frame takes, so a frame's files reach their final names only
// after every file of every earlier frame did, and anything the commit step
// prints or streams comes out in frame order.
//
// When `commit` returns false (the frame failed, or the run must stop), no
// later frame is committed: every worker that already made a later frame
// calls `abandon` for it (to remove its temporary files) and stops taking
// frames. `should_stop` is asked before a worker takes a new frame.
//
// The calling thread is worker 0; the others run on threads of their own.
// When a thread cannot be started, the run goes on with the workers that
// did start (at least the calling thread) and `workers_started` (when set)
// is told once, before any frame is made, how many of how many started and
// the errno of the failure. The callbacks get the worker index (0 ..
// workers - 1) so that each worker uses its own pools, buffers and output
// handles.
#pragma once

#include <cstdint>
#include <functional>

struct ordered_frames_callbacks {
    std::function<void(int worker, int32_t frame)> produce;
    std::function<bool(int worker, int32_t frame)> commit;
    std::function<void(int worker, int32_t frame)> abandon;
    std::function<bool()> should_stop;
    std::function<void(int started, int wanted, int error)> workers_started;
};

struct ordered_frames_result {
    int32_t first_uncommitted;  // the first frame that was not committed (end when all were)
    bool halted;                // a commit returned false or should_stop was true
    int workers;                // workers that ran, the calling thread included
};

ordered_frames_result run_ordered_frames(int workers, int32_t first, int32_t end,
                                         const ordered_frames_callbacks& cb);

// The number of workers for a THREADS setting: 0 = one per online core,
// otherwise the setting; never more than the number of frames, at least 1.
int worker_count_for(int32_t threads_setting, int64_t frames);
