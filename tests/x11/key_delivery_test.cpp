// A key event that the X11 backend could not send is reported as not sent, never as sent: here
// without any display, where nothing can be sent at all.

#include <gtest/gtest.h>

#include "platform/x11/glib_main_loop.h"
#include "platform/x11/x11_events.h"

namespace ch::platform::x11 {
namespace {

TEST(KeyDelivery, AKeyThatCannotBeSentIsReportedAsFailed) {
    GlibMainLoop loop;
    X11Events events(nullptr, loop);
    // "a" pressed, released, typed as text and repeated while held.
    auto event = [](bool down, bool text, bool repeat) {
        SyntheticEvent e;
        e.kind = EventKind::key;
        e.keyCode = 0;
        e.keyDown = down;
        if (text) e.text = u"a";
        e.autorepeat = repeat;
        return e;
    };
    for (const SyntheticEvent& e : {event(true, false, false), event(true, true, false),
                                    event(true, false, true), event(false, false, false)}) {
        EXPECT_EQ(events.postKey(42, e), Events::KeyDelivery::failed);
        EXPECT_FALSE(events.postToPid(42, e));
    }
}

}  // namespace
}  // namespace ch::platform::x11
