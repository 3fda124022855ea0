/*
 * One detached thread collects the blocked signals with sigwait, records the first for the exit
 * status and turns it into a quit on the main loop.
 */
#include "platform/posix/termination.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace ch::platform::posix {
namespace {

std::atomic<int> received{0};

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void blockTerminationSignals() {
    sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void serveTerminationSignals(MainLoop& loop) {
    std::thread([&loop] {
        sigset_t set = terminationSignals();
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            int expected = 0;
            // The exchange succeeds only from 0; otherwise `expected` receives the first signal,
            // so SIGTERM (15) followed by SIGINT exits with 143.
            if (!received.compare_exchange_strong(expected, sig)) _exit(128 + expected);
            // Of the loop's methods, only `post` may be called off the main thread.
            loop.post([&loop] { loop.quit(); });
        }
    }).detach();
}

int terminationSignal() {
    return received.load();
}

int exitStatus() {
    int sig = received.load();
    return sig == 0 ? 0 : 128 + sig;
}

}  // namespace ch::platform::posix
