#include "platform/x11/x11_events.h"

namespace ch::platform::x11 {

X11Events::X11Events(X11Connection* connection) : connection_(connection) {}

X11Events::~X11Events() = default;

std::shared_ptr<EventSourceHandle> X11Events::createSource() {
    return nullptr;
}

std::optional<SyntheticEvent> X11Events::createMouseEvent(EventSourceHandle*, int, Point, int) {
    return std::nullopt;
}

std::optional<SyntheticEvent> X11Events::createScrollEvent(EventSourceHandle*, int, int, int32_t,
                                                           int32_t, int32_t) {
    return std::nullopt;
}

std::optional<SyntheticEvent> X11Events::createKeyEvent(EventSourceHandle*, uint16_t, bool) {
    return std::nullopt;
}

void X11Events::postToPid(int, const SyntheticEvent&) {}

}  // namespace ch::platform::x11
