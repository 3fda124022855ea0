// Randomised desktops and input requests: whatever the desktop looks like and however it
// changes between typed batches, input reaches only the frontmost allowed application, only
// where it owns the point, and never a secure field except a lone enter, tab or escape.
//
// Every posted event is checked against the desktop as it is at that moment, by rules
// written here from the desktop's own data; every answer is compared with what the same
// rules predict.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>

#include "input_fixture.h"
#include "platform/text.h"

namespace ch {
namespace {

using platform::sim::Scenario;
using platform::sim::SimAttr;
using testing::InputFixture;

// Each of the generated desktops gets its own fixture, a fixed allow list and one to three
// requests, all drawn from one Random started at this seed. Before serving a request, the test
// works out the expected answer with refusal, which reads the live scenario through findAttr,
// focusOf and secure. While it is served, onPost checks each event through violation, and onTimer
// changes the desktop between typed batches and notes the refusal that should follow. Typing that
// passes its first check goes to checkTyping; other answers are compared whole, along with their
// event count. Failures are collected as strings and reported at the end.
constexpr uint64_t kSeed = 0x5eed1e55u;
// At one to three requests per desktop this averages about 12,000 requests, some 3,000 per
// command, well above the minimum counts checked at the end of the test. Lowering it far enough
// makes those checks fail.
constexpr int kDesktops = 6000;

// These texts are compared in full with the helper's answers, so changing a message there means
// changing it here too.
const std::string kStopped = "stopped: 사용자가 컴퓨터 제어를 중지했습니다.";
const std::string kNoPermission = "permission_denied: 시스템 설정에서 손쉬운 사용을 허용하세요.";
const std::string kNoFocus = "focus_unavailable: 입력 대상의 보안 상태를 확인할 수 없습니다.";
const std::string kSecure = "secure_field: 보안 입력 필드에는 입력할 수 없습니다.";
const std::string kReserved = "not_allowed: 시스템 단축키는 입력할 수 없습니다.";
const std::string kNoTarget = "target_unavailable: 포인터 대상 앱을 확인할 수 없습니다.";
const std::string kOutside = "not_allowed: 현재 허용된 앱의 영역에서만 입력할 수 있습니다.";

// A small deterministic generator (the standard distributions differ between libraries).
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    // Adds an odd constant to the state, wrapping at 64 bits, and then mixes a copy. The mixed
    // value never feeds back into the state, so the state runs through all 64-bit values before it
    // repeats.
    uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must be positive, because zero would divide by zero. The remainder slightly favours small
    // results, which is negligible for the tiny ranges used here.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    // Both ends are included: between(1, 3) is 1 + below(3), giving 1, 2 or 3.
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        // The list must not be empty, since its size becomes the divisor in below.
        return items[static_cast<size_t>(below(static_cast<int>(items.size())))];
    }

  private:
    uint64_t state_;
};

const std::vector<std::string> kBundleIds = {"com.a", "com.b", "com.c"};
// "ghost" is never given an entry among the scenario's elements, so it stands for a focused
// element about which nothing can be read. The rules below find no role for it and so do not count
// it as secure.
const std::vector<std::string> kFocusNames = {"plain", "secure", "sub", "bare", "failing", "ghost"};

// Covers the outcomes focusOf tells apart: an element answered at once, a value of the wrong kind,
// a failure, and answers on either side of its 500 ms limit. A 300 ms delay still yields the
// element, while 700 ms counts as no focus.
Json randomFocusValue(Random& r) {
    switch (r.below(5)) {
        case 0:
            return {{"element", r.pick(kFocusNames)}};
        case 1:
            return "plain";  // a string, not an element
        case 2:
            return {{"fail", true}};
        case 3:
            return {{"delayMs", 300}, {"value", {{"element", r.pick(kFocusNames)}}}};
        default:
            return {{"delayMs", 700}, {"value", {{"element", r.pick(kFocusNames)}}}};
    }
}

// One time in ten nothing is in front, and one time in ten the process is unlisted; appOf returns
// null for both. Otherwise the pid is one of 101 to 100 + apps, matching the numbering in
// randomScenario.
Json randomPid(Random& r, int apps) {
    int roll = r.below(10);
    if (roll == 0) return nullptr;
    if (roll == 1) return 999;  // a process the workspace does not list
    return 101 + r.below(apps);
}

// A change of the frontmost application is drawn twice as often as each other kind. The last kind
// turns the plain field secure or the secure field plain, so that a field can change its status
// while text is being typed into it.
Json randomChange(Random& r, int apps) {
    switch (r.below(6)) {
        case 0:
        case 1:
            return {{"frontmost", randomPid(r, apps)}};
        case 2:
            return {{"secureInput", r.chance(50)}};
        case 3:
            return {{"permissions", {{"accessibility", r.chance(50)}}}};
        case 4:
            return {{"terminated", {101 + r.below(apps)}}};
        default:
            if (r.chance(50))
                return {{"elements", {{"plain", {{"AXSubrole", "AXSecureTextField"}}}}}};
            return {{"elements", {{"secure", {{"AXRole", "AXTextField"}}}}}};
    }
}

Json randomScenario(Random& r) {
    int apps = r.between(1, 3);
    Json s;
    s["permissions"] = {{"accessibility", r.chance(90)}};
    s["secureInput"] = r.chance(10);
    s["failEventCreation"] = r.chance(3);
    s["frontmost"] = randomPid(r, apps);
    // This assignment replaces the whole object, so it must come before the loop over
    // applications, which adds a root element for some of them.
    s["elements"] = {
        {"plain", {{"AXRole", "AXTextField"}}},
        {"secure", {{"AXRole", "AXSecureTextField"}}},
        {"sub", {{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}}},
        {"bare", Json::object()},
        {"failing", {{"AXRole", {{"fail", true}}}, {"AXSubrole", {{"fail", true}}}}},
    };
    s["apps"] = Json::array();
    for (int i = 0; i < apps; ++i) {
        Json app = {{"pid", 101 + i}};
        if (r.chance(80)) app["bundleId"] = r.pick(kBundleIds);
        if (r.chance(80)) app["name"] = "App" + std::to_string(i);
        if (r.chance(10)) app["terminated"] = true;
        if (r.chance(8)) app["unresponsive"] = true;
        // About 58 percent of the focuses set here are "plain": half directly, plus one in six of
        // the rest. Without that weight too few keyboard requests would succeed.
        if (r.chance(70)) app["focus"] = r.chance(50) ? "plain" : r.pick(kFocusNames);
        // The root's focus matters to the rules only when the application has no "focus" of its
        // own, because focusOf looks at that first.
        if (r.chance(35)) {
            std::string root = "root" + std::to_string(i);
            app["root"] = root;
            s["elements"][root] = {{"AXFocusedUIElement", randomFocusValue(r)}};
        }
        s["apps"].push_back(app);
    }
    s["windows"] = Json::array();
    int windows = r.between(0, 4);
    for (int i = 0; i < windows; ++i) {
        // Half of the windows go to the frontmost application so that pointer input often finds
        // its target. The pid 555 belongs to no application, as those are numbered from 101 to
        // 103.
        Json pid = r.chance(50) ? s["frontmost"] : Json(r.chance(85) ? 101 + r.below(apps) : 555);
        if (pid.is_null()) pid = 555;
        Json w = {{"pid", pid},
                  {"frame",
                   {r.between(0, 300), r.between(0, 300), r.between(20, 300), r.between(20, 300)}}};
        if (r.chance(15)) w["onScreen"] = false;
        if (r.chance(10)) w["ownerKnown"] = false;
        s["windows"].push_back(w);
    }
    // These are not in force at the start. The test's timer callback applies them one at a time
    // during typing pauses.
    s["changes"] = Json::array();
    for (int i = r.between(0, 4); i > 0; --i) s["changes"].push_back(randomChange(r, apps));
    return s;
}

// Usually lists the frontmost application's identifier, so that many requests get through.
Json randomAllowList(Random& r, const Json& scenario) {
    Json apps = Json::array();
    for (const auto& app : scenario["apps"]) {
        // With nothing in front, "frontmost" is null and equals no pid, so this loop adds nothing.
        if (app["pid"] == scenario["frontmost"] && app.contains("bundleId") && r.chance(75)) {
            apps.push_back(app["bundleId"]);
        }
    }
    // May add an identifier a second time. That does no harm to the rules here, which only search
    // the list.
    for (const auto& id : kBundleIds) {
        if (r.chance(30)) apps.push_back(id);
    }
    // Keeps the list from being empty. "com.d" is not among kBundleIds, so a list holding just
    // that allows none of the applications.
    if (apps.empty()) apps.push_back(r.chance(50) ? "com.d" : r.pick(kBundleIds));
    return apps;
}

// Whole and half points, exact in single precision, so that the rules here and the
// platform's hit test agree on every edge; usually inside or on the edge of some window.
platform::Point randomPoint(Random& r, const Json& scenario) {
    auto half = [&] { return r.chance(20) ? 0.5 : 0.0; };
    const Json& windows = scenario["windows"];
    // The test for no windows also guards the draw below, which needs at least one to choose from.
    if (windows.empty() || r.chance(25)) {
        return {r.between(-20, 640) + half(), r.between(-20, 640) + half()};
    }
    const Json& frame =
        windows[static_cast<size_t>(r.below(static_cast<int>(windows.size())))]["frame"];
    // For x = 100 and w = 50 the usual draw gives 100 to 149.5, all inside, and the far edge gives
    // 150, which is already outside.
    int x = frame[0], y = frame[1], w = frame[2], h = frame[3];
    // Now and then exactly on the far edge, which lies outside the window.
    return {r.chance(10) ? x + w : r.between(x, x + w - 1) + half(),
            r.chance(10) ? y + h : r.between(y, y + h - 1) + half()};
}

const std::vector<std::string> kKeyNames = {"enter", "tab",    "escape", "a",    "delete", "f5",
                                            "shift", "cmd",    "ctrl",   "alt",  "win",    "Tab",
                                            "ENTER", "Escape", "return", "space"};
const std::vector<std::string> kMainKeyNames = {"enter", "Tab", "ESCAPE", "a", "delete", "f5"};
// The last piece takes two UTF-16 units, a surrogate pair, which gives checkTyping batches where a
// careless cut would split a character.
const std::vector<std::string> kTextPieces = {"a", "b", " ", "\xED\x95\x9C", "\xF0\x9F\x98\x80"};

// The JSON that is sent, together with what the rules need to predict its answer without parsing
// it again.
struct Request {
    Json json;
    bool valid = true;              // the parameters pass validation
    std::vector<std::string> keys;  // lower-cased, for `key`
    std::u16string text;            // for `type`
};

Request randomRequest(Random& r, const Json& scenario, const Json& allowed) {
    Request req;
    static const std::vector<std::string> ops = {"click", "scroll", "type", "key"};
    std::string op = r.pick(ops);
    req.json = {{"id", 1}, {"op", op}, {"apps", allowed}};
    if (op == "click" || op == "scroll") {
        platform::Point p = randomPoint(r, scenario);
        req.json["x"] = p.x;
        req.json["y"] = p.y;
    }
    if (op == "click") {
        // A missing button, "left" and the number 2 all stay valid. Only the capitalised "Right"
        // makes the request invalid, so button names are expected to match by case, unlike key
        // names.
        switch (r.below(6)) {
            case 0:
                req.json["button"] = "right";
                break;
            case 1:
                req.json["button"] = "left";
                break;
            case 2:
                req.json["button"] = 2;  // not a string: the left button
                break;
            case 3:
                if (r.chance(20)) {
                    req.json["button"] = "Right";
                    req.valid = false;
                }
                break;
            default:
                break;
        }
        if (r.chance(50)) req.json["count"] = r.chance(5) ? 3 : r.between(1, 2);
        // A missing count reads as 1, so only an explicit 3 is marked invalid here.
        if (req.json.value("count", 1) == 3) req.valid = false;
    } else if (op == "scroll") {
        if (r.chance(70)) req.json["dy"] = r.between(-500, 500);
        if (r.chance(50)) req.json["dx"] = r.chance(5) ? 100001 : r.between(-500, 500);
        // Only this one value makes a scroll invalid. A request with neither dx nor dy stays valid
        // and is expected to post one event.
        if (req.json.value("dx", 0) == 100001) req.valid = false;
    } else if (op == "key") {
        Json keys = Json::array();
        int mains = 0;
        std::vector<std::string> names;
        if (r.chance(60)) {
            // A well-formed combination: distinct modifiers, then one main key.
            for (const char* modifier : {"shift", "cmd", "ctrl", "alt"}) {
                if (r.chance(20)) names.push_back(modifier);
            }
            names.push_back(r.pick(kMainKeyNames));
        } else {
            for (int i = r.between(1, 3); i > 0; --i) names.push_back(r.pick(kKeyNames));
        }
        // The loop works on a copy: the original spelling goes into the request, and the
        // lower-cased one into keys for the rules. So "ESCAPE" is sent as it stands but judged as
        // "escape".
        for (std::string name : names) {
            keys.push_back(name);
            for (char& ch : name) {
                // std::tolower is undefined for negative values other than EOF, hence the cast to
                // unsigned char first.
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            req.keys.push_back(name);
        }
        for (const auto& k : req.keys) {
            bool modifier = k == "shift" || k == "cmd" || k == "ctrl" || k == "alt" || k == "win";
            if (!modifier) ++mains;
            if (k == "return") req.valid = false;
            // Repeated main keys already fail the count of mains, so this matters for modifiers:
            // shift, shift, a has exactly one main key and is rejected only here.
            if (std::count(req.keys.begin(), req.keys.end(), k) > 1) req.valid = false;
        }
        if (mains != 1) req.valid = false;
        req.json["keys"] = keys;
    } else {
        std::string text;
        int units = r.chance(30) ? r.between(0, 3) : r.between(0, 45);
        // The length is measured in UTF-16 units and can overshoot by one when the last piece is a
        // pair: at 2 of 3 units, a pair makes 4. A target of 0 gives the empty text, which is a
        // valid request.
        while (static_cast<int>(platform::utf8ToUtf16(text).size()) < units) {
            text += r.pick(kTextPieces);
        }
        req.json["text"] = text;
        req.text = platform::utf8ToUtf16(text);
    }
    return req;
}

// ---- The rules, read from the desktop's data as it is now

const SimAttr* findAttr(const Scenario& s, const std::string& element, const std::string& name) {
    // Gives null both for an unknown element and for a missing attribute. The pointer leads into
    // the live scenario, so use it at once and do not keep it across a change to the desktop.
    auto e = s.elements.find(element);
    if (e == s.elements.end()) return nullptr;
    auto a = e->second.find(name);
    return a == e->second.end() ? nullptr : &a->second;
}

std::string stringAttr(const Scenario& s, const std::string& element, const std::string& name) {
    const SimAttr* a = findAttr(s, element, name);
    // An attribute that is missing, fails or is not a string reads as "". As a result secure
    // treats an element whose role cannot be read, such as "failing", as an ordinary field.
    if (!a || a->kind != SimAttr::Kind::value) return "";
    const std::string* text = a->value.string();
    return text ? *text : "";
}

// Null means that nothing is in front or that the pid is not listed; refusal then reports an
// application of unknown name.
const platform::sim::SimApp* appOf(const Scenario& s, std::optional<int> pid) {
    if (!pid) return nullptr;
    for (const auto& app : s.apps) {
        if (app.pid == *pid) return &app;
    }
    return nullptr;
}

// The focused element's name as the helper must see it through a 0.5 s timeout, or none.
std::optional<std::string> focusOf(const Scenario& s, const platform::sim::SimApp& app) {
    // The order matters: an unresponsive application has no visible focus even if one is set, and
    // a focus set directly wins over the root element. Without a named root the lookup uses "#app"
    // and the pid, for example "#app102".
    if (app.unresponsive) return std::nullopt;
    if (app.focus) return *app.focus;
    std::string root = app.root ? *app.root : "#app" + std::to_string(app.pid);
    const SimAttr* a = findAttr(s, root, "AXFocusedUIElement");
    if (!a || a->kind != SimAttr::Kind::element || a->delayMs > 500) return std::nullopt;
    // The name is returned without checking that such an element exists, so "ghost" counts as a
    // focus that was found.
    return a->names.front();
}

bool secure(const Scenario& s, const std::string& element) {
    // The desktop-wide secureInput flag makes every field count as secure, whatever its role.
    return s.secureInput || stringAttr(s, element, "AXRole") == "AXSecureTextField" ||
           stringAttr(s, element, "AXSubrole") == "AXSecureTextField";
}

enum class Input { pointer, keyboard };

// "" when input of that kind may go to the frontmost application now, else the refusal.
std::string refusal(const Scenario& s, bool stopped, const Json& allowed, Input input,
                    std::optional<platform::Point> point, const std::vector<std::string>* keys) {
    // Answers are compared as exact text, so when several rules are broken the order of these
    // checks decides which message is expected. Moving a check changes the predictions.
    if (stopped) return kStopped;
    const auto* app = appOf(s, s.frontmost);
    bool listed = app && app->bundleId &&
                  std::find(allowed.begin(), allowed.end(), *app->bundleId) != allowed.end();
    if (!listed || app->terminated) {
        // A terminated application is refused with the same message as an unlisted one, even when
        // its identifier is allowed.
        return "not_allowed: 허용되지 않은 앱입니다: " +
               (app && app->name ? *app->name : std::string("알 수 없음"));
    }
    if (!s.accessibilityGranted) return kNoPermission;
    if (input == Input::keyboard) {
        auto focus = focusOf(s, *app);
        if (!focus) return kNoFocus;
        bool lone = keys && keys->size() == 1 &&
                    ((*keys)[0] == "enter" || (*keys)[0] == "tab" || (*keys)[0] == "escape");
        // This comes before the reserved shortcut: cmd, shift and escape on a secure field are
        // three keys, not a lone one, and are refused as a secure field. Typed text passes null
        // keys and so is never lone.
        if (secure(s, *focus) && !lone) return kSecure;
        // The panel's Stop shortcut, with any other modifiers, is the user's alone.
        auto has = [&](const char* name) {
            return keys && std::find(keys->begin(), keys->end(), name) != keys->end();
        };
        if (has("escape") && (has("cmd") || has("win")) && has("shift")) return kReserved;
        return "";
    }
    // Windows are taken in scenario order, and the first visible one containing the point decides.
    // A window of another or unknown owner therefore blocks the point even if the frontmost
    // application has a window further down the list. The point must be set for pointer input,
    // since it is read without a check.
    for (const auto& w : s.windows) {
        bool inside = w.onScreen && point->x >= w.frame.x && point->x < w.frame.x + w.frame.width &&
                      point->y >= w.frame.y && point->y < w.frame.y + w.frame.height &&
                      w.frame.width > 0 && w.frame.height > 0;
        if (!inside) continue;
        return w.ownerKnown && w.pid == app->pid ? "" : kOutside;
    }
    return kNoTarget;
}

// Whether one posted event breaks the rules, given the desktop at the moment of posting.
std::string violation(const Scenario& s, bool stopped, const Json& allowed, int pid,
                      const testing::LoggedEvent& e) {
    // Tested on its own here, which is why the calls to refusal below pass false for stopped.
    if (stopped) return "posted while stopped";
    const auto* app = appOf(s, s.frontmost);
    if (!app || app->pid != pid) return "posted to a process that is not frontmost";
    if (e.kind == testing::EventKind::key) {
        // Checked as if every key event were a lone key, then the event itself must be one.
        bool navigation = (e.keyCode == 36 || e.keyCode == 48 || e.keyCode == 53) && e.flags == 0 &&
                          e.text.empty();
        std::vector<std::string> lone = {"enter"};
        std::string why =
            refusal(s, false, allowed, Input::keyboard, std::nullopt, navigation ? &lone : nullptr);
        return why.empty() ? "" : "key event despite " + why;
    }
    std::string why = refusal(s, false, allowed, Input::pointer, e.location, nullptr);
    return why.empty() ? "" : "pointer event despite " + why;
}

std::vector<std::chrono::nanoseconds> pausesSince(const InputFixture& f, size_t first) {
    // The recorded delays only grow, so the count taken before a request marks where its own
    // pauses begin. The result is empty if it made none.
    return {f.timers.delays.begin() + static_cast<std::ptrdiff_t>(first), f.timers.delays.end()};
}

// The second unit of a surrogate pair. Counting the units that are not one counts characters, and
// a batch that starts with one shows that the batch before it split a pair.
bool lowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// A typing command whose first check passed: its batches are pairs of press and release
// carrying at most 20 code units without splitting a pair, each followed by a pause of 12 ms
// per character; it ends where the first refusal met a batch, or completes.
void checkTyping(const std::u16string& text, const std::vector<testing::PostedEvent>& events,
                 const std::vector<std::chrono::nanoseconds>& pauses,
                 const std::vector<std::string>& afterPause, const std::string& error,
                 const std::string& context, std::vector<std::string>& failures) {
    auto fail = [&](const std::string& what) { failures.push_back(what + " in " + context); };
    std::u16string typed;
    // An odd count rounds down, so the unpaired last event is reported but never read as half of a
    // batch.
    size_t batches = events.size() / 2;
    if (events.size() % 2 != 0) fail("a press without its release");
    for (size_t i = 0; i < batches; ++i) {
        const auto& down = events[2 * i].event;
        const auto& up = events[2 * i + 1].event;
        if (!down.keyDown || up.keyDown || down.text != up.text || down.keyCode != 0 ||
            down.flags != 0 || up.flags != 0) {
            fail("batch " + std::to_string(i) + " is not a plain press and release");
        }
        if (down.text.empty() || down.text.size() > 20 || lowSurrogate(down.text.front())) {
            fail("batch " + std::to_string(i) + " has a bad size or splits a pair");
        }
        auto characters = std::count_if(down.text.begin(), down.text.end(),
                                        [](char16_t u) { return !lowSurrogate(u); });
        // One letter and one pair are three units but two characters, so the pause must be 24 ms.
        // The index check keeps a missing pause from being read out of range; the count is
        // compared after the loop.
        if (i < pauses.size() && pauses[i] != std::chrono::milliseconds(12 * characters)) {
            fail("batch " + std::to_string(i) + " paused for the wrong time");
        }
        typed += down.text;
    }
    if (pauses.size() != batches) fail("not one pause per batch");
    // If more was typed than asked for, the comparison stops at the end of text and still differs,
    // so this case fails too.
    if (text.compare(0, typed.size(), typed) != 0) fail("typed text is not a prefix");

    // Entry i holds the refusal in force after the pause of batch i, or "" if there was none. Only
    // the first refusal counts, because typing must end there even if the desktop would allow
    // input again later.
    auto refused = std::find_if(afterPause.begin(), afterPause.end(),
                                [](const std::string& why) { return !why.empty(); });
    // A refusal in the pause after the last batch comes too late to matter.
    bool completes =
        refused == afterPause.end() || (typed == text && refused + 1 == afterPause.end());
    if (completes) {
        if (!error.empty() || typed != text) {
            fail("typing did not complete: '" + error + "'");
        }
        return;
    }
    // The batch before the refusing pause has already been posted, hence the 1. If 45 units go out
    // as 20, 20 and 5 and the second pause brings a refusal, cutAfter is 2 and 40 units must have
    // been typed.
    size_t cutAfter = static_cast<size_t>(refused - afterPause.begin()) + 1;
    if (error != *refused) fail("expected '" + *refused + "' got '" + error + "'");
    if (batches != cutAfter || typed.size() >= text.size()) {
        fail("typing went on past a refusal: " + std::to_string(batches) + " batches");
    }
}

TEST(InputProperty, InputReachesOnlyTheFrontmostAllowedApplication) {
    Random r(kSeed);
    std::vector<std::string> failures;
    std::map<std::string, int> succeeded, refused;
    int posted = 0, checkedPosts = 0;

    // The limit keeps a systematic error from flooding the output. It is tested only between
    // desktops, so the list can grow somewhat past 20.
    for (int desktopIndex = 0; desktopIndex < kDesktops && failures.size() < 20; ++desktopIndex) {
        Json scenario = randomScenario(r);
        InputFixture f(scenario);
        // A reference to the desktop's current state, which the rules must read. The JSON in
        // scenario keeps the starting state and serves only to generate requests and describe
        // failures.
        const Scenario& s = f.desktop.scenario();
        Json allowed = randomAllowList(r, scenario);
        std::string context;

        // RecordingEvents calls this before passing the event on, so the rules see the desktop as
        // it is when the event is posted. It reads context by reference and thus names the request
        // being served.
        f.events.onPost = [&](int pid, const testing::LoggedEvent& e) {
            ++checkedPosts;
            std::string why = violation(s, f.helper.stopped, allowed, pid, e);
            if (!why.empty()) failures.push_back(why + " in " + context);
        };
        // During each typing pause the user may press Stop or the desktop may change; the
        // refusal the next batch must meet is worked out right after.
        std::vector<std::string> afterPause;
        // InstantTimers calls this before it queues the callback that continues the typing, so a
        // change made here is in place before the next batch. One pause in four applies a change
        // and one in 25 presses Stop.
        f.timers.onTimer = [&] {
            int roll = r.below(100);
            if (roll < 25) {
                f.desktop.applyNextChange();
            } else if (roll < 29) {
                f.desktop.pressStop();
            }
            afterPause.push_back(
                refusal(s, f.helper.stopped, allowed, Input::keyboard, std::nullopt, nullptr));
        };

        // Requests share the fixture, so changes and a pressed Stop carry over from one to the
        // next.
        for (int requestIndex = r.between(1, 3); requestIndex > 0; --requestIndex) {
            Request current = randomRequest(r, scenario, allowed);
            const std::string op = current.json["op"];
            std::ostringstream where;
            where << "desktop " << desktopIndex << " " << scenario.dump() << " request "
                  << current.json.dump();
            context = where.str();
            afterPause.clear();
            size_t before = f.events.posted.size();
            size_t pausesBefore = f.timers.delays.size();

            std::string expected;  // "" for success; "?" when only "some error" is known
            // Worked out before serving, because serving may itself change the desktop. Stop is
            // tested first: a stopped helper is expected to give that answer even to an invalid
            // request.
            if (f.helper.stopped) {
                expected = kStopped;
            } else if (!current.valid) {
                expected = "?";
            } else if (op == "click" || op == "scroll") {
                platform::Point p{current.json["x"], current.json["y"]};
                expected = refusal(s, false, allowed, Input::pointer, p, nullptr);
            } else {
                expected = refusal(s, false, allowed, Input::keyboard, std::nullopt,
                                   op == "key" ? &current.keys : nullptr);
            }
            // An empty text needs no events, so it is expected to succeed even where creating
            // events fails.
            bool emptyText = op == "type" && current.text.empty();
            if (expected.empty() && s.failEventCreation && !emptyText) {
                expected = op == "click" ? "input_failed: 마우스 입력을 만들 수 없습니다."
                           : op == "scroll" ? "input_failed: 스크롤 입력을 만들 수 없습니다."
                                            : "input_failed: 키보드 입력을 만들 수 없습니다.";
            }

            Json response = f.serve(current.json);
            std::string error = response.value("error", std::string());
            std::vector<testing::PostedEvent> mine(f.events.posted.begin() + before,
                                                   f.events.posted.end());
            posted += static_cast<int>(mine.size());
            for (const auto& [pid, e] : mine) {
                // Only click and scroll requests carry x and y; the test of the kind comes first
                // so that they are not read for key events.
                if (e.kind != testing::EventKind::key &&
                    e.location != platform::Point{current.json["x"], current.json["y"]}) {
                    failures.push_back("pointer event away from the point in " + context);
                }
            }
            (error.empty() ? succeeded : refused)[op]++;

            // How many events are right depends on what happened during the pauses, so this case
            // skips the fixed counts below.
            if (op == "type" && expected.empty() && !current.text.empty()) {
                checkTyping(current.text, mine, pausesSince(f, pausesBefore), afterPause, error,
                            context, failures);
                continue;
            }
            if (expected == "?") {
                if (error.empty()) failures.push_back("invalid request succeeded in " + context);
            } else if (error != expected) {
                failures.push_back("expected '" + expected + "' got '" + error + "' in " + context);
            }
            // Stays 0 for refused and invalid requests and for empty text. A click posts a press
            // and a release per count, so a count of 2 gives 4 events, while a key combination
            // gives 2 however many modifiers it has.
            size_t events = 0;
            if (expected.empty()) {
                if (op == "click") events = 2 * static_cast<size_t>(current.json.value("count", 1));
                if (op == "scroll") events = 1;
                if (op == "key") events = 2;
            }
            if (mine.size() != events) {
                failures.push_back("posted " + std::to_string(mine.size()) + " events, expected " +
                                   std::to_string(events) + " in " + context);
            }
        }
    }

    for (const auto& failure : failures) ADD_FAILURE() << failure;
    // The generator must reach both outcomes of every command, or the checks prove little.
    for (const char* op : {"click", "scroll", "type", "key"}) {
        // Looking up a command that never occurred yields 0 and fails the check, so a missing
        // outcome cannot go unnoticed.
        EXPECT_GT(succeeded[op], 300) << op;
        EXPECT_GT(refused[op], 300) << op;
    }
    // checkedPosts counts attempts and posted counts events recorded as sent, so they agree only
    // if every attempt was sent.
    EXPECT_EQ(checkedPosts, posted);
    EXPECT_GT(posted, 3000);
}

}  // namespace
}  // namespace ch
