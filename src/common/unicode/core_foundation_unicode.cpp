// The Unicode services from Core Foundation (macOS): part of the system on every Mac, so the
// helper ships no Unicode library of its own.
#include <CoreFoundation/CoreFoundation.h>

#include <vector>

#include "common/unicode.h"
#include "common/utf16.h"

namespace ch::unicode {
namespace {

// Owns one Core Foundation reference.
class CFHolder {
  public:
    explicit CFHolder(CFTypeRef ref) : ref_(ref) {}
    ~CFHolder() {
        if (ref_) CFRelease(ref_);
    }
    CFHolder(const CFHolder&) = delete;
    CFHolder& operator=(const CFHolder&) = delete;
    CFTypeRef get() const { return ref_; }

  private:
    CFTypeRef ref_;
};

// `text` as UTF-16, each ill-formed sequence as one U+FFFD, with the byte offset of every
// UTF-16 unit's code point (and the text's size after the last).
struct Utf16WithOffsets {
    std::vector<UniChar> units;
    std::vector<std::size_t> offsets;
};

Utf16WithOffsets toUtf16(std::string_view text) {
    Utf16WithOffsets out;
    out.units.reserve(text.size());
    out.offsets.reserve(text.size() + 1);
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        int32_t c = decodeUtf8(p, text.size(), i);
        if (c < 0) c = 0xFFFD;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.units.push_back(static_cast<UniChar>(0xD800 + (c >> 10)));
            out.units.push_back(static_cast<UniChar>(0xDC00 + (c & 0x3FF)));
            out.offsets.push_back(start);
            out.offsets.push_back(start);
        } else {
            out.units.push_back(static_cast<UniChar>(c));
            out.offsets.push_back(start);
        }
    }
    out.offsets.push_back(text.size());
    return out;
}

}  // namespace

std::size_t clusterPrefixBytes(std::string_view text, std::size_t limit) {
    const Utf16WithOffsets utf16 = toUtf16(text);
    const CFIndex length = static_cast<CFIndex>(utf16.units.size());
    CFHolder string(CFStringCreateWithCharactersNoCopy(kCFAllocatorDefault, utf16.units.data(),
                                                       length, kCFAllocatorNull));
    if (!string.get()) return text.size();
    // Composed character sequences are Core Foundation's user-perceived characters.
    CFIndex at = 0;
    for (std::size_t count = 0; count < limit && at < length; ++count) {
        const CFRange range =
            CFStringGetRangeOfComposedCharactersAtIndex(static_cast<CFStringRef>(string.get()), at);
        at = range.location + (range.length > 0 ? range.length : 1);
    }
    return at >= length ? text.size() : utf16.offsets[static_cast<std::size_t>(at)];
}

bool standsAlone(char32_t) {
    // Core Foundation offers no cheap property lookup; the cluster walk decides instead.
    return false;
}

std::string lowerCase(std::string_view utf8) {
    const std::u16string in = utf8ToUtf16(utf8);
    CFMutableStringRef string = CFStringCreateMutable(kCFAllocatorDefault, 0);
    if (!string) return std::string(utf8);
    CFHolder owner(string);
    CFStringAppendCharacters(string, reinterpret_cast<const UniChar*>(in.data()),
                             static_cast<CFIndex>(in.size()));
    // No locale: the root lower-casing, the same on every user's Mac.
    CFStringLowercase(string, nullptr);
    std::u16string out(static_cast<std::size_t>(CFStringGetLength(string)), u'\0');
    CFStringGetCharacters(string, CFRangeMake(0, static_cast<CFIndex>(out.size())),
                          reinterpret_cast<UniChar*>(out.data()));
    return utf16ToUtf8(out);
}

}  // namespace ch::unicode
