// The main loop and the coroutine task: ordering, timers, suspension and completions.

#include "platform/task.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/main_loop.h"

namespace ch::platform {
namespace {

// Runs a real StdMainLoop and coroutines on it, recording the order of events in vectors. Work
// enters through post(), addTimer() or spawn(), and run() serves it on the calling thread until
// something calls quit(). A test that calls run() must therefore arrange for a quit().
TEST(MainLoop, RunsPostsInOrderAndTimersWhenDue) {
    StdMainLoop loop;
    std::vector<int> order;
    // The later timer is added first, so the expected order can come only from the due times.
    loop.addTimer(std::chrono::milliseconds(30), [&] {
        order.push_back(3);
        loop.quit();
    });
    loop.addTimer(std::chrono::milliseconds(10), [&] { order.push_back(2); });
    loop.post([&] { order.push_back(0); });
    loop.post([&] { order.push_back(1); });
    loop.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(MainLoop, PostFromAnotherThreadWakesTheLoop) {
    StdMainLoop loop;
    int ran = 0;
    std::thread t([&] {
        // Gives the loop time to become idle, so that the post has to wake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.post([&] {
            // A plain int is enough: the posted work runs on the loop's thread, which also reads
            // it.
            ++ran;
            loop.quit();
        });
    });
    loop.run();
    t.join();
    EXPECT_EQ(ran, 1);
}

// The coroutine keeps these references while suspended, so loop and trace must outlive it.
Task<int> pauseThenAdd(MainLoop& loop, std::vector<std::string>& trace, int a) {
    trace.push_back("before sleep");
    co_await sleepFor(loop, std::chrono::milliseconds(15));
    trace.push_back("after sleep");
    co_return a + 1;
}

Task<void> outer(MainLoop& loop, std::vector<std::string>& trace, int& result) {
    result = co_await pauseThenAdd(loop, trace, 41);
    trace.push_back("done");
    loop.quit();
}

TEST(Task, SuspendsWhileTheLoopServesOtherWork) {
    StdMainLoop loop;
    std::vector<std::string> trace;
    int result = 0;
    spawn(outer(loop, trace, result));
    // The task is suspended in its pause: other work posted now runs before it resumes.
    loop.post([&] { trace.push_back("other work"); });
    loop.run();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(trace,
              (std::vector<std::string>{"before sleep", "other work", "after sleep", "done"}));
}

Task<std::string> awaitValue(MainLoop& loop, bool fail, bool fromThread) {
    // Captures by copy, because a detached thread may still run after the locals here are gone.
    co_return co_await awaitCompletion<std::string>(loop, [=](Completion<std::string> done) {
        auto answer = [=] {
            if (fail) {
                done({std::nullopt, "refused"});
            } else {
                done({std::string("value"), {}});
            }
        };
        if (fromThread) {
            std::thread(answer).detach();
        } else {
            answer();  // answering synchronously must not resume inside the request
        }
    });
}

TEST(Task, CompletionResumesOnTheLoopWithValueOrPlatformError) {
    for (bool fromThread : {false, true}) {
        StdMainLoop loop;
        std::string value;
        std::string error;
        // A coroutine lambda reaches its captures through the closure, so run must stay alive
        // until the task ends.
        auto run = [&](bool fail) -> Task<void> {
            try {
                value = co_await awaitValue(loop, fail, fromThread);
            } catch (const PlatformError& e) {
                error = e.what();
            }
            loop.quit();
        };
        spawn(run(false));
        loop.run();
        EXPECT_EQ(value, "value");
        spawn(run(true));
        loop.run();
        EXPECT_EQ(error, "refused");
    }
}

Task<int> throwsHelper() {
    throw std::runtime_error("inner");
    // Never reached, but it makes this a coroutine: the exception is then delivered at the
    // co_await.
    co_return 0;
}

TEST(Task, ExceptionsPropagateToTheAwaiter) {
    std::string caught;
    auto run = [&]() -> Task<void> {
        try {
            co_await throwsHelper();
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    };
    spawn(run());
    // No loop is needed: nothing suspends, so the task finishes inside spawn().
    EXPECT_EQ(caught, "inner");
}

}  // namespace
}  // namespace ch::platform
