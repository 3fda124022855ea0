// computer-helper-sim SCENARIO.json: the helper on the simulated desktop.
// computer-helper-sim --schema: prints the line protocol's JSON Schema.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/envelope.h"
#include "app/mcp_arguments.h"
#include "app/mcp_server.h"
#include "app/protocol_schemas.h"
#include "app/request_loop.h"
#include "platform/main_loop.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/termination.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_signals.h"

using namespace ch;
using namespace ch::platform;

namespace {

// NOTE: the entries of .preinit_array run before every constructor, those of the shared
// libraries included, so a Stop press or a change that arrives while the program starts
// stays pending instead of ending the process. Only the loading of the program itself comes
// earlier.
void blockButtonSignalsAtStart(int, char**, char**) {
    sim::blockButtonSignals();
}
using StartHook = void (*)(int, char**, char**);
[[gnu::section(".preinit_array"), gnu::used]] const StartHook kBlockAtStart =
    blockButtonSignalsAtStart;

}  // namespace

int main(int argc, char** argv) {
    sim::blockButtonSignals();
    posix::blockTerminationSignals();
    posix::ensureStandardDescriptors();
    posix::keepLargeBuffersInHeap();
    posix::ignoreBrokenPipe();
    if (argc == 2 && std::strcmp(argv[1], "--schema") == 0) {
        const std::string schema = lineProtocolSchema().dump(2) + "\n";
        return std::fwrite(schema.data(), 1, schema.size(), stdout) == schema.size() &&
                       std::fflush(stdout) == 0
                   ? 0
                   : 1;
    }
    mcp::Arguments options = mcp::parseArguments(argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "computer-helper-sim: %s\n", options.error.c_str());
        return 2;
    }
    if (options.rest.size() != 1 || (options.rest[0].rfind("--", 0) == 0)) {
        std::fputs(
            "usage: computer-helper-sim [--mcp --allow ID[,ID...]] SCENARIO.json\n"
            "       computer-helper-sim --schema\n",
            stderr);
        return 2;
    }
    StdMainLoop loop;
    std::optional<sim::SimDesktop> desktop;
    try {
        desktop.emplace(sim::Scenario::fromFile(options.rest[0]), loop);
    } catch (const sim::ScenarioError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    sim::startButtonSignalThread(*desktop, loop);
    posix::serveTerminationSignals(loop);
    posix::FdLineSource input(0, kMaxLineBytes);
    auto onCreated = [&](ComputerHelper& helper) {
        desktop->setStopHandler([&helper] { helper.stopPressed(); });
    };
    if (options.mcp) {
        mcp::ServerOptions server;
        server.allow = options.allow;
        server.name = "computer-helper-sim";
        server.version = HELPER_VERSION;
        mcp::runServer(desktop->desktop(), input, posix::writeStdout, std::move(server), onCreated);
    } else {
        runHelper(desktop->desktop(), input, posix::writeStdout, onCreated);
    }
    // The reader thread may still be blocked in a read: end here without unwinding it.
    std::_Exit(posix::exitStatus());
}
