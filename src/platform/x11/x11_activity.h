#pragma once

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

// What windows show changes as the server reports damage to them (the Damage extension), on a
// connection of the watch's own, so that its events never mix with the helper's requests.
class X11Activity final : public ScreenActivity {
  public:
    // `connection` is null when there is no display.
    explicit X11Activity(X11Connection* connection) : connection_(connection) {}
    std::unique_ptr<ActivityWatch> watch(const std::vector<CaptureWindow>& windows,
                                         const std::vector<CaptureDisplay>& displays) override;

  private:
    X11Connection* connection_;
};

}  // namespace ch::platform::x11
