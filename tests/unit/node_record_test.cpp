// The accessibility seam's node records: what the core shows of an element is its own
// decision, whatever a backend answers, and a backend that reads attribute by attribute makes
// one read per field asked for.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "forwarding_accessibility.h"
#include "helper_fixture.h"
#include "platform/ax_attributes.h"

namespace ch {
namespace {

using platform::Field;
using platform::Fields;
using testing::HelperFixture;

constexpr Fields kEveryField = Field::role | Field::subrole | Field::title | Field::position |
                               Field::size | Field::enabled | Field::focused | Field::value |
                               Field::children;

// A backend that reads in bulk and answers every field whatever was asked for, with the
// secret of the element ("secret " + its title) as its value, or for the element titled "nan"
// a value and a position JSON cannot carry; and notes what was asked.
class AnswersEverything final : public testing::ForwardingAccessibility {
  public:
    using ForwardingAccessibility::ForwardingAccessibility;
    platform::NodeRecord read(const platform::Element& e, Fields fields) override {
        platform::NodeRecord r = inner_.read(e, kEveryField);
        const std::string title = r.title.value_or("");
        asked[title].push_back(fields);
        r.value = "secret " + title;
        if (title == "nan") {
            // Numbers JSON has no form for.
            r.value = std::numeric_limits<double>::quiet_NaN();
            r.position = platform::Point{std::numeric_limits<double>::infinity(), 5};
        }
        return r;
    }
    std::map<std::string, std::vector<Fields>> asked;  // by title
};

Json scenario(const Json& elements) {
    return {{"permissions", {{"accessibility", true}}},
            {"frontmost", 101},
            {"apps", {{{"pid", 101}, {"bundleId", "com.example.notes"}, {"root", "a1"}}}},
            {"elements", elements}};
}

Json walk(HelperFixture& f, AnswersEverything& ax) {
    f.helper.desktop.accessibility = &ax;
    Json response =
        f.serve(Json{{"id", 1}, {"op", "ui_tree"}, {"apps", {"com.example.notes"}}, {"depth", 1}});
    return response["result"]["nodes"][0];
}

TEST(NodeRecords, APasswordFieldShowsNothingOfItselfWhateverTheBackendAnswers) {
    const Json elements = {
        {"a1",
         {{"AXRole", "AXApplication"}, {"AXTitle", "app"}, {"AXChildren", {{"elements", {"pw"}}}}}},
        {"pw",
         {{"AXRole", "AXTextField"},
          {"AXSubrole", "AXSecureTextField"},
          {"AXTitle", "pw"},
          {"AXChildren", {{"elements", {"inner"}}}}}},
        {"inner", {{"AXRole", "AXStaticText"}, {"AXTitle", "inner"}}},
    };
    HelperFixture f(scenario(elements));
    AnswersEverything ax(f.desktop.accessibility());
    const Json root = walk(f, ax);
    ASSERT_EQ(root["children"].size(), 1u) << root.dump();
    const Json& field = root["children"][0];
    EXPECT_EQ(field["role"], "AXTextField");
    EXPECT_EQ(field["title"], "");
    EXPECT_FALSE(field.contains("value"));
    EXPECT_EQ(field["children"], Json::array());
    EXPECT_EQ(root.dump().find("secret pw"), std::string::npos);
    // Nor does the core ask for what it would not show: a backend that reads field by field
    // never reads them.
    ASSERT_FALSE(ax.asked["pw"].empty());
    for (Fields fields : ax.asked["pw"]) {
        EXPECT_FALSE(fields.has(Field::title) || fields.has(Field::value) ||
                     fields.has(Field::children));
    }
    // Below the depth limit no children are asked for either.
    ASSERT_FALSE(ax.asked["app"].empty());
    EXPECT_TRUE(ax.asked["app"].back().has(Field::children));
}

TEST(NodeRecords, TheCoreCutsTextsAndDropsNumbersJsonCannotCarry) {
    const std::string longTitle(2500, 't');
    const Json elements = {
        {"a1",
         {{"AXRole", "AXApplication"},
          {"AXTitle", "app"},
          {"AXChildren", {{"elements", {"long", "nan"}}}}}},
        {"long", {{"AXRole", "AXStaticText"}, {"AXTitle", longTitle}}},
        {"nan", {{"AXRole", "AXSlider"}, {"AXTitle", "nan"}}},
    };
    HelperFixture f(scenario(elements));
    AnswersEverything ax(f.desktop.accessibility());
    const Json root = walk(f, ax);
    ASSERT_EQ(root["children"].size(), 2u) << root.dump();
    const Json& cut = root["children"][0];
    EXPECT_EQ(cut["title"], std::string(2000, 't'));
    EXPECT_EQ(cut["value"], "secret " + longTitle.substr(0, 4000 - 7));
    const Json& slider = root["children"][1];
    EXPECT_FALSE(slider.contains("value")) << slider.dump();
    EXPECT_EQ(slider["frame"]["x"], 0);
    EXPECT_EQ(slider["frame"]["y"], 0);
}

// Reading field by field (macOS, the simulated desktop): each field asked for is exactly one
// read, of its own attribute, and nothing else is read.
TEST(NodeRecords, ReadingByAttributeMakesOneReadPerFieldAskedFor) {
    struct Case {
        Fields fields;
        std::vector<std::string> reads;
    };
    const Case cases[] = {
        {Field::role | Field::subrole, {"AXRole", "AXSubrole"}},
        {Field::title, {"AXTitle"}},
        {Field::position | Field::size | Field::enabled | Field::focused,
         {"AXPosition", "AXSize", "AXEnabled", "AXFocused"}},
        {Field::value | Field::children, {"AXValue", "AXChildren"}},
        {Fields(), {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> reads;
        platform::readByAttribute(c.fields, [&](const char* name) {
            reads.emplace_back(name);
            return platform::AttrValue();
        });
        EXPECT_EQ(reads, c.reads);
    }
}

TEST(NodeRecords, ReadingByAttributeKeepsOnlyValuesOfTheFieldsType) {
    using platform::AttrArray;
    using platform::AttrValue;
    const platform::Element child(std::make_shared<platform::sim::SimElementRef>("child", 1));
    std::map<std::string, AttrValue> attributes = {
        {"AXRole", AttrValue(true)},  // not a text: no role
        {"AXTitle", AttrValue(std::string("t"))},
        {"AXEnabled", AttrValue(std::string("yes"))},  // not a truth value
        {"AXFocused", AttrValue(false)},
        {"AXPosition", AttrValue(platform::Size{1, 2})},  // a size is no position
        {"AXSize", AttrValue(platform::Size{1, 2})},
        {"AXValue", AttrValue(platform::Point{1, 2})},  // no value of that kind
        {"AXChildren", AttrValue(AttrArray{AttrValue(child), AttrValue(std::string("x"))})},
    };
    const platform::NodeRecord r = platform::readByAttribute(kEveryField, [&](const char* name) {
        auto it = attributes.find(name);
        return it == attributes.end() ? AttrValue() : it->second;
    });
    EXPECT_FALSE(r.role);
    EXPECT_EQ(r.title, "t");
    EXPECT_FALSE(r.enabled);
    EXPECT_EQ(r.focused, false);
    EXPECT_FALSE(r.position);
    EXPECT_EQ(r.size, (platform::Size{1, 2}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r.value));
    // A list with anything but elements is no list of children.
    EXPECT_FALSE(r.children);
    attributes["AXChildren"] = AttrValue(AttrArray{AttrValue(child)});
    const platform::NodeRecord listed = platform::readByAttribute(
        Field::children, [&](const char* name) { return attributes[name]; });
    ASSERT_TRUE(listed.children);
    EXPECT_EQ(*listed.children, std::vector<platform::Element>{child});
}

}  // namespace
}  // namespace ch
