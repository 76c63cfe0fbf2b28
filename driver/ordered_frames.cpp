#include "driver/ordered_frames.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Shared by the workers of one run; every field is guarded by `lock`.
struct frame_queue {
    std::mutex lock;
    std::condition_variable turn_changed;
    int32_t next;  // the next frame to hand out
    int32_t turn;  // the next frame to commit
    int32_t end;
    bool halted = false;
};

void work(frame_queue& q, int worker, const ordered_frames_callbacks& cb)
{
    for (;;) {
        int32_t frame;
        {
            std::lock_guard<std::mutex> hold(q.lock);
            if (q.halted) return;
            if (q.next >= q.end) return;
            if (cb.should_stop && cb.should_stop()) {
                q.halted = true;
                q.turn_changed.notify_all();
                return;
            }
            frame = q.next++;
        }
        cb.produce(worker, frame);

        std::unique_lock<std::mutex> hold(q.lock);
        q.turn_changed.wait(hold, [&] { return q.halted || q.turn == frame; });
        if (q.halted) {
            hold.unlock();
            cb.abandon(worker, frame);
            return;
        }
        // Our turn: committing under the lock keeps commits one at a time
        // and in frame order.
        if (!cb.commit(worker, frame)) {
            q.halted = true;
            q.turn_changed.notify_all();
            return;
        }
        ++q.turn;
        q.turn_changed.notify_all();
    }
}

}  // namespace

ordered_frames_result run_ordered_frames(int workers, int32_t first, int32_t end,
                                         const ordered_frames_callbacks& cb)
{
    frame_queue q;
    q.next = first;
    q.turn = first;
    q.end = end;
    // The calling thread is worker 0; the others are started here. A thread
    // that cannot be started (a process limit, no memory for its stack)
    // leaves the run with the workers that did start.
    std::vector<std::thread> threads;
    int started = 1;
    int start_error = 0;
    if (workers > 1) {
        try {
            threads.reserve(static_cast<size_t>(workers - 1));
        } catch (const std::bad_alloc&) {
            start_error = ENOMEM;
        }
        for (int w = 1; w < workers && start_error == 0; ++w) {
            try {
                threads.emplace_back(work, std::ref(q), w, std::cref(cb));
                ++started;
            } catch (const std::system_error& e) {
                start_error = e.code().value() != 0 ? e.code().value() : EAGAIN;
            } catch (const std::bad_alloc&) {
                start_error = ENOMEM;
            }
        }
    }
    if (started < workers && cb.workers_started) cb.workers_started(started, workers, start_error);
    work(q, 0, cb);
    for (std::thread& t : threads) t.join();
    return {q.turn, q.halted, started};
}

int worker_count_for(int32_t threads_setting, int64_t frames)
{
    int64_t n = threads_setting;
    if (n <= 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        n = cores > 0 ? cores : 1;
    }
    n = std::min<int64_t>(n, std::max<int64_t>(frames, 1));
    // A bound on threads the machine can start; a setting far beyond the
    // core count gains nothing.
    n = std::min<int64_t>(n, 256);
    return static_cast<int>(std::max<int64_t>(n, 1));
}
