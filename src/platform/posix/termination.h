#pragma once

// SIGTERM, SIGINT and SIGHUP end the helper the orderly way: on the main loop, after it has
// let go of every key and button it holds, like at the end of input.

#include "platform/main_loop.h"

namespace ch::platform::posix {

// Blocks the three signals in the calling thread and so in every thread it starts later.
// Call at the start of main, before any thread exists.
void blockTerminationSignals();

// Serves the blocked signals on a thread of their own: the first one quits `loop`; a second
// one, when the orderly end is stuck, ends the process at once.
void serveTerminationSignals(MainLoop& loop);

// The signal that ended the helper, or 0 when none did.
int terminationSignal();

// The exit status for the way the helper ended: 128 plus the signal, or 0.
int exitStatus();

}  // namespace ch::platform::posix
