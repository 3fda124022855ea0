#include "platform/key_tables.h"

#include <array>
#include <utility>

namespace ch {

using platform::Key;
using platform::Modifier;

const std::map<std::string, Key, std::less<>>& keyTable() {
    static const std::map<std::string, Key, std::less<>> table = {
        {"a", Key::a},
        {"b", Key::b},
        {"c", Key::c},
        {"d", Key::d},
        {"e", Key::e},
        {"f", Key::f},
        {"g", Key::g},
        {"h", Key::h},
        {"i", Key::i},
        {"j", Key::j},
        {"k", Key::k},
        {"l", Key::l},
        {"m", Key::m},
        {"n", Key::n},
        {"o", Key::o},
        {"p", Key::p},
        {"q", Key::q},
        {"r", Key::r},
        {"s", Key::s},
        {"t", Key::t},
        {"u", Key::u},
        {"v", Key::v},
        {"w", Key::w},
        {"x", Key::x},
        {"y", Key::y},
        {"z", Key::z},
        {"0", Key::digit0},
        {"1", Key::digit1},
        {"2", Key::digit2},
        {"3", Key::digit3},
        {"4", Key::digit4},
        {"5", Key::digit5},
        {"6", Key::digit6},
        {"7", Key::digit7},
        {"8", Key::digit8},
        {"9", Key::digit9},
        {"enter", Key::enter},
        {"tab", Key::tab},
        {"space", Key::space},
        {"backspace", Key::backspace},
        {"escape", Key::escape},
        {"f1", Key::f1},
        {"f2", Key::f2},
        {"f3", Key::f3},
        {"f4", Key::f4},
        {"f5", Key::f5},
        {"f6", Key::f6},
        {"f7", Key::f7},
        {"f8", Key::f8},
        {"f9", Key::f9},
        {"f10", Key::f10},
        {"f11", Key::f11},
        {"f12", Key::f12},
        {"home", Key::home},
        {"end", Key::end},
        {"pageup", Key::pageUp},
        {"pagedown", Key::pageDown},
        {"delete", Key::forwardDelete},
        {"left", Key::left},
        {"right", Key::right},
        {"down", Key::down},
        {"up", Key::up},
    };
    return table;
}

std::optional<Modifier> modifierNamed(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Modifier>, 5> kModifierNames = {{
        {"cmd", Modifier::command},
        {"win", Modifier::command},
        {"ctrl", Modifier::control},
        {"alt", Modifier::alt},
        {"shift", Modifier::shift},
    }};
    for (const auto& [modifier, value] : kModifierNames) {
        if (modifier == name) return value;
    }
    return std::nullopt;
}

}  // namespace ch
