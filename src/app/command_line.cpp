/*
 * Turns the program's arguments into options, process-wide settings and, where the program should
 * end at once, an exit status. The MCP parser reads the arguments first, and the loop here works
 * from left to right through those it left in `rest`. The display name and diagnostics take effect
 * as they are met rather than being returned, so this has to run before anything opens the
 * display.
 */
#include "app/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/diagnostics.h"

namespace ch {
namespace {

constexpr const char* kUsage =
    "usage: computer-helper [--display NAME] [--verbose]\n"
    "       computer-helper --mcp --allow ID[,ID...] [--display NAME] [--verbose]\n"
    "\n"
    "Reads one JSON request per line on standard input and answers each with one JSON line\n"
    "on standard output. Ends at end of input or after {\"op\":\"quit\"}.\n"
    "\n"
    "  --mcp       be an MCP server on standard input and output instead, with one tool per\n"
    "              operation; the Stop panel shows for the whole session\n"
    "  --allow     with --mcp: the bundle identifiers of the applications the agent may look\n"
    "              at and act on, separated by commas\n"
    "  --display   the X display to work on (as in DISPLAY, which it replaces), such as :0\n"
    "  --verbose   diagnostics on standard error (also COMPUTER_HELPER_VERBOSE=1)\n"
    "  --help      this text\n"
    "  --version   the helper's version\n";

}  // namespace

CommandLine readCommandLine(int argc, char** argv, const char* version) {
    CommandLine line;
    line.options = mcp::parseArguments(argc, argv);
    const auto& rest = line.options.rest;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        std::string_view arg = a;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; `--displays` fits neither form and is reported as unknown.
        if (arg == "--display" || arg.rfind("--display=", 0) == 0) {
            std::string name;
            if (arg == "--display") {
                if (i + 1 >= rest.size()) {
                    std::fputs("computer-helper: --display needs a value, such as :0\n", stderr);
                    line.exitStatus = 2;
                    return line;
                }
                // Steps past the value, so the loop does not read it again as an argument.
                name = rest[++i];
            } else {
                name = a.substr(std::string_view("--display=").size());
            }
            // Catches `--display=` as well as an empty separate value, before DISPLAY is changed.
            if (name.empty()) {
                std::fputs("computer-helper: --display needs a value, such as :0\n", stderr);
                line.exitStatus = 2;
                return line;
            }
            // Everything that opens the display reads it from there, the panel process too.
            setenv("DISPLAY", name.c_str(), 1);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            line.exitStatus = 0;
            return line;
        }
        if (arg == "--version") {
            std::printf("computer-helper %s\n", version);
            line.exitStatus = 0;
            return line;
        }
        if (arg == "--verbose") {
            platform::enableDiagnostics();
            continue;
        }
        std::fprintf(stderr, "computer-helper: unknown argument '%s'\n%s", a.c_str(), kUsage);
        line.exitStatus = 2;
        return line;
    }
    // Checked after the loop, so --help and --version still answer when the MCP arguments are
    // wrong.
    if (!line.options.error.empty()) {
        std::fprintf(stderr, "computer-helper: %s\n", line.options.error.c_str());
        line.exitStatus = 2;
        return line;
    }
    // Only the exact value 1 counts; `true` or an empty value turns nothing on.
    if (const char* v = std::getenv("COMPUTER_HELPER_VERBOSE"); v && std::strcmp(v, "1") == 0) {
        platform::enableDiagnostics();
    }
    return line;
}

}  // namespace ch
