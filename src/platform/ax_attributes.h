#pragma once

// A node record read attribute by attribute, as macOS answers it (and the simulated desktop,
// which stands for macOS): each field is one attribute, read on its own, so that every field
// asked for costs one read, failed or not.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/accessibility.h"
#include "platform/element.h"
#include "platform/geometry.h"

namespace ch::platform {

struct AttrValue;
using AttrArray = std::vector<AttrValue>;

// One accessibility attribute value, as macOS gives it (and the simulated desktop's scenario
// writes it). `std::monostate` is "no value" (also a failed read).
struct AttrValue {
    using Variant =
        std::variant<std::monostate, std::string, double, bool, AttrArray, Element, Point, Size>;
    Variant v;

    AttrValue() = default;
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, AttrValue>) AttrValue(T&& value)
        : v(std::forward<T>(value)) {}

    bool isNone() const { return std::holds_alternative<std::monostate>(v); }
    const std::string* string() const { return std::get_if<std::string>(&v); }
    const double* number() const { return std::get_if<double>(&v); }
    const bool* boolean() const { return std::get_if<bool>(&v); }
    const AttrArray* array() const { return std::get_if<AttrArray>(&v); }
    const Element* element() const { return std::get_if<Element>(&v); }
    const Point* point() const { return std::get_if<Point>(&v); }
    const Size* size() const { return std::get_if<Size>(&v); }
};

// `attribute(name)` reads one attribute of the element.
template <class ReadAttribute>
NodeRecord readByAttribute(Fields fields, ReadAttribute&& attribute) {
    NodeRecord r;
    auto text = [](AttrValue v) -> std::optional<std::string> {
        if (auto* s = std::get_if<std::string>(&v.v)) return std::move(*s);
        return std::nullopt;
    };
    auto flag = [](const AttrValue& v) -> std::optional<bool> {
        if (const bool* b = v.boolean()) return *b;
        return std::nullopt;
    };
    if (fields.has(Field::position)) {
        const AttrValue v = attribute("AXPosition");
        if (const Point* p = v.point()) r.position = *p;
    }
    if (fields.has(Field::size)) {
        const AttrValue v = attribute("AXSize");
        if (const Size* s = v.size()) r.size = *s;
    }
    if (fields.has(Field::role)) r.role = text(attribute("AXRole"));
    if (fields.has(Field::subrole)) r.subrole = text(attribute("AXSubrole"));
    if (fields.has(Field::title)) r.title = text(attribute("AXTitle"));
    if (fields.has(Field::enabled)) r.enabled = flag(attribute("AXEnabled"));
    if (fields.has(Field::focused)) r.focused = flag(attribute("AXFocused"));
    if (fields.has(Field::value)) {
        AttrValue v = attribute("AXValue");
        if (auto* s = std::get_if<std::string>(&v.v)) {
            r.value = std::move(*s);
        } else if (const double* d = v.number()) {
            r.value = *d;
        } else if (const bool* b = v.boolean()) {
            r.value = *b;
        }
    }
    if (fields.has(Field::children)) {
        const AttrValue v = attribute("AXChildren");
        // A list with anything but elements in it is no list of children.
        if (const AttrArray* items = v.array()) {
            std::vector<Element> children;
            children.reserve(items->size());
            for (const AttrValue& item : *items) {
                const Element* e = item.element();
                if (!e) break;
                children.push_back(*e);
            }
            if (children.size() == items->size()) r.children = std::move(children);
        }
    }
    return r;
}

// The attribute's element when it names one.
inline std::optional<Element> elementIn(const AttrValue& value) {
    if (const Element* e = value.element(); e && e->valid()) return *e;
    return std::nullopt;
}

}  // namespace ch::platform
