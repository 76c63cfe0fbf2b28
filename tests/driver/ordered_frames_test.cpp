/*
 * Runs frames through run_ordered_frames on one or more workers and checks that commits come out
 * in frame order, and what happens to later frames when a commit fails or a stop is requested. The
 * callbacks record into a shared run_log, which each test then compares with the returned
 * first_uncommitted and halted. The tests read the log without its mutex, so no callback may still
 * be running once run_ordered_frames returns. The worker count rule is checked separately, without
 * a run.
 */
#include "driver/ordered_frames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// What a run did, recorded from the callbacks.
struct run_log {
    std::mutex lock;
    std::vector<int32_t> committed;  // in commit order
    // A set hides repeats: a frame produced twice looks like one, whereas a double commit shows up
    // in the vector.
    std::set<int32_t> produced;
    std::set<int32_t> abandoned;
};

// Frames take uneven times so that later frames often finish first.
void jitter(int32_t frame)
{
    // Frames 0 to 4 sleep 0, 1200, 900, 600 and 300 us, then the pattern repeats, so frame 5 can
    // overtake frames 1 to 4.
    std::this_thread::sleep_for(std::chrono::microseconds((frame * 7919) % 5 * 300));
}

// The callbacks keep references to `log` and `stop`, so both must outlive the run. A `fail_at` of
// -1 matches no frame, and a null `stop` never ends the run.
ordered_frames_callbacks logging_callbacks(run_log& log, int32_t fail_at,
                                           std::atomic<bool>* stop = nullptr)
{
    ordered_frames_callbacks cb;
    cb.produce = [&log](int, int32_t frame) {
        // Sleeps before taking the lock; sleeping under it would make the workers take turns and
        // hide the uneven finish.
        jitter(frame);
        std::lock_guard<std::mutex> hold(log.lock);
        log.produced.insert(frame);
    };
    cb.commit = [&log, fail_at](int, int32_t frame) {
        std::lock_guard<std::mutex> hold(log.lock);
        // The refused frame is not recorded as committed.
        if (frame == fail_at) return false;
        log.committed.push_back(frame);
        return true;
    };
    cb.abandon = [&log](int, int32_t frame) {
        std::lock_guard<std::mutex> hold(log.lock);
        log.abandoned.insert(frame);
    };
    cb.should_stop = [stop] { return stop != nullptr && stop->load(); };
    return cb;
}

std::vector<int32_t> range_of(int32_t first, int32_t end)
{
    std::vector<int32_t> v;
    for (int32_t f = first; f < end; ++f) v.push_back(f);
    return v;
}

TEST(OrderedFrames, CommitsEveryFrameInOrderWhateverTheWorkerCount)
{
    for (int workers : {1, 2, 3, 8}) {
        run_log log;
        ordered_frames_result r = run_ordered_frames(workers, 5, 45, logging_callbacks(log, -1));
        EXPECT_EQ(log.committed, range_of(5, 45)) << workers << " workers";
        EXPECT_TRUE(log.abandoned.empty());
        EXPECT_EQ(r.first_uncommitted, 45);
        EXPECT_FALSE(r.halted);
    }
}

TEST(OrderedFrames, AFailedCommitStopsEveryLaterFrame)
{
    for (int workers : {1, 2, 3, 8}) {
        run_log log;
        ordered_frames_result r = run_ordered_frames(workers, 0, 60, logging_callbacks(log, 17));
        EXPECT_EQ(log.committed, range_of(0, 17)) << workers << " workers";
        EXPECT_TRUE(r.halted);
        EXPECT_EQ(r.first_uncommitted, 17);
        // Every frame made after the failing one was abandoned, none was
        // committed, and nothing was both.
        for (int32_t f : log.produced) {
            if (f > 17) {
                EXPECT_TRUE(log.abandoned.count(f)) << f;
            }
        }
        // Frame 17 reached commit, so it must not be abandoned as well.
        for (int32_t f : log.abandoned) EXPECT_GT(f, 17);
    }
}

TEST(OrderedFrames, AStopRequestEndsTheRunAfterWholeFrames)
{
    for (int workers : {1, 3}) {
        run_log log;
        std::atomic<bool> stop{false};
        ordered_frames_callbacks cb = logging_callbacks(log, -1, &stop);
        // A copy, so that the wrapper below calls the logging commit and not itself.
        auto commit = cb.commit;
        cb.commit = [&stop, commit](int w, int32_t frame) {
            if (frame == 9) stop = true;
            return commit(w, frame);
        };
        ordered_frames_result r = run_ordered_frames(workers, 0, 1000, cb);
        EXPECT_TRUE(r.halted);
        EXPECT_EQ(log.committed, range_of(0, r.first_uncommitted));
        // Frame 9 raises the stop from inside its own commit, which still succeeds, so at least
        // frames 0 to 9 are committed.
        EXPECT_GE(r.first_uncommitted, 10);
        EXPECT_LT(r.first_uncommitted, 1000);
        for (int32_t f : log.produced) {
            // Unlike after a failed commit, the first uncommitted frame was never offered to
            // commit, so it counts as abandoned too if it was produced.
            if (f >= r.first_uncommitted) {
                EXPECT_TRUE(log.abandoned.count(f)) << f;
            }
        }
    }
}

TEST(OrderedFrames, AnEmptyRangeRunsNothing)
{
    run_log log;
    ordered_frames_result r = run_ordered_frames(4, 7, 7, logging_callbacks(log, -1));
    EXPECT_TRUE(log.produced.empty());
    EXPECT_EQ(r.first_uncommitted, 7);
    EXPECT_FALSE(r.halted);
}

TEST(OrderedFrames, WorkerCountFollowsTheSettingAndTheFrames)
{
    // hardware_concurrency may return 0 when the count is unknown.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    struct row {
        int32_t setting;
        int64_t frames;
        int expected;
    };
    // The last row has far more frames than 256, so its result comes from the upper limit on
    // workers, not from the frame count.
    const row rows[] = {
        {1, 100, 1},
        {3, 100, 3},
        {3, 2, 2},  // never more workers than frames
        {3, 0, 1},  // at least one
        {0, 1000, std::min(cores, 1000)},
        {2147483647, 1000000, 256},
    };
    for (const row& r : rows) {
        EXPECT_EQ(worker_count_for(r.setting, r.frames), r.expected)
            << r.setting << " / " << r.frames;
    }
}

}  // namespace
