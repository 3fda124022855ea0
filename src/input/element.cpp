// element: press, focus, set the value of, open the menu of or scroll to one element of a tree
// that `ui_tree` (or a marked screenshot) kept. Acting on the element itself cannot land on a
// window that came over it, and the same gates as every input keep it to the allowed
// application in front.

#include <optional>
#include <string>
#include <string_view>

#include "common/helper_error.h"
#include "platform/text.h"
#include "policy/allow_list.h"
#include "policy/descriptors.h"
#include "policy/helper_state.h"
#include "policy/input_target.h"

namespace ch::command {
namespace {

constexpr auto kMaxValueUnits = static_cast<std::size_t>(descriptor::element::kValue.maximum);

struct ActionName {
    std::string_view name;
    platform::ElementAction action;
};
constexpr ActionName kActions[] = {
    {"press", platform::ElementAction::press},
    {"focus", platform::ElementAction::focus},
    {"set_value", platform::ElementAction::setValue},
    {"show_menu", platform::ElementAction::showMenu},
    {"scroll_to", platform::ElementAction::scrollTo},
};

const std::string& requiredString(const Json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) {
        throw HelperError(error::kValueRequired, key);
    }
    return it->get_ref<const std::string&>();
}

platform::ElementAction readAction(const Json& request) {
    auto it = request.find("action");
    if (it != request.end() && it->is_string()) {
        for (const auto& a : kActions) {
            if (a.name == it->get_ref<const std::string&>()) return a.action;
        }
    }
    throw HelperError(error::kBadElementAction);
}

HelperError elementNotFound() {
    return HelperError(error::kElementGone);
}

HelperError unsupported() {
    return HelperError(error::kElementActionUnsupported);
}

}  // namespace

Json element(HelperState& state, const Json& request, const AllowList& allowed) {
    const std::string& token = requiredString(request, "tree");
    const std::string& id = requiredString(request, "element");
    const platform::ElementAction action = readAction(request);
    std::string value;
    if (action == platform::ElementAction::setValue) {
        auto it = request.find("value");
        if (it == request.end() || !it->is_string() ||
            platform::utf8ToUtf16(it->get_ref<const std::string&>()).size() > kMaxValueUnits) {
            throw HelperError(error::kBadText);
        }
        value = it->get_ref<const std::string&>();
    }

    platform::RunningApp target = inputTarget(state, allowed, /*keyboard=*/false, nullptr);

    auto found = state.keptTrees.find(token, id);
    if (!found) throw elementNotFound();
    if (found->pid != target.pid) {
        // An application off the list is refused as such; an allowed one that is not in front
        // is outside the area input may go to.
        std::optional<platform::RunningApp> owner;
        for (auto& app : state.desktop.workspace->runningApplications()) {
            if (app.pid == found->pid) owner = std::move(app);
        }
        requireAllowed(owner, allowed);
        throw outsideAllowedArea();
    }
    platform::ElementActions* actions = state.desktop.elementActions;
    if (!actions) throw unsupported();
    if (!actions->exists(found->element)) throw elementNotFound();
    // Focusing a password field is the first step of typing into it, so both are refused.
    if ((action == platform::ElementAction::setValue || action == platform::ElementAction::focus) &&
        isSecure(state, found->element)) {
        throw HelperError(error::kSecureField);
    }
    switch (actions->perform(found->element, action, value)) {
        case platform::ActionResult::done:
            return Json{{"ok", true}};
        case platform::ActionResult::gone:
            throw elementNotFound();
        case platform::ActionResult::unsupported:
            break;
    }
    throw unsupported();
}

}  // namespace ch::command
