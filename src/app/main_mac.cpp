// computer-helper on macOS: the helper on this Mac's desktop.

#include <utility>

#include "app/command_line.h"
#include "app/envelope.h"
#include "app/mcp_server.h"
#include "app/request_loop.h"
#include "platform/mac/mac_desktop.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/termination.h"

using namespace ch;
using namespace ch::platform;

int main(int argc, char** argv) {
    posix::blockTerminationSignals();
    posix::ignoreBrokenPipe();
    CommandLine line = readCommandLine(argc, argv, HELPER_VERSION);
    if (line.exitStatus) return *line.exitStatus;
    mac::MacDesktop desktop;
    posix::serveTerminationSignals(*desktop.desktop().loop);
    posix::FdLineSource input(0, kMaxLineBytes);
    if (line.options.mcp) {
        mcp::ServerOptions server;
        server.allow = line.options.allow;
        server.name = "computer-helper";
        server.version = HELPER_VERSION;
        mcp::runServer(desktop.desktop(), input, posix::writeStdout, std::move(server));
    } else {
        runHelper(desktop.desktop(), input, posix::writeStdout);
    }
    // The answer to the last request is out; the reader thread may still be blocked in a read.
    mac::MacDesktop::terminate(posix::exitStatus());
}
