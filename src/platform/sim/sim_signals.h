#pragma once

#include "platform/main_loop.h"
#include "platform/sim/sim_desktop.h"

namespace ch::platform::sim {

// Blocks SIGUSR1 and SIGUSR2 in the calling thread and every thread it starts later; call
// first thing in main.
void blockButtonSignals();

// Starts a thread that turns SIGUSR1 into a Stop press and SIGUSR2 into the next scenario
// change, each handled on the main loop like a click.
void startButtonSignalThread(SimDesktop& desktop, MainLoop& loop);

}  // namespace ch::platform::sim
