// The accessibility tree walk on a simulated 400-node tree (no delays: the cost of the walk and
// of the simulated reads), and writing the largest result the walk can make as one line.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "app/computer_helper.h"
#include "common/grapheme.h"
#include "common/json.h"
#include "observe/ui_tree.h"
#include "platform/main_loop.h"
#include "platform/sim/sim_desktop.h"

namespace {

using namespace ch;

// Reserves the exact final size, so appending does not reallocate: 5000 times an 8-byte unit is
// 40,000 bytes.
std::string repeat(const std::string& unit, int times) {
    std::string out;
    out.reserve(unit.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// `prefix` followed by the number. Written as an append because GCC 12 at -O3 reports a false
// -Wstringop-overflow for "literal" + std::to_string(...).
std::string numbered(std::string prefix, int64_t number) {
    return prefix.append(std::to_string(number));
}

// An application element with 19 windows of 20 controls each: 1 + 19 + 380 = 400 elements.
// `title` and `value` give every element's texts; empty ones use short names instead.
Json treeScenario(const std::string& title, const std::string& value) {
    // Elements are stored flat under their names (\"w3\", \"w3c7\"), and the parents list those
    // names in AXChildren.
    Json elements = Json::object();
    Json windows = Json::array();
    for (int w = 0; w < 19; ++w) {
        const std::string window = numbered("w", w);
        Json controls = Json::array();
        for (int c = 0; c < 20; ++c) {
            const std::string control = numbered(window + "c", c);
            controls.push_back(control);
            elements[control] = {{"AXRole", c % 2 ? "AXButton" : "AXTextField"},
                                 {"AXSubrole", "AXStandardControl"},
                                 {"AXTitle", title.empty() ? control : title},
                                 {"AXPosition", {{"point", {10.0 * c, 20.0 * w}}}},
                                 {"AXSize", {{"size", {80, 24}}}},
                                 {"AXEnabled", true},
                                 {"AXFocused", false}};
            // Even controls are text fields with a text value. Of the odd ones, the buttons 1, 5,
            // 9, 13 and 17 get a number and the rest have no value. A window thus has 10 texts, 5
            // numbers and 5 controls without a value, and a long `value` reaches 190 of the 400
            // elements.
            if (c % 2 == 0) elements[control]["AXValue"] = value.empty() ? "text" : value;
            if (c % 4 == 1) elements[control]["AXValue"] = 0.5;
        }
        windows.push_back(window);
        elements[window] = {{"AXRole", "AXWindow"},
                            {"AXTitle", title.empty() ? window : title},
                            {"AXPosition", {{"point", {0, 20.0 * w}}}},
                            {"AXSize", {{"size", {800, 600}}}},
                            {"AXEnabled", true},
                            {"AXChildren", {{"elements", controls}}}};
    }
    // The root must have the name that the application entry below gives as its \"root\".
    elements["a1"] = {{"AXRole", "AXApplication"},
                      {"AXTitle", title.empty() ? "App" : title},
                      {"AXChildren", {{"elements", windows}}}};
    return {{"permissions", {{"accessibility", true}}},
            {"frontmost", 101},
            {"apps",
             {{{"pid", 101}, {"bundleId", "com.example.app"}, {"name", "App"}, {"root", "a1"}}}},
            {"elements", elements}};
}

// Calls to tree() go straight to the helper, so the output callback can drop what it gets. The
// loop is declared before the desktop that uses it, and the desktop before the helper.
struct TreeDesktop {
    explicit TreeDesktop(const Json& scenario)
        : desktop(platform::sim::Scenario::fromJson(scenario), loop),
          helper(desktop.desktop(), [](std::string_view) {}) {}
    platform::StdMainLoop loop;
    platform::sim::SimDesktop desktop;
    ComputerHelper helper;
    // Pid and bundle id match the application in treeScenario.
    const platform::RunningApp app{101, "com.example.app", "App", 0, true, false};
};

// Counts the node itself and, by recursion, all its descendants. The const operator[] does not
// insert a missing key, so nodes must carry \"children\" even when they are leaves.
size_t countNodes(const Json& node) {
    size_t n = 1;
    for (const auto& child : node["children"]) n += countNodes(child);
    return n;
}

void runWalk(benchmark::State& state, const Json& scenario) {
    TreeDesktop d(scenario);
    // Checked once before timing: the item rate below assumes 400 nodes per walk, so a shorter
    // tree would give a wrong figure.
    if (countNodes(tree(d.helper, d.app, 20, 400)["nodes"][0]) != 400) {
        state.SkipWithError("the tree does not have 400 nodes");
        return;
    }
    for (auto _ : state) {
        Json result = tree(d.helper, d.app, 20, 400);
        benchmark::DoNotOptimize(result);
    }
    // One item is one node, so the reported rate is nodes per second, not walks per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 400);
}

// Short ASCII texts: the walk, the visited set and the simulated reads.
void BM_TreeWalk400Nodes(benchmark::State& state) {
    runWalk(state, treeScenario("", ""));
}
BENCHMARK(BM_TreeWalk400Nodes)->Unit(benchmark::kMicrosecond);

// Every title and value over its limit with multi-code-point characters: the grapheme cuts.
void BM_TreeWalk400NodesCutEmoji(benchmark::State& state) {
    const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // one character, 8 bytes
    // Titles are 20,000 bytes and text values 40,000 bytes long, all in two-code-point characters,
    // so a cut at a byte or code point count could split one.
    runWalk(state, treeScenario(repeat(thumbs, 2500), repeat(thumbs, 5000)));
}
BENCHMARK(BM_TreeWalk400NodesCutEmoji)->Unit(benchmark::kMicrosecond);

// Every title and value over its limit in plain ASCII: the fast path of the cuts.
void BM_TreeWalk400NodesCutAscii(benchmark::State& state) {
    // The same character counts as in the emoji case at one byte each, so the two results differ
    // by the kind of text.
    runWalk(state, treeScenario(std::string(2500, 'x'), std::string(5000, 'y')));
}
BENCHMARK(BM_TreeWalk400NodesCutAscii)->Unit(benchmark::kMicrosecond);

// The same tree behind an accessibility service that answers from plain vectors, so what is
// left is the walk's own work: the visited set, the budgets, the secure check and building
// the nodes.
class VectorElement final : public platform::ElementRef {
  public:
    explicit VectorElement(size_t i) : index(i) {}
    // Compares positions in the node vector, not addresses, because element() makes a new object
    // for each handle. A reference of another class fails the cast and is unequal.
    bool equals(const platform::ElementRef& other) const override {
        const auto* o = dynamic_cast<const VectorElement*>(&other);
        return o && o->index == index;
    }
    // Built from the same index as equals(), so equal handles have equal hashes, as a hashed set
    // requires.
    size_t hash() const override { return std::hash<size_t>()(index); }
    size_t index;
};

class VectorAccessibility final : public platform::Accessibility {
  public:
    struct Node {
        std::string role, title;
        // monostate means that the element has no value.
        std::variant<std::monostate, std::string, double, bool> value;
        platform::Point position;
        platform::Size size;
        std::vector<size_t> children;
    };
    // Handles are indexes into this vector. Entry 0 is the application, and the vector must be
    // complete before the walk starts.
    std::vector<Node> nodes;

    // Ignores the pid: there is one application, at index 0.
    platform::Element applicationElement(int) override { return element(0); }
    void setMessagingTimeout(const platform::Element&, float) override {}
    // The cast is unchecked, so `e` must come from this class and its index must lie within
    // `nodes`. Fields that were not asked for stay unset, which also spares copying their strings.
    platform::NodeRecord read(const platform::Element& e, platform::Fields fields) override {
        using platform::Field;
        const Node& n = nodes[static_cast<const VectorElement*>(e.ref())->index];
        platform::NodeRecord r;
        if (fields.has(Field::role)) r.role = n.role;
        if (fields.has(Field::title)) r.title = n.title;
        if (fields.has(Field::value)) r.value = n.value;
        if (fields.has(Field::position)) r.position = n.position;
        if (fields.has(Field::size)) r.size = n.size;
        if (fields.has(Field::enabled)) r.enabled = true;
        if (fields.has(Field::focused)) r.focused = false;
        // A leaf leaves `children` unset instead of returning an empty list.
        if (fields.has(Field::children) && !n.children.empty()) {
            std::vector<platform::Element> items;
            items.reserve(n.children.size());
            for (size_t c : n.children) items.push_back(element(c));
            r.children = std::move(items);
        }
        return r;
    }
    std::optional<platform::Element> focusedElement(const platform::Element&) override {
        return {};
    }
    std::optional<platform::HitOwner> hitTest(float, float) override { return {}; }
    bool secureEventInputEnabled() override { return false; }
    bool offersAccessibility(const platform::Element&) override { return true; }
    bool showing(const platform::Element&) override { return true; }

  private:
    // Allocates a new handle per call, so two reads of the same child give different objects that
    // compare equal.
    static platform::Element element(size_t i) {
        return platform::Element(std::make_shared<VectorElement>(i));
    }
};

void BM_TreeWalk400NodesWalkOnly(benchmark::State& state) {
    VectorAccessibility ax;
    ax.nodes.push_back({"AXApplication", "App", {}, {}, {}, {}});
    for (size_t w = 0; w < 19; ++w) {
        // The current size is the index that the next push_back will fill, so the link is stored
        // just before the child itself.
        ax.nodes[0].children.push_back(ax.nodes.size());
        // Kept as an index because the push_back calls below may reallocate the vector and would
        // invalidate a reference. Window w ends up at 1 + 21 * w: the first at 1, its controls at
        // 2 to 21, the second at 22.
        const size_t window = ax.nodes.size();
        ax.nodes.push_back({"AXWindow",
                            numbered("w", static_cast<int64_t>(w)),
                            {},
                            {0, 20.0 * w},
                            {800, 600},
                            {}});
        for (size_t c = 0; c < 20; ++c) {
            ax.nodes[window].children.push_back(ax.nodes.size());
            std::variant<std::monostate, std::string, double, bool> value;
            // The same mix of texts, numbers and missing values as in treeScenario, so that the
            // two walks can be compared.
            if (c % 2 == 0) value = std::string("text");
            if (c % 4 == 1) value = 0.5;
            ax.nodes.push_back(
                {c % 2 ? "AXButton" : "AXTextField",
                 numbered(numbered("w", static_cast<int64_t>(w)) + "c", static_cast<int64_t>(c)),
                 value,
                 {10.0 * c, 20.0 * w},
                 {80, 24},
                 {}});
        }
    }
    TreeDesktop d(Json::object());
    // Must come before the first tree() call. `ax` is declared ahead of `d`, so it outlives the
    // helper that points to it.
    d.helper.desktop.accessibility = &ax;
    if (countNodes(tree(d.helper, d.app, 20, 400)["nodes"][0]) != 400) {
        state.SkipWithError("the tree does not have 400 nodes");
        return;
    }
    for (auto _ : state) {
        Json result = tree(d.helper, d.app, 20, 400);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 400);
}
BENCHMARK(BM_TreeWalk400NodesWalkOnly)->Unit(benchmark::kMicrosecond);

// The largest result: 400 nodes, each with a 2000-character title and a 4000-character value,
// written as one response line.
void runSerialize(benchmark::State& state, const std::string& unit) {
    // One node serves as the template for all 400; the copies differ in their id, and the root in
    // its children as well.
    Json node = {{"id", "1"},
                 {"role", "AXTextField"},
                 {"title", repeat(unit, 2000)},
                 {"value", repeat(unit, 4000)},
                 {"frame", {{"x", 120.5}, {"y", 340}, {"w", 200}, {"h", 24}}},
                 {"enabled", true},
                 {"focused", false},
                 {"children", Json::array()}};
    Json children = Json::array();
    // Makes 399 children, ids 2 to 400, which with the root gives 400 nodes. They all hang
    // directly below the root.
    for (int i = 2; i <= 400; ++i) {
        node["id"] = std::to_string(i);
        children.push_back(node);
    }
    // After the loop the template still has the id \"400\", so the root's id is set back to \"1\".
    Json root = node;
    root["id"] = "1";
    root["children"] = std::move(children);
    // Built once outside the timed loop, so the measurement covers writing the line and not
    // building the JSON.
    Json response = {
        {"id", 1},
        {"ok", true},
        {"result",
         {{"app", {{"id", "com.example.app"}, {"name", "App"}, {"pid", 101}}}, {"nodes", {root}}}}};
    size_t bytes = 0;
    for (auto _ : state) {
        auto line = serializeLine(response);
        bytes = line->size();
        benchmark::DoNotOptimize(line);
    }
    // The response does not change between iterations, so the size of the last line stands for all
    // of them.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["line_bytes"] = static_cast<double>(bytes);
}

// At one byte per character the titles and values come to 6000 bytes a node, 2.4 MB in all before
// the JSON syntax.
void BM_SerializeMaximalTreeAscii(benchmark::State& state) {
    runSerialize(state, "x");
}
BENCHMARK(BM_SerializeMaximalTreeAscii)->Unit(benchmark::kMillisecond);

// Three bytes per character: the same character count, but 7.2 MB of text.
void BM_SerializeMaximalTreeKorean(benchmark::State& state) {
    runSerialize(state, "\xED\x95\x9C");  // 한
}
BENCHMARK(BM_SerializeMaximalTreeKorean)->Unit(benchmark::kMillisecond);

// Eight bytes per character, which makes 19.2 MB of text.
void BM_SerializeMaximalTreeEmoji(benchmark::State& state) {
    runSerialize(state, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");  // 👍🏽
}
BENCHMARK(BM_SerializeMaximalTreeEmoji)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// One cut of a 5000-character text to its first 4000 characters.
void runCut(benchmark::State& state, const std::string& unit) {
    const std::string text = repeat(unit, 5000);
    for (auto _ : state) {
        // The cut changes its argument in place, so each iteration needs a fresh copy. Copying is
        // part of the measured time and weighs more for units with more bytes.
        std::string copy = text;
        ch::cutToGraphemes(copy, 4000);
        benchmark::DoNotOptimize(copy);
    }
    // Items are the 4000 characters kept, not the 5000 given.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4000);
}

void BM_CutAscii(benchmark::State& state) {
    runCut(state, "x");
}
BENCHMARK(BM_CutAscii);
// Two bytes but a single code point per character, so nothing has to be joined.
void BM_CutLatinAccented(benchmark::State& state) {
    runCut(state, "\xC3\xA9");  // é, precomposed
}
BENCHMARK(BM_CutLatinAccented);
void BM_CutKorean(benchmark::State& state) {
    runCut(state, "\xED\x95\x9C");  // 한
}
BENCHMARK(BM_CutKorean);
// Three bytes per character like the Korean text, but in two code points that must stay together:
// 10,000 code points for 5000 characters.
void BM_CutCombiningAccent(benchmark::State& state) {
    runCut(state, "e\xCC\x81");  // e + U+0301
}
BENCHMARK(BM_CutCombiningAccent);
// Also two code points per character, here of four bytes each: a base emoji and its skin tone
// modifier.
void BM_CutEmojiSkinTone(benchmark::State& state) {
    runCut(state, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");  // 👍🏽
}
BENCHMARK(BM_CutEmojiSkinTone);

}  // namespace
