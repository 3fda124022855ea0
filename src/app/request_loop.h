#pragma once

#include <functional>

#include "app/computer_helper.h"
#include "app/envelope.h"
#include "platform/line_io.h"
#include "platform/platform.h"

namespace ch {

// Answers one line; the line protocol's is `serveRequest`.
using LineServer = std::function<platform::Task<AfterLine>(RequestLine, ComputerHelper&)>;

// Runs the helper until end of input or `quit`: creates the helper object on the main loop,
// then reads lines on a background thread, one request at a time. `onCreated` runs right
// after the helper object exists. Returns when the process should exit with status 0; the
// reader thread may still be blocked in a read, so the caller ends the process at once.
// `serve` answers each line (the line protocol when empty).
void runHelper(platform::Desktop desktop, platform::LineSource& input, LineWriter writeLine,
               std::function<void(ComputerHelper&)> onCreated = {}, LineServer serve = {});

}  // namespace ch
