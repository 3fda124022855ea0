#include "platform/x11/x11_desktop.h"

#include <sys/utsname.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/side_by_side.h"

namespace ch::platform::x11 {

X11Desktop::X11Desktop(std::string panelProgram) {
    connection_ = X11Connection::open();
    X11Connection* c = connection_.get();
    workspace_ = std::make_unique<X11Workspace>(c);
    accessibility_ = std::make_unique<AtspiAccessibility>(c, loop_);
    events_ = std::make_unique<X11Events>(c, loop_);
    screens_ = std::make_unique<X11Screens>(c, std::move(panelProgram));
    capture_ = std::make_unique<X11ScreenCapture>(c, loop_, *workspace_, *screens_);
    if (c) prepareWhileIdle();
}

X11Desktop::~X11Desktop() {
    if (preparing_) g_source_remove(preparing_);
}

void X11Desktop::prepareWhileIdle() {
    // A controller usually starts the helper and asks for a screenshot at once: its needs
    // first. Each step takes a millisecond or a few.
    steps_.push_back([this] { capture_->prepare(0); });
    steps_.push_back([this] { capture_->prepare(1); });
    // The heap grows to hold a screenshot's large buffers (the canvas, the scaled rows, the
    // compressed picture) and keeps them, faulted in: taken from the main thread's heap, whose
    // heap the pipeline uses, their pages touched on a thread of their own (the faults cost
    // tens of milliseconds that the main loop must not wait for), given back on the main
    // thread. Then the same on the thread whose heap the pipeline's second thread gets.
    constexpr std::size_t kBlock = 4 << 20, kBlocks = 6;
    steps_.push_back([this] {
        auto blocks = std::make_shared<std::vector<std::unique_ptr<char[]>>>();
        for (std::size_t i = 0; i < kBlocks; ++i) {
            blocks->push_back(std::make_unique_for_overwrite<char[]>(kBlock));
        }
        // The main thread leaves the blocks alone until the thread hands them back.
        std::thread([blocks, loop = &loop_] {
            for (const auto& block : *blocks) std::memset(block.get(), 0, kBlock);
            loop->post([blocks] { blocks->clear(); });
        }).detach();
    });
    steps_.push_back([] {
        sideBySide([] {},
                   [] {
                       auto block = std::make_unique_for_overwrite<char[]>(kBlock * 2);
                       std::memset(block.get(), 0, kBlock * 2);
                   });
    });
    // The accessibility bus and its switch, for ui_tree, focused and every input command.
    steps_.push_back([this] { accessibility_->granted(); });
    preparing_ = g_idle_add_full(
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
            d->preparing_ = 0;
            return gboolean(G_SOURCE_REMOVE);
        },
        this, nullptr);
}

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
