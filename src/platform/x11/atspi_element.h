#pragma once

// The elements of the AT-SPI backend, shared by its files.

#include <atspi/atspi.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/element.h"
#include "platform/x11/atspi_accessibility.h"
#include "platform/x11/atspi_bus.h"

namespace ch::platform::x11 {

// An AT-SPI accessible: the same element wherever it is met, by bus name and path.
class AtspiElement final : public ElementRef {
  public:
    explicit AtspiElement(BusObject object) : object_(std::move(object)) {}
    const BusObject& object() const { return object_; }
    bool equals(const ElementRef& other) const override {
        auto* o = dynamic_cast<const AtspiElement*>(&other);
        return o && o->object_ == object_;
    }
    std::size_t hash() const override { return BusObjectHash()(object_); }

  private:
    BusObject object_;
};

// An application with no accessibility (or the helper itself): every read on it is empty,
// and it belongs to its process.
class EmptyElement final : public ElementRef {
  public:
    explicit EmptyElement(int pid) : pid_(pid) {}
    int pid() const { return pid_; }
    bool equals(const ElementRef& other) const override {
        auto* o = dynamic_cast<const EmptyElement*>(&other);
        return o && o->pid_ == pid_;
    }
    std::size_t hash() const override { return std::hash<int>()(pid_); }

  private:
    int pid_;
};

inline Element elementOf(const BusObject& o) {
    return Element(std::make_shared<AtspiElement>(o));
}

inline Element emptyElement(int pid) {
    return Element(std::make_shared<EmptyElement>(pid));
}

inline bool hasState(uint64_t states, AtspiStateType s) {
    return (states >> static_cast<unsigned>(s)) & 1u;
}

inline bool hasInterface(const AtspiAccessibility::Record& r, const char* name) {
    if (!r.interfaces) return false;
    return std::find(r.interfaces->begin(), r.interfaces->end(), name) != r.interfaces->end();
}

// The key of an object's record.
inline std::string keyOf(const BusObject& o) {
    std::string k = o.bus;
    k += '\n';
    k += o.path;
    return k;
}

}  // namespace ch::platform::x11
