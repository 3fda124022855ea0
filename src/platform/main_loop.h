#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace ch::platform {

// The main thread's loop. Everything but `post` is called on the main thread.
class MainLoop {
  public:
    using Clock = std::chrono::steady_clock;
    virtual ~MainLoop() = default;
    // Queues `fn` to run on the main thread; thread-safe, callable from any thread.
    virtual void post(std::function<void()> fn) = 0;
    // Runs `fn` on the main thread once `delay` has passed.
    virtual void addTimer(std::chrono::nanoseconds delay, std::function<void()> fn) = 0;
    // Serves queued work and timers until `quit`.
    virtual void run() = 0;
    // Makes `run` return after the current item.
    virtual void quit() = 0;
    // Called once on the thread that reads requests, before its first read: a platform may
    // give it the priority of work a user waits for.
    virtual void readerThreadStarted() {}
};

// A loop made of the standard library only, for the simulated desktop and for tests.
class StdMainLoop final : public MainLoop {
  public:
    void post(std::function<void()> fn) override;
    void addTimer(std::chrono::nanoseconds delay, std::function<void()> fn) override;
    void run() override;
    void quit() override;
    // Runs everything that is due now without blocking; returns how many items ran.
    int runPending();

  private:
    bool takeNext(std::unique_lock<std::mutex>& lock, bool block, std::function<void()>& out);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
    bool quit_ = false;
};

}  // namespace ch::platform
