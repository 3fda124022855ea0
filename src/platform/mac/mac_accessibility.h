#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/ax_attributes.h"
#include "platform/platform.h"

namespace ch::platform::mac {

// The accessibility interface: elements are AXUIElement references, equal and hashed as
// Core Foundation says, and attribute values are translated into AttrValue on the spot.
// Every request of the process, to any element, gives up after kProcessTimeoutSeconds unless
// the core set another timeout on that very element.
class MacAccessibility final : public Accessibility {
  public:
    // A hung application costs at most this per request: four tries fit into the second the
    // core gives a request's hit tests, and a stuck node of a walk (about ten reads) costs
    // 2.5 s instead of a minute. A healthy application answers in milliseconds; a read the
    // limit cuts off is reported as failed, like any other.
    static constexpr float kProcessTimeoutSeconds = 0.25f;

    MacAccessibility();
    ~MacAccessibility() override;
    MacAccessibility(const MacAccessibility&) = delete;
    MacAccessibility& operator=(const MacAccessibility&) = delete;

    Element applicationElement(int pid) override;
    void setMessagingTimeout(const Element& element, float seconds) override;
    NodeRecord read(const Element& element, Fields fields) override;
    std::optional<Element> focusedElement(const Element& application) override;
    std::optional<HitOwner> hitTest(float x, float y) override;
    bool secureEventInputEnabled() override;
    bool offersAccessibility(const Element& application) override;
    bool showing(const Element& element) override;

    // One attribute of the element, translated on the spot; none when the read fails or
    // times out.
    AttrValue attribute(const Element& element, const std::string& name);

    // The AXUIElementRef an element of this backend holds (borrowed), or null for any other.
    static const void* axElementOf(const Element& element);

  private:
    // The system-wide element (an AXUIElementRef), kept for the process's life: the timeout
    // set on it is the process's.
    const void* systemWide_ = nullptr;
    // Applications already asked to expose their accessibility tree (Electron's).
    std::set<int> exposed_;
};

}  // namespace ch::platform::mac
