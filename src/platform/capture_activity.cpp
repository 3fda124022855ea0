/*
 * Tells when windows last changed by capturing them again and again and comparing digests.
 * Starting a watch builds one small capture request per display that shows a watched window, then
 * sets off a chain of callbacks that visits the displays in turn, waits a step and starts over.
 * The callbacks and the watch object share one state, so a callback still pending when the watch
 * is destroyed finds valid memory and stops there.
 */
#include "platform/capture_activity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ch::platform {
namespace {

// FNV-1a over the pixels: two captures that differ anywhere differ here but by a rare chance.
uint64_t digest(const Image& image) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : image.pixels) h = (h ^ b) * 1099511628211ull;
    return h ^ (static_cast<uint64_t>(image.width) << 32) ^ static_cast<uint64_t>(image.height);
}

struct WatchState {
    ScreenCapture* capture = nullptr;
    MainLoop* loop = nullptr;
    SystemInfo* clock = nullptr;
    std::chrono::milliseconds step{};
    std::vector<CaptureRequest> requests;  // one per display
    // Digest of the last successful capture, by the same index as requests; none until the first
    // one succeeds.
    std::vector<std::optional<uint64_t>> seen;
    std::optional<std::chrono::steady_clock::time_point> last;
    bool alive = true;
};

// Captures every display once, one after another, then again after a step, until the watch
// ends. A capture that fails is left out of the comparison.
void captureFrom(const std::shared_ptr<WatchState>& state, std::size_t index) {
    if (!state->alive) return;
    if (index == state->requests.size()) {
        state->loop->addTimer(state->step, [state] { captureFrom(state, 0); });
        return;
    }
    state->capture->captureDisplay(state->requests[index], [state, index](Outcome<Image> done) {
        if (!state->alive) return;
        if (done.value) {
            const uint64_t now = digest(*done.value);
            auto& before = state->seen[index];
            // The first capture is only a baseline. The time recorded is when the difference was
            // noticed, not when the window changed.
            if (before && *before != now) state->last = state->clock->now();
            before = now;
        }
        // Later on the loop: a backend may answer within the call.
        state->loop->post([state, index] { captureFrom(state, index + 1); });
    });
}

class ComparisonWatch final : public ActivityWatch {
  public:
    explicit ComparisonWatch(std::shared_ptr<WatchState> state) : state_(std::move(state)) {}
    // Ends the chain: a pending callback checks this flag before it uses the service pointers.
    ~ComparisonWatch() override { state_->alive = false; }
    std::optional<std::chrono::steady_clock::time_point> lastChange() override {
        return state_->last;
    }

  private:
    std::shared_ptr<WatchState> state_;
};

}  // namespace

std::unique_ptr<ActivityWatch> CaptureComparison::watch(
    const std::vector<CaptureWindow>& windows, const std::vector<CaptureDisplay>& displays) {
    auto state = std::make_shared<WatchState>();
    state->capture = &capture_;
    state->loop = &loop_;
    state->clock = &clock_;
    state->step = step_;
    for (const CaptureDisplay& d : displays) {
        if (!(d.frame.width > 0 && d.frame.height > 0)) continue;
        CaptureRequest request;
        request.display = d;
        for (const CaptureWindow& w : windows) {
            if (w.frame.intersects(d.frame)) request.windows.push_back(w);
        }
        if (request.windows.empty()) continue;
        // Shrinks but never enlarges: a 1280 by 800 display gives scale 0.25 and a 320 by 200
        // capture, while one 200 wide keeps its size.
        const double scale = std::min(1.0, kWidth / d.frame.width);
        request.width = std::max(1, static_cast<int>(std::ceil(d.frame.width * scale)));
        request.height = std::max(1, static_cast<int>(std::ceil(d.frame.height * scale)));
        request.includeMenuBar = !capture_.capabilities().leavesOutMenuBar;
        state->requests.push_back(std::move(request));
    }
    if (state->requests.empty()) return nullptr;
    // Must come before the first capture, whose answer may arrive within the call and index this
    // vector.
    state->seen.resize(state->requests.size());
    captureFrom(state, 0);
    return std::make_unique<ComparisonWatch>(std::move(state));
}

}  // namespace ch::platform
