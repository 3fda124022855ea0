#pragma once

// The one lifetime rule for deferred work: a callback that may run after the object it
// serves is gone (a main-loop post or timer, a GLib source, a thread's completion) holds a
// watch of that object, never the object itself, and does nothing once the watch is empty.

#include <memory>
#include <utility>

namespace ch::platform {

// What a callback keeps of the object that asked for it: the object while it lives, nothing
// once it is gone. All of it is used on the main thread, where callbacks run and objects go.
// Declare it as the object's last member, so that its watches are empty before any other
// member goes.
template <class T>
class Lifeline {
  public:
    using Watch = std::weak_ptr<T* const>;
    explicit Lifeline(T* owner) : token_(std::make_shared<T* const>(owner)) {}
    Lifeline(const Lifeline&) = delete;
    Lifeline& operator=(const Lifeline&) = delete;
    Watch watch() const { return token_; }
    // The object behind a watch, or null once it is gone.
    static T* lock(const Watch& watch) {
        auto token = watch.lock();
        return token ? *token : nullptr;
    }
    // A callback that runs `fn(object, args...)` while the object lives and does nothing
    // after: the usual shape of deferred work.
    template <class F>
    auto guard(F fn) const {
        return [watch = watch(), fn = std::move(fn)](auto&&... args) mutable {
            if (T* self = lock(watch)) fn(*self, std::forward<decltype(args)>(args)...);
        };
    }

  private:
    std::shared_ptr<T* const> token_;
};

}  // namespace ch::platform
