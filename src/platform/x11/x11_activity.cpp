#include "platform/x11/x11_activity.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <optional>
#include <utility>

#include "platform/x11/x11_owners.h"

namespace ch::platform::x11 {
namespace {

void onLost(Display*, void*) {}

// Damage is reported per window: the frame the capture lists and every window inside it,
// since an application draws into its own windows below the window manager's frame.
void collect(Display* dpy, Window w, std::vector<Window>& out, int depth) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, w, &attributes) || attributes.c_class != InputOutput) return;
    out.push_back(w);
    if (depth == 0) return;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    const bool queried = XQueryTree(dpy, w, &root, &parent, &children, &count);
    const XOwned<Window> owned(children);
    if (!queried) return;
    for (unsigned i = 0; i < count; ++i) collect(dpy, children[i], out, depth - 1);
}

class DamageWatch final : public ActivityWatch {
  public:
    DamageWatch(DisplayOwner dpy, int eventBase)
        : display_(std::move(dpy)), dpy_(display_.get()), eventBase_(eventBase) {}
    ~DamageWatch() override {
        for (Damage d : damages_) XDamageDestroy(dpy_, d);
    }
    void add(Window w) { damages_.push_back(XDamageCreate(dpy_, w, XDamageReportNonEmpty)); }

    std::optional<std::chrono::steady_clock::time_point> lastChange() override {
        bool changed = false;
        while (XPending(dpy_) > 0) {
            XEvent event;
            XNextEvent(dpy_, &event);
            if (event.type != eventBase_ + XDamageNotify) continue;
            // Taking the damage away makes the next drawing report again.
            XDamageSubtract(dpy_, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage, None,
                            None);
            changed = true;
        }
        if (changed) {
            XFlush(dpy_);
            last_ = std::chrono::steady_clock::now();
        }
        return last_;
    }

    // What the windows held before the watch began is not a change: the first reports,
    // which describe it, are taken away unseen.
    void begin() {
        XSync(dpy_, False);
        lastChange();
        last_.reset();
    }

  private:
    DisplayOwner display_;  // the watch's own connection, closed with it
    Display* dpy_;
    int eventBase_;
    std::vector<Damage> damages_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace

std::unique_ptr<ActivityWatch> X11Activity::watch(const std::vector<CaptureWindow>& windows,
                                                  const std::vector<CaptureDisplay>&) {
    if (!connection_ || !connection_->alive()) return nullptr;
    DisplayOwner own(XOpenDisplay(DisplayString(connection_->display())));
    if (!own) return nullptr;
    Display* dpy = own.get();
    XSetIOErrorExitHandler(dpy, onLost, nullptr);
    int eventBase = 0, errorBase = 0;
    if (!XDamageQueryExtension(dpy, &eventBase, &errorBase)) return nullptr;
    int major = 1, minor = 1;
    XDamageQueryVersion(dpy, &major, &minor);
    auto watch = std::make_unique<DamageWatch>(std::move(own), eventBase);
    std::vector<Window> targets;
    for (const CaptureWindow& w : windows) collect(dpy, static_cast<Window>(w.id), targets, 3);
    for (Window w : targets) watch->add(w);
    watch->begin();
    return watch;
}

}  // namespace ch::platform::x11
