#include "platform/x11/glib_main_loop.h"

namespace ch::platform::x11 {
namespace {

gboolean runOnce(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroyFunction(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

GlibMainLoop::GlibMainLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GlibMainLoop::~GlibMainLoop() {
    g_main_loop_unref(loop_);
}

void GlibMainLoop::post(std::function<void()> fn) {
    // g_idle_add_full on the default context is thread-safe and wakes the loop.
    g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new std::function<void()>(std::move(fn)),
                    destroyFunction);
}

void GlibMainLoop::addTimer(std::chrono::nanoseconds delay, std::function<void()> fn) {
    // Rounded up: a pause must never be shorter than asked.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    if (ms < 0) ms = 0;
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), runOnce,
                       new std::function<void()>(std::move(fn)), destroyFunction);
}

void GlibMainLoop::run() {
    g_main_loop_run(loop_);
}

void GlibMainLoop::quit() {
    g_main_loop_quit(loop_);
}

}  // namespace ch::platform::x11
