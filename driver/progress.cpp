/*
 * Keeps one status line on the standard error stream redrawn in place; progress_begin decides once
 * whether the line is active and starts its clock, so it has to run before the other two, which
 * return at once when inactive.
 */
#include "driver/progress.h"

#include <unistd.h>

#include <cstdio>

void progress_begin(progress_line& pl, int64_t total, bool wanted)
{
    pl.enabled = wanted && isatty(2) != 0;
    pl.total = total;
    pl.start = pl.last = std::chrono::steady_clock::now();
}

void progress_update(progress_line& pl, int64_t done)
{
    if (!pl.enabled) return;
    const auto now = std::chrono::steady_clock::now();
    const bool last_frame = pl.total > 0 && done >= pl.total;
    // The clock starts in progress_begin, so an update within the first 200 ms draws nothing
    // unless it completes a known total.
    if (!last_frame && now - pl.last < std::chrono::milliseconds(200)) return;
    pl.last = now;
    const double elapsed = std::chrono::duration<double>(now - pl.start).count();
    const double fps = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    if (pl.total > 0) {
        // A file that grows while it is read can pass the frames expected.
        const double left =
            fps > 0 && done < pl.total ? static_cast<double>(pl.total - done) / fps : 0.0;
        // With 50 of 200 frames after 2 s this shows 25%, 25.0 fps and 6 s left. The trailing
        // spaces cover the tail of a longer previous line.
        std::fprintf(stderr, "\rframe %lld of %lld (%3.0f%%), %.1f fps, %.0f s left   ",
                     static_cast<long long>(done), static_cast<long long>(pl.total),
                     100.0 * static_cast<double>(done) / static_cast<double>(pl.total), fps, left);
    } else {
        std::fprintf(stderr, "\rframe %lld, %.1f fps   ", static_cast<long long>(done), fps);
    }
    std::fflush(stderr);
}

void progress_end(progress_line& pl)
{
    if (!pl.enabled) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}
