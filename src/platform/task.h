#pragma once

// A lazy, move-only coroutine task with symmetric transfer, and the two ways a request
// suspends: a timed pause and a platform completion. Awaiters resume only from main-loop
// callbacks, never from another thread.

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "platform/main_loop.h"
#include "platform/platform.h"

namespace ch::platform {

template <class T>
class Task;

namespace detail {

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto next = h.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace detail

// NOTE: GCC 12 destroys a braced temporary twice when it is passed by value to a coroutine
// inside a co_await expression (`co_await f(Line{...})`). Build such arguments as named
// locals and move them in.
template <class T = void>
class [[nodiscard]] Task {
  public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            reset();
            handle_ = std::exchange(o.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool done() const { return !handle_ || handle_.done(); }

    auto operator co_await() && noexcept {
        struct Awaiter {
            Handle handle;
            bool await_ready() noexcept { return !handle || handle.done(); }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
                handle.promise().continuation = caller;
                return handle;
            }
            T await_resume() { return handle.promise().take(); }
        };
        return Awaiter{handle_};
    }

  private:
    void reset() {
        if (handle_) handle_.destroy();
        handle_ = {};
    }
    Handle handle_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>{std::coroutine_handle<Promise<T>>::from_promise(*this)};
}
inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>{std::coroutine_handle<Promise<void>>::from_promise(*this)};
}

// A fire-and-forget coroutine that destroys itself when it ends.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};
}  // namespace detail

// Runs `task` to completion without an awaiting caller. The task must not throw; wrap
// its body when it can.
inline void spawn(Task<void> task) {
    [](Task<void> t) -> detail::Detached { co_await std::move(t); }(std::move(task));
}

// Suspends the calling task for `delay`; the loop keeps serving other work meanwhile.
inline auto sleepFor(MainLoop& loop, std::chrono::nanoseconds delay) {
    struct Awaiter {
        MainLoop& loop;
        std::chrono::nanoseconds delay;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            loop.addTimer(delay, [h] { h.resume(); });
        }
        void await_resume() const noexcept {}
    };
    return Awaiter{loop, delay};
}

// Adapts a callback-style platform request: `start(completion)` begins it, and the task
// resumes on the main loop with the value, or throws PlatformError with the reported error.
// The completion may be called at most once, from the main loop or from any other thread.
template <class T, class Start>
auto awaitCompletion(MainLoop& loop, Start start) {
    struct State {
        Outcome<T> outcome;
    };
    struct Awaiter {
        MainLoop& loop;
        Start start;
        std::shared_ptr<State> state = std::make_shared<State>();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            auto st = state;
            MainLoop* lp = &loop;
            // Resuming through the loop keeps the rule that awaiters resume only from loop
            // callbacks, even when the platform answers synchronously or on another thread.
            start(Completion<T>([st, lp, h](Outcome<T> outcome) {
                st->outcome = std::move(outcome);
                lp->post([h] { h.resume(); });
            }));
        }
        T await_resume() {
            if (!state->outcome.value) throw PlatformError(state->outcome.error);
            return std::move(*state->outcome.value);
        }
    };
    return Awaiter{loop, std::move(start)};
}

// As awaitCompletion, but the task resumes after `timeout` at the latest: with the value, or
// none when the platform has not answered by then (its later answer is dropped), or throwing
// PlatformError with the reported error.
template <class T, class Start>
auto awaitCompletionWithin(MainLoop& loop, std::chrono::nanoseconds timeout, Start start) {
    struct State {
        Outcome<T> outcome;
        bool settled = false;
        bool timedOut = false;
    };
    struct Awaiter {
        MainLoop& loop;
        std::chrono::nanoseconds timeout;
        Start start;
        std::shared_ptr<State> state = std::make_shared<State>();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            auto st = state;
            MainLoop* lp = &loop;
            // Both ends run on the loop, so the first to arrive resumes the task and the other
            // finds it settled. The state outlives the task for whichever comes late.
            loop.addTimer(timeout, [st, h] {
                if (std::exchange(st->settled, true)) return;
                st->timedOut = true;
                h.resume();
            });
            start(Completion<T>([st, lp, h](Outcome<T> outcome) {
                lp->post([st, h, outcome = std::move(outcome)]() mutable {
                    if (std::exchange(st->settled, true)) return;
                    st->outcome = std::move(outcome);
                    h.resume();
                });
            }));
        }
        std::optional<T> await_resume() {
            if (state->timedOut) return std::nullopt;
            if (!state->outcome.value) throw PlatformError(state->outcome.error);
            return std::move(state->outcome.value);
        }
    };
    return Awaiter{loop, timeout, std::move(start)};
}

}  // namespace ch::platform
