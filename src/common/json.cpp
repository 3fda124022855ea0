/*
 * Writes JSON values as compact text and checks or repairs UTF-8. Serialising recurses over the
 * value and appends to one shared output string, with strings and object keys going through the
 * same escaping routine. That routine, the validity check and the repair all rely on one UTF-8
 * decoder, so they agree on what is malformed and how many bytes one replacement covers. A value
 * that cannot be written makes the whole serialisation fail.
 */
#include "common/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/number_format.h"

namespace ch {
namespace {

// Three bytes long, so replacing a single bad byte makes the text longer.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `p`, or 0 with `*bad` set to the length of the
// maximal invalid subpart to replace.
size_t utf8Sequence(const unsigned char* p, size_t n, size_t* bad) {
    // Reads the first byte unconditionally, so callers must pass n of at least 1.
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t need;
    // The range of the second byte depends on the lead byte. The tighter limits exclude overlong
    // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    // On a break, i is the number of bytes that were still well formed. For E2 82 41 it stops at
    // 2, so E2 82 becomes one replacement and 41 is read again as a letter.
    size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= n) break;
        unsigned char lower = (i == 1) ? lo : 0x80;
        unsigned char upper = (i == 1) ? hi : 0xBF;
        if (p[i] < lower || p[i] > upper) break;
    }
    if (i == need + 1) return need + 1;
    *bad = i;
    return 0;
}

// Built at compile time, so classifying a byte while escaping costs one lookup.
struct EscapeTable {
    // 0: copy as is; 1: needs an escape; 2: non-ASCII, check UTF-8.
    std::array<uint8_t, 256> kind{};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) kind[c] = 1;
        kind['"'] = 1;
        kind['\\'] = 1;
        kind['/'] = 1;
        for (int c = 0x80; c < 0x100; ++c) kind[c] = 2;
    }
};
constexpr EscapeTable kEscape;

void appendNumber(std::string& out, const Json& v) {
    // A 64-bit integer takes at most 20 characters, sign included, so the conversion always fits.
    char buf[64];
    std::to_chars_result r{};
    // is_number_integer() holds for unsigned values too, so they are told apart first.
    if (v.is_number_unsigned()) {
        r = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
    } else if (v.is_number_integer()) {
        r = std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
    } else {
        appendShortestDouble(out, v.get<double>());
        // Doubles are appended directly and never use buf, so the append below must be skipped.
        return;
    }
    out.append(buf, r.ptr);
}

// Returns false at the first value that has no JSON form, leaving partial text in `out`. Each
// level passes the failure up at once, and the caller must discard the text.
bool appendValue(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            out += "null";
            return true;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return true;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            appendNumber(out, v);
            return true;
        case Json::value_t::number_float:
            // JSON has no notation for NaN or the infinities.
            if (!std::isfinite(v.get<double>())) return false;
            appendNumber(out, v);
            return true;
        case Json::value_t::string:
            appendJsonString(out, v.get_ref<const std::string&>());
            return true;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ',';
                first = false;
                if (!appendValue(out, item)) return false;
            }
            out += ']';
            return true;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += ',';
                first = false;
                appendJsonString(out, key);
                out += ':';
                if (!appendValue(out, item)) return false;
            }
            out += '}';
            return true;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            return false;
    }
    return false;
}

}  // namespace

// Bytes that need no change are not copied one by one: they form a run that is appended when
// something has to be replaced. For a/b, the slash flushes "a", writes \/ and starts a new run at
// "b".
void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t run = 0;  // start of the pending run of bytes copied as they are
    size_t i = 0;
    while (i < n) {
        uint8_t kind = kEscape.kind[p[i]];
        if (kind == 0) {
            ++i;
            continue;
        }
        if (kind == 2) {
            size_t bad = 0;
            size_t len = utf8Sequence(p + i, n - i, &bad);
            // A well-formed sequence simply joins the pending run.
            if (len) {
                i += len;
                continue;
            }
            out.append(text.data() + run, i - run);
            out += kReplacement;
            // Only the malformed part is skipped; the byte after it is classified afresh.
            i += bad;
            run = i;
            continue;
        }
        out.append(text.data() + run, i - run);
        unsigned char c = p[i];
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
        ++i;
        run = i;
    }
    // Flushes what follows the last escape; this is empty when the text ends with one.
    out.append(text.data() + run, n - run);
    out += '"';
}

std::optional<std::string> serializeLine(const Json& value) {
    // The text is built in a local string, so a failure never exposes a partial line. Line feeds
    // inside strings are escaped, which keeps the result on one line.
    std::string out;
    if (!appendValue(out, value)) return std::nullopt;
    return out;
}

// Stops at the first malformed sequence; empty input is valid. The request reader uses this to
// keep good lines as they are and repair only the others.
bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        size_t bad = 0;
        size_t len = utf8Sequence(p + i, n - i, &bad);
        if (!len) return false;
        i += len;
    }
    return true;
}

std::string sanitizeUtf8(std::string_view bytes) {
    std::string out;
    // A starting size only: replacements can make the result longer than the input.
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            out += static_cast<char>(p[i]);
            ++i;
            continue;
        }
        size_t bad = 0;
        size_t len = utf8Sequence(p + i, n - i, &bad);
        if (len) {
            out.append(bytes.data() + i, len);
            i += len;
        } else {
            out += kReplacement;
            // The length to skip is at least 1, so the loop always advances.
            i += bad;
        }
    }
    return out;
}

}  // namespace ch
