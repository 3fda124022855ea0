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

bool unset(const char* name) {
    const char* value = std::getenv(name);
    return !value || !*value;
}

// An MCP client starts its servers with a minimal environment, often without the desktop's
// variables: the tools then say which one is missing instead of answering as a desktop on
// which nothing is granted, and standard error says it once.
void describeMissingDesktop(bool displayOpened, mcp::ServerOptions& server) {
    const char* display = std::getenv("DISPLAY");
    if (unset("DISPLAY")) {
        server.noDesktop =
            "desktop_unavailable: no X display: DISPLAY is not set and --display was not given.";
    } else if (!displayOpened) {
        server.noDesktop =
            std::string("desktop_unavailable: the X display ") + display + " cannot be opened.";
    }
    if (!server.noDesktop.empty()) {
        server.noDesktopHint =
            "Ask the user to add DISPLAY (for example \":0\") to the env of this MCP server's "
            "configuration, or --display :0 to its arguments, and to restart the server.";
        std::fprintf(stderr, "computer-helper: %s\n", server.noDesktop.c_str());
        return;
    }
    if (unset("DBUS_SESSION_BUS_ADDRESS")) {
        server.noBus =
            "desktop_unavailable: no session bus: DBUS_SESSION_BUS_ADDRESS is not set, so "
            "accessibility, which the input tools and the element tree need, cannot be reached.";
        server.noBusHint =
            "Ask the user to add DBUS_SESSION_BUS_ADDRESS (as the desktop session has it) to "
            "the env of this MCP server's configuration; apps, screenshot, zoom and cursor "
            "work without it.";
        std::fprintf(stderr, "computer-helper: %s\n", server.noBus.c_str());
    }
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
        mcp::ServerOptions server;
        server.allow = options.allow;
        server.name = "computer-helper";
        server.version = HELPER_VERSION;
        describeMissingDesktop(desktop.connection() != nullptr, server);
        mcp::runServer(desktop.desktop(), input, posix::writeStdout, std::move(server));
    } else {
        runHelper(desktop.desktop(), input, posix::writeStdout);
    }
    // The reader thread may still be blocked in a read: end here without unwinding it.
    std::_Exit(posix::exitStatus());
}
