/*
 * Sets up the world that each contract test runs in and turns what it shows into plain values to
 * compare. The names listed here become the test parameters, and SetUp passes each one back to the
 * factory, so a new world needs an entry in both. Waiting for answers goes through one loop that
 * pumps the world between checks.
 */
#include "contract.h"

#include <algorithm>
#include <thread>

namespace ch::contract {

std::vector<std::string> worldNames() {
    std::vector<std::string> names{"sim"};
#ifdef HELPER_CONTRACT_X11
    names.push_back("x11");
#endif
    return names;
}

std::unique_ptr<World> makeWorld(const std::string& name) {
    if (name == "sim") return makeSimWorld();
#ifdef HELPER_CONTRACT_X11
    if (name == "x11") return makeX11World();
#endif
    // SetUp turns this null into a fatal failure, so the test body does not run.
    return nullptr;
}

void ContractTest::SetUp() {
    world_ = makeWorld(GetParam());
    ASSERT_TRUE(world_) << "no world " << GetParam();
}

bool ContractTest::eventually(const std::function<bool()>& done) {
    const auto limit =
        std::max<std::chrono::milliseconds>(world_->settleTime(), std::chrono::milliseconds(1000));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The clock is read only after a failed check, so an answer pumped in late still counts.
    for (;;) {
        world_->pump();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

platform::ShareableContent ContractTest::content() {
    auto outcome = await<platform::ShareableContent>(
        [&](auto done) { desktop().capture->shareableContent(std::move(done)); });
    if (!outcome.value) {
        ADD_FAILURE() << "no shareable content: " << outcome.error;
        return {};
    }
    return std::move(*outcome.value);
}

Rgb pixelAt(const Image& image, const Rect& display, Point p) {
    // With a 1920-wide display at x 0 and a 960-wide image, x 600 falls in column 300; clamping
    // keeps the far edge in the last column.
    const int x = std::clamp(static_cast<int>((p.x - display.x) * image.width / display.width), 0,
                             image.width - 1);
    const int y = std::clamp(static_cast<int>((p.y - display.y) * image.height / display.height), 0,
                             image.height - 1);
    const size_t i = (static_cast<size_t>(y) * image.width + x) * 4;
    return {image.pixels.at(i), image.pixels.at(i + 1), image.pixels.at(i + 2)};
}

std::vector<Point> insidePoints(const Rect& f) {
    // A 600x400 frame at (100, 150) gives its centre (400, 350) and corners from (112, 162) to
    // (688, 538).
    const double inset = 12;
    return {{f.x + f.width / 2, f.y + f.height / 2},
            {f.x + inset, f.y + inset},
            {f.maxX() - inset, f.y + inset},
            {f.x + inset, f.maxY() - inset},
            {f.maxX() - inset, f.maxY() - inset}};
}

INSTANTIATE_TEST_SUITE_P(Seam, ContractTest, ::testing::ValuesIn(worldNames()),
                         [](const ::testing::TestParamInfo<std::string>& world) {
                             return world.param;
                         });

}  // namespace ch::contract
