#pragma once

// How the simulated desktop turns the scenario's delays into time.

#include <algorithm>
#include <chrono>

namespace ch::platform::sim {

// A delay longer than this outlasts every budget the helper has (the longest is the tree
// walk's 8 seconds), so it is cut to this: the read or capture does not answer in time, and
// the clocks stay far inside their range.
inline constexpr double kLongestDelayMs = 3600.0 * 1000;

inline std::chrono::nanoseconds delayFor(double ms) {
    if (!(ms > 0)) return std::chrono::nanoseconds(0);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(std::min(ms, kLongestDelayMs)));
}

}  // namespace ch::platform::sim
