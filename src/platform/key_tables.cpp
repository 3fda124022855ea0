#include "platform/key_tables.h"

#include <array>
#include <utility>

namespace ch {

const std::map<std::string, uint16_t, std::less<>>& keyCodeTable() {
    static const std::map<std::string, uint16_t, std::less<>> table = {
        {"a", 0},        {"b", 11},         {"c", 8},        {"d", 2},      {"e", 14},
        {"f", 3},        {"g", 5},          {"h", 4},        {"i", 34},     {"j", 38},
        {"k", 40},       {"l", 37},         {"m", 46},       {"n", 45},     {"o", 31},
        {"p", 35},       {"q", 12},         {"r", 15},       {"s", 1},      {"t", 17},
        {"u", 32},       {"v", 9},          {"w", 13},       {"x", 7},      {"y", 16},
        {"z", 6},        {"0", 29},         {"1", 18},       {"2", 19},     {"3", 20},
        {"4", 21},       {"5", 23},         {"6", 22},       {"7", 26},     {"8", 28},
        {"9", 25},       {"enter", 36},     {"tab", 48},     {"space", 49}, {"backspace", 51},
        {"escape", 53},  {"f1", 122},       {"f2", 120},     {"f3", 99},    {"f4", 118},
        {"f5", 96},      {"f6", 97},        {"f7", 98},      {"f8", 100},   {"f9", 101},
        {"f10", 109},    {"f11", 103},      {"f12", 111},    {"home", 115}, {"end", 119},
        {"pageup", 116}, {"pagedown", 121}, {"delete", 117}, {"left", 123}, {"right", 124},
        {"down", 125},   {"up", 126},
    };
    return table;
}

std::optional<uint64_t> modifierFlag(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, uint64_t>, 5> kModifiers = {{
        {"cmd", 0x100000},
        {"win", 0x100000},
        {"ctrl", 0x40000},
        {"alt", 0x80000},
        {"shift", 0x20000},
    }};
    for (const auto& [modifier, flag] : kModifiers) {
        if (modifier == name) return flag;
    }
    return std::nullopt;
}

}  // namespace ch
