#include "platform/diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace ch::platform {
namespace {
std::atomic<bool> enabled{false};
}

void enableDiagnostics() {
    enabled = true;
}

bool diagnosticsEnabled() {
    return enabled;
}

void diag(const char* format, ...) {
    if (!enabled) return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // One fputs per line keeps lines whole when several threads report.
    std::string line = std::string("computer-helper: ") + buffer + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace ch::platform
