#include "driver/stop_signals.h"

#include <signal.h>

#include <atomic>

namespace {

// Written by the handler, read by the frame loop. A lock-free atomic is safe
// to store from a signal handler and to read from any thread.
std::atomic<int> received_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag must be lock-free");

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void record_stop_signal(int sig)
{
    int none = 0;
    received_signal.compare_exchange_strong(none, sig);
}

}  // namespace

void install_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = record_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : stop_signals) sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    for (int sig : stop_signals) {
        struct sigaction previous {};
        if (sigaction(sig, nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

int stop_signal() { return received_signal.load(); }
