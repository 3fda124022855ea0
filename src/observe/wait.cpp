// wait: answers once the allowed applications' windows have shown no change for `idle`
// milliseconds, counted from the start of the wait, or at `timeout` as not settled. An agent
// then looks again when the interface is ready instead of guessing how long to sleep.

#include <algorithm>
#include <chrono>
#include <vector>

#include "common/helper_error.h"
#include "policy/allow_list.h"
#include "policy/helper_state.h"
#include "policy/permission_gate.h"
#include "policy/readers.h"

namespace ch::command {
namespace {

using std::chrono::milliseconds;

// How often the watch is asked; Stop is served between two looks.
constexpr milliseconds kPollStep{5};

}  // namespace

platform::Task<Json> wait(HelperState& state, const Json& request, const AllowList& allowed) {
    auto& desktop = state.desktop;
    const milliseconds idle{integer(request, descriptor::wait::kIdle)};
    const milliseconds timeout{integer(request, descriptor::wait::kTimeout)};
    const auto start = desktop.system->now();
    requirePermission(desktop.permissions->screenCaptureGranted(), "화면 기록");

    platform::ReleaseRetainedContent release{desktop.capture->capabilities().retainedContent};
    platform::ShareableContent content =
        co_await platform::awaitCompletion<platform::ShareableContent>(
            *desktop.loop, [&desktop](platform::Completion<platform::ShareableContent> done) {
                desktop.capture->shareableContent(std::move(done));
            });
    requireNotStopped(state);

    // The windows a screenshot would show: ordinary on-screen windows of allowed applications
    // on some display.
    std::vector<platform::CaptureWindow> windows;
    for (auto& w : content.windows) {
        if (!w.onScreen || w.layer != platform::WindowLayer::ordinary || !w.bundleId ||
            !allowed.contains(*w.bundleId))
            continue;
        const bool shown = std::any_of(content.displays.begin(), content.displays.end(),
                                       [&w](const auto& d) { return d.frame.intersects(w.frame); });
        if (shown) windows.push_back(std::move(w));
    }
    std::vector<platform::CaptureDisplay> displays;
    for (const auto& d : content.displays) {
        if (std::any_of(windows.begin(), windows.end(),
                        [&d](const auto& w) { return d.frame.intersects(w.frame); })) {
            displays.push_back(d);
        }
    }
    if (windows.empty()) {
        throw HelperError(error::kNoWindows);
    }
    if (!desktop.activity) throw platform::PlatformError("this desktop cannot watch the screen");
    auto watch = desktop.activity->watch(windows, displays);
    if (!watch) throw platform::PlatformError("the windows cannot be watched");

    const auto giveUp = start + timeout;
    bool settled = false;
    for (;;) {
        const auto now = desktop.system->now();
        const auto last = std::max(start, watch->lastChange().value_or(start));
        const auto quietAt = last + idle;
        if (now >= quietAt) {
            settled = true;
            break;
        }
        if (now >= giveUp) break;
        const auto next = std::min({quietAt, giveUp, now + kPollStep});
        co_await platform::sleepFor(*desktop.loop, next - now);
        requireNotStopped(state);
    }
    const auto elapsed =
        std::chrono::duration_cast<milliseconds>(desktop.system->now() - start).count();
    co_return Json{{"ms", static_cast<int64_t>(elapsed)}, {"settled", settled}};
}

}  // namespace ch::command
