// One updating progress line on the standard error stream, for both
// programs: only when that stream is a terminal, so scripted runs see
// exactly the documented streams. At most five updates a second.
#pragma once

#include <chrono>
#include <cstdint>

struct progress_line {
    bool enabled = false;
    int64_t total = 0;  // frames expected; 0: unknown (a stream)
    std::chrono::steady_clock::time_point start{};
    std::chrono::steady_clock::time_point last{};
};

// Starts the line for `total` frames (0: unknown), when standard error is a
// terminal and `wanted`.
void progress_begin(progress_line& pl, int64_t total, bool wanted = true);

// "frame N of T (P%), F fps, S s left" with a known total, "frame N, F fps"
// without; the last frame of a known total is always shown.
void progress_update(progress_line& pl, int64_t done);

// Clears the line.
void progress_end(progress_line& pl);
