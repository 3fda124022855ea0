#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/platform.h"
#include "platform/task.h"
#include "policy/allow_list.h"
#include "policy/kept_trees.h"

namespace ch {

// Writes one whole output line (the line feed included) in a single write.
using LineWriter = std::function<void(std::string_view line)>;

// The state every command receives: created on the main thread at start-up and alive until
// exit. Only the main thread touches it.
class HelperState {
  public:
    HelperState(platform::Desktop desktop, LineWriter writeLine);
    HelperState(const HelperState&) = delete;
    HelperState& operator=(const HelperState&) = delete;
    ~HelperState();

    // Writes `object` as one output line; writes nothing and returns false when it cannot be
    // serialised, or when the helper has no line writer (a front end that answers in its own
    // messages).
    bool emit(const Json& object);

    // The Stop press: lets go of what is held, latches `stopped`, hides the panel and then
    // raises the stop signal.
    void stopPressed();

    // Subscribes `listener` to the stop signal, after those already subscribed. The line writer
    // given at construction is the first: it writes the stop event line.
    void onStop(std::function<void()> listener);

    // A button or key that a command pressed and has not released yet: its release, made
    // when it was pressed, and the process it goes to.
    struct Held {
        platform::MadeEvent release;
        int pid = 0;
    };
    // Post the held release, if any, and forget it. Safe to call at any time.
    void releaseHeldButton();
    void releaseHeldKey();
    void releaseHeld();

    platform::Desktop desktop;

    // Fields, in the order they are set when the object is made.
    std::unique_ptr<platform::Panel> panel;
    // Where the panel was put (global points, y downward); none while it is hidden. Points over
    // it are refused from this alone: asking the accessibility API about the helper's own
    // window would make the system ask this very process, which is busy waiting for the answer.
    std::optional<platform::Rect> panelFrame;
    bool stopped = false;
    // Set while the running request is being cancelled by its controller: it ends at its next
    // check, as on Stop, but nothing latches. Whoever sets it clears it for the next request.
    bool cancelled = false;
    std::shared_ptr<platform::EventSourceHandle> source;
    platform::Rgb captureBackground{0, 0, 0};
    const std::map<std::string, platform::Key, std::less<>>& keyTable;
    std::optional<Held> heldButton;
    std::optional<Held> heldKey;
    // Time the current request has spent in hit tests (the element at a point); each request
    // starts at zero.
    std::chrono::nanoseconds hitTestSpent{0};
    // The trees `ui_tree` and marked screenshots kept, for `element`.
    KeptTrees keptTrees;

  private:
    LineWriter writeLine_;
    std::vector<std::function<void()>> stopListeners_;
};

// The two shapes of a command: its parameters come from `request`; `allowed` is the allow list
// already read from it for the commands that act on applications, and empty for the others.
using Command = Json (*)(HelperState& state, const Json& request, const AllowList& allowed);
using SuspendingCommand = platform::Task<Json> (*)(HelperState& state, const Json& request,
                                                   const AllowList& allowed);

// Throws the stopped error once Stop has been pressed, and ends a cancelled request the same
// way (its controller expects no answer to it).
void requireNotStopped(const HelperState& state);

}  // namespace ch
