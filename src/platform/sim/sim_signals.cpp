/*
 * Takes SIGUSR1 and SIGUSR2 in a waiting thread rather than in signal handlers, and posts their
 * work to the main loop.
 */
#include "platform/sim/sim_signals.h"

#include <pthread.h>

#include <csignal>
#include <thread>

namespace ch::platform::sim {
namespace {

sigset_t buttonSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

}  // namespace

void blockButtonSignals() {
    sigset_t set = buttonSignals();
    // Left unblocked in some thread, either signal could take its default action and end the
    // process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void startButtonSignalThread(SimDesktop& desktop, MainLoop& loop) {
    // The thread never ends, so both references must stay valid until the process exits.
    std::thread([&desktop, &loop] {
        sigset_t set = buttonSignals();
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (sig == SIGUSR1) {
                loop.post([&desktop] { desktop.pressStop(); });
            } else if (sig == SIGUSR2) {
                loop.post([&desktop] { desktop.applyNextChange(); });
            }
        }
    }).detach();
}

}  // namespace ch::platform::sim
