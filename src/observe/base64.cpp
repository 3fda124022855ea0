/*
 * Encodes bytes as base64 by splitting each 3-byte group into two 12-bit halves and copying two
 * ready-made characters for each. The table is built at compile time; base64 is appendBase64 onto
 * a new string.
 */
#include "observe/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace ch::observe {

namespace {

// Every 12-bit value mapped to its two output characters, so each 3-byte group costs two
// lookups.
constexpr std::array<char, 2 * 4096> kBase64Pairs = [] {
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<char, 2 * 4096> pairs{};
    for (int v = 0; v < 4096; ++v) {
        pairs[2 * v] = kAlphabet[v >> 6];
        pairs[2 * v + 1] = kAlphabet[v & 63];
    }
    return pairs;
}();

}  // namespace

void appendBase64(std::string& out, std::string_view bytes) {
    const size_t n = bytes.size();
    const size_t old = out.size();
    out.resize(old + (n + 2) / 3 * 4);
    char* o = out.data() + old;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + n / 3 * 3;
    for (; p != end; p += 3, o += 4) {
        // For "Man", v is 0x4D616E: the halves 0x4D6 and 0x16E give "TW" and "Fu".
        const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        std::memcpy(o, &kBase64Pairs[2 * (v >> 12)], 2);
        std::memcpy(o + 2, &kBase64Pairs[2 * (v & 0xfff)], 2);
    }
    const size_t rest = n % 3;
    if (rest != 0) {
        const uint32_t v = (uint32_t{p[0]} << 16) | (rest == 2 ? uint32_t{p[1]} << 8 : 0);
        std::memcpy(o, &kBase64Pairs[2 * (v >> 12)], 2);
        // With one byte left, "M" gives "TQ=="; with two, "Ma" gives "TWE=", the missing low bits
        // being zero.
        o[2] = rest == 2 ? kBase64Pairs[2 * (v & 0xfff)] : '=';
        o[3] = '=';
    }
}

std::string base64(std::string_view bytes) {
    std::string out;
    appendBase64(out, bytes);
    return out;
}

}  // namespace ch::observe
