#include "app/mcp_tools.h"

#include <map>

#include "common/unicode.h"

namespace ch::mcp {
namespace {

// Shared pieces of the schemas, as JSON text so that a row reads like the schema it gives.
constexpr std::string_view kNoArguments =
    R"({"type": "object", "properties": {}, "additionalProperties": false})";
constexpr std::string_view kOk =
    R"({"type": "object", "properties": {"ok": {"type": "boolean"}}, "required": ["ok"]})";
constexpr std::string_view kCoordinate =
    R"({"type": "number", "minimum": -100000, "maximum": 100000})";
constexpr std::string_view kKeys =
    R"({"type": "array", "items": {"type": "string"}, "minItems": 1, "maxItems": 5,
        "description": "modifiers (ctrl, shift, alt, cmd or super) and exactly one main key: a letter, a digit, enter, tab, space, backspace, escape, delete, home, end, pageup, pagedown, left, right, up, down or f1 to f12; X keysym names (Return, BackSpace, Page_Down, Control_L, Super_L) work too, and so does one item such as \"ctrl+a\""})";
constexpr std::string_view kCapture =
    R"({"type": "string", "description": "the capture id of a screenshot or zoom result (one of the last 4): x and y (and a path) are then pixels of that image; without it they are screen points"})";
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
    replace("$CAPTURE", kCapture);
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
     "image's width, height, scale, the screen point of its top-left corner and its capture "
     "id. To act on something seen in the image, pass that capture id to click, scroll or "
     "mouse with x and y in pixels of this image; the helper converts them to screen points.",
     true, false, ResultKind::image,
     R"({"type": "object", "properties": {
          "maxWidth": {"type": "integer", "minimum": 1, "maximum": 1280,
                       "description": "widest image in pixels, 1280 when absent; 1024 or 768 (the sizes computer-use models usually work at) cost fewer image tokens"},
          "marks": {"type": "boolean",
                    "description": "number a box around each element of the frontmost allowed application that can be pressed, focused or set; the text part then lists the marks and the tree token for element"}}
})",
     kImageGeometry},
    {"zoom", "Zoom",
     "Takes a PNG picture of one area of the screen (points) showing the allowed applications' "
     "windows, at up to one pixel per display pixel; the text part gives the image's width, "
     "height, scale, the screen point of its top-left corner and its capture id, which click, "
     "scroll and mouse take with x and y in pixels of this image.",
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
                    "description": "deepest level listed, 12 when absent"},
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
     "Clicks inside the frontmost allowed application: at x, y in pixels of a screenshot or "
     "zoom image when capture names it (the usual way: read the position off the image), "
     "otherwise at a screen point (origin at the main display's top-left corner).",
     false, true, ResultKind::map,
     R"({"type": "object", "properties": {
          "x": $COORDINATE, "y": $COORDINATE, "capture": $CAPTURE,
          "button": {"type": "string", "enum": ["left", "right"]},
          "count": {"type": "integer", "minimum": 1, "maximum": 2,
                    "description": "2 for a double click"}},
        "required": ["x", "y"]})",
     kOk},
    {"scroll", "Scroll",
     "Scrolls by dx and dy lines inside the frontmost allowed application, at x, y in pixels "
     "of the image that capture names, or at a screen point without capture.",
     false, false, ResultKind::map,
     R"({"type": "object", "properties": {
          "x": $COORDINATE, "y": $COORDINATE, "capture": $CAPTURE,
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
     "Presses one key combination, such as [\"ctrl\", \"s\"] or [\"ctrl+s\"], in the "
     "frontmost allowed application.",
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
     "release (up) or click at x, y, or drag along a path of points. move, down, up and "
     "click need x and y; drag needs path (and takes no x, y). With capture, x, y and the "
     "path's points are pixels of that screenshot or zoom image; without it, screen points. "
     "A pressed button is released when the session stops.",
     false, true, ResultKind::map,
     R"({"type": "object", "properties": {
          "action": {"type": "string", "enum": ["move", "down", "up", "click", "drag"]},
          "x": $COORDINATE, "y": $COORDINATE, "capture": $CAPTURE,
          "button": {"type": "string", "enum": ["left", "right", "middle"]},
          "count": {"type": "integer", "minimum": 1, "maximum": 3,
                    "description": "clicks in a row, for click"},
          "path": {"type": "array", "minItems": 2, "maxItems": 100,
                   "items": {"type": "object", "properties": {"x": $COORDINATE, "y": $COORDINATE},
                             "required": ["x", "y"]},
                   "description": "for drag: the points from the press to the release"}},
        "required": ["action"]})",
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

// Reading the tree, and every action: the password-field guard asks the accessibility API
// before any input goes out.
bool needsAccessibility(std::string_view name) {
    for (std::string_view without :
         {"apps", "cursor", "screenshot", "zoom", "wait", "permissions", "request_permission"}) {
        if (name == without) return false;
    }
    return true;
}

}  // namespace

const std::vector<Tool>& tools() {
    static const std::vector<Tool> all = [] {
        std::vector<Tool> list;
        for (const Row& r : kRows) {
            list.push_back(Tool{r.name, r.title, r.description, r.readOnly, r.destructive, r.result,
                                schema(r.input), schema(r.output), needsAccessibility(r.name)});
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

namespace {

// Key names as models write them: X keysym names, compared without case, for the names of the
// line protocol's table.
const std::map<std::string, std::string, std::less<>>& keyAliases() {
    static const std::map<std::string, std::string, std::less<>> aliases = {
        {"return", "enter"},       {"kp_enter", "enter"}, {"iso_left_tab", "tab"},
        {"esc", "escape"},         {"page_up", "pageup"}, {"prior", "pageup"},
        {"page_down", "pagedown"}, {"next", "pagedown"},  {"control", "ctrl"},
        {"control_l", "ctrl"},     {"control_r", "ctrl"}, {"shift_l", "shift"},
        {"shift_r", "shift"},      {"alt_l", "alt"},      {"alt_r", "alt"},
        {"super", "win"},          {"super_l", "win"},    {"super_r", "win"},
        {"command", "cmd"},
    };
    return aliases;
}

std::string keyName(const std::string& name) {
    std::string lower = unicode::lowerCase(name);
    auto alias = keyAliases().find(lower);
    return alias != keyAliases().end() ? alias->second : lower;
}

bool isInteger(std::string_view argument) {
    for (std::string_view name : {"maxWidth", "depth", "maxNodes", "count", "dx", "dy", "ms"}) {
        if (argument == name) return true;
    }
    return false;
}

std::string invalid(std::string_view text) {
    return "invalid_params: " + std::string(text);
}

}  // namespace

void prepareArguments(const Tool& tool, Json& arguments) {
    if (tool.name == "key" || tool.name == "hold") {
        auto keys = arguments.find("keys");
        if (keys == arguments.end() || !keys->is_array()) return;
        Json names = Json::array();
        for (const Json& item : *keys) {
            if (!item.is_string()) return;  // left for the reader to refuse
            const std::string& text = item.get_ref<const std::string&>();
            // "ctrl+a" as one item; a lone "+" or an empty part is left as it is.
            if (keys->size() == 1 && text.size() > 1 && text.find('+') != std::string::npos) {
                std::vector<std::string> parts;
                for (std::size_t start = 0;;) {
                    std::size_t plus = text.find('+', start);
                    parts.push_back(text.substr(start, plus - start));
                    if (plus == std::string::npos) break;
                    start = plus + 1;
                }
                bool whole = std::none_of(parts.begin(), parts.end(),
                                          [](const std::string& p) { return p.empty(); });
                if (whole) {
                    for (const auto& part : parts) names.push_back(keyName(part));
                    continue;
                }
            }
            names.push_back(keyName(text));
        }
        *keys = std::move(names);
    } else if (tool.name == "ui_tree") {
        // Models find the element they want deeper than the line protocol's default reaches.
        if (!arguments.contains("depth")) arguments["depth"] = 12;
    } else if (tool.name == "screenshot" || tool.name == "zoom") {
        arguments["keep"] = true;
        // A marked screenshot walks with the tree tool's budgets.
        auto marks = arguments.find("marks");
        if (marks != arguments.end() && *marks == true && !arguments.contains("depth")) {
            arguments["depth"] = 12;
        }
    }
}

std::string argumentError(const Tool& tool, const Json& arguments, const std::string& argument) {
    if (argument == "arguments") return "invalid_request: 올바른 JSON 요청과 숫자 id가 필요합니다.";
    auto value = arguments.is_object() ? arguments.find(argument) : Json::const_iterator();
    const bool number = arguments.is_object() && value != arguments.end() && value->is_number();
    if (tool.name == "zoom" &&
        (argument == "x" || argument == "y" || argument == "width" || argument == "height")) {
        return invalid("영역이 올바르지 않습니다.");
    }
    if (argument == "x" || argument == "y") {
        return number ? invalid("화면 좌표가 올바르지 않습니다.")
                      : invalid(argument + " 값이 올바르지 않습니다.");
    }
    if (isInteger(argument)) {
        return number ? invalid(argument + " 값이 허용 범위를 벗어났습니다.")
                      : invalid(argument + " 값이 올바르지 않습니다.");
    }
    if (argument == "text") return invalid("입력 문자열이 없거나 너무 깁니다.");
    if (argument == "keys") return invalid("키 조합이 올바르지 않습니다.");
    if (argument == "action") return invalid("마우스 동작이 올바르지 않습니다.");
    if (argument == "path") return invalid("드래그 경로가 올바르지 않습니다.");
    if (argument == "button") return invalid("마우스 버튼이 올바르지 않습니다.");
    if (argument == "kind") return invalid("권한 종류가 올바르지 않습니다.");
    if (argument == "app" && tool.name == "activate") return invalid("app 값이 필요합니다.");
    return invalid(argument + " 값이 올바르지 않습니다.");
}

std::string argumentHint(const Tool& tool, const std::string& argument) {
    if (argument == "arguments") return "Pass the arguments as one JSON object.";
    std::string about;
    if (auto properties = tool.inputSchema.find("properties");
        properties != tool.inputSchema.end()) {
        if (auto p = properties->find(argument); p != properties->end()) {
            about = p->value("description", "");
            if (about.empty() && p->contains("enum")) about = "one of " + (*p)["enum"].dump();
            if (about.empty() && p->contains("type")) {
                about = "a " + (*p)["type"].get<std::string>();
                if (p->contains("minimum") && p->contains("maximum")) {
                    about += " from " + (*p)["minimum"].dump() + " to " + (*p)["maximum"].dump();
                }
            }
        }
    }
    std::string hint = "Fix the argument " + argument + " of " + std::string(tool.name);
    if (!about.empty()) hint += ": " + about;
    if (tool.name == "mouse" && (argument == "x" || argument == "y" || argument == "path")) {
        hint += " (move, down, up and click need x and y; drag needs path)";
    }
    return hint + ".";
}

std::string failureHint(const Tool& tool, const std::string& error,
                        const std::vector<std::string>& allow) {
    const std::string code = error.substr(0, error.find(':'));
    std::string apps;
    for (const auto& id : allow) apps += (apps.empty() ? "" : ", ") + id;
    if (code == "not_allowed") {
        return "Only these applications may be used: " + apps +
               ". Bring one to the front with activate, and point only inside its windows.";
    }
    if (code == "stopped") {
        return "The user pressed Stop: acting tools stay refused for the rest of this session. "
               "Tell the user instead of retrying.";
    }
    if (code == "target_unavailable") {
        return "Take a new screenshot (or zoom) and use the capture id it returns; only the "
               "last 4 are kept.";
    }
    if (code == "no_windows") {
        return "None of the allowed applications (" + apps +
               ") shows a window: activate one, or ask the user to open it.";
    }
    if (code == "focus_unavailable")
        return "Activate one of the allowed applications: " + apps + ".";
    if (code == "secure_field") {
        return "The focused field is a password field: ask the user to type it themselves.";
    }
    if (code == "permission_denied") {
        return "Ask the user to grant the permission (the permissions and request_permission "
               "tools tell which).";
    }
    if (code == "invalid_params" || code == "invalid_request") {
        if (tool.name == "key" || tool.name == "hold") {
            return "Give keys as modifiers plus one main key, for example [\"ctrl\", \"s\"], "
                   "[\"Return\"] or [\"ctrl+shift+t\"]; the names are listed in the keys "
                   "argument's description.";
        }
        if (tool.name == "mouse") {
            return "move, down, up and click need x and y; drag needs a path of 2 to 100 points; "
                   "with capture, every point must lie on that image.";
        }
        return "Check the arguments against the tool's input schema and its description.";
    }
    if (code == "capture_failed" || code == "input_failed" || code == "operation_failed") {
        return "Try again once; if it fails again, take a screenshot to see the state.";
    }
    if (code == "activate_failed") return "Ask the user to bring the application to the front.";
    return "";
}

}  // namespace ch::mcp
