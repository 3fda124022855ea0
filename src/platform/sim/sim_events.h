#pragma once

// The simulated desktop's input: events are checked against the scenario's windows as a
// window system would, and every one sent is an effect-log line.

#include <memory>
#include <optional>

#include "platform/events.h"

namespace ch::platform::sim {

class SimDesktop;

class SimEvents final : public Events {
  public:
    // `desktop` holds the scenario and the log, and outlives this object.
    explicit SimEvents(SimDesktop& desktop) : desktop_(desktop) {}

    std::shared_ptr<EventSourceHandle> createSource() override;
    // None for every event while the scenario says creation fails.
    std::optional<MadeEvent> make(EventSourceHandle* source, const Input& input) override;
    Delivery post(int pid, const MadeEvent& event) override;
    std::optional<Point> pointerLocation() override;
    // With the macOS translation, held keys repeat as the helper sends them, at macOS's
    // default rate.
    std::optional<KeyRepeat> keyRepeat() override;
    KeyRouting keyRouting() override { return KeyRouting::toProcess; }

  private:
    SimDesktop& desktop_;
};

}  // namespace ch::platform::sim
