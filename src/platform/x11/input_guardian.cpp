#include "platform/x11/input_guardian.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/x11/held_input.h"

namespace ch::platform::x11 {
namespace {

// How long the server may take to drop the helper's connection after its process is gone.
constexpr std::chrono::milliseconds kDisconnectLimit{2000};
constexpr std::chrono::milliseconds kDisconnectPoll{1};
// How long another helper's typing may keep the codes from being put back.
constexpr int kLockWaitMs = 10000;

// Errors of requests on windows and keys that changed meanwhile are expected; none is fatal.
int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

int runInputGuardian(const char* helperPid) {
    char* end = nullptr;
    long pid = std::strtol(helperPid, &end, 10);
    if (end == helperPid || *end != '\0' || pid <= 0) return 2;
    // Connected before the helper dies, so that nothing has to be set up after.
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return 1;
    XSetErrorHandler(ignoreError);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) return 1;
    // The helper writes nothing: the pipe only ends.
    char buffer[64];
    for (;;) {
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno != EINTR) break;
    }
    // Only the client's departure shows that the server has handled all it sent: a press
    // still queued behind its record would otherwise come after the release.
    Atom property = XInternAtom(
        dpy, (std::string(kHeldInputPropertyPrefix) + std::to_string(pid)).c_str(), False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, DefaultRootWindow(dpy), property, 0, 1 << 20, False, XA_STRING, &type,
                       &format, &count, &after, &data);
    std::optional<HeldInput> record;
    if (data != nullptr) {
        if (type == XA_STRING && format == 8) {
            record = parseHeldInput(std::string(reinterpret_cast<char*>(data), count));
        }
        XFree(data);
    }
    if (!record) {
        XCloseDisplay(dpy);
        return 0;  // the helper undid everything itself
    }
    auto deadline = std::chrono::steady_clock::now() + kDisconnectLimit;
    while (!writerGone(dpy, *record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kDisconnectPoll);
    }
    repairRecordOf(dpy, static_cast<int>(pid), kLockWaitMs);
    XCloseDisplay(dpy);
    return 0;
}

}  // namespace ch::platform::x11
