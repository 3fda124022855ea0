#pragma once

#include "platform/platform.h"
#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

// Synthetic input over XTest.
class X11Events final : public Events {
  public:
    // `connection` is null when there is no display.
    explicit X11Events(X11Connection* connection);
    ~X11Events() override;

    std::shared_ptr<EventSourceHandle> createSource() override;
    std::optional<SyntheticEvent> createMouseEvent(EventSourceHandle* source, int type, Point point,
                                                   int button) override;
    std::optional<SyntheticEvent> createScrollEvent(EventSourceHandle* source, int units,
                                                    int wheelCount, int32_t wheel1, int32_t wheel2,
                                                    int32_t wheel3) override;
    std::optional<SyntheticEvent> createKeyEvent(EventSourceHandle* source, uint16_t keyCode,
                                                 bool down) override;
    void postToPid(int pid, const SyntheticEvent& event) override;

  private:
    X11Connection* connection_;
};

}  // namespace ch::platform::x11
