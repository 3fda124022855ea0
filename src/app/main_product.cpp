// computer-helper: the helper on this machine's desktop. On Linux that is the X11 session
// that DISPLAY names (a developer's desktop, or Xvfb); without one it still answers every
// request, as a desktop on which nothing is granted.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/envelope.h"
#include "app/mcp_arguments.h"
#include "app/mcp_server.h"
#include "app/request_loop.h"
#include "platform/diagnostics.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/termination.h"
#include "platform/x11/input_guardian.h"
#include "platform/x11/panel_process.h"
#include "platform/x11/x11_desktop.h"

using namespace ch;
using namespace ch::platform;

namespace {

// The helper's own executable, which also shows its Stop panel; empty when unknown.
std::string ownExecutable() {
    std::vector<char> path(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), size_t(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    posix::ensureStandardDescriptors();
    posix::keepLargeBuffersInHeap();
    if (argc == 4 && std::string_view(argv[1]) == x11::kPanelProcessArgument) {
        return x11::runPanelProcess(argv[2], argv[3]);
    }
    if (argc == 3 && std::string_view(argv[1]) == x11::kGuardianArgument) {
        return x11::runInputGuardian(argv[2]);
    }
    // Before any thread exists, so that every thread inherits the mask.
    posix::blockTerminationSignals();
    posix::ignoreBrokenPipe();
    CommandLine line = readCommandLine(argc, argv, HELPER_VERSION);
    if (line.exitStatus) return *line.exitStatus;
    const mcp::Arguments& options = line.options;
    diag("backend: x11");
    x11::X11Desktop desktop(ownExecutable());
    posix::serveTerminationSignals(*desktop.desktop().loop);
    posix::FdLineSource input(0, kMaxLineBytes);
    if (options.mcp) {
        mcp::runServer(desktop.desktop(), input, posix::writeStdout,
                       {options.allow, "computer-helper", HELPER_VERSION});
    } else {
        runHelper(desktop.desktop(), input, posix::writeStdout);
    }
    // The reader thread may still be blocked in a read: end here without unwinding it.
    std::_Exit(posix::exitStatus());
}
