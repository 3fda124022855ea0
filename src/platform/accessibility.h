#pragma once

// The accessibility services of the platform seam: reading an application's elements, and
// acting on one of them. Included by platform.h.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/element.h"
#include "platform/geometry.h"

namespace ch::platform {

// ---- Accessibility --------------------------------------------------------------------------

// What the core reads of an element. Each is one read of the platform: a backend that reads
// in bulk answers the same, and one that reads attribute by attribute (macOS) makes exactly
// these reads, each bounded by the element's timeout.
enum class Field : uint16_t {
    role = 1u << 0,
    subrole = 1u << 1,
    title = 1u << 2,
    position = 1u << 3,
    size = 1u << 4,
    enabled = 1u << 5,
    focused = 1u << 6,
    value = 1u << 7,
    children = 1u << 8,
};

class Fields {
  public:
    constexpr Fields() = default;
    constexpr Fields(Field f) : bits_(static_cast<uint16_t>(f)) {}
    constexpr Fields operator|(Fields o) const { return Fields(bits_ | o.bits_); }
    constexpr bool has(Field f) const { return (bits_ & static_cast<uint16_t>(f)) != 0; }
    // True when every field asked for is one of `of`.
    constexpr bool within(Fields of) const { return (bits_ & ~of.bits_) == 0; }

  private:
    constexpr explicit Fields(unsigned bits) : bits_(static_cast<uint16_t>(bits)) {}
    uint16_t bits_ = 0;
};
constexpr Fields operator|(Field a, Field b) {
    return Fields(a) | Fields(b);
}

// A text, a number or a truth value.
using NodeValue = std::variant<std::monostate, std::string, double, bool>;

// One element as the platform reports it, with the fields that were asked for; a field that
// was not asked for, could not be read, timed out or has another type is empty. Roles are
// the accessibility vocabulary the controller sees ("AXButton", "AXSecureTextField"): a
// backend translates its platform's roles into it, and macOS reports it as it is, names the
// helper has no table for included. What the record holds is as the application gave it:
// the core decides what is shown of it (password fields, lengths, numbers JSON cannot carry).
struct NodeRecord {
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    std::optional<std::string> title;
    std::optional<Point> position;  // global, y downward
    std::optional<Size> size;
    std::optional<bool> enabled;
    std::optional<bool> focused;
    // A text, a number or a truth value; none for any other value.
    NodeValue value;
    // The children, in the platform's order; none unless the platform gave a list of elements.
    std::optional<std::vector<Element>> children;
};

// Who owns the topmost element at a point of the screen.
struct HitOwner {
    // The owning process; none when the platform cannot tell.
    std::optional<int> pid;
};

class Accessibility {
  public:
    virtual ~Accessibility() = default;
    // The top-level element of the application with that process id.
    virtual Element applicationElement(int pid) = 0;
    // Later requests to that element give up after `seconds` and report failure.
    virtual void setMessagingTimeout(const Element& element, float seconds) = 0;
    // The fields of the element.
    virtual NodeRecord read(const Element& element, Fields fields) = 0;
    // The focused element of the application; none when the read fails, times out or names
    // no element.
    virtual std::optional<Element> focusedElement(const Element& application) = 0;
    // The owner of the topmost element at a global point; none when the request fails.
    virtual std::optional<HitOwner> hitTest(float x, float y) = 0;
    // True while secure event input is on anywhere in the system.
    virtual bool secureEventInputEnabled() = 0;
    // False when the application of that element offers no accessibility at all (it never
    // joined the platform's accessibility service), as opposed to one whose focus cannot be
    // read now. A platform that cannot tell answers true.
    virtual bool offersAccessibility(const Element& application) = 0;
    // False when the platform reports the element as not shown now (the items of a closed
    // menu, the page of a hidden tab): a walk reads what is shown first. A platform that
    // cannot tell reports every element as shown.
    virtual bool showing(const Element& element) = 0;
};

// An element the core is about to read, and the fields it will ask of it.
struct ReadRequest {
    Element element;
    Fields fields;
};

// A backend that reads many elements in one exchange with the platform. The core names the
// elements it is about to read and the fields it will ask of them, all in one call;
// `Accessibility::read` and `Accessibility::showing` then answer from what was read, with the
// same values as without it, until the main loop's next turn. What to read, and in which
// order, is the core's: a backend reads what it is named and nothing else on that account.
class BulkReads {
  public:
    virtual ~BulkReads() = default;
    virtual void readAhead(std::span<const ReadRequest> requests) = 0;
};

// ---- Element actions ------------------------------------------------------------------------

// What an agent may do to one element of the accessibility tree.
enum class ElementAction { press, focus, setValue, showMenu, scrollTo };

enum class ActionResult {
    done,
    unsupported,  // the element does not offer the action, or the platform refused it
    gone,         // the element no longer exists
};

class ElementActions {
  public:
    virtual ~ElementActions() = default;
    // True while the element still exists.
    virtual bool exists(const Element& element) = 0;
    // True when the element offers a press, can take the focus or has a value that can be set.
    virtual bool actionable(const Element& element) = 0;
    // Performs the action; `value` is the text of `setValue` and unused otherwise.
    virtual ActionResult perform(const Element& element, ElementAction action,
                                 const std::string& value) = 0;
};

}  // namespace ch::platform
