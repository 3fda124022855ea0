#pragma once

#include <string>

namespace ch {

// Appends the shortest decimal form of finite `value` that reads back as the same double, in
// the form std::to_chars(double) gives: "1", "0.1", "-2.5", "1e+21", "1e-07" (fixed or
// scientific, whichever is shorter, fixed on a tie). Written with snprintf and strtod, which
// every C library has, where to_chars for doubles is missing from some (macOS before 13.3).
void appendShortestDouble(std::string& out, double value);

}  // namespace ch
