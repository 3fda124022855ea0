#pragma once

#include "common/json.h"
#include "policy/descriptors.h"

namespace ch {

// The JSON Schemas generated from an operation's descriptor.

// The arguments of the operation's MCP tool, and its structured result (null when the result
// is not a map).
Json mcpInputSchema(const descriptor::Descriptor& d);
Json mcpOutputSchema(const descriptor::Descriptor& d);

// The operation's request and result in the line protocol.
Json lineRequestSchema(const descriptor::Descriptor& d);
Json lineResultSchema(const descriptor::Descriptor& d);

// The whole line protocol: every request, response and event line (schema/ holds it, as
// `computer-helper-sim --schema` prints it).
Json lineProtocolSchema();

}  // namespace ch
