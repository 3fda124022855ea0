/*
 * Builds the list of MCP tools from the operation descriptors and translates between a model and
 * the operations. Before an operation runs, prepareArguments rewrites the model's arguments in
 * place. When arguments break the schema, argumentError picks the error text and argumentHint
 * words the repair from the same schema. When a call fails, failureHint picks advice by the
 * error's code. The tool list is built once and then only read, and most of the functions choose
 * their answer by tool name.
 */
#include "app/mcp_tools.h"

#include <algorithm>
#include <map>

#include "app/protocol_schemas.h"
#include "common/errors.h"
#include "common/unicode.h"

namespace ch::mcp {

// The list is built on the first call and never changed afterwards, so references to it and the
// pointers findTool returns stay valid. The language makes this first initialization happen once
// even when threads race for it.
const std::vector<Tool>& tools() {
    static const std::vector<Tool> all = [] {
        std::vector<Tool> list;
        for (const descriptor::Descriptor* d : descriptor::all()) {
            const descriptor::Tool& t = d->tool;
            // Position 0 marks an operation that is not offered as a tool.
            if (t.position == 0) continue;
            list.push_back(Tool{d->name, t.title, t.description, t.readOnly, t.destructive,
                                d->result, mcpInputSchema(*d), mcpOutputSchema(*d), t.accessibility,
                                t.position});
        }
        // The positions should be distinct: std::sort does not keep the order of equal elements,
        // so two tools with the same position could come out either way round.
        std::sort(list.begin(), list.end(),
                  [](const Tool& a, const Tool& b) { return a.position < b.position; });
        return list;
    }();
    return all;
}

// The match is exact, case included. An unknown name gives null, which the caller must check.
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
    // The keys must be written in lower case, because keyName lowers a name before it looks here.
    // The values are final names, since a result is not looked up a second time.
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

// "Return" becomes "return" and then "enter", while "F5" has no alias and goes on as "f5". An
// unknown name is not refused here.
std::string keyName(const std::string& name) {
    std::string lower = unicode::lowerCase(name);
    auto alias = keyAliases().find(lower);
    return alias != keyAliases().end() ? alias->second : lower;
}

// Whether the tool's descriptor takes the argument as an integer, so that a number outside its
// limits is answered as the line protocol's reader answers it.
bool isInteger(const Tool& tool, std::string_view argument) {
    // An unknown tool or argument counts as not an integer, and so does a parameter of kind
    // number. argumentError then goes on to its tests by argument name.
    const descriptor::Descriptor* d = descriptor::find(tool.name);
    if (!d) return false;
    for (const descriptor::Parameter& p : d->parameters) {
        if (p.name == argument) return p.kind == descriptor::Kind::integer;
    }
    return false;
}

// The shared depth parameter must have an MCP fallback, as it is dereferenced unchecked. The cast
// makes the JSON value an integer.
const int64_t kMcpDepth = static_cast<int64_t>(*descriptor::shared::kDepth.mcpFallback);

}  // namespace

void prepareArguments(const Tool& tool, Json& arguments) {
    if (tool.name == "key" || tool.name == "hold") {
        auto keys = arguments.find("keys");
        if (keys == arguments.end() || !keys->is_array()) return;
        // The new names are collected aside and replace the old list only after the loop, so the
        // early return at a non-string item leaves the model's list untouched.
        Json names = Json::array();
        for (const Json& item : *keys) {
            if (!item.is_string()) return;  // left for the reader to refuse
            const std::string& text = item.get_ref<const std::string&>();
            // "ctrl+a" as one item; a lone "+" or an empty part is left as it is.
            if (keys->size() == 1 && text.size() > 1 && text.find('+') != std::string::npos) {
                std::vector<std::string> parts;
                // "ctrl+shift+t" gives "ctrl", "shift" and "t". For the last part plus is npos,
                // and substr cuts the oversized count down to the rest of the text.
                for (std::size_t start = 0;;) {
                    std::size_t plus = text.find('+', start);
                    parts.push_back(text.substr(start, plus - start));
                    if (plus == std::string::npos) break;
                    start = plus + 1;
                }
                // "ctrl++" splits into "ctrl" and two empty parts, so it is not expanded and
                // reaches keyName as one name.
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
        if (!arguments.contains("depth")) arguments["depth"] = kMcpDepth;
    } else if (tool.name == "screenshot" || tool.name == "zoom") {
        // This overwrites whatever the model sent, unlike the depths, which are filled in only
        // when absent.
        arguments["keep"] = true;
        // A marked screenshot walks with the tree tool's budgets.
        auto marks = arguments.find("marks");
        // The comparison is with the JSON boolean, so a marks value of 1 or "true" does not bring
        // in the depth.
        if (marks != arguments.end() && *marks == true && !arguments.contains("depth")) {
            arguments["depth"] = kMcpDepth;
        }
    }
}

// The order of the tests matters: zoom's area comes before the general point, and the point before
// the integers. For mouse, an x that is a number gets the bad point error, while a string or a
// missing x gets the bad value error.
std::string argumentError(const Tool& tool, const Json& arguments, const std::string& argument) {
    if (argument == "arguments") return error::kInvalidRequest.message();
    // Arguments that are not an object leave a default iterator, which must not be compared or
    // dereferenced; the next line tests is_object first for that reason.
    auto value = arguments.is_object() ? arguments.find(argument) : Json::const_iterator();
    const bool number = arguments.is_object() && value != arguments.end() && value->is_number();
    if (tool.name == "zoom" &&
        (argument == "x" || argument == "y" || argument == "width" || argument == "height")) {
        return error::kBadArea.message();
    }
    if (argument == "x" || argument == "y") {
        return number ? error::kBadPoint.message() : error::kBadValue.message(argument);
    }
    if (isInteger(tool, argument)) {
        return number ? error::kOutOfRange.message(argument) : error::kBadValue.message(argument);
    }
    if (argument == "text") return error::kBadText.message();
    if (argument == "keys") return error::kBadKeys.message();
    if (argument == "action") return error::kBadMouseAction.message();
    if (argument == "path") return error::kBadPath.message();
    if (argument == "button") return error::kBadButton.message();
    if (argument == "kind") return error::kBadPermissionKind.message();
    if (argument == "app" && tool.name == "activate") return error::kValueRequired.message("app");
    return error::kBadValue.message(argument);
}

// The argument's description is preferred, then its list of choices, then its type. The range is
// added only when both minimum and maximum exist, so a parameter with an exclusive minimum shows
// its type alone. An argument the schema does not name gets the bare sentence.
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
    // The input schema holds no conditions between arguments, so the dependence on the action is
    // told in words here.
    if (tool.name == "mouse" && (argument == "x" || argument == "y" || argument == "path")) {
        hint += " (move, down, up and click need x and y; drag needs path)";
    }
    return hint + ".";
}

std::string failureHint(const Tool& tool, const std::string& error,
                        const std::vector<std::string>& allow) {
    // The code is what stands before the first colon; without a colon, find gives npos and the
    // whole text is the code.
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
        // The limits in these hints are fixed text, not taken from the descriptors, so a changed
        // limit has to be changed here too.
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
    // A code without advice gives an empty string.
    return "";
}

}  // namespace ch::mcp
