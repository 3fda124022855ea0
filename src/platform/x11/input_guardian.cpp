#include "platform/x11/input_guardian.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/x11/held_input.h"
#include "platform/x11/x11_owners.h"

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
    const DisplayOwner display(XOpenDisplay(nullptr));
    if (!display) return 1;
    Display* dpy = display.get();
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
    // Released at once: the server may keep a dead client's connection for seconds after its
    // process is gone (seen under openbox with a key or button down).
    auto undone = repairRecordOf(dpy, static_cast<int>(pid), kLockWaitMs);
    if (!undone) return 0;  // the helper undid everything itself
    // Requests the helper sent before it died may still be on their way (a press queued behind
    // its record would come after the release): once the server has dropped the connection,
    // nothing more comes, and the record is undone again, with anything written meanwhile.
    auto deadline = std::chrono::steady_clock::now() + kDisconnectLimit;
    while (!writerGone(dpy, *undone) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kDisconnectPoll);
    }
    undoHeldInput(dpy, *undone, kLockWaitMs);
    repairRecordOf(dpy, static_cast<int>(pid), kLockWaitMs);
    return 0;
}

}  // namespace ch::platform::x11
