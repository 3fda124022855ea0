/*
 * Cuts arbitrary chunks into lines, carrying the unfinished line and its oversized mark between
 * calls.
 */
#include "platform/line_io.h"

#include <cstring>

namespace ch::platform {

std::optional<RawLine> LineSplitter::feed(std::string_view& bytes) {
    if (bytes.empty()) return std::nullopt;
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    size_t take = nl ? static_cast<const char*>(nl) - bytes.data() : bytes.size();
    // With limit 4, "abcd\r" fits the slack and ends as 4 bytes; "abcde" fits too, but is rejected
    // after the CR check.
    if (!oversized_) {
        // One byte of slack for a CR that the line end will remove.
        if (current_.size() + take > limit_ + 1) {
            oversized_ = true;
            current_.clear();
            current_.shrink_to_fit();
        } else {
            current_.append(bytes.data(), take);
        }
    }
    // Set even when nothing was stored, so finish() still reports an oversized last line.
    pending_ = true;
    if (!nl) {
        bytes = {};
        return std::nullopt;
    }
    bytes.remove_prefix(take + 1);
    if (!current_.empty() && current_.back() == '\r') current_.pop_back();
    RawLine line{std::move(current_), oversized_};
    if (!oversized_ && line.bytes.size() > limit_) {
        line.bytes.clear();
        line.oversized = true;
    }
    // A moved-from string has unspecified contents, so it is cleared before the next line.
    current_.clear();
    oversized_ = false;
    pending_ = false;
    return line;
}

// A trailing CR stays here and counts towards the limit, since no LF followed it.
std::optional<RawLine> LineSplitter::finish() {
    if (!pending_) return std::nullopt;
    RawLine line{std::move(current_), oversized_};
    if (!oversized_ && line.bytes.size() > limit_) {
        line.bytes.clear();
        line.oversized = true;
    }
    current_.clear();
    oversized_ = false;
    pending_ = false;
    return line;
}

}  // namespace ch::platform
