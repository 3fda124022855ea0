#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace ch {

// Checks `value` against a JSON Schema of the small vocabulary that the tool descriptions
// use: type, enum, const, properties, required, items, minItems, maxItems, minimum,
// maximum, exclusiveMinimum, minLength and $ref to "#/$defs/NAME". Returns none when the value
// conforms, otherwise one sentence naming the first place that does not (for example "count: must
// be at most 2"). Unknown keywords are ignored, as a validator must.
std::optional<std::string> schemaViolation(const Json& schema, const Json& value);

}  // namespace ch
