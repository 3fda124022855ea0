/*
 * Work arrives in a mutex-guarded queue and a timer map ordered by due time, and a condition
 * variable wakes the serving thread. One routine picks the next item for both the blocking and the
 * non-blocking server. Items run with the mutex released, so they can post, add timers or quit.
 */
#include "platform/main_loop.h"

namespace ch::platform {

void StdMainLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    wake_.notify_one();
}

void StdMainLoop::addTimer(std::chrono::nanoseconds delay, std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        timers_.emplace(Clock::now() + delay, std::move(fn));
    }
    wake_.notify_one();
}

// Call with `lock` held; it is held again on return. False means quit, or nothing due when `block`
// is false.
bool StdMainLoop::takeNext(std::unique_lock<std::mutex>& lock, bool block,
                           std::function<void()>& out) {
    for (;;) {
        if (quit_) return false;
        auto now = Clock::now();
        // Due timers go before queued work so that a long burst of posts cannot starve them.
        if (!timers_.empty() && timers_.begin()->first <= now) {
            out = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            return true;
        }
        if (!queue_.empty()) {
            out = std::move(queue_.front());
            queue_.pop_front();
            return true;
        }
        if (!block) return false;
        if (timers_.empty()) {
            wake_.wait(lock);
        } else {
            // Waking only restarts the checks, so a post or an earlier timer added meanwhile is
            // noticed in time.
            wake_.wait_until(lock, timers_.begin()->first);
        }
    }
}

void StdMainLoop::run() {
    std::unique_lock lock(mutex_);
    // Each run serves until the next quit, so one loop can run several times in tests.
    quit_ = false;
    std::function<void()> fn;
    while (takeNext(lock, true, fn)) {
        lock.unlock();
        fn();
        // Destroys the captures while unlocked: a destructor that posts would otherwise deadlock
        // on the mutex.
        fn = nullptr;
        lock.lock();
    }
}

int StdMainLoop::runPending() {
    std::unique_lock lock(mutex_);
    int count = 0;
    std::function<void()> fn;
    while (takeNext(lock, false, fn)) {
        lock.unlock();
        fn();
        fn = nullptr;
        ++count;
        lock.lock();
    }
    return count;
}

void StdMainLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
}

}  // namespace ch::platform
