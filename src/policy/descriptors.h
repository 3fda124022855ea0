/*
 * Builds the operations' contracts as constants, so they exist before any code runs. An operation
 * with parameters lists them in an array of its own namespace, and its Descriptor holds a span
 * over that array, which is why the array is declared first. Parameters used by several operations
 * come from shared and are copied into those arrays. Run-time code reaches a descriptor through
 * all or find, while code that knows the operation can use param and have the name checked by the
 * compiler. Spans and string views own nothing; they point at constants and literals that live as
 * long as the program.
 */
#pragma once

// The contract of every operation, written once: its gates, its parameters with their limits and
// defaults, its result and what the MCP server says about it. The readers take their limits from
// here, and the MCP tool list and the line protocol's schema are generated from it, so a limit
// changed here changes all three.

#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

namespace ch::descriptor {

// The gates an operation passes before its command runs, in this order: `quit` is answered
// before any gate; every other operation passes the system version gate; the operations that
// act on applications then read the allow list ("apps") and refuse once Stop has been pressed.
enum class Gate { none, system, action };

// The kind decides what the bounds of a Parameter measure: the value itself for integer and
// number, the length for string, the count of elements for keys, points and names. So 1 to 5 on a
// keys parameter means one to five key names.
enum class Kind {
    boolean,
    integer,  // a whole number within [minimum, maximum]
    number,   // a finite number within [minimum, maximum] (above minimum when exclusive)
    string,   // for text, `maximum` counts UTF-16 code units when set
    choice,   // one string of `choices`
    keys,     // an array of `minimum` to `maximum` key names
    points,   // an array of `minimum` to `maximum` points {x, y}, each a coordinate
    names,    // an array of `minimum` to `maximum` non-empty strings
};

// Which side of the helper takes a parameter.
enum class Side { both, line, mcp };

// Designated initializers must follow the order of these fields, so a new field's place matters to
// the initializers that name fields around it. A field left out takes its default, and for the
// bounds that is 0: an integer parameter declared without them has the range 0 to 0.
struct Parameter {
    std::string_view name;
    Kind kind;
    bool required = false;
    // Both bounds are doubles so that one type serves whole numbers, fractions and counts. The
    // integers used as limits here are far below 2^53, so they are held exactly; code that needs a
    // count converts the value, as the allow list does with the maximum of kApps.
    double minimum = 0;
    double maximum = 0;
    // Needed where the lower bound itself is no valid value: with minimum 0 and this flag set, 0
    // is refused and 0.25 is accepted.
    bool exclusiveMinimum = false;
    // What the reader takes when the parameter is absent.
    std::optional<double> fallback = std::nullopt;
    // What the MCP server passes when the model leaves it out, where that differs.
    std::optional<double> mcpFallback = std::nullopt;
    // Used with Kind::choice. The span refers to an array declared beside the parameter, which
    // must have static storage for the constant to compile and to stay valid.
    std::span<const std::string_view> choices = {};
    // For the model (the MCP input schema) and for the controller (the line protocol's schema).
    std::string_view description = {};
    // Kept apart from description because the two sides can differ in defaults and in how a
    // feature is reached; the texts of kCapture show such a difference.
    std::string_view lineDescription = {};
    Side side = Side::both;
};

// How a result is handed to an MCP client.
enum class ResultKind {
    ok,     // {"ok": true}
    map,    // a JSON object: text content plus structured content
    list,   // a JSON array: text content only (structured content must be an object)
    image,  // a picture map: an image content plus its geometry
};

// What the MCP server says about an operation; `position` is its place in tools/list, 0 for
// the operations that are not tools (the session shows the Stop panel itself, and the model
// must not be able to hide it).
struct Tool {
    // The descriptors below use the places 1 to 17 once each, and quit and indicator keep 0. A
    // tool inserted in the middle therefore means renumbering those after it, while one added at
    // the end takes 18.
    int position = 0;
    std::string_view title = {};
    std::string_view description = {};
    bool readOnly = false;
    bool destructive = false;    // meaningful only when not read-only
    bool accessibility = false;  // asks the accessibility API, through the session bus
};

// A parameter that decides which others are required: `when` equal to `is` requires `then`,
// any other value `otherwise`.
struct Requirement {
    // The rule adds to the `required` flags of the parameters, so a parameter named in `then` or
    // `otherwise` stays optional in its own entry. If it were marked required there, it would be
    // demanded for both outcomes of the test.
    std::string_view when = {};
    std::string_view is = {};
    std::span<const std::string_view> then = {};
    std::span<const std::string_view> otherwise = {};
};

// Copying a descriptor copies only views, not the parameters or texts behind them. The first four
// fields have no default initializer and are spelled out by each operation below; the rest can be
// left out, as quit does.
struct Descriptor {
    std::string_view name;
    Gate gate;
    std::span<const Parameter> parameters;
    ResultKind result;
    // The result's schema for the line protocol and for MCP clients, as JSON text; generated
    // for `ok`. In these texts "$MAX_WIDTH" is the maximum of the parameter maxWidth.
    std::string_view lineResult = {};
    std::string_view mcpOutput = {};
    Tool tool = {};
    Requirement requirement = {};
    std::string_view lineDescription = {};

    // The parameter named `key`; naming one the operation lacks throws, which stops a build
    // that asks while compiling.
    constexpr const Parameter& parameter(std::string_view key) const {
        // The names are compared exactly and the first match wins, so a repeated name in one
        // operation would hide the later entry. The reference returned points into the array
        // behind the span, not into this descriptor, so it outlives a copied descriptor.
        for (const Parameter& p : parameters) {
            if (p.name == key) return p;
        }
        // Reached at run time, this is an ordinary exception for the caller to handle. Reached
        // during constant evaluation, the throw makes the expression no constant, and that is the
        // compile error.
        throw std::out_of_range("no such parameter");
    }
};

// The parameter `key` of the constant descriptor `d`, found while compiling: a reader that names
// a parameter its descriptor lacks does not build.
consteval const Parameter& param(const Descriptor& d, std::string_view key) {
    // Being consteval, the call must yield a constant, and a reference is one only when it refers
    // to an object with static storage. The descriptors and arrays at namespace scope qualify; a
    // descriptor filled from a local array would not compile here.
    return d.parameter(key);
}

// Every operation, in the order the line protocol lists them.
std::span<const Descriptor* const> all();
// The descriptor of the operation named `name`, or none.
const Descriptor* find(std::string_view name);

// A point's coordinate, in screen points (or pixels of a kept image).
constexpr Parameter coordinate(std::string_view name, bool required) {
    // Both ends are included and fractions are allowed, so -100000 and 12.5 are in range and
    // 100000.5 is not. Negative values are needed because the origin is the main display's
    // top-left corner, and a display placed left of it or above it has negative coordinates. No
    // fallback is set, so an absent coordinate is not silently taken as 0.
    return {.name = name,
            .kind = Kind::number,
            .required = required,
            .minimum = -100000,
            .maximum = 100000};
}

// The parameters and result texts several operations share.
namespace shared {
// The allow list: the gate of the operations that act on applications reads it.
inline constexpr Parameter kApps{
    .name = "apps",
    .kind = Kind::names,
    .required = true,
    .minimum = 1,
    .maximum = 256,
    .lineDescription = "the bundle identifiers the request may look at or act on",
    .side = Side::line};
// This optional pair serves mouse, where a drag takes a path in place of x and y. The required
// pair below serves click, scroll and zoom, which have no such alternative.
inline constexpr Parameter kX = coordinate("x", false);
inline constexpr Parameter kY = coordinate("y", false);
inline constexpr Parameter kPointX = coordinate("x", true);
inline constexpr Parameter kPointY = coordinate("y", true);
// This parameter changes the unit of the coordinates next to it, so a reader has to look at it
// before it uses x and y. The two texts differ because keep is a parameter of the line protocol
// only: a controller has to ask for a capture id, while the model is told of any screenshot or
// zoom result.
inline constexpr Parameter kCapture{
    .name = "capture",
    .kind = Kind::string,
    .description =
        "the capture id of a screenshot or zoom result (one of the last 4): x and y "
        "(and a path) are then pixels of that image; without it they are screen points",
    .lineDescription =
        "a capture id from a screenshot or zoom made with \"keep\": true (one of the last 4): x "
        "and y (and a drag's path) are then pixels of that image instead of screen points"};
// Optional and without a fallback. The result schemas of screenshot and zoom match this: capture
// is listed among their properties but not among the required ones.
inline constexpr Parameter kKeep{
    .name = "keep",
    .kind = Kind::boolean,
    .lineDescription =
        "true: the result names the capture (\"capture\"), which click, scroll "
        "and mouse then take to read x and y as pixels of this image",
    .side = Side::line};
// The bounds count array elements, not keys pressed. ctrl, shift, alt, cmd and one letter make
// five elements and reach the maximum, while the single item "ctrl+a" is one element and meets the
// minimum.
inline constexpr Parameter kKeys{
    .name = "keys",
    .kind = Kind::keys,
    .required = true,
    .minimum = 1,
    .maximum = 5,
    .description =
        "modifiers (ctrl, shift, alt, cmd or super) and exactly one main key: a letter, a digit, "
        "enter, tab, space, backspace, escape, delete, home, end, pageup, pagedown, left, right, "
        "up, down or f1 to f12; X keysym names (Return, BackSpace, Page_Down, Control_L, "
        "Super_L) work too, and so does one item such as \"ctrl+a\""};
// The default depends on the side: a line request without depth gets 6, and the MCP server passes
// 12 for a model that leaves it out. The description is written for the model and therefore says
// 12; it is plain text, so a change of mcpFallback has to be made there too.
inline constexpr Parameter kDepth{.name = "depth",
                                  .kind = Kind::integer,
                                  .minimum = 0,
                                  .maximum = 20,
                                  .fallback = 6,
                                  .mcpFallback = 12,
                                  .description = "deepest level listed, 12 when absent"};
// The fallback equals the maximum, so leaving the parameter out already asks for the longest list,
// and passing it can only shorten the list. Both sides share this default, so mcpFallback stays
// unset.
inline constexpr Parameter kMaxNodes{.name = "maxNodes",
                                     .kind = Kind::integer,
                                     .minimum = 1,
                                     .maximum = 400,
                                     .fallback = 400,
                                     .description = "most nodes listed, 400 when absent"};
// The same parameter, with its limits and defaults, taken from the line protocol only and
// described there by the operation's own text.
constexpr Parameter lineOnly(Parameter p) {
    // The parameter is taken by value, so these changes touch a copy and the shared constant keeps
    // its side and texts. Clearing the texts matters for depth, whose description names the MCP
    // default of 12 while a line request gets 6. Limits and fallbacks pass through unchanged.
    p.side = Side::line;
    p.description = {};
    p.lineDescription = {};
    return p;
}
// At most this many UTF-16 code units of text are typed or set at once.
inline constexpr double kTextUnits = 10000;

// The line protocol's text is the strict one: ok can only be true and no other property may
// appear. A failed operation therefore cannot be expressed as "ok": false under this schema.
inline constexpr std::string_view kOkLine =
    R"({"type": "object", "properties": {"ok": {"const": true}}, "required": ["ok"],
        "additionalProperties": false})";
// Looser than the line text: ok may be any boolean, and further properties are not forbidden.
inline constexpr std::string_view kOkMcp =
    R"({"type": "object", "properties": {"ok": {"type": "boolean"}}, "required": ["ok"]})";
// Used by both screenshot and zoom, so it lists only the geometry the two have in common. The
// picture travels as image content and has no property here. Since additional properties are not
// forbidden, an extra one such as capture does not break the schema.
inline constexpr std::string_view kImageMcp = R"({"type": "object", "properties": {
          "width": {"type": "integer"}, "height": {"type": "integer"},
          "scale": {"type": "number"},
          "origin": {"type": "object",
                     "properties": {"x": {"type": "number"}, "y": {"type": "number"}},
                     "required": ["x", "y"]}},
        "required": ["width", "height", "scale", "origin"]})";
}  // namespace shared

namespace quit {
// Gate::none means that neither the system version nor the allow list nor a pressed Stop can keep
// the helper from being told to quit. The tool entry is left at its default, so its position is 0
// and the model is not offered it.
inline constexpr Descriptor kDescriptor{
    .name = "quit", .gate = Gate::none, .parameters = {}, .result = ResultKind::ok};
}  // namespace quit

namespace permissions {
// The system gate asks for no allow list, so a client can call this before it has chosen any
// application. The two schema texts describe the same two flags and have to be changed together;
// only the line text forbids further properties.
inline constexpr Descriptor kDescriptor{
    .name = "permissions",
    .gate = Gate::system,
    .parameters = {},
    .result = ResultKind::map,
    .lineResult = R"({"type": "object",
        "properties": {"screen": {"type": "boolean"}, "accessibility": {"type": "boolean"}},
        "required": ["screen", "accessibility"], "additionalProperties": false})",
    .mcpOutput = R"({"type": "object",
        "properties": {"screen": {"type": "boolean"}, "accessibility": {"type": "boolean"}},
        "required": ["screen", "accessibility"]})",
    .tool = {.position = 16,
             .title = "Permissions",
             .description = "Tells whether the helper may record the screen and use accessibility.",
             .readOnly = true}};
}  // namespace permissions

namespace request_permission {
inline constexpr std::string_view kKinds[] = {"screen", "accessibility"};
// A choice without a fallback has to be required or have its absence handled by the reader. It is
// required here, so a request cannot leave open which permission is meant.
inline constexpr Parameter kKind{
    .name = "kind", .kind = Kind::choice, .required = true, .choices = kKinds};
inline constexpr Parameter kParameters[] = {kKind};
// In the line schema, requested can only be true: it reports that the request was made and says
// nothing about the user's answer. A client learns that from a later permissions call. The tool is
// not marked read-only, since it can make the system show something to the user.
inline constexpr Descriptor kDescriptor{
    .name = "request_permission",
    .gate = Gate::system,
    .parameters = kParameters,
    .result = ResultKind::map,
    .lineResult = R"({"type": "object", "properties": {"requested": {"const": true}},
        "required": ["requested"], "additionalProperties": false})",
    .mcpOutput = R"({"type": "object", "properties": {"requested": {"type": "boolean"}},
        "required": ["requested"]})",
    .tool = {.position = 17,
             .title = "Request permission",
             .description = "Asks the system to offer the user a permission; permissions tells "
                            "the outcome."}};
}  // namespace request_permission

namespace apps {
// An array cannot be structured content for MCP, so mcpOutput is left unset and the records reach
// the client as text. The system gate asks for no allow list, which lets a client find here the
// identifiers that it then puts on one.
inline constexpr Descriptor kDescriptor{
    .name = "apps",
    .gate = Gate::system,
    .parameters = {},
    .result = ResultKind::list,
    .lineResult = R"({"type": "array", "items": {"type": "object", "properties": {
          "id": {"type": "string"}, "name": {"type": "string"}, "pid": {"type": "integer"},
          "active": {"type": "boolean"}},
        "required": ["id", "name", "pid", "active"], "additionalProperties": false}})",
    .tool = {.position = 1,
             .title = "List applications",
             .description = "Lists the running applications with their bundle identifier, name, "
                            "process id and whether each is active.",
             .readOnly = true}};
}  // namespace apps

namespace focused {
// The two texts refer to the application record in different ways. The line text uses a $ref,
// which needs the enclosing schema to define appRecord; the MCP text holds the bare placeholder
// $APP_RECORD and becomes valid JSON only when a schema object is put in its place.
inline constexpr Descriptor kDescriptor{
    .name = "focused",
    .gate = Gate::system,
    .parameters = {},
    .result = ResultKind::map,
    .lineResult = R"({"type": "object", "properties": {
          "app": {"$ref": "#/$defs/appRecord"},
          "element": {"type": "object",
                      "properties": {"role": {"type": "string"}, "secure": {"type": "boolean"}},
                      "required": ["role", "secure"], "additionalProperties": false}},
        "required": ["app", "element"], "additionalProperties": false})",
    .mcpOutput = R"({"type": "object", "properties": {
          "app": $APP_RECORD,
          "element": {"type": "object",
                      "properties": {"role": {"type": "string"}, "secure": {"type": "boolean"}},
                      "required": ["role", "secure"]}},
        "required": ["app", "element"]})",
    .tool = {.position = 2,
             .title = "Focused element",
             .description = "Tells which application is in front and the role of its focused "
                            "element, and whether that element is a password field.",
             .readOnly = true,
             .accessibility = true}};
}  // namespace focused

namespace indicator {
// Required, with no fallback, so a request without it is not quietly read as off.
inline constexpr Parameter kOn{.name = "on", .kind = Kind::boolean, .required = true};
inline constexpr Parameter kParameters[] = {kOn};
// Behind the system gate and not the action gate, so the panel can still be switched after Stop
// has been pressed and without an allow list.
inline constexpr Descriptor kDescriptor{
    .name = "indicator", .gate = Gate::system, .parameters = kParameters, .result = ResultKind::ok};
}  // namespace indicator

namespace screenshot {
// maxWidth falls back to its own maximum of 1280, so a request can only make the picture narrower.
// depth and maxNodes go through lineOnly, so the model is not offered them here although ui_tree
// offers it both.
inline constexpr Parameter kParameters[] = {
    {.name = "maxWidth",
     .kind = Kind::integer,
     .minimum = 1,
     .maximum = 1280,
     .fallback = 1280,
     .description = "widest image in pixels, 1280 when absent; 1024 or 768 (the sizes "
                    "computer-use models usually work at) cost fewer image tokens"},
    {.name = "marks",
     .kind = Kind::boolean,
     .description = "number a box around each element of the frontmost allowed application that "
                    "can be pressed, focused or set; the text part then lists the marks and the "
                    "tree token for element"},
    shared::lineOnly(shared::kDepth),
    shared::lineOnly(shared::kMaxNodes),
    shared::kKeep,
};
// $MAX_WIDTH becomes 1280 here, from this operation's own maxWidth, and 3840 in the same text of
// zoom. It stands without quotes, so the text is no valid JSON until it is replaced. tree, marks
// and capture are missing from the required list because they depend on what the request asked
// for. The scale is above 0 and at most 1.
inline constexpr Descriptor kDescriptor{
    .name = "screenshot",
    .gate = Gate::action,
    .parameters = kParameters,
    .result = ResultKind::image,
    .lineResult = R"({"type": "object", "properties": {
          "png": {"type": "string", "contentEncoding": "base64", "contentMediaType": "image/png",
                  "pattern": "^[A-Za-z0-9+/]*={0,2}$"},
          "width": {"type": "integer", "minimum": 1, "maximum": $MAX_WIDTH},
          "height": {"type": "integer", "minimum": 1},
          "scale": {"type": "number", "exclusiveMinimum": 0, "maximum": 1},
          "origin": {"type": "object", "properties": {"x": {"type": "number"},
                     "y": {"type": "number"}}, "required": ["x", "y"],
                     "additionalProperties": false},
          "tree": {"type": "string"},
          "marks": {"type": "array", "items": {"type": "object", "properties": {
            "n": {"type": "integer", "minimum": 1}, "element": {"type": "string"},
            "role": {"type": "string"}, "title": {"type": "string"},
            "frame": {"type": "object", "properties": {"x": {"type": "number"},
                      "y": {"type": "number"}, "w": {"type": "number"}, "h": {"type": "number"}},
                      "required": ["x", "y", "w", "h"], "additionalProperties": false}},
            "required": ["n", "element", "role", "title", "frame"],
            "additionalProperties": false}},
          "capture": {"type": "string",
                      "description": "present only when the request had \"keep\": true"}},
        "required": ["png", "width", "height", "scale", "origin"],
        "additionalProperties": false})",
    .mcpOutput = shared::kImageMcp,
    .tool = {.position = 4,
             .title = "Screenshot",
             .description =
                 "Takes a PNG picture of the windows of the allowed applications; the text part "
                 "gives the image's width, height, scale, the screen point of its top-left corner "
                 "and its capture id. To act on something seen in the image, pass that capture id "
                 "to click, scroll or mouse with x and y in pixels of this image; the helper "
                 "converts them to screen points.",
             .readOnly = true}};
}  // namespace screenshot

namespace ui_tree {
// Optional, because without it the frontmost application is read; activate declares its own
// required app since it has no such default.
inline constexpr Parameter kApp{
    .name = "app", .kind = Kind::string, .description = "bundle identifier"};
// keep has its own entry instead of shared::kKeep, whose text promises a capture. The result here
// has no capture but an optional tree token.
inline constexpr Parameter kParameters[] = {
    kApp,
    shared::kDepth,
    shared::kMaxNodes,
    {.name = "keep", .kind = Kind::boolean, .side = Side::line},
};
// In the line text, nodes holds at most one element, the root, and deeper levels hang from
// children; an empty array is valid as well. The node schema refers to itself, so it needs a named
// definition: the line text relies on the enclosing schema for it, while the MCP text carries its
// own $defs.
inline constexpr Descriptor kDescriptor{
    .name = "ui_tree",
    .gate = Gate::action,
    .parameters = kParameters,
    .result = ResultKind::map,
    .lineResult = R"({"type": "object", "properties": {
          "app": {"$ref": "#/$defs/appRecord"},
          "nodes": {"type": "array", "maxItems": 1, "items": {"$ref": "#/$defs/node"}},
          "tree": {"type": "string"}},
        "required": ["app", "nodes"], "additionalProperties": false})",
    .mcpOutput = R"({"type": "object",
        "$defs": {"node": {"type": "object", "properties": {
          "id": {"type": "string"}, "role": {"type": "string"}, "title": {"type": "string"},
          "frame": {"type": "object", "properties": {"x": {"type": "number"},
                    "y": {"type": "number"}, "w": {"type": "number"}, "h": {"type": "number"}},
                    "required": ["x", "y", "w", "h"]},
          "enabled": {"type": "boolean"}, "focused": {"type": "boolean"},
          "value": {"anyOf": [{"type": "string"}, {"type": "number"}, {"type": "boolean"}]},
          "children": {"type": "array", "items": {"$ref": "#/$defs/node"}}},
          "required": ["id", "role", "title", "frame", "enabled", "focused", "children"]}},
        "properties": {"app": $APP_RECORD,
                       "nodes": {"type": "array", "items": {"$ref": "#/$defs/node"}},
                       "tree": {"type": "string"}},
        "required": ["app", "nodes"]})",
    .tool = {.position = 6,
             .title = "Accessibility tree",
             .description = "Reads the accessibility element tree of an allowed application (the "
                            "frontmost one when no app is given), with roles, titles, values and "
                            "screen frames.",
             .readOnly = true,
             .accessibility = true}};
}  // namespace ui_tree

namespace activate {
inline constexpr Parameter kParameters[] = {
    {.name = "app", .kind = Kind::string, .required = true, .description = "bundle identifier"}};
// Neither read-only nor destructive: the call changes which application is in front but is not
// announced as harming data. For ResultKind::ok the result texts are left out here and in the
// operations below that use it.
inline constexpr Descriptor kDescriptor{
    .name = "activate",
    .gate = Gate::action,
    .parameters = kParameters,
    .result = ResultKind::ok,
    .tool = {.position = 7,
             .title = "Activate application",
             .description = "Brings an allowed application to the front.",
             .accessibility = true}};
}  // namespace activate

namespace click {
inline constexpr std::string_view kButtons[] = {"left", "right"};
// fallback holds a number and cannot name a choice, so the button used when this is absent is not
// recorded in the table. Whoever reads the parameter has to supply it.
inline constexpr Parameter kButton{.name = "button", .kind = Kind::choice, .choices = kButtons};
// The maximum is 2 here and 3 in mouse, so a triple click is possible only through mouse.
inline constexpr Parameter kCount{.name = "count",
                                  .kind = Kind::integer,
                                  .minimum = 1,
                                  .maximum = 2,
                                  .fallback = 1,
                                  .description = "2 for a double click"};
inline constexpr Parameter kParameters[] = {shared::kPointX, shared::kPointY, shared::kCapture,
                                            kButton, kCount};
inline constexpr Descriptor kDescriptor{
    .name = "click",
    .gate = Gate::action,
    .parameters = kParameters,
    .result = ResultKind::ok,
    .tool = {.position = 8,
             .title = "Click",
             .description = "Clicks inside the frontmost allowed application: at x, y in pixels "
                            "of a screenshot or zoom image when capture names it (the usual way: "
                            "read the position off the image), otherwise at a screen point "
                            "(origin at the main display's top-left corner).",
             .destructive = true,
             .accessibility = true}};
}  // namespace click

namespace scroll {
// The amounts are whole lines with a sign, so 1.5 is refused and the sign gives the direction.
// Each falls back to 0 on its own: a request with only dy scrolls along one axis.
inline constexpr Parameter kDx{
    .name = "dx", .kind = Kind::integer, .minimum = -100000, .maximum = 100000, .fallback = 0};
inline constexpr Parameter kDy{
    .name = "dy", .kind = Kind::integer, .minimum = -100000, .maximum = 100000, .fallback = 0};
inline constexpr Parameter kParameters[] = {shared::kPointX, shared::kPointY, shared::kCapture, kDx,
                                            kDy};
inline constexpr Descriptor kDescriptor{
    .name = "scroll",
    .gate = Gate::action,
    .parameters = kParameters,
    .result = ResultKind::ok,
    .tool = {.position = 9,
             .title = "Scroll",
             .description = "Scrolls by dx and dy lines inside the frontmost allowed "
                            "application, at x, y in pixels of the image that capture names, or "
                            "at a screen point without capture.",
             .accessibility = true}};
}  // namespace scroll

namespace type {
// The limit counts UTF-16 code units, not characters: a character outside the basic plane, such as
// most emoji, takes two, so 5000 of them fill the 10000. The description repeats the number as
// text and must be changed along with kTextUnits.
inline constexpr Parameter kText{.name = "text",
                                 .kind = Kind::string,
                                 .required = true,
                                 .maximum = shared::kTextUnits,
                                 .description = "at most 10000 UTF-16 code units"};
inline constexpr Parameter kParameters[] = {kText};
inline constexpr Descriptor kDescriptor{
    .name = "type",
    .gate = Gate::action,
    .parameters = kParameters,
    .result = ResultKind::ok,
    .tool = {.position = 10,
             .title = "Type text",
             .description = "Types text into the focused element of the frontmost allowed "
                            "application (never into a password field).",
             .destructive = true,
             .accessibility = true}};
}  // namespace type

namespace key {
inline constexpr Parameter kParameters[] = {shared::kKeys};
// Shares kKeys with hold, so a combination accepted by one has the same form and limits in the
// other. They differ in that hold also takes a duration.
inline constexpr Descriptor kDescriptor{
    .name = "key",
    .gate = Gate::action,
    .parameters = kParameters,
    .result = ResultKind::ok,
    .tool = {.position = 11,
             .title = "Press keys",
             .description = "Presses one key combination, such as [\"ctrl\", \"s\"] or "
                            "[\"ctrl+s\"], in the frontmost allowed application.",
             .destructive = true,
             .accessibility = true}};
}  // namespace key

namespace mouse {
inline constexpr std::string_view kActions[] = {"move", "down", "up", "click", "drag"};
inline constexpr std::string_view kButtons[] = {"left", "right", "middle"};
// These two arrays name parameters as strings, and the compiler does not compare them with
// kParameters; a renamed parameter has to be renamed here as well.
inline constexpr std::string_view kPathRequired[] = {"path"};
inline constexpr std::string_view kPointRequired[] = {"x", "y"};
inline constexpr Parameter kAction{
    .name = "action", .kind = Kind::choice, .required = true, .choices = kActions};
inline constexpr Parameter kButton{.name = "button", .kind = Kind::choice, .choices = kButtons};
inline constexpr Parameter kCount{.name = "count",
                                  .kind = Kind::integer,
                                  .minimum = 1,
                                  .maximum = 3,
                                  .fallback = 1,
                                  .description = "clicks in a row, for click"};
// Two points are the least a drag needs, one for the press and one for the release; the maximum of
// 100 includes both. It is not marked required, because only a drag takes it.
inline constexpr Parameter kPath{
    .name = "path",
    .kind = Kind::points,
    .minimum = 2,
    .maximum = 100,
    .description = "for drag: the points from the press to the release"};
inline constexpr Parameter kParameters[] = {kAction, shared::kX, shared::kY, shared::kCapture,
                                            kButton, kCount,     kPath};
// The requirement is read against action: "drag" equals `is`, so path is required; "click" does
// not, so x and y are. A new action added to kActions falls under `otherwise` and demands x and y
// unless this rule changes. "down" and "up" are separate requests, so a button can stay pressed
// from one request to the next.
inline constexpr Descriptor kDescriptor{
    .name = "mouse",
    .gate = Gate::action,
    .parameters = kParameters,
    .result = ResultKind::ok,
    .tool = {.position = 13,
             .title = "Pointer action",
             .description =
                 "One pointer action inside the frontmost allowed application: move, press "
                 "(down), release (up) or click at x, y, or drag along a path of points. move, "
                 "down, up and click need x and y; drag needs path (and takes no x, y). With "
                 "capture, x, y and the path's points are pixels of that screenshot or zoom image; "
                 "without it, screen points. A pressed button is released when the session stops.",
             .destructive = true,
             .accessibility = true},
    .requirement = {.when = "action",
                    .is = "drag",
                    .then = kPathRequired,
                    .otherwise = kPointRequired},
    .lineDescription =
        "the pointer's actions one by one; a drag moves along path, the others act at x, y"};
}  // namespace mouse

namespace hold {
// The smallest duration is 1, so 0 is refused; a press without a set duration is what key is for.
// The longest hold is 10000 ms, or ten seconds.
inline constexpr Parameter kMs{.name = "ms",
                               .kind = Kind::integer,
                               .minimum = 1,
                               .maximum = 10000,
                               .fallback = 500,
                               .description = "how long to hold, 500 when absent"};
inline constexpr Parameter kParameters[] = {shared::kKeys, kMs};
inline constexpr Descriptor kDescriptor{
    .name = "hold",
    .gate = Gate::action,
    .parameters = kParameters,
    .result = ResultKind::ok,
    .tool = {.position = 12,
             .title = "Hold keys",
             .description = "Presses one key combination in the frontmost allowed application, "
                            "holds it for ms milliseconds and releases it.",
             .destructive = true,
             .accessibility = true}};
}  // namespace hold

namespace zoom {
// There is no capture parameter, so x and y are screen points here even when the area was picked
// from an earlier image. Width and height exclude 0 because an empty area has no picture, but a
// fraction such as 0.5 is in range. maxWidth may go up to 3840, yet an absent one gives 1280, so a
// sharper picture has to be asked for.
inline constexpr Parameter kParameters[] = {
    shared::kPointX,
    shared::kPointY,
    {.name = "width",
     .kind = Kind::number,
     .required = true,
     .minimum = 0,
     .maximum = 100000,
     .exclusiveMinimum = true},
    {.name = "height",
     .kind = Kind::number,
     .required = true,
     .minimum = 0,
     .maximum = 100000,
     .exclusiveMinimum = true},
    {.name = "maxWidth",
     .kind = Kind::integer,
     .minimum = 1,
     .maximum = 3840,
     .fallback = 1280,
     .description = "widest image in pixels, 1280 when absent"},
    shared::kKeep,
};
// The schema has the same picture fields as that of screenshot but no tree or marks, since zoom
// takes no marks parameter. The two texts are separate copies, so a change to the common fields
// has to be made in both.
inline constexpr Descriptor kDescriptor{
    .name = "zoom",
    .gate = Gate::action,
    .parameters = kParameters,
    .result = ResultKind::image,
    .lineResult = R"({"type": "object", "properties": {
          "png": {"type": "string", "contentEncoding": "base64", "contentMediaType": "image/png",
                  "pattern": "^[A-Za-z0-9+/]*={0,2}$"},
          "width": {"type": "integer", "minimum": 1, "maximum": $MAX_WIDTH},
          "height": {"type": "integer", "minimum": 1},
          "scale": {"type": "number", "exclusiveMinimum": 0, "maximum": 1},
          "origin": {"type": "object", "properties": {"x": {"type": "number"},
                     "y": {"type": "number"}}, "required": ["x", "y"],
                     "additionalProperties": false},
          "capture": {"type": "string",
                      "description": "present only when the request had \"keep\": true"}},
        "required": ["png", "width", "height", "scale", "origin"],
        "additionalProperties": false})",
    .mcpOutput = shared::kImageMcp,
    .tool = {.position = 5,
             .title = "Zoom",
             .description =
                 "Takes a PNG picture of one area of the screen (points) showing the allowed "
                 "applications' windows, at up to one pixel per display pixel; the text part gives "
                 "the image's width, height, scale, the screen point of its top-left corner and "
                 "its capture id, which click, scroll and mouse take with x and y in pixels of "
                 "this image.",
             .readOnly = true}};
}  // namespace zoom

namespace cursor {
// Behind the system gate, so the position can be read without an allow list and after Stop. The
// values are screen points: they can be passed to click or mouse as they are only when no capture
// is given, because with one they would be read as pixels.
inline constexpr Descriptor kDescriptor{
    .name = "cursor",
    .gate = Gate::system,
    .parameters = {},
    .result = ResultKind::map,
    .lineResult = R"({"type": "object",
        "properties": {"x": {"type": "number"}, "y": {"type": "number"}},
        "required": ["x", "y"], "additionalProperties": false})",
    .mcpOutput = R"({"type": "object", "properties": {"x": {"type": "number"},
        "y": {"type": "number"}}, "required": ["x", "y"]})",
    .tool = {.position = 3,
             .title = "Pointer position",
             .description = "Tells where the mouse pointer is, in the screen points that click "
                            "and mouse take.",
             .readOnly = true}};
}  // namespace cursor

namespace element {
inline constexpr std::string_view kActions[] = {"press", "focus", "set_value", "show_menu",
                                                "scroll_to"};
// Optional in the table because the other actions take no value. It shares kTextUnits with the
// text of type, so both ways of entering text keep the same limit.
inline constexpr Parameter kValue{.name = "value",
                                  .kind = Kind::string,
                                  .maximum = shared::kTextUnits,
                                  .description = "for set_value: at most 10000 UTF-16 code units"};
// An element id has meaning only within the tree it was read from, so the token and the id are
// both required and must come from the same result. Neither string has a maximum set.
inline constexpr Parameter kParameters[] = {
    {.name = "tree",
     .kind = Kind::string,
     .required = true,
     .description = "the tree token of ui_tree or screenshot"},
    {.name = "element",
     .kind = Kind::string,
     .required = true,
     .description = "the node id in that tree"},
    {.name = "action", .kind = Kind::choice, .required = true, .choices = kActions},
    kValue,
};
inline constexpr Descriptor kDescriptor{
    .name = "element",
    .gate = Gate::action,
    .parameters = kParameters,
    .result = ResultKind::ok,
    .tool = {.position = 14,
             .title = "Act on an element",
             .description = "Presses, focuses, sets the value of, opens the menu of or scrolls to "
                            "one element of a tree read by ui_tree (or a marked screenshot), named "
                            "by that tree's token and the element's id; only in the frontmost "
                            "allowed application, never into a password field.",
             .destructive = true,
             .accessibility = true}};
}  // namespace element

namespace wait {
// Measures an unbroken quiet time and not the whole wait: with the default of 300, a change after
// 200 ms means that another 300 quiet milliseconds are needed.
inline constexpr Parameter kIdle{
    .name = "idle",
    .kind = Kind::integer,
    .minimum = 1,
    .maximum = 10000,
    .fallback = 300,
    .description = "quiet milliseconds that count as settled, 300 when absent"};
// Its range is independent of that of idle: idle 10000 with the default timeout of 5000 is within
// both limits, although the wait then ends before such a quiet time can pass.
inline constexpr Parameter kTimeout{
    .name = "timeout",
    .kind = Kind::integer,
    .minimum = 1,
    .maximum = 60000,
    .fallback = 5000,
    .description = "longest wait in milliseconds, 5000 when absent"};
inline constexpr Parameter kParameters[] = {kIdle, kTimeout};
// Running out of time is a normal result, with settled false, and not an error, so a caller has to
// look at the flag before relying on a still screen. The tool only watches the windows and is
// therefore marked read-only, yet it keeps the action gate because it needs the allow list to know
// which windows count.
inline constexpr Descriptor kDescriptor{
    .name = "wait",
    .gate = Gate::action,
    .parameters = kParameters,
    .result = ResultKind::map,
    .lineResult = R"({"type": "object",
        "properties": {"settled": {"type": "boolean"}, "ms": {"type": "integer", "minimum": 0}},
        "required": ["settled", "ms"], "additionalProperties": false})",
    .mcpOutput = R"({"type": "object",
        "properties": {"settled": {"type": "boolean"}, "ms": {"type": "integer"}},
        "required": ["settled", "ms"]})",
    .tool = {.position = 15,
             .title = "Wait until the screen settles",
             .description = "Waits until the allowed applications' windows have not changed for "
                            "idle milliseconds, or until timeout; tells whether the screen settled "
                            "and how long the wait took.",
             .readOnly = true}};
}  // namespace wait

}  // namespace ch::descriptor
