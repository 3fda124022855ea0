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

#include "app/envelope.h"
#include "app/mcp_arguments.h"
#include "app/mcp_server.h"
#include "app/request_loop.h"
#include "platform/diagnostics.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/termination.h"
#include "platform/x11/panel_process.h"
#include "platform/x11/x11_desktop.h"

using namespace ch;
using namespace ch::platform;

namespace {

constexpr const char* kUsage =
    "usage: computer-helper [--verbose]\n"
    "       computer-helper --mcp --allow ID[,ID...] [--verbose]\n"
    "\n"
    "Reads one JSON request per line on standard input and answers each with one JSON line\n"
    "on standard output. Ends at end of input or after {\"op\":\"quit\"}.\n"
    "\n"
    "  --mcp       be an MCP server on standard input and output instead, with one tool per\n"
    "              operation; the Stop panel shows for the whole session\n"
    "  --allow     with --mcp: the bundle identifiers of the applications the agent may look\n"
    "              at and act on, separated by commas\n"
    "  --verbose   diagnostics on standard error (also COMPUTER_HELPER_VERBOSE=1)\n"
    "  --help      this text\n"
    "  --version   the helper's version\n";

// The helper's own executable, which also shows its Stop panel; empty when unknown.
std::string ownExecutable() {
    std::vector<char> path(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), size_t(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    posix::blockTerminationSignals();
    posix::ensureStandardDescriptors();
    posix::keepLargeBuffersInHeap();
    if (argc == 4 && std::string_view(argv[1]) == x11::kPanelProcessArgument) {
        return x11::runPanelProcess(argv[2], argv[3]);
    }
    posix::ignoreBrokenPipe();
    mcp::Arguments options = mcp::parseArguments(argc, argv);
    for (const std::string& a : options.rest) {
        std::string_view arg = a;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("computer-helper %s\n", HELPER_VERSION);
            return 0;
        }
        if (arg == "--verbose") {
            enableDiagnostics();
            continue;
        }
        std::fprintf(stderr, "computer-helper: unknown argument '%s'\n%s", a.c_str(), kUsage);
        return 2;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "computer-helper: %s\n", options.error.c_str());
        return 2;
    }
    if (const char* v = std::getenv("COMPUTER_HELPER_VERBOSE"); v && std::strcmp(v, "1") == 0) {
        enableDiagnostics();
    }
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
