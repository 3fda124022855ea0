#pragma once

// The accessibility services of the platform seam: reading an application's elements, and
// acting on one of them. Included by platform.h.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/element.h"

namespace ch::platform {

// ---- Accessibility --------------------------------------------------------------------------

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
    // The attribute's value; none when the read fails, times out or yields nothing.
    virtual AttrValue attribute(const Element& element, const std::string& name) = 0;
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
    // A walk is about to read the elements under `root`, at most `depth` levels below it and
    // at most `maxNodes` of them: a backend may read ahead, in bulk, what lies there. The
    // values the walk then reads are the same either way.
    virtual void prepareWalk(const Element& root, int64_t depth, int64_t maxNodes) = 0;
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
