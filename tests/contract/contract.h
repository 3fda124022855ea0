#pragma once

// The fixture every seam contract runs in, once per world (see README.md): a fresh world per
// test, and the few helpers that make expectations read alike on every backend.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "world.h"

namespace ch::platform {
inline std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "[" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "]";
}
inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "rgb(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}
}  // namespace ch::platform

namespace ch::contract {

using platform::Desktop;
using platform::Image;
using platform::Point;

class ContractTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override;
    void TearDown() override { world_.reset(); }

    World& world() { return *world_; }
    Desktop desktop() { return world_->desktop(); }

    // Runs the main loop until `done` holds or the world's settle time (at least a second,
    // for asynchronous answers) has passed; true when it held.
    bool eventually(const std::function<bool()>& done);

    // The answer of an asynchronous service, awaited on the main loop; a fatal failure when
    // none comes in time.
    template <class T, class Call>
    platform::Outcome<T> await(Call call) {
        std::optional<platform::Outcome<T>> outcome;
        call([&](platform::Outcome<T> answer) { outcome = std::move(answer); });
        eventually([&] { return outcome.has_value(); });
        if (!outcome) {
            ADD_FAILURE() << "the service never answered";
            return {};
        }
        return std::move(*outcome);
    }

    // The current shareable content; an empty one (with a failure) when it cannot be read.
    platform::ShareableContent content();

  private:
    std::unique_ptr<World> world_;
};

// The colour of the image pixel that shows the global point `p` when `image` renders
// `display` whole.
Rgb pixelAt(const Image& image, const Rect& display, Point p);

// Points well inside `frame`, away from its edges: where a scaled window shows only itself.
std::vector<Point> insidePoints(const Rect& frame);

}  // namespace ch::contract
