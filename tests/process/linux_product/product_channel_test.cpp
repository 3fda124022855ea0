// The Linux product on a machine without a display: it starts and serves an empty desktop.

#include <gtest/gtest.h>

#include <cstdlib>

#include "helper_process.h"

namespace ch::testing {
namespace {

TEST(Channel, ProductBinaryWithoutADisplayServesAnEmptyDesktop) {
    // Whatever display the machine happens to have must not leak into this test.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    HelperProcess helper(HelperProcess::Command{productBinary(), {}});
    EXPECT_EQ(helper.request({{"id", 1}, {"op", "permissions"}}).dump(),
              R"({"id":1,"ok":true,"result":{"accessibility":false,"screen":false}})");
    helper.closeInput();
    EXPECT_EQ(helper.wait(), 0);
}

}  // namespace
}  // namespace ch::testing
