#include "observe/ui_tree.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/grapheme.h"
#include "observe/app_info.h"
#include "policy/allow_list.h"
#include "policy/input_target.h"
#include "policy/permission_gate.h"
#include "policy/readers.h"

namespace ch {

namespace {

using platform::Element;
using platform::Field;

// Bounds every request on the application element, so an application that stops answering
// costs a fraction of a second per read instead of the system's default.
constexpr float kApplicationTimeoutSeconds = 0.2f;
constexpr std::chrono::milliseconds kWalkBudget{8000};
constexpr std::size_t kTitleCharacters = 2000;
constexpr std::size_t kValueCharacters = 4000;

bool isFinite(double a, double b) {
    return std::isfinite(a) && std::isfinite(b);
}

// A number JSON cannot carry would cost the whole response line, so such a coordinate pair
// counts as unreadable.
platform::Point pointOf(const std::optional<platform::Point>& p) {
    return p && isFinite(p->x, p->y) ? *p : platform::Point{};
}

platform::Size sizeOf(const std::optional<platform::Size>& s) {
    return s && isFinite(s->width, s->height) ? *s : platform::Size{};
}

// The children when the platform gave a list made only of elements; none otherwise.
const std::vector<Element>* elementList(const std::optional<std::vector<Element>>& list) {
    if (!list) return nullptr;
    for (const Element& e : *list) {
        if (!e.valid()) return nullptr;
    }
    return &*list;
}

// The fields the walk reads of every element, and what more it reads of one that is no
// password field.
constexpr platform::Fields kEveryElement =
    Field::position | Field::size | Field::role | Field::enabled | Field::focused;
constexpr platform::Fields kTexts = Field::title | Field::value;

// Names to a platform that reads in bulk, ahead of the walk, the elements the walk will come
// to and the fields it will read of them. Each round follows the walk's own order (below) over
// what the rounds before learnt, within the same depth and node budgets, and names in one go
// the roles of the elements it reaches that are not named yet (for the password check), then
// the children of those the walk goes below: a tree costs at most one exchange per level
// instead of one per element. An element not named yet counts as shown until it is. Once a
// round reaches nothing new, it has met exactly the elements the walk will read, and the rest
// of what the walk reads of them is named in one go: never a password field's texts.
class ReadAhead {
  public:
    ReadAhead(HelperState& state, platform::BulkReads& bulk, int64_t depthLimit, int64_t nodeLimit,
              std::chrono::steady_clock::time_point deadline)
        : state_(state),
          ax_(*state.desktop.accessibility),
          bulk_(bulk),
          clock_(*state.desktop.system),
          depthLimit_(depthLimit),
          nodeLimit_(nodeLimit),
          deadline_(deadline) {}

    void run(const Element& root) {
        while (clock_.now() < deadline_) {
            reached_.clear();
            rest_.clear();
            visited_.clear();
            hidden_.clear();
            count_ = 0;
            walkingHidden_ = false;
            visit(root, 0);
            walkingHidden_ = true;
            for (std::size_t i = 0; i < hidden_.size() && count_ < nodeLimit_; ++i) {
                visit(hidden_[i].element, hidden_[i].level);
            }
            if (reached_.empty()) {
                if (!rest_.empty()) bulk_.readAhead(rest_);
                return;
            }
            name();
        }
    }

  private:
    struct Step {
        Element element;
        int64_t level;
    };
    struct Learnt {
        bool secure = false;
        bool shown = true;
        std::vector<Element> children;
    };

    // As `TreeWalk::walk`, with the elements not named yet as leaves.
    void visit(const Element& element, int64_t level) {
        if (count_ >= nodeLimit_ || !visited_.insert(element).second) return;
        ++count_;
        auto known = learnt_.find(element);
        if (known == learnt_.end()) {
            reached_.push_back({element, level});
            return;
        }
        const Learnt& learnt = known->second;
        constexpr platform::Fields kRest =
            Field::position | Field::size | Field::enabled | Field::focused;
        rest_.push_back({element, learnt.secure ? kRest : kRest | kTexts});
        if (learnt.secure || level >= depthLimit_) return;
        for (const Element& child : learnt.children) {
            if (count_ >= nodeLimit_) break;
            if (!walkingHidden_ && !shown(child)) {
                hidden_.push_back({child, level + 1});
                continue;
            }
            visit(child, level + 1);
        }
    }

    bool shown(const Element& element) const {
        auto known = learnt_.find(element);
        return known == learnt_.end() || known->second.shown;
    }

    void name() {
        std::vector<platform::ReadRequest> asks;
        for (const Step& s : reached_) asks.push_back({s.element, Field::role | Field::subrole});
        bulk_.readAhead(asks);
        asks.clear();
        std::vector<Element> below;
        for (const Step& s : reached_) {
            Learnt& learnt = learnt_[s.element];
            learnt.secure = isSecure(state_, s.element);
            learnt.shown = ax_.showing(s.element);
            if (!learnt.secure && s.level < depthLimit_) {
                below.push_back(s.element);
                asks.push_back({s.element, Field::children});
            }
        }
        if (asks.empty()) return;
        bulk_.readAhead(asks);
        for (const Element& e : below) {
            const platform::NodeRecord r = ax_.read(e, Field::children);
            if (const std::vector<Element>* items = elementList(r.children)) {
                learnt_[e].children = *items;
            }
        }
    }

    HelperState& state_;
    platform::Accessibility& ax_;
    platform::BulkReads& bulk_;
    platform::SystemInfo& clock_;
    const int64_t depthLimit_;
    const int64_t nodeLimit_;
    const std::chrono::steady_clock::time_point deadline_;
    std::unordered_map<Element, Learnt, platform::ElementHash> learnt_;
    // This round's walk.
    std::vector<Step> reached_;
    // What the walk reads of the elements met beyond their roles and children.
    std::vector<platform::ReadRequest> rest_;
    std::unordered_set<Element, platform::ElementHash> visited_;
    std::vector<Step> hidden_;
    int64_t count_ = 0;
    bool walkingHidden_ = false;
};

// One walk over an application's elements: depth-first, pre-order, within the depth, node
// and time budgets. Nodes are built in place; a node's keys are inserted in their sorted
// order so every insertion lands at the end of the map.
//
// What the platform reports as not shown (the items of closed menus, hidden tabs) is put
// aside and walked once everything shown has been, each such element with what lies under it,
// in the order they were met; they are added at the end of their parents' children. Otherwise
// an application's menus would spend the node budget before its document is reached.
class TreeWalk {
  public:
    TreeWalk(HelperState& state, int64_t depthLimit, int64_t nodeLimit,
             std::chrono::steady_clock::time_point deadline, std::vector<Element>* kept)
        : kept_(kept),
          state_(state),
          ax_(*state.desktop.accessibility),
          clock_(*state.desktop.system),
          depthLimit_(depthLimit),
          nodeLimit_(nodeLimit),
          deadline_(deadline) {
        visited_.reserve(static_cast<std::size_t>(nodeLimit));
    }

    std::optional<Json> walk(const Element& element, int64_t level) {
        if (spent()) return std::nullopt;
        // A second way to the same element (a cycle or a shared child) leaves it out with
        // everything under it, and costs no id.
        if (!visited_.insert(element).second) return std::nullopt;
        const int64_t id = ++count_;
        if (kept_) kept_->push_back(element);

        const bool secure = isSecure(state_, element);
        // A password field's title, value and children are not even read.
        platform::Fields wanted = kEveryElement;
        if (!secure) {
            wanted = wanted | kTexts;
            if (level < depthLimit_) wanted = wanted | Field::children;
        }
        platform::NodeRecord record = ax_.read(element, wanted);
        const platform::Point position = pointOf(record.position);
        const platform::Size size = sizeOf(record.size);
        std::string role = std::move(record.role).value_or("");
        std::string title;
        if (!secure) {
            title = std::move(record.title).value_or("");
            cutToGraphemes(title, kTitleCharacters);
        }
        const bool enabled = record.enabled.value_or(false);
        const bool focused = record.focused.value_or(false);

        Json node(Json::value_t::object);
        auto& fields = node.get_ref<Json::object_t&>();
        auto& children =
            fields.emplace_hint(fields.end(), "children", Json::value_t::array)->second;
        fields.emplace_hint(fields.end(), "enabled", enabled);
        fields.emplace_hint(fields.end(), "focused", focused);
        Json frame(Json::value_t::object);
        auto& box = frame.get_ref<Json::object_t&>();
        box.emplace_hint(box.end(), "h", size.height);
        box.emplace_hint(box.end(), "w", size.width);
        box.emplace_hint(box.end(), "x", position.x);
        box.emplace_hint(box.end(), "y", position.y);
        fields.emplace_hint(fields.end(), "frame", std::move(frame));
        fields.emplace_hint(fields.end(), "id", std::to_string(id));
        fields.emplace_hint(fields.end(), "role", std::move(role));
        fields.emplace_hint(fields.end(), "title", std::move(title));
        // The contents of a password field, its value and whatever lies under it, stay unread.
        if (secure) return node;

        if (auto* text = std::get_if<std::string>(&record.value)) {
            cutToGraphemes(*text, kValueCharacters);
            fields.emplace_hint(fields.end(), "value", std::move(*text));
        } else if (const bool* flag = std::get_if<bool>(&record.value)) {
            fields.emplace_hint(fields.end(), "value", *flag);
        } else if (const double* number = std::get_if<double>(&record.value);
                   number && std::isfinite(*number)) {
            // Finite only: NaN and infinities have no JSON form and are left out.
            fields.emplace_hint(fields.end(), "value", *number);
        }

        if (level >= depthLimit_) return node;
        const std::vector<Element>* items = elementList(record.children);
        if (!items) return node;
        auto& list = children.get_ref<Json::array_t&>();
        list.reserve(std::min(items->size(), static_cast<std::size_t>(nodeLimit_ - count_)));
        for (const Element& child : *items) {
            if (spent()) break;
            if (!walkingHidden_ && !ax_.showing(child)) {
                // `children` stays where it is while `node` moves: the map that holds it is
                // handed on, not copied.
                hidden_.push_back({child, level + 1, &children});
                continue;
            }
            if (auto sub = walk(child, level + 1)) list.push_back(std::move(*sub));
        }
        return node;
    }

    // Walks what was put aside as not shown, within what is left of the budgets. The nodes
    // already walked must still be in place (the root's node moved anywhere is fine).
    void walkHidden() {
        walkingHidden_ = true;
        for (std::size_t i = 0; i < hidden_.size() && !spent(); ++i) {
            Hidden& h = hidden_[i];
            if (auto node = walk(h.element, h.level)) {
                h.children->get_ref<Json::array_t&>().push_back(std::move(*node));
            }
        }
    }

  private:
    bool spent() { return count_ >= nodeLimit_ || clock_.now() >= deadline_; }

    std::vector<Element>* kept_;
    HelperState& state_;
    platform::Accessibility& ax_;
    platform::SystemInfo& clock_;
    const int64_t depthLimit_;
    const int64_t nodeLimit_;
    const std::chrono::steady_clock::time_point deadline_;
    int64_t count_ = 0;
    std::unordered_set<Element, platform::ElementHash> visited_;
    struct Hidden {
        Element element;
        int64_t level;
        Json* children;  // the parent's children
    };
    std::vector<Hidden> hidden_;
    bool walkingHidden_ = false;
};

}  // namespace

bool keepRequested(const Json& request) {
    auto keep = request.find("keep");
    return keep != request.end() && keep->is_boolean() && keep->get<bool>();
}

Json tree(HelperState& state, const platform::RunningApp& app, int64_t depth, int64_t maxNodes,
          std::vector<Element>* kept) {
    auto& ax = *state.desktop.accessibility;
    const Element appElement = ax.applicationElement(app.pid);
    ax.setMessagingTimeout(appElement, kApplicationTimeoutSeconds);
    // Reading ahead and the walk share the one time budget.
    const auto deadline = state.desktop.system->now() + kWalkBudget;
    if (auto* bulk = state.desktop.bulkReads) {
        ReadAhead(state, *bulk, depth, maxNodes, deadline).run(appElement);
    }
    TreeWalk walk(state, depth, maxNodes, deadline, kept);

    Json nodes = Json::array();
    if (auto root = walk.walk(appElement, 0)) {
        nodes.push_back(std::move(*root));
        walk.walkHidden();
    }
    return Json{{"app", appInfo(app)}, {"nodes", std::move(nodes)}};
}

namespace command {

// ui_tree: the tree of the frontmost or the named allowed application.
Json uiTree(HelperState& state, const Json& request, const AllowList& allowed) {
    auto& workspace = *state.desktop.workspace;
    std::optional<platform::RunningApp> target;
    auto app = request.find("app");
    if (app == request.end()) {
        target = workspace.frontmostApplication();
    } else if (app->is_string()) {
        target = runningApp(workspace, app->get_ref<const std::string&>());
    }
    platform::RunningApp allowedApp = requireAllowed(target, allowed);
    requireAccessibility(state);
    const int64_t depth = integer(request, param(descriptor::ui_tree::kDescriptor, "depth"));
    const int64_t maxNodes = integer(request, param(descriptor::ui_tree::kDescriptor, "maxNodes"));
    if (!keepRequested(request)) return tree(state, allowedApp, depth, maxNodes);
    std::vector<Element> kept;
    Json result = tree(state, allowedApp, depth, maxNodes, &kept);
    result["tree"] = state.keptTrees.keep(allowedApp.pid, std::move(kept));
    return result;
}

}  // namespace command
}  // namespace ch
