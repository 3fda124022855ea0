#pragma once

// How AT-SPI roles read in the accessibility vocabulary the helper speaks (the familiar
// "AXButton", "AXTextField" and so on). One table gives the roles with a counterpart; every
// other role reads "AX" followed by its AT-SPI name in CamelCase ("status bar" reads
// "AXStatusBar").

#include <cstdint>
#include <optional>
#include <string>

namespace ch::platform::x11 {

struct AxRole {
    std::string role;
    std::optional<std::string> subrole;
};

// The role and subrole of an element with that AT-SPI role number.
AxRole axRoleFor(uint32_t atspiRole);

// "AX" + the words of an AT-SPI role name, each capitalised, without separators.
std::string camelCaseRole(const char* atspiRoleName);

}  // namespace ch::platform::x11
