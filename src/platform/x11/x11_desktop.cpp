#include "platform/x11/x11_desktop.h"

#include <sys/utsname.h>

#include <cstdio>

#include "platform/diagnostics.h"

namespace ch::platform::x11 {

X11Desktop::X11Desktop(std::string panelProgram) {
    connection_ = X11Connection::open();
    X11Connection* c = connection_.get();
    workspace_ = std::make_unique<X11Workspace>(c);
    accessibility_ = std::make_unique<AtspiAccessibility>(c, loop_);
    events_ = std::make_unique<X11Events>(c, loop_);
    screens_ = std::make_unique<X11Screens>(c, std::move(panelProgram));
    capture_ = std::make_unique<X11ScreenCapture>(c, loop_, *workspace_, *screens_);
}

X11Desktop::~X11Desktop() = default;

Desktop X11Desktop::desktop() {
    Desktop d;
    d.loop = &loop_;
    d.system = this;
    d.permissions = this;
    d.workspace = workspace_.get();
    d.accessibility = accessibility_.get();
    d.events = events_.get();
    d.capture = capture_.get();
    d.screens = screens_.get();
    return d;
}

OsVersion X11Desktop::osVersion() {
    // The kernel release, for diagnostics and controllers; no gate reads it on Linux.
    OsVersion v;
    utsname name{};
    if (uname(&name) == 0) std::sscanf(name.release, "%d.%d.%d", &v.major, &v.minor, &v.patch);
    return v;
}

std::chrono::steady_clock::time_point X11Desktop::now() {
    return std::chrono::steady_clock::now();
}

bool X11Desktop::screenCaptureGranted() {
    return capture_->available();
}

void X11Desktop::requestScreenCapture() {
    // X11 has no screen-recording permission to offer: capture works whenever the display
    // has the Composite extension.
    diag("screen capture needs no grant on X11 (available: %s)",
         capture_->available() ? "yes" : "no");
}

bool X11Desktop::accessibilityGranted() {
    return accessibility_->granted();
}

void X11Desktop::requestAccessibility() {
    accessibility_->requestEnable();
}

}  // namespace ch::platform::x11
