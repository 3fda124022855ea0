#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ch {

// True when secure input is on, or the role or subrole marks a password field.
bool secureField(std::string_view role, std::string_view subrole, bool secureInput);

// True when the key list is exactly one of the keys allowed into a password field.
bool permitsSecureKey(const std::vector<std::string>& keys);

// The attribute when it is a string, else "".
std::string stringAttribute(platform::Accessibility& ax, const platform::Element& element,
                            const std::string& name);

// The attribute when the read succeeds and yields an element, else none.
std::optional<platform::Element> elementAttribute(platform::Accessibility& ax,
                                                  const platform::Element& element,
                                                  const std::string& name);

}  // namespace ch
