#pragma once

#include <string_view>
#include <vector>

#include "common/json.h"

namespace ch::mcp {

// How a tool's result is handed to the client.
enum class ResultKind {
    map,    // a JSON object: text content plus structured content
    list,   // a JSON array: text content only (structured content must be an object)
    image,  // the screenshot map: an image content plus its geometry
};

// One tool: it runs the operation of the same name through the helper's single entry, with
// the model's arguments as the operation's parameters.
struct Tool {
    std::string_view name;
    std::string_view title;
    std::string_view description;
    bool readOnly;
    bool destructive;  // meaningful only when not read-only
    ResultKind result;
    Json inputSchema;
    Json outputSchema;  // null when the result is not a map
};

// Every tool, in the order tools/list gives them. The indicator and quit are not tools: the
// session shows the Stop panel itself, and the model must not be able to hide it.
const std::vector<Tool>& tools();
const Tool* findTool(std::string_view name);

}  // namespace ch::mcp
