// Which process a window counts as belonging to, from what it claims and what the X server
// knows of its maker.

#include <gtest/gtest.h>

#include <optional>

#include "platform/x11/x11_owner.h"

namespace ch::platform::x11 {
namespace {

TEST(WindowOwner, TheClaimCountsOnlyWhenTheServerConfirmsIt) {
    struct Case {
        const char* what;
        int claimed;
        std::optional<int> maker;
        bool serverNamesOwners;
        int owner;
    };
    const Case cases[] = {
        {"claim and maker agree", 4242, 4242, true, 4242},
        {"another process claims the pid", 4242, 777, true, 0},
        {"maker unknown to the server (remote client)", 4242, std::nullopt, true, 0},
        {"maker reported as 0", 4242, 0, true, 0},
        {"no claim, known maker", 0, 777, true, 0},
        {"no claim, no extension", 0, std::nullopt, false, 0},
        {"negative claim", -5, -5, true, 0},
        {"server without the extension: the claim is all there is", 4242, std::nullopt, false,
         4242},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowOwner(c.claimed, c.maker, c.serverNamesOwners), c.owner) << c.what;
    }
}

}  // namespace
}  // namespace ch::platform::x11
