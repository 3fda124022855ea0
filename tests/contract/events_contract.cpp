// Events: a pointer press reaches the window of the process it is posted for and is refused
// over any other; a release is always sent, to where its press went; a key goes to the
// application with the keyboard, and a key for another is refused where keys follow the focus;
// the pointer is where the last event put it; a declared repeat rate is one the helper can
// send repeats at.

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <vector>

#include "contract.h"

namespace ch::platform {
inline std::ostream& operator<<(std::ostream& out, Delivery d) {
    switch (d) {
        case Delivery::sent:
            return out << "sent";
        case Delivery::elsewhere:
            return out << "elsewhere";
        case Delivery::failed:
            return out << "failed";
    }
    return out << "?";
}
inline std::ostream& operator<<(std::ostream& out, const Point& p) {
    return out << "(" << p.x << ", " << p.y << ")";
}
}  // namespace ch::platform

namespace ch::contract {

inline std::ostream& operator<<(std::ostream& out, const Received& r) {
    switch (r.kind) {
        case Received::Kind::press:
            return out << "press " << int(r.button) << " at " << r.at;
        case Received::Kind::release:
            return out << "release " << int(r.button) << " at " << r.at;
        case Received::Kind::keyDown:
            return out << "key " << int(r.key) << " down";
        case Received::Kind::keyUp:
            return out << "key " << int(r.key) << " up";
    }
    return out;
}

namespace {

using platform::Delivery;
using platform::Key;
using platform::KeyInput;
using platform::PointerAction;
using platform::PointerButton;
using platform::PointerInput;
using Kind = Received::Kind;

// Side by side, apart, with bare desktop below them.
const AppPlan kLeft{"org.example.ContractLeft", {100, 120, 400, 300}, {0xcc, 0x22, 0x11}};
const AppPlan kRight{"org.example.ContractRight", {700, 120, 400, 300}, {0x11, 0x44, 0xdd}};
constexpr Point kBareDesktop{900, 800};

Point centre(const Rect& f) {
    return {std::floor(f.x + f.width / 2), std::floor(f.y + f.height / 2)};
}

Delivery post(const Desktop& d, int pid, const platform::Input& input) {
    const auto source = d.events->createSource();
    const auto made = d.events->make(source.get(), input);
    if (!made) {
        ADD_FAILURE() << "the event could not be made";
        return Delivery::failed;
    }
    return d.events->post(pid, *made);
}

PointerInput pointer(PointerAction action, Point at) {
    return {action, PointerButton::left, action == PointerAction::move ? 0 : 1, at};
}

KeyInput key(Key k, bool down) {
    return {k, {}, down, false};
}

bool samePoint(Point a, Point b) {
    return std::abs(a.x - b.x) < 1 && std::abs(a.y - b.y) < 1;
}

std::vector<Kind> kinds(const std::vector<Received>& events) {
    std::vector<Kind> result;
    for (const Received& r : events) result.push_back(r.kind);
    return result;
}

std::string describe(const std::vector<Received>& events) {
    std::ostringstream out;
    for (const Received& r : events) out << "[" << r << "] ";
    return out.str();
}

class EventsContract : public ContractTest {
  protected:
    // Waits until the application has received `count` events, and returns them all.
    std::vector<Received> receivedAtLeast(const WorldApp& app, size_t count) {
        std::vector<Received> got;
        eventually([&] {
            got = world().received(app);
            return got.size() >= count;
        });
        return got;
    }
};

TEST_P(EventsContract, APressAndReleaseOnTheWindowReachItsApplicationAlone) {
    const WorldApp left = world().launch(kLeft);
    const WorldApp right = world().launch(kRight);
    ASSERT_FALSE(HasFailure());
    const Point at = centre(left.frame);
    EXPECT_EQ(post(desktop(), left.pid, pointer(PointerAction::press, at)), Delivery::sent);
    EXPECT_EQ(post(desktop(), left.pid, pointer(PointerAction::release, at)), Delivery::sent);
    const auto got = receivedAtLeast(left, 2);
    ASSERT_EQ(kinds(got), (std::vector{Kind::press, Kind::release})) << describe(got);
    for (const Received& r : got) {
        EXPECT_EQ(r.button, PointerButton::left) << r;
        EXPECT_TRUE(samePoint(r.at, at)) << r << ", posted at " << at;
    }
    EXPECT_TRUE(world().received(right).empty()) << describe(world().received(right));
}

// Refused over another application's window and over the bare desktop; the other
// application then takes a click of its own, and that alone, so nothing refused reached it.
TEST_P(EventsContract, APressWhereTheWindowIsNotTheApplicationsIsRefused) {
    const WorldApp left = world().launch(kLeft);
    const WorldApp right = world().launch(kRight);
    ASSERT_FALSE(HasFailure());
    for (const Point at : {centre(right.frame), kBareDesktop}) {
        EXPECT_EQ(post(desktop(), left.pid, pointer(PointerAction::press, at)), Delivery::elsewhere)
            << "posted for " << left.id << " at " << at;
    }
    const Point at = centre(right.frame);
    EXPECT_EQ(post(desktop(), right.pid, pointer(PointerAction::press, at)), Delivery::sent);
    EXPECT_EQ(post(desktop(), right.pid, pointer(PointerAction::release, at)), Delivery::sent);
    const auto got = receivedAtLeast(right, 2);
    EXPECT_EQ(kinds(got), (std::vector{Kind::press, Kind::release})) << describe(got);
    EXPECT_TRUE(world().received(left).empty()) << describe(world().received(left));
}

// Wherever the pointer is by then, the release goes where its press went.
TEST_P(EventsContract, AReleaseIsAlwaysSentToWhereItsPressWent) {
    const WorldApp left = world().launch(kLeft);
    const WorldApp right = world().launch(kRight);
    ASSERT_FALSE(HasFailure());
    const Point at = centre(left.frame);
    size_t expected = 0;
    for (const Point releasedAt : {centre(right.frame), kBareDesktop}) {
        EXPECT_EQ(post(desktop(), left.pid, pointer(PointerAction::press, at)), Delivery::sent);
        EXPECT_EQ(post(desktop(), left.pid, pointer(PointerAction::release, releasedAt)),
                  Delivery::sent)
            << "released at " << releasedAt;
        expected += 2;
        const auto got = receivedAtLeast(left, expected);
        ASSERT_EQ(got.size(), expected) << describe(got);
        EXPECT_EQ(got[expected - 2].kind, Kind::press) << describe(got);
        EXPECT_EQ(got[expected - 1].kind, Kind::release) << describe(got);
    }
    EXPECT_TRUE(world().received(right).empty()) << describe(world().received(right));
}

TEST_P(EventsContract, AKeyReachesTheApplicationInFront) {
    const WorldApp left = world().launch(kLeft);
    const WorldApp right = world().launch(kRight);
    ASSERT_FALSE(HasFailure());
    world().bringToFront(left);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(post(desktop(), left.pid, key(Key::k, true)), Delivery::sent);
    EXPECT_EQ(post(desktop(), left.pid, key(Key::k, false)), Delivery::sent);
    const auto got = receivedAtLeast(left, 2);
    ASSERT_EQ(kinds(got), (std::vector{Kind::keyDown, Kind::keyUp})) << describe(got);
    for (const Received& r : got) EXPECT_EQ(r.key, Key::k) << r;
    EXPECT_TRUE(world().received(right).empty()) << describe(world().received(right));
}

// Where keys go to the process named, the application gets it in the background; where they
// follow the focus, the press is refused, and the application in front then takes a key of
// its own, and that alone.
TEST_P(EventsContract, AKeyForAnApplicationWithoutTheKeyboardGoesAsKeysAreRouted) {
    const WorldApp left = world().launch(kLeft);
    const WorldApp right = world().launch(kRight);
    ASSERT_FALSE(HasFailure());
    world().bringToFront(right);
    ASSERT_FALSE(HasFailure());
    if (desktop().events->keyRouting() == platform::KeyRouting::toProcess) {
        EXPECT_EQ(post(desktop(), left.pid, key(Key::k, true)), Delivery::sent);
        EXPECT_EQ(post(desktop(), left.pid, key(Key::k, false)), Delivery::sent);
        const auto got = receivedAtLeast(left, 2);
        EXPECT_EQ(kinds(got), (std::vector{Kind::keyDown, Kind::keyUp})) << describe(got);
        EXPECT_TRUE(world().received(right).empty()) << describe(world().received(right));
        return;
    }
    EXPECT_EQ(post(desktop(), left.pid, key(Key::k, true)), Delivery::elsewhere);
    EXPECT_EQ(post(desktop(), right.pid, key(Key::m, true)), Delivery::sent);
    EXPECT_EQ(post(desktop(), right.pid, key(Key::m, false)), Delivery::sent);
    const auto got = receivedAtLeast(right, 2);
    ASSERT_EQ(kinds(got), (std::vector{Kind::keyDown, Kind::keyUp})) << describe(got);
    for (const Received& r : got) EXPECT_EQ(r.key, Key::m) << r;
    EXPECT_TRUE(world().received(left).empty()) << describe(world().received(left));
}

TEST_P(EventsContract, ThePointerIsWhereTheLastEventPutIt) {
    const WorldApp left = world().launch(kLeft);
    ASSERT_FALSE(HasFailure());
    for (const Point at : insidePoints(left.frame)) {
        const Point whole{std::floor(at.x), std::floor(at.y)};
        EXPECT_EQ(post(desktop(), left.pid, pointer(PointerAction::move, whole)), Delivery::sent);
        std::optional<Point> now;
        EXPECT_TRUE(eventually([&] {
            now = desktop().events->pointerLocation();
            return now && samePoint(*now, whole);
        })) << "moved to "
            << whole << ", the pointer is at " << now.value_or(Point{-1, -1});
    }
    // A refused event leaves it where it was.
    const Point last = *desktop().events->pointerLocation();
    EXPECT_EQ(post(desktop(), left.pid, pointer(PointerAction::move, kBareDesktop)),
              Delivery::elsewhere);
    const auto after = desktop().events->pointerLocation();
    ASSERT_TRUE(after);
    EXPECT_TRUE(samePoint(*after, last)) << "the pointer went to " << *after;
}

// A declared rate is one to send repeats at, and a repeat of the held key reaches the
// application as a further press of it.
TEST_P(EventsContract, ADeclaredKeyRepeatIsARateTheRepeatsGoAt) {
    const auto repeat = desktop().events->keyRepeat();
    if (!repeat) GTEST_SKIP() << "this backend declares that held keys repeat on their own";
    EXPECT_GT(repeat->delay.count(), 0);
    EXPECT_GT(repeat->interval.count(), 0);
    const WorldApp left = world().launch(kLeft);
    ASSERT_FALSE(HasFailure());
    world().bringToFront(left);
    ASSERT_FALSE(HasFailure());
    KeyInput again = key(Key::k, true);
    again.autorepeat = true;
    EXPECT_EQ(post(desktop(), left.pid, key(Key::k, true)), Delivery::sent);
    EXPECT_EQ(post(desktop(), left.pid, again), Delivery::sent);
    EXPECT_EQ(post(desktop(), left.pid, key(Key::k, false)), Delivery::sent);
    std::vector<Received> got;
    eventually([&] {
        got = world().received(left);
        return !got.empty() && got.back().kind == Kind::keyUp;
    });
    // A platform may let the key up between its repeats, as the keyboard does there.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().kind, Kind::keyDown) << describe(got);
    EXPECT_EQ(got.back().kind, Kind::keyUp) << describe(got);
    const auto order = kinds(got);
    EXPECT_EQ(std::count(order.begin(), order.end(), Kind::keyDown), 2) << describe(got);
    for (const Received& r : got) EXPECT_EQ(r.key, Key::k) << r;
}

INSTANTIATE_TEST_SUITE_P(Seam, EventsContract, ::testing::ValuesIn(worldNames()),
                         [](const ::testing::TestParamInfo<std::string>& world) {
                             return world.param;
                         });

}  // namespace
}  // namespace ch::contract
