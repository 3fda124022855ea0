#include "platform/x11/x11_desktop.h"

#include <sys/utsname.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/posix/posix_io.h"

namespace ch::platform::x11 {

X11Desktop::X11Desktop(std::string panelProgram) {
    connection_ = X11Connection::open();
    X11Connection* c = connection_.get();
    workspace_ = std::make_unique<X11Workspace>(c);
    accessibility_ = std::make_unique<AtspiAccessibility>(c, loop_);
    events_ = std::make_unique<X11Events>(c, loop_);
    if (X11Keyboard* keyboard = events_->keyboard()) keyboard->heldInput().start(panelProgram);
    screens_ = std::make_unique<X11Screens>(c, std::move(panelProgram));
    capture_ = std::make_unique<X11ScreenCapture>(c, loop_, *workspace_, *screens_);
    activity_ = std::make_unique<X11Activity>(c);
    if (c) prepareWhileIdle();
}

X11Desktop::~X11Desktop() {
    if (warmHeap_.joinable()) warmHeap_.join();
    // The sources go before the services their steps use.
    preparing_.reset();
    segmentTimer_.reset();
    accessibilityTimer_.reset();
}

void X11Desktop::runLater(unsigned ms, SourceId& source, std::function<void()> step) {
    struct Later {
        SourceId& source;
        std::function<void()> step;
    };
    source.reset(g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) {
            auto* later = static_cast<Later*>(data);
            later->source.release();
            later->step();
            return gboolean(G_SOURCE_REMOVE);
        },
        new Later{source, std::move(step)},
        [](gpointer data) { delete static_cast<Later*>(data); }));
}

void X11Desktop::prepareWhileIdle() {
    // A controller usually starts the helper and asks for a screenshot at once: its needs
    // first, the slowest at once on a thread of its own while the main loop reads the first
    // request.
    // The heap grows to hold a screenshot's large buffers (the capture, the canvas, the
    // compressed picture) and keeps them, since freed memory stays in the heap: one block from
    // the main thread's heap, which the pipeline uses, marked for transparent huge pages (a
    // few large page faults then take the place of thousands: a 4 KiB fault can cost 10 µs
    // on a virtual machine) and freed at once. A thread of its own then has the kernel fault
    // the range in, without reading or writing it: memory the heap hands out meanwhile only
    // finds its pages already there.
    constexpr std::size_t kBlock = 24 << 20;
    auto* block = new char[kBlock];
    posix::preferHugePages(block, kBlock);
    // Only the address goes on, never to be dereferenced.
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    delete[] block;
    warmHeap_ =
        std::thread([address] { posix::populatePages(reinterpret_cast<void*>(address), kBlock); });

    // The window list's first round trips.
    steps_.push_back([this] { capture_->prepare(0); });
    // Then the same for the heap that the pipeline's second thread gets: a thread's heap
    // passes on to the next thread when it ends.
    steps_.push_back([] {
        std::thread([] {
            auto scratch = std::make_unique_for_overwrite<char[]>(kBlock / 3);
            posix::preferHugePages(scratch.get(), kBlock / 3);
            posix::touchPages(scratch.get(), kBlock / 3);
        }).detach();
    });
    // The accessibility bus and its switch, for ui_tree, focused and every input command: a
    // step of 5 to 15 ms, which a request arriving meanwhile would wait for, so not among the
    // first requests, which come within milliseconds of start.
    // The frontmost application is the likeliest target of the first requests that need
    // the accessibility bus (`focused`, typing): it is met then as well.
    runLater(kAccessibilityDelayMs, accessibilityTimer_, [this] {
        if (!accessibility_->granted()) return;
        if (auto front = workspace_->frontmostApplication()) {
            accessibility_->meetApplication(front->pid);
        }
    });
    // The shared-memory segment of the captures, after the first screenshot (see the capture)
    // or else once the first requests are served: having the server touch its pages keeps the
    // server busy for tens of milliseconds, which every request needing the server would wait
    // for. Captures copy the pixels until it is ready.
    runLater(kSegmentDelayMs, segmentTimer_, [this] { capture_->prepare(1); });
    preparing_.reset(g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer self) {
            auto* d = static_cast<X11Desktop*>(self);
            const auto started = std::chrono::steady_clock::now();
            d->steps_[d->nextStep_++]();
            diag("prepared step %zu in %.2f ms", d->nextStep_,
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                           started)
                     .count());
            if (d->nextStep_ < d->steps_.size()) return gboolean(G_SOURCE_CONTINUE);
            d->steps_.clear();
            d->preparing_.release();
            return gboolean(G_SOURCE_REMOVE);
        },
        this, nullptr));
}

Desktop X11Desktop::desktop() {
    Desktop d;
    d.loop = &loop_;
    d.system = this;
    d.permissions = this;
    d.workspace = workspace_.get();
    d.accessibility = accessibility_.get();
    events_->plugInto(d);
    d.capture = capture_.get();
    d.screens = screens_.get();
    d.elementActions = accessibility_.get();
    d.bulkReads = accessibility_.get();
    d.activity = activity_.get();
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
