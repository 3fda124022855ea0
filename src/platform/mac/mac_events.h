#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/platform.h"

namespace ch::platform::mac {

// Quartz events: each made event carries its CGEvent in `native`; what the core changes after
// making it (a held button's place) goes onto it when it is posted. Key events are posted as
// mac_keys translates them, through the current keyboard layout.
class MacEvents final : public Events, public Settling {
  public:
    std::shared_ptr<EventSourceHandle> createSource() override;
    std::optional<MadeEvent> make(EventSourceHandle* source, const Input& input) override;
    // Posted to the process itself: nothing else can receive it, so it is never elsewhere.
    Delivery post(int pid, const MadeEvent& event) override;
    std::optional<Point> pointerLocation() override;
    // Events posted to a process never repeat by themselves: the user's own rate.
    std::optional<KeyRepeat> keyRepeat() override;
    KeyRouting keyRouting() override { return KeyRouting::toProcess; }
    void settle(int pid, std::function<void()> done) override;

  private:
    // When the last button went down, so that its release comes a moment later.
    std::chrono::steady_clock::time_point lastPress_;
};

}  // namespace ch::platform::mac
