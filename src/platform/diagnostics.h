#pragma once

// Optional diagnostics on standard error (never on standard output, which carries only
// protocol lines). Off unless the process asked for them at start.

namespace ch::platform {

// Switches diagnostics on for the rest of the process.
void enableDiagnostics();
bool diagnosticsEnabled();
// Writes one line "computer-helper: ..." to standard error when diagnostics are on.
void diag(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ch::platform
