#pragma once

// Two halves of one piece of work at once, for the screenshot pipeline's large pictures.
// Platform-independent: no OS header belongs here.

#include <optional>
#include <system_error>
#include <thread>

namespace ch::platform {

// Runs `other` on a second thread while this one runs `mine`, and returns when both are done.
// On a single processor, when no thread can be had, or when `other` threw on its thread, this
// thread runs `other` itself afterwards, so either way both are done when it returns (or
// `other` throws here). `other` must therefore be safe to run again after it threw.
template <typename Mine, typename Other>
void sideBySide(Mine&& mine, Other&& other) {
    // Asked once: on Linux glibc counts processors by reading a file.
    static const bool severalProcessors = std::thread::hardware_concurrency() > 1;
    bool done = false;
    std::optional<std::thread> helper;
    if (severalProcessors) {
        try {
            helper.emplace([&] {
                try {
                    other();
                    done = true;
                } catch (...) {
                    // left to this thread below
                }
            });
        } catch (const std::system_error&) {
            // no thread to be had
        }
    }
    {
        // Joined on every way out: a thread still running when it is destroyed ends the process.
        struct Join {
            std::optional<std::thread>& thread;
            ~Join() {
                if (thread) thread->join();
            }
        } join{helper};
        mine();
    }
    if (!done) other();
}

}  // namespace ch::platform
