// Accessibility: an application's element reads as the application, with its window below it
// and the window's widgets below that, each where it shows; the focused element of the
// application in front is its focused widget; a node's children read alike twice; the owner of
// the element at a point is the process whose window is there, and nobody's on the bare
// desktop.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "contract.h"

namespace ch::contract {
namespace {

using platform::Element;
using platform::Field;
using platform::NodeRecord;

const Widgets kWidgets{"Contract field", "Contract button"};
const AppPlan kForm{"org.example.ContractForm", {100, 120, 500, 300}, {0xee, 0xee, 0xcc}, kWidgets};
const AppPlan kLeft{"org.example.ContractLeft", {100, 120, 400, 300}, {0xcc, 0x22, 0x11}};
const AppPlan kRight{"org.example.ContractRight", {700, 120, 400, 300}, {0x11, 0x44, 0xdd}};
constexpr Point kBareDesktop{900, 800};

const platform::Fields kAll = Field::role | Field::title | Field::position | Field::size |
                              Field::enabled | Field::focused | Field::children;

// An element found in a walk, with what was read of it.
struct Found {
    Element element;
    NodeRecord record;
};

bool inside(Point p, Rect r) {
    return p.x >= r.x - 1 && p.y >= r.y - 1 && p.x <= r.maxX() + 1 && p.y <= r.maxY() + 1;
}

class AccessibilityContract : public ContractTest {
  protected:
    platform::Accessibility& ax() { return *desktop().accessibility; }

    // The application's element once it reads as one: an application joins the accessibility
    // service in its own time.
    std::optional<Found> application(const WorldApp& app) {
        std::optional<Found> found;
        eventually([&] {
            const Element element = ax().applicationElement(app.pid);
            NodeRecord record = ax().read(element, kAll);
            if (!record.role || !record.children || record.children->empty()) return false;
            found = Found{element, std::move(record)};
            return true;
        });
        return found;
    }

    // Every element below `root`, breadth first, at most `depth` levels down.
    std::vector<Found> below(const Found& root, int depth) {
        std::vector<Found> all;
        std::vector<Found> level{root};
        for (int d = 0; d < depth && !level.empty(); ++d) {
            std::vector<Found> next;
            for (const Found& parent : level) {
                for (const Element& child :
                     parent.record.children.value_or(std::vector<Element>{})) {
                    next.push_back({child, ax().read(child, kAll)});
                }
            }
            all.insert(all.end(), next.begin(), next.end());
            level = std::move(next);
        }
        return all;
    }

    // The first element below the application with that role and title, looked for until
    // the tree holds it.
    std::optional<Found> widget(const WorldApp& app, const std::string& role,
                                const std::string& title) {
        std::optional<Found> found;
        eventually([&] {
            const auto root = application(app);
            if (!root) return false;
            for (Found& f : below(*root, 8)) {
                if (f.record.role == role && f.record.title == title) {
                    found = std::move(f);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
};

TEST_P(AccessibilityContract, TheApplicationElementReadsAsTheApplicationOverItsWindow) {
    const WorldApp form = world().launch(kForm);
    ASSERT_FALSE(HasFailure());
    const auto app = application(form);
    ASSERT_TRUE(app) << "no application element for pid " << form.pid;
    EXPECT_EQ(app->record.role, "AXApplication");
    const auto windows = below(*app, 1);
    ASSERT_FALSE(windows.empty());
    EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [](const Found& w) {
        return w.record.role == "AXWindow";
    })) << "no window below the application";
}

// Each widget is below the application, named as the application named it, enabled, and
// shows inside the window.
TEST_P(AccessibilityContract, TheWidgetsReadWithTheirRolesNamesAndPlaces) {
    const WorldApp form = world().launch(kForm);
    ASSERT_FALSE(HasFailure());
    for (const auto& [role, title] :
         {std::pair{"AXTextField", kWidgets.field}, std::pair{"AXButton", kWidgets.button}}) {
        const auto found = widget(form, role, title);
        ASSERT_TRUE(found) << "no " << role << " \"" << title << "\"";
        const NodeRecord& r = found->record;
        EXPECT_EQ(r.enabled, true) << title;
        ASSERT_TRUE(r.position && r.size) << title;
        EXPECT_GT(r.size->width, 0) << title;
        EXPECT_GT(r.size->height, 0) << title;
        EXPECT_TRUE(
            inside(*r.position, form.frame) &&
            inside({r.position->x + r.size->width, r.position->y + r.size->height}, form.frame))
            << title << " at " << r.position->x << "," << r.position->y << " outside "
            << form.frame;
        // The element at the widget's centre is the application's.
        const auto hit = ax().hitTest(float(r.position->x + r.size->width / 2),
                                      float(r.position->y + r.size->height / 2));
        ASSERT_TRUE(hit) << title;
        EXPECT_EQ(hit->pid, form.pid) << title;
    }
}

TEST_P(AccessibilityContract, TheFocusedElementOfTheApplicationInFrontIsItsFocusedWidget) {
    const WorldApp form = world().launch(kForm);
    ASSERT_FALSE(HasFailure());
    world().bringToFront(form);
    ASSERT_FALSE(HasFailure());
    const auto app = application(form);
    ASSERT_TRUE(app);
    EXPECT_TRUE(ax().offersAccessibility(app->element));
    NodeRecord focused;
    EXPECT_TRUE(eventually([&] {
        const auto element = ax().focusedElement(app->element);
        if (!element) return false;
        focused = ax().read(*element, kAll);
        return focused.role == "AXTextField";
    })) << "the focused element reads as "
        << focused.role.value_or("nothing");
    EXPECT_EQ(focused.title, kWidgets.field);
    EXPECT_EQ(focused.focused, true);
}

// Two reads of a node name the same children, in the same order, and each child reads the
// same.
TEST_P(AccessibilityContract, ANodesChildrenReadAlikeTwice) {
    const WorldApp form = world().launch(kForm);
    ASSERT_FALSE(HasFailure());
    // The field's parent: a node with more than one child.
    const auto root = application(form);
    ASSERT_TRUE(root);
    ASSERT_TRUE(widget(form, "AXTextField", kWidgets.field));
    std::optional<Found> parent;
    for (const Found& f : below(*root, 8)) {
        for (const Found& child : below(f, 1)) {
            if (child.record.title == kWidgets.field) parent = f;
        }
        if (parent) break;
    }
    ASSERT_TRUE(parent) << "no parent of the field";
    for (const Found& node : {*root, *parent}) {
        const auto first = ax().read(node.element, Field::children).children;
        const auto second = ax().read(node.element, Field::children).children;
        ASSERT_TRUE(first && second);
        ASSERT_FALSE(first->empty());
        EXPECT_EQ(*first, *second);
        for (size_t i = 0; i < first->size(); ++i) {
            const NodeRecord a = ax().read((*first)[i], Field::role | Field::title);
            const NodeRecord b = ax().read((*second)[i], Field::role | Field::title);
            EXPECT_EQ(a.role, b.role) << "child " << i;
            EXPECT_EQ(a.title, b.title) << "child " << i;
        }
    }
}

TEST_P(AccessibilityContract, TheOwnerAtAPointIsTheProcessWhoseWindowIsThere) {
    const WorldApp left = world().launch(kLeft);
    const WorldApp right = world().launch(kRight);
    ASSERT_FALSE(HasFailure());
    for (const WorldApp& app : {left, right}) {
        for (const Point p : insidePoints(app.frame)) {
            const auto hit = ax().hitTest(float(p.x), float(p.y));
            ASSERT_TRUE(hit) << app.id << " at " << p.x << "," << p.y;
            EXPECT_EQ(hit->pid, app.pid) << app.id << " at " << p.x << "," << p.y;
        }
    }
    // The bare desktop is no application's: the request fails, or names nobody of these.
    const auto bare = ax().hitTest(float(kBareDesktop.x), float(kBareDesktop.y));
    if (bare && bare->pid) {
        EXPECT_NE(*bare->pid, left.pid);
        EXPECT_NE(*bare->pid, right.pid);
    }
}

INSTANTIATE_TEST_SUITE_P(Seam, AccessibilityContract, ::testing::ValuesIn(worldNames()),
                         [](const ::testing::TestParamInfo<std::string>& world) {
                             return world.param;
                         });

}  // namespace
}  // namespace ch::contract
