// Two halves of one piece of work at once: both are always done, whatever fails where.

#include "platform/side_by_side.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace ch::platform {
namespace {

TEST(SideBySide, RunsBothHalvesOnce) {
    std::atomic<int> mine = 0, other = 0;
    sideBySide([&] { ++mine; }, [&] { ++other; });
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(other, 1);
}

TEST(SideBySide, AHalfThatThrewOnTheOtherThreadIsRunAgainHere) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: no other thread";
    std::atomic<int> attempts = 0;
    bool finished = false;
    sideBySide([] {},
               [&] {
                   // Throws on the first attempt only, wherever that runs.
                   if (attempts++ == 0) throw std::runtime_error("first attempt");
                   finished = true;
               });
    EXPECT_EQ(attempts, 2);
    EXPECT_TRUE(finished);
}

// The other thread must be joined before the exception leaves, or the process ends.
TEST(SideBySide, AnExceptionOfThisThreadsHalfReachesTheCaller) {
    EXPECT_THROW(sideBySide([] { throw std::runtime_error("mine"); }, [] {}), std::runtime_error);
}

}  // namespace
}  // namespace ch::platform
