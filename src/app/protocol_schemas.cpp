/*
 * Generates JSON Schemas from the operation descriptors for two audiences, the MCP tools and the
 * line protocol. Both go through propertiesOf and parameterSchema, where the audience decides
 * which parameters appear and which description they carry. Result schemas start instead as JSON
 * text in the descriptors, which resultText fills and parses. lineProtocolSchema joins the request
 * and result schemas of the operations with a fixed envelope, and the references inside the
 * request schemas resolve only in that whole document. Nothing is cached, so each call builds its
 * schema anew.
 */
#include "app/protocol_schemas.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "common/errors.h"

namespace ch {
namespace {

using descriptor::Descriptor;
using descriptor::Kind;
using descriptor::Parameter;
using descriptor::Side;

// The reader a schema is meant for.
enum class Audience { line, mcp };

// Whole numbers as integers, so that a limit reads 100 and not 100.0; unsigned when not
// negative, as a parsed schema holds them.
Json numberValue(double v) {
    // Fractions and very large values stay doubles. The bound 9e15 lies just under 2 to the 53rd,
    // so a whole number that passes is exact as a double and fits both casts below: 100.0 becomes
    // 100, while 0.5 stays 0.5.
    if (std::trunc(v) != v || std::fabs(v) > 9e15) return v;
    if (v >= 0) return static_cast<uint64_t>(v);
    return static_cast<int64_t>(v);
}

Json names(std::span<const std::string_view> list) {
    Json out = Json::array();
    for (std::string_view n : list) out.push_back(n);
    return out;
}

// A one-sided parameter is taken when both comparisons agree: a line parameter for the line
// audience gives true and true, an MCP parameter for the MCP audience false and false.
bool takes(const Parameter& p, Audience audience) {
    if (p.side == Side::both) return true;
    return (p.side == Side::line) == (audience == Audience::line);
}

Json parameterSchema(const Parameter& p, Audience audience) {
    Json s = Json::object();
    switch (p.kind) {
        case Kind::boolean:
            s["type"] = "boolean";
            break;
        case Kind::integer:
        case Kind::number:
            s["type"] = p.kind == Kind::integer ? "integer" : "number";
            // With exclusiveMinimum the limit itself is refused: for a minimum of 0, the value 0
            // fails and 0.1 passes.
            s[p.exclusiveMinimum ? "exclusiveMinimum" : "minimum"] = numberValue(p.minimum);
            s["maximum"] = numberValue(p.maximum);
            break;
        case Kind::string:
            // A text's limit counts UTF-16 code units, which JSON Schema cannot say.
            s["type"] = "string";
            break;
        case Kind::choice:
            // The names in the enum are strings already, so the type adds no restriction; only the
            // MCP schema spells it out.
            if (audience == Audience::mcp) s["type"] = "string";
            s["enum"] = names(p.choices);
            break;
        case Kind::keys:
            // For the list kinds, minimum and maximum count the items rather than limit a value.
            // The assignment replaces the whole object, so anything common to all kinds has to be
            // added after the switch.
            s = {{"type", "array"},
                 {"items", {{"type", "string"}}},
                 {"minItems", numberValue(p.minimum)},
                 {"maxItems", numberValue(p.maximum)}};
            break;
        case Kind::names:
            // Unlike a key, a name may not be an empty string.
            s = {{"type", "array"},
                 {"items", {{"type", "string"}, {"minLength", 1}}},
                 {"minItems", numberValue(p.minimum)},
                 {"maxItems", numberValue(p.maximum)}};
            break;
        case Kind::points:
            // The limits here count the points; the limits of the coordinates come from the shared
            // x and y parameters through a recursive call.
            s = {{"type", "array"},
                 {"minItems", numberValue(p.minimum)},
                 {"maxItems", numberValue(p.maximum)},
                 {"items",
                  {{"type", "object"},
                   {"properties",
                    {{"x", parameterSchema(descriptor::shared::kX, audience)},
                     {"y", parameterSchema(descriptor::shared::kY, audience)}}},
                   {"required", Json::array({"x", "y"})}}}};
            break;
    }
    // Each audience has its own wording, and an empty one leaves the description out.
    std::string_view about = audience == Audience::mcp ? p.description : p.lineDescription;
    if (!about.empty()) s["description"] = about;
    return s;
}

// Gives null for an operation without such a parameter; resultText then leaves $MAX_WIDTH
// unfilled.
const Parameter* maxWidth(const Descriptor& d) {
    for (const Parameter& p : d.parameters) {
        if (p.name == "maxWidth") return &p;
    }
    return nullptr;
}

// A result text of a descriptor, its placeholders filled.
Json resultText(const Descriptor& d, std::string_view text) {
    constexpr std::string_view kAppRecord = R"({"type": "object",
  "properties": {"id": {"type": "string"}, "name": {"type": "string"},
                 "pid": {"type": "integer"}},
  "required": ["id", "name", "pid"]})";
    std::string out(text);
    auto replace = [&out](std::string_view key, const std::string& with) {
        // The search restarts from the beginning after each replacement, so a replacement must not
        // contain its own key, or the loop would not end.
        for (size_t at; (at = out.find(key)) != std::string::npos;) {
            out.replace(at, key.size(), with);
        }
    };
    replace("$APP_RECORD", std::string(kAppRecord));
    if (const Parameter* width = maxWidth(d)) {
        replace("$MAX_WIDTH", numberValue(width->maximum).dump());
    }
    // Placeholders stand where a JSON value belongs, so the text is valid JSON only once they are
    // filled: with a maximum of 2000, "maximum": $MAX_WIDTH becomes "maximum": 2000. Malformed
    // text makes parse throw.
    return Json::parse(out);
}

// An empty `only` selects every parameter the audience takes, not none. A name in `only` that the
// audience does not take is left out.
Json propertiesOf(const Descriptor& d, Audience audience, std::span<const std::string_view> only) {
    Json properties = Json::object();
    for (const Parameter& p : d.parameters) {
        if (!takes(p, audience)) continue;
        bool wanted = only.empty();
        for (std::string_view n : only) wanted = wanted || n == p.name;
        if (wanted) properties[std::string(p.name)] = parameterSchema(p, audience);
    }
    return properties;
}

// An error line's text: one of the catalogue's codes, then its sentence. A cancelled request
// gets no answer, so its code never reaches a line.
std::string errorPattern() {
    // Each code is kept between bars, so the search below finds whole codes and not parts of
    // longer ones. Codes a and b give "|a|b|", and cutting off the outer bars leaves "a|b" for the
    // pattern. Several texts may share a code, which is then listed once. The codes go in
    // unescaped, so they must hold no characters special to a regular expression.
    std::string codes;
    for (const error::Text* e : error::kAll) {
        if (e->code == error::kCancelled.code) continue;
        const std::string code(e->code);
        if (codes.find("|" + code + "|") != std::string::npos) continue;
        codes += (codes.empty() ? "|" : "") + code + "|";
    }
    // At least one code must have been collected, since substr throws when its start lies past the
    // end of an empty string.
    return "^(" + codes.substr(1, codes.size() - 2) + "): \\S";
}

}  // namespace

// The descriptor's conditional requirement is not expressed here, only the parameters that are
// required in every case. Additional properties are ruled out only for a tool that takes no
// arguments.
Json mcpInputSchema(const Descriptor& d) {
    Json schema{{"type", "object"}, {"properties", propertiesOf(d, Audience::mcp, {})}};
    Json required = Json::array();
    for (const Parameter& p : d.parameters) {
        if (p.required && takes(p, Audience::mcp)) required.push_back(p.name);
    }
    if (!required.empty()) schema["required"] = std::move(required);
    if (schema["properties"].empty()) schema["additionalProperties"] = false;
    return schema;
}

Json mcpOutputSchema(const Descriptor& d) {
    if (d.result == descriptor::ResultKind::ok) return resultText(d, descriptor::shared::kOkMcp);
    // The test for an empty text comes first because parse throws on empty input; a null schema is
    // returned instead.
    return d.mcpOutput.empty() ? Json() : resultText(d, d.mcpOutput);
}

Json lineRequestSchema(const Descriptor& d) {
    Json properties = propertiesOf(d, Audience::line, {});
    // The id and op are set after the operation's own parameters, so they would replace a
    // parameter with either name.
    properties["id"] = {{"$ref", "#/$defs/id"}};
    // The constant op keeps the requests apart: in the oneOf of lineProtocolSchema, a line can
    // match only the operation it names.
    properties["op"] = {{"const", d.name}};
    Json required = Json::array({"id", "op"});
    // The allow list is read at the gate of the operations that act on applications.
    if (d.gate == descriptor::Gate::action) {
        properties["apps"] = {{"$ref", "#/$defs/apps"}};
        required.push_back("apps");
    }
    for (const Parameter& p : d.parameters) {
        if (p.required && takes(p, Audience::line)) required.push_back(p.name);
    }
    Json schema{{"type", "object"}, {"properties", std::move(properties)}, {"required", required}};
    if (const auto& r = d.requirement; !r.when.empty()) {
        // The `required` is needed because `properties` accepts an object that lacks the property.
        // Without it, a request that omits the deciding parameter would satisfy the condition and
        // be held to the `then` branch; with it, such a request goes to `else`.
        schema["if"] = {{"properties", {{r.when, {{"const", r.is}}}}},
                        {"required", Json::array({r.when})}};
        schema["then"] = {{"properties", propertiesOf(d, Audience::line, r.then)},
                          {"required", names(r.then)}};
        schema["else"] = {{"properties", propertiesOf(d, Audience::line, r.otherwise)},
                          {"required", names(r.otherwise)}};
    }
    if (!d.lineDescription.empty()) schema["description"] = d.lineDescription;
    return schema;
}

// There is no fallback for an empty text as in mcpOutputSchema: an operation whose result is not a
// plain ok must have a line result text, or parse throws.
Json lineResultSchema(const Descriptor& d) {
    if (d.result == descriptor::ResultKind::ok) return resultText(d, descriptor::shared::kOkLine);
    return resultText(d, d.lineResult);
}

Json lineProtocolSchema() {
    // The pieces that belong to no one operation: the envelope, the shared records and the lines.
    Json schema = Json::parse(R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "https://computer-helper.invalid/line-protocol.schema.json",
  "title": "computer-helper line protocol",
  "description": "One JSON object per line. The controller writes requests ($defs/request); the helper answers each with one response ($defs/response: success, whose result is $defs/result_OP for the request's op, or errorLine) and may write the stop event ($defs/stopEvent) at any time. A line is any of these.",
  "oneOf": [{"$ref": "#/$defs/request"}, {"$ref": "#/$defs/response"},
            {"$ref": "#/$defs/stopEvent"}],
  "$defs": {
    "id": {"type": "integer", "description": "a whole number, echoed in the answer"},
    "appRecord": {"type": "object",
                  "properties": {"id": {"type": "string"}, "name": {"type": "string"},
                                 "pid": {"type": "integer"}},
                  "required": ["id", "name", "pid"], "additionalProperties": false},
    "node": {"type": "object", "properties": {
        "id": {"type": "string", "pattern": "^[1-9][0-9]*$"},
        "role": {"type": "string"}, "title": {"type": "string"},
        "frame": {"type": "object", "properties": {"x": {"type": "number"},
                  "y": {"type": "number"}, "w": {"type": "number"}, "h": {"type": "number"}},
                  "required": ["x", "y", "w", "h"], "additionalProperties": false},
        "enabled": {"type": "boolean"}, "focused": {"type": "boolean"},
        "value": {"type": ["string", "number", "boolean"]},
        "children": {"type": "array", "items": {"$ref": "#/$defs/node"}}},
      "required": ["id", "role", "title", "frame", "enabled", "focused", "children"],
      "additionalProperties": false},
    "success": {"type": "object",
                "properties": {"id": {"type": "integer"}, "ok": {"const": true},
                               "result": {"type": ["object", "array"]}},
                "required": ["id", "ok", "result"], "additionalProperties": false},
    "errorLine": {"type": "object",
                  "properties": {
                    "error": {"type": "string", "pattern": "set below"},
                    "id": {"type": ["integer", "null"]}, "ok": {"const": false}},
                  "required": ["error", "id", "ok"], "additionalProperties": false},
    "stopEvent": {"type": "object", "properties": {"event": {"const": "stop"}},
                  "required": ["event"], "additionalProperties": false},
    "response": {"oneOf": [{"$ref": "#/$defs/success"}, {"$ref": "#/$defs/errorLine"}]}
  }
})");
    Json& defs = schema["$defs"];
    // Replaces the "set below" text of the envelope, so the pattern follows the error catalogue.
    defs["errorLine"]["properties"]["error"]["pattern"] = errorPattern();
    // Must be present for the requests at the action gate, which refer to it by this name.
    defs["apps"] = parameterSchema(descriptor::shared::kApps, Audience::line);
    Json requests = Json::array();
    // Every descriptor gets a request and a result here, including those that tools() skips for
    // having position 0. The names request_ and result_ plus the operation's name are what the
    // references and the envelope's description rely on.
    for (const Descriptor* d : descriptor::all()) {
        const std::string name(d->name);
        defs["request_" + name] = lineRequestSchema(*d);
        defs["result_" + name] = lineResultSchema(*d);
        requests.push_back({{"$ref", "#/$defs/request_" + name}});
    }
    // The envelope's top-level oneOf already refers to this definition, which exists only from
    // here on.
    defs["request"] = {{"oneOf", std::move(requests)}};
    return schema;
}

}  // namespace ch
