// Element actions over AT-SPI: a press is the element's first action that clicks, presses,
// activates, jumps or toggles; the focus and scrolling go through Component; a value through
// EditableText, or Value for a number.

#include <atspi/atspi.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11/atspi_accessibility.h"

namespace ch::platform::x11 {
namespace {

using namespace atspi;

constexpr std::string_view kPressNames[] = {"click", "press", "activate", "jump", "toggle"};
constexpr std::string_view kMenuNames[] = {"showmenu", "menu", "popupmenu", "contextmenu"};

// The action's name in lower case without spaces, dashes or underscores ("Show Menu",
// "show-menu" and "ShowMenu" alike).
std::string plainName(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == ' ' || c == '-' || c == '_') continue;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::optional<bool> readBool(DBusMessage* reply) {
    if (!reply) return std::nullopt;
    dbus_bool_t b = FALSE;
    if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, &b, DBUS_TYPE_INVALID)) {
        return std::nullopt;
    }
    return b != FALSE;
}

// The names of "a(sss)": each action's name, description and key binding.
std::optional<std::vector<std::string>> readActionNames(DBusMessage* reply) {
    if (!reply) return std::nullopt;
    DBusMessageIter it, array;
    if (!dbus_message_iter_init(reply, &it) ||
        dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    dbus_message_iter_recurse(&it, &array);
    std::vector<std::string> names;
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
        DBusMessageIter fields;
        dbus_message_iter_recurse(&array, &fields);
        if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) return std::nullopt;
        const char* name = nullptr;
        dbus_message_iter_get_basic(&fields, &name);
        names.emplace_back(name ? name : "");
        dbus_message_iter_next(&array);
    }
    return names;
}

// A decimal number written whole, for a Value element.
std::optional<double> numberOf(const std::string& text) {
    double v = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return v;
}

bool hasInterface(const AtspiAccessibility::Record& r, const char* name) {
    return r.interfaces &&
           std::find(r.interfaces->begin(), r.interfaces->end(), name) != r.interfaces->end();
}

bool hasState(const AtspiAccessibility::Record& r, AtspiStateType s) {
    return r.states && ((*r.states >> static_cast<unsigned>(s)) & 1u);
}

}  // namespace

bool AtspiAccessibility::exists(const Element& element) {
    auto object = objectOf(element);
    // An application without accessibility stands for itself; it offers no action.
    if (!object) return element.valid();
    CallBatch batch(links_.bus());
    batch.send(methodCall(*object, kAccessible, "GetState"), links_.timeoutFor(object->bus),
               links_.connectionFor(object->bus));
    batch.wait();
    links_.dropDirectAfter(batch, object->bus);
    // An object the application no longer knows is refused; one that does not answer in time
    // may still be there, and the action on it then fails.
    if (batch.refused(0)) return false;
    auto states = readStateSet(batch.reply(0));
    return !(states && ((*states >> ATSPI_STATE_DEFUNCT) & 1u));
}

bool AtspiAccessibility::actionable(const Element& element) {
    auto object = objectOf(element);
    if (!object) return false;
    const Record& r = record(*object);
    return hasInterface(r, kAction) || hasState(r, ATSPI_STATE_FOCUSABLE) ||
           (hasInterface(r, kEditableText) && hasState(r, ATSPI_STATE_EDITABLE));
}

ActionResult AtspiAccessibility::perform(const Element& element, ElementAction action,
                                         const std::string& value) {
    auto object = objectOf(element);
    if (!object || !links_.bus()) return ActionResult::unsupported;
    const BusObject& o = *object;
    const int timeout = links_.timeoutFor(o.bus);
    DBusConnection* via = links_.connectionFor(o.bus);
    // One call and its answer: true only for an application that said it did it.
    auto call = [&](Message m) -> ActionResult {
        if (!m) return ActionResult::unsupported;
        CallBatch batch(links_.bus());
        batch.send(std::move(m), timeout, via);
        batch.wait();
        links_.dropDirectAfter(batch, o.bus);
        if (batch.refused(0)) return ActionResult::unsupported;
        // Setting a property answers with an empty reply.
        DBusMessage* reply = batch.reply(0);
        if (!reply) return ActionResult::unsupported;
        auto done = readBool(reply);
        return !done || *done ? ActionResult::done : ActionResult::unsupported;
    };
    auto doAction = [&](std::span<const std::string_view> wanted) -> ActionResult {
        CallBatch batch(links_.bus());
        batch.send(methodCall(o, kAction, "GetActions"), timeout, via);
        batch.wait();
        links_.dropDirectAfter(batch, o.bus);
        auto names = readActionNames(batch.reply(0));
        if (!names) return ActionResult::unsupported;
        // NOTE: some applications (Firefox) list an empty localised name there; GetName gives
        // the action's own name, so it is asked for each action, all at once.
        CallBatch byIndex(links_.bus());
        for (std::size_t i = 0; i < names->size(); ++i) {
            Message m = methodCall(o, kAction, "GetName");
            const dbus_int32_t index = static_cast<dbus_int32_t>(i);
            if (m &&
                !dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID)) {
                m.reset();
            }
            byIndex.send(std::move(m), timeout, via);
        }
        byIndex.wait();
        links_.dropDirectAfter(byIndex, o.bus);
        for (std::size_t i = 0; i < names->size(); ++i) {
            if (auto name = readString(byIndex.reply(i))) (*names)[i] = *name;
        }
        for (std::size_t i = 0; i < names->size(); ++i) {
            const std::string name = plainName((*names)[i]);
            if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) continue;
            Message m = methodCall(o, kAction, "DoAction");
            const dbus_int32_t index = static_cast<dbus_int32_t>(i);
            if (m &&
                !dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID)) {
                m.reset();
            }
            return call(std::move(m));
        }
        return ActionResult::unsupported;
    };

    switch (action) {
        case ElementAction::press:
            return doAction(kPressNames);
        case ElementAction::showMenu:
            return doAction(kMenuNames);
        case ElementAction::focus:
            return call(methodCall(o, kComponent, "GrabFocus"));
        case ElementAction::scrollTo: {
            Message m = methodCall(o, kComponent, "ScrollTo");
            const dbus_uint32_t anywhere = ATSPI_SCROLL_ANYWHERE;
            if (m && !dbus_message_append_args(m.get(), DBUS_TYPE_UINT32, &anywhere,
                                               DBUS_TYPE_INVALID)) {
                m.reset();
            }
            return call(std::move(m));
        }
        case ElementAction::setValue: {
            const Record& r = record(o);
            if (hasInterface(r, kEditableText)) {
                Message m = methodCall(o, kEditableText, "SetTextContents");
                const char* text = value.c_str();
                if (m && !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &text,
                                                   DBUS_TYPE_INVALID)) {
                    m.reset();
                }
                return call(std::move(m));
            }
            auto number = numberOf(value);
            if (!hasInterface(r, kValue) || !number) return ActionResult::unsupported;
            Message m = methodCall(o, "org.freedesktop.DBus.Properties", "Set");
            if (!m) return ActionResult::unsupported;
            DBusMessageIter it, variant;
            const char* interface = kValue;
            const char* property = "CurrentValue";
            dbus_message_iter_init_append(m.get(), &it);
            const double v = *number;
            const bool built =
                dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &interface) &&
                dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &property) &&
                dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "d", &variant) &&
                dbus_message_iter_append_basic(&variant, DBUS_TYPE_DOUBLE, &v) &&
                dbus_message_iter_close_container(&it, &variant);
            if (!built) return ActionResult::unsupported;
            return call(std::move(m));
        }
    }
    return ActionResult::unsupported;
}

}  // namespace ch::platform::x11
