// computer-helper on macOS: the helper on this Mac's desktop.

#include "app/envelope.h"
#include "app/request_loop.h"
#include "platform/mac/mac_desktop.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/termination.h"

using namespace ch;
using namespace ch::platform;

int main() {
    posix::blockTerminationSignals();
    posix::ignoreBrokenPipe();
    mac::MacDesktop desktop;
    posix::serveTerminationSignals(*desktop.desktop().loop);
    posix::FdLineSource input(0, kMaxLineBytes);
    runHelper(desktop.desktop(), input, posix::writeStdout);
    // The answer to the last request is out; the reader thread may still be blocked in a read.
    mac::MacDesktop::terminate();
}
