#include "app/mcp_tools.h"

namespace ch::mcp {
namespace {

// Shared pieces of the schemas, as JSON text so that a row reads like the schema it gives.
constexpr std::string_view kNoArguments = R"({"type": "object", "properties": {}})";
constexpr std::string_view kOk =
    R"({"type": "object", "properties": {"ok": {"type": "boolean"}}, "required": ["ok"]})";
constexpr std::string_view kCoordinate =
    R"({"type": "number", "minimum": -100000, "maximum": 100000})";
constexpr std::string_view kKeys =
    R"({"type": "array", "items": {"type": "string"}, "minItems": 1, "maxItems": 5,
        "description": "modifier names and exactly one main key"})";
constexpr std::string_view kImageGeometry = R"({"type": "object", "properties": {
          "width": {"type": "integer"}, "height": {"type": "integer"},
          "scale": {"type": "number"},
          "origin": {"type": "object",
                     "properties": {"x": {"type": "number"}, "y": {"type": "number"}},
                     "required": ["x", "y"]}},
        "required": ["width", "height", "scale", "origin"]})";
constexpr std::string_view kAppRecord = R"({"type": "object",
  "properties": {"id": {"type": "string"}, "name": {"type": "string"},
                 "pid": {"type": "integer"}},
  "required": ["id", "name", "pid"]})";

std::string fill(std::string_view text) {
    std::string out(text);
    auto replace = [&out](std::string_view key, std::string_view with) {
        for (size_t at; (at = out.find(key)) != std::string::npos;) {
            out.replace(at, key.size(), with);
        }
    };
    replace("$COORDINATE", kCoordinate);
    replace("$APP_RECORD", kAppRecord);
    replace("$KEYS", kKeys);
    return out;
}

Json schema(std::string_view text) {
    return text.empty() ? Json() : Json::parse(fill(text));
}

struct Row {
    std::string_view name;
    std::string_view title;
    std::string_view description;
    bool readOnly;
    bool destructive;
    ResultKind result;
    std::string_view input;
    std::string_view output;
};

// One row per tool.
constexpr Row kRows[] = {
    {"apps", "List applications",
     "Lists the running applications with their bundle identifier, name, process id and "
     "whether each is active.",
     true, false, ResultKind::list, kNoArguments, ""},
    {"focused", "Focused element",
     "Tells which application is in front and the role of its focused element, and whether "
     "that element is a password field.",
     true, false, ResultKind::map, kNoArguments,
     R"({"type": "object", "properties": {
          "app": $APP_RECORD,
          "element": {"type": "object",
                      "properties": {"role": {"type": "string"}, "secure": {"type": "boolean"}},
                      "required": ["role", "secure"]}},
        "required": ["app", "element"]})"},
    {"cursor", "Pointer position",
     "Tells where the mouse pointer is, in the screen points that click and mouse take.", true,
     false, ResultKind::map, kNoArguments,
     R"({"type": "object", "properties": {"x": {"type": "number"}, "y": {"type": "number"}},
        "required": ["x", "y"]})"},
    {"screenshot", "Screenshot",
     "Takes a PNG picture of the windows of the allowed applications; the text part gives the "
     "image's width, height, scale and the screen point of its top-left corner.",
     true, false, ResultKind::image,
     R"({"type": "object", "properties": {
          "maxWidth": {"type": "integer", "minimum": 1, "maximum": 1280,
                       "description": "widest image in pixels, 1280 when absent"},
          "marks": {"type": "boolean",
                    "description": "number a box around each element of the frontmost allowed application that can be pressed, focused or set; the text part then lists the marks and the tree token for element"}}
})",
     kImageGeometry},
    {"zoom", "Zoom",
     "Takes a PNG picture of one area of the screen (points) showing the allowed applications' "
     "windows, at up to one pixel per display pixel; the text part gives the image's width, "
     "height, scale and the screen point of its top-left corner.",
     true, false, ResultKind::image,
     R"({"type": "object", "properties": {
          "x": $COORDINATE, "y": $COORDINATE,
          "width": {"type": "number", "exclusiveMinimum": 0, "maximum": 100000},
          "height": {"type": "number", "exclusiveMinimum": 0, "maximum": 100000},
          "maxWidth": {"type": "integer", "minimum": 1, "maximum": 3840,
                       "description": "widest image in pixels, 1280 when absent"}},
        "required": ["x", "y", "width", "height"]})",
     kImageGeometry},
    {"ui_tree", "Accessibility tree",
     "Reads the accessibility element tree of an allowed application (the frontmost one when "
     "no app is given), with roles, titles, values and screen frames.",
     true, false, ResultKind::map,
     R"({"type": "object", "properties": {
          "app": {"type": "string", "description": "bundle identifier"},
          "depth": {"type": "integer", "minimum": 0, "maximum": 20,
                    "description": "deepest level listed, 6 when absent"},
    "maxNodes" : {
    "type" : "integer",
             "minimum" : 1,
             "maximum" : 400,
             "description" : "most nodes listed, 400 when absent"
}
}
})",
     R"({"type": "object",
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
        "required": ["app", "nodes"]})"},
    {"activate", "Activate application", "Brings an allowed application to the front.", false,
     false, ResultKind::map,
     R"({"type": "object", "properties": {
          "app": {"type": "string", "description": "bundle identifier"}},
        "required": ["app"]})",
     kOk},
    {"click", "Click",
     "Clicks at a screen point (points, origin at the main display's top-left corner) inside "
     "the frontmost allowed application.",
     false, true, ResultKind::map,
     R"({"type": "object", "properties": {
          "x": $COORDINATE, "y": $COORDINATE,
          "button": {"type": "string", "enum": ["left", "right"]},
          "count": {"type": "integer", "minimum": 1, "maximum": 2,
                    "description": "2 for a double click"}},
        "required": ["x", "y"]})",
     kOk},
    {"scroll", "Scroll",
     "Scrolls by dx and dy lines at a screen point inside the frontmost allowed application.",
     false, false, ResultKind::map,
     R"({"type": "object", "properties": {
          "x": $COORDINATE, "y": $COORDINATE,
          "dx": {"type": "integer", "minimum": -100000, "maximum": 100000},
          "dy": {"type": "integer", "minimum": -100000, "maximum": 100000}},
        "required": ["x", "y"]})",
     kOk},
    {"type", "Type text",
     "Types text into the focused element of the frontmost allowed application (never into a "
     "password field).",
     false, true, ResultKind::map,
     R"({"type": "object", "properties": {
          "text": {"type": "string", "description": "at most 10000 UTF-16 code units"}},
        "required": ["text"]})",
     kOk},
    {"key", "Press keys",
     "Presses one key combination, such as [\"ctrl\", \"s\"], in the frontmost allowed "
     "application.",
     false, true, ResultKind::map,
     R"({"type": "object", "properties": {"keys": $KEYS}, "required": ["keys"]})", kOk},
    {"hold", "Hold keys",
     "Presses one key combination in the frontmost allowed application, holds it for ms "
     "milliseconds and releases it.",
     false, true, ResultKind::map,
     R"({"type": "object", "properties": {
          "keys": $KEYS,
          "ms": {"type": "integer", "minimum": 1, "maximum": 10000,
                 "description": "how long to hold, 500 when absent"}},
        "required": ["keys"]})",
     kOk},
    {"mouse", "Pointer action",
     "One pointer action inside the frontmost allowed application: move, press (down), "
     "release (up) or click at a screen point, or drag along a path of points; a pressed "
     "button is released when the session stops.",
     false, true, ResultKind::map,
     R"({"type": "object", "properties": {
          "action": {"type": "string", "enum": ["move", "down", "up", "click", "drag"]},
          "x": $COORDINATE, "y": $COORDINATE,
          "button": {"type": "string", "enum": ["left", "right", "middle"]},
          "count": {"type": "integer", "minimum": 1, "maximum": 3,
                    "description": "clicks in a row, for click"},
          "path": {"type": "array", "minItems": 2, "maxItems": 100,
                   "items": {"type": "object", "properties": {"x": $COORDINATE, "y": $COORDINATE},
                             "required": ["x", "y"]},
                   "description": "for drag: the points from the press to the release"}},
        "required": ["action"],
        "if": {"type": "object", "properties": {"action": {"const": "drag"}},
               "required": ["action"]},
        "then": {"type": "object", "properties": {"path": {"type": "array"}},
                 "required": ["path"]},
        "else": {"type": "object", "properties": {"x": $COORDINATE, "y": $COORDINATE},
                 "required": ["x", "y"]}})",
     kOk},
    {"element", "Act on an element",
     "Presses, focuses, sets the value of, opens the menu of or scrolls to one element of a "
     "tree read by ui_tree (or a marked screenshot), named by that tree's token and the "
     "element's id; only in the frontmost allowed application, never into a password field.",
     false, true, ResultKind::map,
     R"({"type": "object", "properties": {
          "tree": {"type": "string", "description": "the tree token of ui_tree or screenshot"},
          "element": {"type": "string", "description": "the node id in that tree"},
          "action": {"type": "string",
                     "enum": ["press", "focus", "set_value", "show_menu", "scroll_to"]},
          "value": {"type": "string", "description": "for set_value: at most 10000 UTF-16 code units"}},
        "required": ["tree", "element", "action"]})",
     kOk},
    {"wait", "Wait until the screen settles",
     "Waits until the allowed applications' windows have not changed for idle milliseconds, "
     "or until timeout; tells whether the screen settled and how long the wait took.",
     true, false, ResultKind::map,
     R"({"type": "object", "properties": {
          "idle": {"type": "integer", "minimum": 1, "maximum": 10000,
                   "description": "quiet milliseconds that count as settled, 300 when absent"},
          "timeout": {"type": "integer", "minimum": 1, "maximum": 60000,
                      "description": "longest wait in milliseconds, 5000 when absent"}}})",
     R"({"type": "object",
        "properties": {"settled": {"type": "boolean"}, "ms": {"type": "integer"}},
        "required": ["settled", "ms"]})"},
    {"permissions", "Permissions",
     "Tells whether the helper may record the screen and use accessibility.", true, false,
     ResultKind::map, kNoArguments,
     R"({"type": "object",
        "properties": {"screen": {"type": "boolean"}, "accessibility": {"type": "boolean"}},
        "required": ["screen", "accessibility"]})"},
    {"request_permission", "Request permission",
     "Asks the system to offer the user a permission; permissions tells the outcome.", false, false,
     ResultKind::map,
     R"({"type": "object", "properties": {
          "kind": {"type": "string", "enum": ["screen", "accessibility"]}},
        "required": ["kind"]})",
     R"({"type": "object", "properties": {"requested": {"type": "boolean"}},
        "required": ["requested"]})"},
};

}  // namespace

const std::vector<Tool>& tools() {
    static const std::vector<Tool> all = [] {
        std::vector<Tool> list;
        for (const Row& r : kRows) {
            list.push_back(Tool{r.name, r.title, r.description, r.readOnly, r.destructive, r.result,
                                schema(r.input), schema(r.output)});
        }
        return list;
    }();
    return all;
}

const Tool* findTool(std::string_view name) {
    for (const Tool& t : tools()) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

}  // namespace ch::mcp
