// The private desktop itself: what its applications reach must be this desktop's alone, never
// a service of another desktop that happens to have the same display number.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "desktop_harness.h"

namespace ch::testing::desktop {
namespace {

// NOTE: without a runtime directory of its own, the accessibility bus of every desktop with
// display number N is the socket ~/.cache/at-spi/bus_N; a GTK application that finds there a
// bus that does not answer (another desktop's, going or frozen) waits 25 s in its start-up
// and the fixture never reports ready.
TEST(VirtualDesktop, TheAccessibilityBusIsThisDesktopsAlone) {
    XTestDisplay x;
    ASSERT_TRUE(x.ok());
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr) << "the desktop gives its services no runtime directory";
    struct stat info {};
    ASSERT_EQ(stat(runtime, &info), 0) << runtime;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, getuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "others could put a bus into " << runtime;
    // What applications read to find the bus (the launcher sets it on the root window).
    std::optional<std::string> address;
    ASSERT_TRUE(XTestDisplay::eventually([&] {
        address = x.string(x.root(), "AT_SPI_BUS");
        return address.has_value();
    })) << "the accessibility bus launcher did not announce its bus";
    const std::string prefix = std::string("unix:path=") + runtime + "/";
    EXPECT_EQ(address->substr(0, prefix.size()), prefix) << *address;
}

}  // namespace
}  // namespace ch::testing::desktop
