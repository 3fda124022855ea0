#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "policy/descriptors.h"

namespace ch::mcp {

using descriptor::ResultKind;

// One tool, made from its operation's descriptor: it runs the operation of the same name
// through the helper's single entry, with the model's arguments as the operation's parameters.
struct Tool {
    std::string_view name;
    std::string_view title;
    std::string_view description;
    bool readOnly;
    bool destructive;  // meaningful only when not read-only
    ResultKind result;
    Json inputSchema;
    Json outputSchema;   // null when the result is not a map
    bool accessibility;  // asks the accessibility API, through the session bus
    int position;        // in tools/list
};

// Every tool, in the order tools/list gives them. The indicator and quit are not tools: the
// session shows the Stop panel itself, and the model must not be able to hide it.
const std::vector<Tool>& tools();
const Tool* findTool(std::string_view name);

// The model's arguments as the operation reads them: key names as models write them ("Return",
// "Page_Down", "ctrl+a") in the line protocol's names, and the defaults that differ in MCP.
void prepareArguments(const Tool& tool, Json& arguments);

// For arguments that break the tool's input schema at `argument` ("arguments" for the whole):
// the error the operation's own reader gives for it, and a line telling the model what the
// argument takes.
std::string argumentError(const Tool& tool, const Json& arguments, const std::string& argument);
std::string argumentHint(const Tool& tool, const std::string& argument);

// A line telling the model what it can do about a failed call, from the error's code.
std::string failureHint(const Tool& tool, const std::string& error,
                        const std::vector<std::string>& allow);

}  // namespace ch::mcp
