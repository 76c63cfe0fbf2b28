#include "driver/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace {

// Written by the taking thread or the handler, read by the frame loop. A
// lock-free atomic is safe to store from a signal handler and to read from
// any thread.
std::atomic<int> received_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag must be lock-free");

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void record_stop_signal(int sig)
{
    int none = 0;
    received_signal.compare_exchange_strong(none, sig);
}

struct watch {
    sigset_t taken;
    stop_action on_stop;
};
watch the_watch;  // set once, before the taking thread starts

extern "C" void* take_stop_signals(void*)
{
    for (;;) {
        int sig = 0;
        if (sigwait(&the_watch.taken, &sig) != 0) continue;
        record_stop_signal(sig);
        the_watch.on_stop(sig);
    }
    return nullptr;
}

}  // namespace

bool install_stop_signals(stop_action on_stop)
{
    sigset_t taken;
    sigemptyset(&taken);
    for (int sig : stop_signals) {
        struct sigaction previous {};
        if (sigaction(sig, nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_IGN) continue;
        sigaddset(&taken, sig);
    }
    the_watch.taken = taken;
    the_watch.on_stop = on_stop;
    sigset_t previous_mask;
    pthread_sigmask(SIG_BLOCK, &taken, &previous_mask);

    pthread_attr_t attr;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // The thread only waits: a small stack keeps it cheap under a
        // tight address-space limit.
        pthread_attr_setstacksize(&attr, 256 * 1024);
        pthread_t thread;
        started = pthread_create(&thread, &attr, take_stop_signals, nullptr) == 0;
        pthread_attr_destroy(&attr);
    }
    if (started) return true;

    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    struct sigaction action {};
    action.sa_handler = record_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : stop_signals) sigaddset(&action.sa_mask, sig);
    action.sa_flags = 0;
    for (int sig : stop_signals) {
        if (sigismember(&taken, sig) == 1) sigaction(sig, &action, nullptr);
    }
    return false;
}

int stop_signal() { return received_signal.load(); }
