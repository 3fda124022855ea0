#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/platform.h"

namespace ch::platform::mac {

// Quartz events: each SyntheticEvent carries its CGEvent in `native`; the fields the core
// adjusts after creation (click state, location, flags, text) go onto it when it is posted.
// Key events are posted as mac_keys translates them, through the current keyboard layout.
class MacEvents final : public Events {
  public:
    std::shared_ptr<EventSourceHandle> createSource() override;
    std::optional<SyntheticEvent> createMouseEvent(EventSourceHandle* source, int type, Point point,
                                                   int button) override;
    std::optional<SyntheticEvent> createScrollEvent(EventSourceHandle* source, int units,
                                                    int wheelCount, int32_t wheel1, int32_t wheel2,
                                                    int32_t wheel3) override;
    std::optional<SyntheticEvent> createKeyEvent(EventSourceHandle* source, uint16_t keyCode,
                                                 bool down) override;
    // Posted to the process itself: nothing else can receive it, so it is never refused.
    bool postToPid(int pid, const SyntheticEvent& event) override;
    std::optional<Point> pointerLocation() override;
    // Events posted to a process never repeat by themselves: the user's own rate.
    std::optional<KeyRepeat> keyRepeat() override;
    void settle(int pid, std::function<void()> done) override;

  private:
    // When the last button went down, so that its release comes a moment later.
    std::chrono::steady_clock::time_point lastPress_;
};

}  // namespace ch::platform::mac
