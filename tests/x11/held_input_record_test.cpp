// The record a helper keeps of what it holds and binds: what a guardian or a later helper
// reads back must be exactly what was written, and anything else on the root window that
// shares the name must not be taken for a record.

#include <gtest/gtest.h>

#include <string>

#include "platform/x11/held_input.h"

namespace ch::platform::x11 {
namespace {

TEST(HeldInputRecord, WhatIsWrittenIsReadBackExactly) {
    HeldInput record;
    record.pid = 4242;
    record.startTime = 987654321012ull;
    record.bootId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    record.client = 0x01600000;
    record.keys = {38, 50, 255};
    record.buttons = {1, 3};
    record.repeats = {{38, true}, {75, false}};
    record.binds[200] = {0x100AC00, 0, {0, 0, 0, 0}, {}};
    record.binds[201] = {0x1000451, 2, {1, 2, 0, 0}, {0x61, 0x41, 0xe4, 0xc4}};
    auto back = parseHeldInput(formatHeldInput(record));
    ASSERT_TRUE(back.has_value()) << formatHeldInput(record);
    EXPECT_EQ(*back, record);

    HeldInput nothingHeld = record;
    nothingHeld.keys.clear();
    nothingHeld.buttons.clear();
    nothingHeld.repeats.clear();
    nothingHeld.binds.clear();
    EXPECT_TRUE(nothingHeld.empty());
    EXPECT_EQ(parseHeldInput(formatHeldInput(nothingHeld)), nothingHeld);
}

TEST(HeldInputRecord, TextThatIsNotARecordIsRefused) {
    const std::string header = "helper 4242 100 boot 23068672\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no header", "key 38\n"},
        {"header without the client", "helper 4242 100 boot\n"},
        {"process id 0", "helper 0 100 boot 23068672\n"},
        {"negative process id", "helper -3 100 boot 23068672\n"},
        {"client beyond 32 bits", "helper 4242 100 boot 4294967296\n"},
        {"key code below 8", header + "key 7\n"},
        {"key code above 255", header + "key 256\n"},
        {"key code with trailing text", header + "key 38x\n"},
        {"button 0", header + "button 0\n"},
        {"autorepeat neither on nor off", header + "repeat 38 2\n"},
        {"binding without its key types", header + "bind 200 100ac00 0 0 0\n"},
        {"binding with more than 4 groups", header + "bind 200 100ac00 5 0 0 0 0\n"},
        {"binding's keysym not hexadecimal", header + "bind 200 zz 0 0 0 0 0\n"},
        {"unknown entry", header + "pointer 1\n"},
        {"a second header", header + header},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parseHeldInput(c.text).has_value()) << c.what;
    }
    // The header alone is a record of nothing held.
    auto bare = parseHeldInput(header);
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->empty());
    EXPECT_EQ(bare->pid, 4242);
    EXPECT_EQ(bare->client, 23068672u);
}

}  // namespace
}  // namespace ch::platform::x11
