#pragma once

#include <string>
#include <vector>

namespace ch::mcp {

// The server-mode options of a command line: `--mcp` and `--allow ID[,ID...]` (also
// `--allow=ID,...`), taken out of the arguments; everything else stays in `rest`, in order.
struct Arguments {
    bool mcp = false;
    std::vector<std::string> allow;
    std::vector<std::string> rest;
    // Why the options cannot be used (without the program's name); empty when they can.
    std::string error;
};

Arguments parseArguments(int argc, char** argv);

}  // namespace ch::mcp
