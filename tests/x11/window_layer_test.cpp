// The window types of the window manager's hints as the seam's layers. Only the ordinary
// layer's windows are ever shown, so a type that lands there by mistake shows a menu, a tooltip
// or a dock over the picture.

#include <gtest/gtest.h>

#include "platform/x11/x11_windows.h"

namespace ch::platform::x11 {
namespace {

TEST(WindowLayer, EachWindowTypeHasItsLayer) {
    struct Case {
        const char* what;
        WindowType type;
        bool overrideRedirect;
        platform::WindowLayer layer;
    };
    using L = platform::WindowLayer;
    const Case cases[] = {
        {"normal", WindowType::normal, false, L::ordinary},
        {"dialog", WindowType::dialog, false, L::ordinary},
        {"override-redirect without a type", WindowType::normal, true, L::popUp},
        {"override-redirect dialog", WindowType::dialog, true, L::popUp},
        {"desktop", WindowType::desktop, false, L::desktop},
        {"utility", WindowType::utility, false, L::floating},
        {"toolbar", WindowType::toolbar, false, L::floating},
        {"splash", WindowType::splash, false, L::floating},
        {"dock", WindowType::dock, false, L::dock},
        {"menu", WindowType::menu, false, L::popUp},
        {"pop-up", WindowType::popup, true, L::popUp},
        {"tooltip", WindowType::tooltip, true, L::overlay},
        {"notification", WindowType::notification, false, L::overlay},
    };
    for (const auto& c : cases) {
        TopLevel window;
        window.type = c.type;
        window.overrideRedirect = c.overrideRedirect;
        EXPECT_EQ(window.layer(), c.layer) << c.what;
    }
}

}  // namespace
}  // namespace ch::platform::x11
