// The descriptor owner: each descriptor closed exactly once, by whoever holds it last.

#include "platform/posix/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace ch::platform::posix {
namespace {

bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceWhereverItEndsUp) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
        UniqueFd read(ends[0]);
        UniqueFd moved = std::move(read);
        EXPECT_FALSE(read);
        EXPECT_EQ(moved.get(), ends[0]);
        UniqueFd assigned(ends[1]);
        // Assigning over an owner closes what it held.
        assigned = std::move(moved);
        EXPECT_FALSE(isOpen(ends[1]));
        EXPECT_TRUE(isOpen(ends[0]));
        EXPECT_EQ(assigned.get(), ends[0]);
    }
    EXPECT_FALSE(isOpen(ends[0]));
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOverUnclosed) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int kept = -1;
    {
        UniqueFd owner(ends[0]);
        kept = owner.release();
        UniqueFd other(ends[1]);
        other.reset();
        EXPECT_FALSE(isOpen(ends[1]));
    }
    EXPECT_EQ(kept, ends[0]);
    EXPECT_TRUE(isOpen(kept));
    close(kept);
}

}  // namespace
}  // namespace ch::platform::posix
