#pragma once

// The product's command line, the same on every system: the line protocol by default, or
// an MCP server with --mcp and --allow.

#include <optional>

#include "app/mcp_arguments.h"

namespace ch {

struct CommandLine {
    mcp::Arguments options;
    // Set when the program ends at once (--help, --version, a bad argument); what it had to
    // say is printed already.
    std::optional<int> exitStatus;
};

// Reads --mcp, --allow, --display (which sets DISPLAY), --verbose (and COMPUTER_HELPER_VERBOSE=1),
// --help and --version (which prints `version`).
CommandLine readCommandLine(int argc, char** argv, const char* version);

}  // namespace ch
