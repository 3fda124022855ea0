/*
 * Turns a scenario's JSON into a Scenario and refuses bad input with a ScenarioError that says
 * what is wrong. Control runs from fromFile through fromText, which bounds the nesting while it
 * parses, to fromJson, which hands each section to a parser of its own. Those parsers rest on
 * small getters that check a value's type before converting it and carry its path, such as
 * windows[1].frame, for the message. A key that is absent leaves the field at its default, while
 * unknown keys at the top level are ignored.
 */
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string_view>

#include "platform/sim/sim_desktop.h"

namespace ch::platform::sim {
namespace {

using nlohmann::json;

// Deeper than any real scenario; the loader and the desktop walk values recursively.
constexpr int kMaxNesting = 100;

// Being noreturn, it lets a parser that returns a value end on a call to it, as plainValue does.
[[noreturn]] void fail(const std::string& what) {
    throw ScenarioError("bad scenario: " + what);
}

// Strict: 0, 1 and "true" are refused rather than converted.
bool getBool(const json& v, const std::string& what) {
    if (!v.is_boolean()) fail(what + " must be true or false");
    return v.get<bool>();
}

double getNumber(const json& v, const std::string& what) {
    if (!v.is_number()) fail(what + " must be a number");
    double d = v.get<double>();
    // A json value built in code can hold NaN or infinity. NaN would slip through later checks
    // such as ms < 0, as it compares false with everything.
    if (!std::isfinite(d)) fail(what + " must be finite");
    return d;
}

int getInt(const json& v, const std::string& what) {
    // Reading through double accepts 3.0 as 3 and refuses 3.5. Every 32-bit int is exact in a
    // double, so nothing is rounded on the way.
    double d = getNumber(v, what);
    // The range is tested before the cast, because casting a double that does not fit in an int is
    // undefined.
    if (std::trunc(d) != d || d < -2147483648.0 || d > 2147483647.0) {
        fail(what + " must be a whole number");
    }
    return static_cast<int>(d);
}

std::optional<int> getOptionalInt(const json& v, const std::string& what) {
    // An explicit null means "none"; an absent key never gets here, since callers look it up with
    // member first.
    if (v.is_null()) return std::nullopt;
    return getInt(v, what);
}

std::optional<std::string> getOptionalString(const json& v, const std::string& what) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) fail(what + " must be a string or null");
    return v.get<std::string>();
}

// Null means the key is absent, which differs from a key that is present and holds JSON null. The
// pointer refers into `object`, so it is good only while that value lives unchanged.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Rect getRect(const json& v, const std::string& what) {
    if (!v.is_array() || v.size() != 4) fail(what + " must be [x, y, width, height]");
    return {getNumber(v[0], what), getNumber(v[1], what), getNumber(v[2], what),
            getNumber(v[3], what)};
}

Rgb getColor(const json& v, const std::string& what) {
    if (!v.is_string()) fail(what + " must be a colour \"#rrggbb\"");
    const std::string s = v.get<std::string>();
    // The exact length keeps the indexing below in range: the last call, byte(5), reads s[5] and
    // s[6].
    if (s.size() != 7 || s[0] != '#') fail(what + " must be a colour \"#rrggbb\"");
    auto hex = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        fail(what + " must be a colour \"#rrggbb\"");
    };
    // Two hex digits make one channel, in either case: "#1a2B3c" gives 26, 43 and 60.
    auto byte = [&](int i) { return static_cast<uint8_t>(hex(s[i]) * 16 + hex(s[i + 1])); };
    return {byte(1), byte(3), byte(5)};
}

OsVersion getVersion(const json& v) {
    if (!v.is_string()) fail("osVersion must be a string \"major.minor.patch\"");
    std::string s = v.get<std::string>();
    // Parts that are not given stay zero, so "14.2" becomes 14, 2, 0.
    int parts[3] = {0, 0, 0};
    int count = 0;
    std::istringstream in(s);
    std::string piece;
    while (std::getline(in, piece, '.')) {
        // A fourth piece is refused before it could be written past `parts`. The other tests keep
        // std::stoi from throwing its own exceptions: it sees one to six digits, at most 999999,
        // which fits an int.
        if (count == 3 || piece.empty() ||
            piece.find_first_not_of("0123456789") != std::string::npos || piece.size() > 6) {
            fail("osVersion must be \"major.minor.patch\"");
        }
        parts[count++] = std::stoi(piece);
    }
    // An empty string yields no pieces, so the loop never ran and nothing was refused yet.
    if (count == 0) fail("osVersion must be \"major.minor.patch\"");
    return {parts[0], parts[1], parts[2]};
}

// Converts strings, booleans, numbers and arrays of these, calling itself for nested arrays: ["a",
// [1, true]] becomes an array holding a string and another array. Numbers all become doubles. A
// null or an object inside an array is refused, as the tagged forms are known only to parseValue.
AttrValue plainValue(const json& v, const std::string& what) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return getNumber(v, what);
    if (v.is_array()) {
        AttrArray items;
        for (const auto& item : v) items.push_back(plainValue(item, what));
        return items;
    }
    fail(what + " holds a value that a plain array cannot hold");
}

std::pair<double, double> getPair(const json& v, const std::string& what) {
    if (!v.is_array() || v.size() != 2) fail(what + " must be a pair of numbers");
    return {getNumber(v[0], what), getNumber(v[1], what)};
}

SimAttr parseValue(const json& v, const std::string& what);

// Delayed values wrap other values: they are unwrapped in a loop, adding up the time.
SimAttr parseAttr(const json& v, const std::string& what) {
    const json* current = &v;
    // Grows by ".value" with each wrapper, so an error names the level it was found at.
    std::string path = what;
    double delayMs = 0;
    while (current->is_object()) {
        const json* delay = member(*current, "delayMs");
        // An object without delayMs is not a wrapper but a tagged value such as {"point": [1, 2]},
        // which parseValue reads.
        if (!delay) break;
        const json* value = member(*current, "value");
        // The count refuses stray keys: two members when there is a value, one when there is only
        // the delay.
        if (current->size() != (value ? 2u : 1u)) {
            fail(path + ": a delayed value takes delayMs and value");
        }
        double ms = getNumber(*delay, path + ".delayMs");
        if (ms < 0) fail(path + ".delayMs must not be negative");
        // Nested delays add up: {"delayMs": 50, "value": {"delayMs": 20, "value": "ok"}} is "ok"
        // after 70 ms.
        delayMs += ms;
        // A delay with no value gives the same attribute as one whose value is null: a default
        // SimAttr that carries only the time.
        if (!value) {
            SimAttr attr;
            attr.delayMs = delayMs;
            return attr;
        }
        current = value;
        path += ".value";
    }
    SimAttr attr = parseValue(*current, path);
    // Set last, because parseValue returns a fresh attribute that knows nothing of the delays
    // around it.
    attr.delayMs = delayMs;
    return attr;
}

// Reads a value with its delays already removed. Null gives a default SimAttr, plain values go to
// plainValue, and the rest must be an object whose single key is a tag. So [1, 2] is an array of
// two numbers, while {"point": [1, 2]} is a Point.
SimAttr parseValue(const json& v, const std::string& what) {
    SimAttr attr;
    if (v.is_null()) return attr;
    if (v.is_string() || v.is_boolean() || v.is_number() || v.is_array()) {
        attr.value = plainValue(v, what);
        return attr;
    }
    // Exactly one key is required, since only the first is read below; a second would otherwise go
    // unnoticed.
    if (!v.is_object() || v.size() != 1) fail(what + " is not an attribute value");
    const std::string& key = v.begin().key();
    const json& body = v.begin().value();
    if (key == "point") {
        auto [x, y] = getPair(body, what + ".point");
        attr.value = Point{x, y};
    } else if (key == "size") {
        auto [w, h] = getPair(body, what + ".size");
        attr.value = Size{w, h};
    } else if (key == "element") {
        if (!body.is_string()) fail(what + ".element must be an element name");
        attr.kind = SimAttr::Kind::element;
        // Names are stored as given; whether such an element exists is not checked here.
        attr.names.push_back(body.get<std::string>());
    } else if (key == "elements") {
        if (!body.is_array()) fail(what + ".elements must be a list of element names");
        attr.kind = SimAttr::Kind::elements;
        for (const auto& name : body) {
            if (!name.is_string()) fail(what + ".elements must be a list of element names");
            attr.names.push_back(name.get<std::string>());
        }
    } else if (key == "fail") {
        // {"fail": false} is a read that does not fail and yields nothing.
        if (getBool(body, what + ".fail")) attr.kind = SimAttr::Kind::fail;
    } else {
        fail(what + " is not an attribute value");
    }
    return attr;
}

// Shared by the scenario and its changes, so both take the same attribute forms. `what` is the
// path so far, giving messages such as "elements.button.actions must be a list of names".
std::map<std::string, SimElementAttrs, std::less<>> parseElements(const json& v,
                                                                  const std::string& what) {
    if (!v.is_object()) fail(what + " must be an object of elements");
    std::map<std::string, SimElementAttrs, std::less<>> elements;
    for (const auto& [name, attrs] : v.items()) {
        if (!attrs.is_object()) fail(what + "." + name + " must be an object of attributes");
        SimElementAttrs parsed;
        for (const auto& [attrName, value] : attrs.items()) {
            const std::string path = what + "." + name + "." + attrName;
            // The element's behaviour is held beside its attributes but never read as one.
            if (attrName == "actions" || attrName == "settable") {
                // The two lists accept different names, so "AXPress" is refused under settable and
                // "AXValue" under actions. Supporting a new name means adding it here. As a bare
                // list is required, neither can be wrapped in a delay.
                const bool actions = attrName == "actions";
                if (!value.is_array()) fail(path + " must be a list of names");
                for (const json& item : value) {
                    const bool known =
                        item.is_string() && (actions ? (item == "AXPress" || item == "AXShowMenu" ||
                                                        item == "AXScrollToVisible")
                                                     : (item == "AXValue" || item == "AXFocused"));
                    if (!known) fail(path + " holds a name it does not know");
                }
            } else if (attrName == "gone") {
                // Called only for its check: gone must be a bare true or false, with no delay or
                // null. parseAttr below makes the stored value.
                getBool(value, path);
            }
            parsed[attrName] = parseAttr(value, path);
        }
        elements[name] = std::move(parsed);
    }
    return elements;
}

// Flags that are not stated are left untouched, so the caller can tell "not stated" from false.
// fromJson turns the unset ones into false, while parseChange keeps them unset.
void parsePermissionFlags(const json& v, const std::string& what, std::optional<bool>& screen,
                          std::optional<bool>& accessibility) {
    if (!v.is_object()) fail(what + " must be an object");
    if (const json* s = member(v, "screen")) screen = getBool(*s, what + ".screen");
    if (const json* a = member(v, "accessibility")) {
        accessibility = getBool(*a, what + ".accessibility");
    }
}

// Only pid is required; other fields keep SimApp's defaults when their keys are absent. bundleId,
// name, root and focus also take null, whereas the flags do not.
SimApp parseApp(const json& v, size_t index) {
    const std::string what = "apps[" + std::to_string(index) + "]";
    if (!v.is_object()) fail(what + " must be an object");
    SimApp app;
    const json* pid = member(v, "pid");
    if (!pid) fail(what + ".pid is required");
    app.pid = getInt(*pid, what + ".pid");
    if (const json* x = member(v, "bundleId"))
        app.bundleId = getOptionalString(*x, what + ".bundleId");
    if (const json* x = member(v, "name")) app.name = getOptionalString(*x, what + ".name");
    if (const json* x = member(v, "policy")) app.policy = getInt(*x, what + ".policy");
    if (const json* x = member(v, "terminated")) app.terminated = getBool(*x, what + ".terminated");
    if (const json* x = member(v, "activates")) app.activates = getBool(*x, what + ".activates");
    if (const json* x = member(v, "root")) app.root = getOptionalString(*x, what + ".root");
    if (const json* x = member(v, "focus")) app.focus = getOptionalString(*x, what + ".focus");
    if (const json* x = member(v, "unresponsive")) {
        app.unresponsive = getBool(*x, what + ".unresponsive");
    }
    return app;
}

// Needs pid and frame; the other keys are optional and keep SimWindow's defaults.
SimWindow parseWindow(const json& v, size_t index) {
    const std::string what = "windows[" + std::to_string(index) + "]";
    if (!v.is_object()) fail(what + " must be an object");
    SimWindow window;
    const json* pid = member(v, "pid");
    if (!pid) fail(what + ".pid is required");
    window.pid = getInt(*pid, what + ".pid");
    const json* frame = member(v, "frame");
    if (!frame) fail(what + ".frame is required");
    window.frame = getRect(*frame, what + ".frame");
    if (const json* x = member(v, "layer")) window.layer = getInt(*x, what + ".layer");
    if (const json* x = member(v, "onScreen")) window.onScreen = getBool(*x, what + ".onScreen");
    if (const json* x = member(v, "color")) window.color = getColor(*x, what + ".color");
    if (const json* x = member(v, "ownerKnown")) {
        window.ownerKnown = getBool(*x, what + ".ownerKnown");
    }
    if (const json* x = member(v, "hitTestDelayMs")) {
        window.hitTestDelayMs = getNumber(*x, what + ".hitTestDelayMs");
        if (window.hitTestDelayMs < 0) fail(what + ".hitTestDelayMs must not be negative");
    }
    // Unlike the delay above, a negative number is accepted here.
    if (const json* x = member(v, "busyUntilMs")) {
        window.busyUntilMs = getNumber(*x, what + ".busyUntilMs");
    }
    return window;
}

SimDisplay parseDisplay(const json& v, size_t index) {
    const std::string what = "displays[" + std::to_string(index) + "]";
    if (!v.is_object()) fail(what + " must be an object");
    SimDisplay display;
    const json* frame = member(v, "frame");
    if (!frame) fail(what + ".frame is required");
    display.frame = getRect(*frame, what + ".frame");
    // Set first, so a display that states no visibleFrame is visible over its whole frame.
    display.visibleFrame = display.frame;
    if (const json* x = member(v, "visibleFrame")) {
        display.visibleFrame = getRect(*x, what + ".visibleFrame");
    }
    return display;
}

// Every key is optional, and an empty object is a valid change that sets nothing.
SimChange parseChange(const json& v, size_t index) {
    const std::string what = "changes[" + std::to_string(index) + "]";
    if (!v.is_object()) fail(what + " must be an object");
    SimChange change;
    if (const json* x = member(v, "frontmost")) {
        change.frontmost = getOptionalInt(*x, what + ".frontmost");
    }
    if (const json* x = member(v, "secureInput")) {
        change.secureInput = getBool(*x, what + ".secureInput");
    }
    if (const json* x = member(v, "permissions")) {
        // The change's own optionals are passed in, so a permission it does not mention stays
        // unset rather than becoming false.
        parsePermissionFlags(*x, what + ".permissions", change.screen, change.accessibility);
    }
    if (const json* x = member(v, "terminated")) {
        if (!x->is_array()) fail(what + ".terminated must be a list of pids");
        for (const auto& pid : *x) change.terminated.push_back(getInt(pid, what + ".terminated"));
    }
    if (const json* x = member(v, "elements"))
        change.elements = parseElements(*x, what + ".elements");
    if (const json* x = member(v, "panelMove")) {
        auto [px, py] = getPair(*x, what + ".panelMove");
        change.panelMove = Point{px, py};
    }
    return change;
}

// The letters and digits that each key types with no modifier on a few macOS layouts, as the
// system's own layout data gives them.
std::optional<mac::KeyLayout> namedLayout(const std::string& name) {
    // Each layout starts from the ANSI characters and is then edited. Should two key codes type
    // the same character, the higher code would be kept, as the loop goes upwards.
    mac::KeyLayout layout;
    for (uint16_t code = 0; code < 128; ++code) {
        if (auto character = mac::ansiCharacter(code)) layout[*character] = code;
    }
    // Pairs characters with codes by position and overwrites earlier entries. Both lists must have
    // the same length: the iterator is not checked against the end of `codes`.
    auto place = [&layout](std::u16string_view characters, std::initializer_list<uint16_t> codes) {
        auto code = codes.begin();
        for (char16_t c : characters) layout[c] = *code++;
    };
    if (name == "ABC") return layout;
    if (name == "German") {
        // y moves to code 6 and z to 16, the reverse of their ANSI places.
        place(u"yz", {6, 16});
        return layout;
    }
    if (name == "French") {
        // AZERTY: A and Q, Z and W change places, M sits right of L; the digits need Shift
        // there, so no key types them alone.
        place(u"aqzwm", {12, 0, 13, 6, 41});
        // The ANSI pass above entered the digits, so they have to be taken out again.
        for (char16_t digit = u'0'; digit <= u'9'; ++digit) layout.erase(digit);
        return layout;
    }
    return std::nullopt;
}

// `parse` gets each item with its index, which it needs for paths such as apps[2]. T cannot be
// deduced from the arguments, so callers name it.
template <class T, class Parse>
std::vector<T> parseList(const json& v, const std::string& what, Parse parse) {
    if (!v.is_array()) fail(what + " must be a list");
    std::vector<T> items;
    for (size_t i = 0; i < v.size(); ++i) items.push_back(parse(v[i], i));
    return items;
}

}  // namespace

// Also takes a value that did not come through fromText. The nesting must be bounded already, as
// the parsers below recurse without counting.
Scenario Scenario::fromJson(const json& v) {
    if (!v.is_object()) fail("the scenario must be a JSON object");
    Scenario s;
    if (const json* x = member(v, "osVersion")) s.osVersion = getVersion(*x);
    if (const json* x = member(v, "permissions")) {
        std::optional<bool> screen, accessibility;
        parsePermissionFlags(*x, "permissions", screen, accessibility);
        // Once the object is present, a flag it leaves out counts as false: {"screen": true}
        // grants the screen and denies accessibility. Without the object both fields keep their
        // defaults.
        s.screenGranted = screen.value_or(false);
        s.accessibilityGranted = accessibility.value_or(false);
    }
    if (const json* x = member(v, "grantOnRequest")) {
        std::optional<bool> screen, accessibility;
        parsePermissionFlags(*x, "grantOnRequest", screen, accessibility);
        s.grantScreenOnRequest = screen.value_or(false);
        s.grantAccessibilityOnRequest = accessibility.value_or(false);
    }
    if (const json* x = member(v, "secureInput")) s.secureInput = getBool(*x, "secureInput");
    if (const json* x = member(v, "log")) s.logPath = getOptionalString(*x, "log");
    if (const json* x = member(v, "frontmost")) s.frontmost = getOptionalInt(*x, "frontmost");
    if (const json* x = member(v, "apps")) s.apps = parseList<SimApp>(*x, "apps", parseApp);
    if (const json* x = member(v, "displays")) {
        s.displays = parseList<SimDisplay>(*x, "displays", parseDisplay);
    }
    // The index is not compared with the displays; SimScreens::mainScreen answers none when it is
    // out of range.
    if (const json* x = member(v, "mainDisplay")) s.mainDisplay = getOptionalInt(*x, "mainDisplay");
    if (const json* x = member(v, "windows")) {
        s.windows = parseList<SimWindow>(*x, "windows", parseWindow);
    }
    if (const json* x = member(v, "elements")) s.elements = parseElements(*x, "elements");
    if (const json* x = member(v, "capture")) {
        if (!x->is_object()) fail("capture must be an object");
        if (const json* y = member(*x, "contentError")) {
            s.contentError = getBool(*y, "capture.contentError");
        }
        if (const json* y = member(*x, "displayErrors")) {
            if (!y->is_array()) fail("capture.displayErrors must be a list of indexes");
            for (const auto& i : *y) s.displayErrors.insert(getInt(i, "capture.displayErrors"));
        }
        if (const json* y = member(*x, "contentDelayMs")) {
            s.contentDelayMs = getNumber(*y, "capture.contentDelayMs");
        }
        if (const json* y = member(*x, "delayMs")) s.delayMs = getNumber(*y, "capture.delayMs");
        if (const json* y = member(*x, "answers"))
            s.captureAnswers = getBool(*y, "capture.answers");
        // Tested once after both delays are read, so it covers either or both.
        if (s.contentDelayMs < 0 || s.delayMs < 0) fail("capture delays must not be negative");
    }
    if (const json* x = member(v, "messagingTimeoutMs")) {
        const double ms = getNumber(*x, "messagingTimeoutMs");
        // Zero is refused too, unlike the capture delays, where it is allowed.
        if (!(ms > 0)) fail("messagingTimeoutMs must be positive");
        s.processTimeoutMs = ms;
    }
    if (const json* x = member(v, "keyboardLayout")) {
        if (!x->is_string()) fail("keyboardLayout must be a layout name");
        s.keyboardLayout = namedLayout(x->get<std::string>());
        if (!s.keyboardLayout) fail("keyboardLayout must be \"ABC\", \"French\" or \"German\"");
    }
    if (const json* x = member(v, "failEventCreation")) {
        s.failEventCreation = getBool(*x, "failEventCreation");
    }
    if (const json* x = member(v, "pointer")) {
        auto [px, py] = getPair(*x, "pointer");
        s.pointer = {px, py};
    }
    if (const json* x = member(v, "changes")) {
        // The listed order is kept, as SIGUSR2 asks the desktop for the next change each time.
        s.changes = parseList<SimChange>(*x, "changes", parseChange);
    }
    return s;
}

Scenario Scenario::fromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScenarioError("cannot read scenario file: " + path);
    std::stringstream buffer;
    // An empty file inserts nothing and sets the buffer's fail bit, but str() still gives an empty
    // text, which fromText refuses as not valid JSON.
    buffer << in.rdbuf();
    try {
        return fromText(buffer.str());
    } catch (const ScenarioError& e) {
        // Only this level knows the path, so it is added here: "bad scenario: pointer must be a
        // pair of numbers (demo.json)".
        throw ScenarioError(std::string(e.what()) + " (" + path + ")");
    }
}

Scenario Scenario::fromText(std::string_view text) {
    // The parser takes a NUL byte for the end of its input and would accept what came
    // before; a raw NUL is never part of JSON text.
    if (text.find('\0') != std::string_view::npos) fail("the file holds a NUL byte");
    // Nesting is bounded while parsing, before any deep value exists to be walked.
    const json::parser_callback_t boundDepth = [](int depth, json::parse_event_t event, json&) {
        // The outermost object or array starts at depth 0, so depths 0 to 99 pass and the 101st
        // level fails. The exception from fail leaves the parser even though allow_exceptions is
        // false, which silences only the parser's own errors.
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= kMaxNesting) {
            fail("values are nested more than " + std::to_string(kMaxNesting) + " deep");
        }
        // False would drop the value from the result without an error.
        return true;
    };
    json v = json::parse(text, boundDepth, /*allow_exceptions=*/false);
    // Syntax errors end up here, and so do numbers too large for a double, such as 1e999.
    if (v.is_discarded()) throw ScenarioError("bad scenario: not valid JSON");
    return fromJson(v);
}

}  // namespace ch::platform::sim
