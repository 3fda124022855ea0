#include "platform/x11/atspi_accessibility.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/x11/atspi_element.h"
#include "platform/x11/atspi_roles.h"
#include "platform/x11/x11_grab.h"

namespace ch::platform::x11 {
namespace {

using namespace atspi;

}  // namespace

std::optional<BusObject> AtspiAccessibility::objectOf(const Element& element) {
    if (const auto* e = element.as<AtspiElement>()) return e->object();
    return std::nullopt;
}

AtspiAccessibility::AtspiAccessibility(X11Connection* connection, MainLoop& loop)
    : connection_(connection), loop_(loop), links_(connection) {
    const char* cache = std::getenv("COMPUTER_HELPER_ACCESSIBILITY_CACHE");
    useCache_ = !(cache && std::strcmp(cache, "0") == 0);
}

AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::granted() {
    // The connection breaks when the bus daemon goes away; the main loop notices.
    DBusConnection* b = links_.bus();
    return b && dbus_connection_get_is_connected(b) && switch_.enabled();
}

void AtspiAccessibility::requestEnable() {
    switch_.requestEnable();
}

void AtspiAccessibility::meetApplication(int pid) {
    if (!granted() || (connection_ && connection_->isOwnProcess(pid))) return;
    if (auto app = links_.applicationOf(pid)) links_.connectionFor(app->bus);
}

Element AtspiAccessibility::applicationElement(int pid) {
    // The helper's own processes are nothing to drive (and a call to itself would wait on the
    // very thread that has to answer it).
    if (connection_ && connection_->isOwnProcess(pid)) return emptyElement(pid);
    if (auto app = links_.applicationOf(pid)) return elementOf(*app);
    return emptyElement(pid);
}

void AtspiAccessibility::setMessagingTimeout(const Element& element, float seconds) {
    auto* e = element.as<AtspiElement>();
    if (!e || !(seconds > 0)) return;
    // The timeout holds for every call into that application, since an application that
    // stops answering stops for all its elements at once.
    links_.setTimeout(
        e->object().bus,
        std::max(1, static_cast<int>(std::ceil(std::min(seconds, 3600.0f) * 1000.0f))));
}

bool AtspiAccessibility::offersAccessibility(const Element& application) {
    // An application found on the accessibility bus is an AtspiElement; the helper's own
    // processes stand for the helper, which has nothing to offer anyway.
    auto* empty = application.as<EmptyElement>();
    if (!empty || !links_.bus()) return true;
    return connection_ && connection_->isOwnProcess(empty->pid());
}

bool AtspiAccessibility::showing(const Element& element) {
    auto* e = element.as<AtspiElement>();
    if (!e || !links_.bus()) return true;
    return shows(stateRecord(e->object()));
}

std::optional<Element> AtspiAccessibility::focusedElement(const Element& application) {
    auto* e = application.as<AtspiElement>();
    if (!e || !links_.bus()) return std::nullopt;
    const BusObject& object = e->object();
    if (object.path != kRootPath) return std::nullopt;
    if (auto f = focusOf(object)) return f;
    // NOTE: while a client holds the keyboard grab, no element of the application need be in
    // the focused state (GTK's menus have none until an item is chosen; a prompt's grab takes
    // the state from the application's widgets), yet the keys go to the grabbing client. The
    // element then stands for the application's process: with the application's own menu
    // holding the keyboard it is no password field, and with another client's grab secure
    // input is on.
    if (connection_ && keyboardGrabbedElsewhere(*connection_)) {
        if (const auto pid = links_.pidOfBus(object.bus); pid && *pid > 0) {
            return emptyElement(*pid);
        }
    }
    return std::nullopt;
}

NodeRecord AtspiAccessibility::read(const Element& element, Fields fields) {
    NodeRecord out;
    auto* e = element.as<AtspiElement>();
    if (!e || !links_.bus()) return out;
    const BusObject& object = e->object();
    if (fields.has(Field::role) || fields.has(Field::subrole)) {
        // The focused element's role alone is asked first (see `Record::roleFirst`).
        const Record& r = roleRecord(object);
        if (r.role) {
            AxRole role = axRoleFor(*r.role);
            if (fields.has(Field::subrole)) out.subrole = std::move(role.subrole);
            if (fields.has(Field::role)) out.role = std::move(role.role);
        }
    }
    if (fields.within(Field::role | Field::subrole)) return out;
    Record& r = recordFor(object, fields.has(Field::position) || fields.has(Field::size),
                          fields.has(Field::children));
    if (fields.has(Field::position) || fields.has(Field::size)) {
        if (auto f = frameOf(r)) {
            if (fields.has(Field::position)) out.position = Point{f->x, f->y};
            if (fields.has(Field::size)) out.size = Size{f->width, f->height};
        }
    }
    if (fields.has(Field::title)) out.title = r.name;
    if (fields.has(Field::enabled) && r.states) {
        out.enabled =
            hasState(*r.states, ATSPI_STATE_ENABLED) || hasState(*r.states, ATSPI_STATE_SENSITIVE);
    }
    if (fields.has(Field::focused) && r.states) {
        out.focused = hasState(*r.states, ATSPI_STATE_FOCUSED);
    }
    if (fields.has(Field::value)) {
        fetchValues({&r});
        out.value = r.value;
    }
    if (fields.has(Field::children) && r.children) {
        std::vector<Element> list;
        list.reserve(r.children->size());
        for (const BusObject& child : *r.children) list.push_back(elementOf(child));
        out.children = std::move(list);
    }
    return out;
}

}  // namespace ch::platform::x11
