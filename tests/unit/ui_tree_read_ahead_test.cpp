// ui_tree over a platform that reads in bulk: the core names ahead the elements it will read
// and the fields it needs, and the tree is the same as when it reads element by element. A
// double over the simulated desktop records what is named and checks that every read the
// walk makes is of something named before; like the showing test's double, it hides the
// elements whose title starts with "hidden".

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "forwarding_accessibility.h"
#include "helper_fixture.h"

namespace ch {
namespace {

using platform::Element;
using platform::Field;
using platform::Fields;
using testing::HelperFixture;

constexpr Field kAllFields[] = {Field::role,     Field::subrole, Field::title,
                                Field::position, Field::size,    Field::enabled,
                                Field::focused,  Field::value,   Field::children};

class HidesSome : public testing::ForwardingAccessibility {
  public:
    using ForwardingAccessibility::ForwardingAccessibility;
    bool showing(const Element& e) override { return !titleOf(e).starts_with("hidden"); }

  protected:
    std::string titleOf(const Element& e) {
        return inner_.read(e, Field::title).title.value_or("");
    }
};

class RecordsBulkReads final : public HidesSome, public platform::BulkReads {
  public:
    using HidesSome::HidesSome;

    void readAhead(std::span<const platform::ReadRequest> requests) override {
        if (std::any_of(requests.begin(), requests.end(),
                        [](const auto& r) { return r.fields.has(Field::role); })) {
            ++rounds;
        }
        largestNaming = std::max(largestNaming, requests.size());
        for (const auto& [e, fields] : requests) {
            std::vector<Field>& named = named_[e];
            for (Field f : kAllFields) {
                if (!fields.has(f)) continue;
                if (std::find(named.begin(), named.end(), f) != named.end()) {
                    namedTwice.push_back(titleOf(e));
                }
                named.push_back(f);
            }
            const std::string title = titleOf(e);
            if (fields.has(Field::title)) namedTexts.push_back(title);
            if (fields.has(Field::children)) namedLists.push_back(title);
            namedElements.push_back(title);
        }
    }
    platform::NodeRecord read(const Element& e, Fields fields) override {
        for (Field f : kAllFields) {
            if (fields.has(f) && !wasNamed(e, f)) unnamedReads.push_back(titleOf(e));
        }
        return inner_.read(e, fields);
    }
    bool showing(const Element& e) override {
        if (named_.find(e) == named_.end()) unnamedReads.push_back(titleOf(e));
        return HidesSome::showing(e);
    }

    int rounds = 0;
    std::size_t largestNaming = 0;
    std::vector<std::string> namedElements, namedTexts, namedLists, namedTwice, unnamedReads;

  private:
    bool wasNamed(const Element& e, Field f) const {
        auto it = named_.find(e);
        return it != named_.end() &&
               std::find(it->second.begin(), it->second.end(), f) != it->second.end();
    }
    std::unordered_map<Element, std::vector<Field>, platform::ElementHash> named_;
};

Json named(const std::string& name, const std::vector<std::string>& children = {}) {
    Json e = {{"AXRole", "AXGroup"},          {"AXTitle", name},
              {"AXValue", name + " text"},    {"AXPosition", {{"point", {1, 2}}}},
              {"AXSize", {{"size", {3, 4}}}}, {"AXEnabled", true}};
    if (!children.empty()) e["AXChildren"] = {{"elements", children}};
    return e;
}

// A closed menu ahead of the document, a panel whose first child is a hidden tab, and a
// password field with something under it. `levels` gives each element's depth.
const std::map<std::string, int> levels = {
    {"app", 0},     {"bar", 1},         {"menu", 2},  {"hiddenItem1", 3}, {"hiddenSub", 4},
    {"sub", 4},     {"hiddenItem2", 3}, {"doc", 1},   {"p1", 2},          {"pw", 2},
    {"pwInner", 3}, {"p2", 2},          {"panel", 1}, {"hiddenTab", 2},   {"tab", 2}};

Json scenario() {
    Json password = named("pw", {"pwInner"});
    password["AXSubrole"] = "AXSecureTextField";
    return {
        {"permissions", {{"accessibility", true}}},
        {"frontmost", 101},
        {"apps",
         {{{"pid", 101}, {"bundleId", "com.example.notes"}, {"name", "Notes"}, {"root", "app"}}}},
        {"elements",
         {{"app", named("app", {"bar", "doc", "panel"})},
          {"bar", named("bar", {"menu"})},
          {"menu", named("menu", {"hiddenItem1", "hiddenItem2"})},
          {"hiddenItem1", named("hiddenItem1", {"hiddenSub", "sub"})},
          {"hiddenSub", named("hiddenSub")},
          {"sub", named("sub")},
          {"hiddenItem2", named("hiddenItem2")},
          {"doc", named("doc", {"p1", "pw", "p2"})},
          {"p1", named("p1")},
          {"pw", password},
          {"pwInner", named("pwInner")},
          {"p2", named("p2")},
          {"panel", named("panel", {"hiddenTab", "tab"})},
          {"hiddenTab", named("hiddenTab")},
          {"tab", named("tab")}}}};
}

// The titles of the nodes, a password field's (shown empty) left out.
void collectTitles(const Json& nodes, std::vector<std::string>& titles) {
    for (const Json& node : nodes) {
        if (!node["title"].get<std::string>().empty()) titles.push_back(node["title"]);
        collectTitles(node["children"], titles);
    }
}

Json walk(HelperFixture& f, const Json& extra) {
    Json request = {{"id", 1}, {"op", "ui_tree"}, {"apps", {"com.example.notes"}}};
    request.update(extra);
    return f.serve(request);
}

TEST(UiTreeReadAhead, TheCoreNamesWhatItReadsOnceWithinItsBudgetsAndTheTreeIsTheSame) {
    struct Case {
        const char* what;
        Json request;
        int depth;
    };
    const Case cases[] = {
        {"whole tree", Json::object(), 1000},
        {"a node budget spent before the hidden ones", {{"maxNodes", 6}}, 1000},
        {"a node budget spent among the hidden ones", {{"maxNodes", 12}}, 1000},
        {"the application alone", {{"maxNodes", 1}}, 1000},
        {"a depth inside the hidden ones", {{"depth", 3}}, 3},
        {"a depth above them", {{"depth", 1}}, 1},
        {"no depth", {{"depth", 0}}, 0},
    };
    for (const Case& c : cases) {
        HelperFixture plain(scenario());
        HidesSome oneByOne(plain.desktop.accessibility());
        plain.helper.desktop.accessibility = &oneByOne;
        ASSERT_EQ(plain.helper.desktop.bulkReads, nullptr);
        const Json expected = walk(plain, c.request);
        ASSERT_TRUE(expected.value("ok", false)) << c.what << ": " << expected.dump();

        HelperFixture f(scenario());
        RecordsBulkReads bulk(f.desktop.accessibility());
        f.helper.desktop.accessibility = &bulk;
        f.helper.desktop.bulkReads = &bulk;
        EXPECT_EQ(walk(f, c.request), expected) << c.what;

        // Every read, the password check's and the walk's, is of something named before.
        EXPECT_TRUE(bulk.unnamedReads.empty()) << c.what << ": " << Json(bulk.unnamedReads);
        EXPECT_TRUE(bulk.namedTwice.empty()) << c.what << ": " << Json(bulk.namedTwice);
        const int64_t maxNodes = c.request.value("maxNodes", int64_t{1000});
        EXPECT_LE(bulk.largestNaming, static_cast<std::size_t>(maxNodes)) << c.what;
        // One naming of new elements per level.
        EXPECT_LE(bulk.rounds, std::min(c.depth, 4) + 1) << c.what;
        for (const std::string& title : bulk.namedElements) {
            EXPECT_LE(levels.at(title), c.depth) << c.what << ": " << title;
            EXPECT_NE(title, "pwInner") << c.what;
        }
        for (const std::string& title : bulk.namedTexts) EXPECT_NE(title, "pw") << c.what;
        for (const std::string& title : bulk.namedLists) {
            EXPECT_NE(title, "pw") << c.what;
            EXPECT_LT(levels.at(title), c.depth) << c.what << ": " << title;
        }
        // Texts are named once the walk's elements are known: exactly those it shows.
        std::vector<std::string> shown;
        collectTitles(expected["result"]["nodes"], shown);
        std::sort(shown.begin(), shown.end());
        std::sort(bulk.namedTexts.begin(), bulk.namedTexts.end());
        EXPECT_EQ(bulk.namedTexts, shown) << c.what;
    }
}

}  // namespace
}  // namespace ch
