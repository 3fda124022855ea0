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
    const Input inputs[] = {KeyInput{Key::a, {}, true, false}, TextInput{u"a", true},
                            KeyInput{Key::a, {}, true, true}, KeyInput{Key::a, {}, false, false}};
    for (const Input& input : inputs) {
        EXPECT_EQ(events.post(42, MadeEvent{input, nullptr}), Delivery::failed);
    }
}

}  // namespace
}  // namespace ch::platform::x11
