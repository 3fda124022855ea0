#include "platform/x11/atspi_accessibility.h"

namespace ch::platform::x11 {
namespace {

// An application with no accessibility: every read on it is empty.
class EmptyElement final : public ElementRef {
  public:
    explicit EmptyElement(int pid) : pid_(pid) {}
    bool equals(const ElementRef& other) const override {
        auto* o = dynamic_cast<const EmptyElement*>(&other);
        return o && o->pid_ == pid_;
    }
    std::size_t hash() const override { return std::hash<int>()(pid_); }

  private:
    int pid_;
};

}  // namespace

AtspiAccessibility::AtspiAccessibility(X11Connection* connection, MainLoop& loop)
    : connection_(connection), loop_(loop) {}

AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::granted() {
    return false;
}

void AtspiAccessibility::requestEnable() {}

Element AtspiAccessibility::applicationElement(int pid) {
    return Element(std::make_shared<EmptyElement>(pid));
}

void AtspiAccessibility::setMessagingTimeout(const Element&, float) {}

AttrValue AtspiAccessibility::attribute(const Element&, const std::string&) {
    return {};
}

std::optional<Element> AtspiAccessibility::elementAtPosition(float, float) {
    return std::nullopt;
}

std::optional<int> AtspiAccessibility::elementPid(const Element&) {
    return std::nullopt;
}

bool AtspiAccessibility::secureEventInputEnabled() {
    return false;
}

}  // namespace ch::platform::x11
