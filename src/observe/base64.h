#pragma once

// Binary data as text for the JSON reply.

#include <string>
#include <string_view>

namespace ch::observe {

// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks) appended to `out`.
void appendBase64(std::string& out, std::string_view bytes);
std::string base64(std::string_view bytes);

}  // namespace ch::observe
