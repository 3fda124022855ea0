// A GLib source held by its owner is taken away with it: its callback never runs after.

#include "platform/x11/glib_owners.h"

#include <gtest/gtest.h>

#include <utility>

namespace ch::platform::x11 {
namespace {

gboolean count(gpointer data) {
    ++*static_cast<int*>(data);
    return G_SOURCE_REMOVE;
}

// Serves what is due on the default context without waiting.
void runDue() {
    for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(SourceId, ASourceGoesWithItsOwnerAndOneLeftAloneRuns) {
    int owned = 0, kept = 0;
    {
        const SourceId idle(g_idle_add(count, &owned));
        const SourceId timeout(g_timeout_add(0, count, &owned));
        EXPECT_TRUE(idle && timeout);
    }
    SourceId moved(g_idle_add(count, &owned));
    SourceId target = std::move(moved);
    target.reset();
    // A source whose id was given up stays: the control that the loop runs at all.
    SourceId released(g_idle_add(count, &kept));
    const guint id = released.release();
    EXPECT_NE(id, 0u);
    runDue();
    EXPECT_EQ(owned, 0);
    EXPECT_EQ(kept, 1);
}

}  // namespace
}  // namespace ch::platform::x11
