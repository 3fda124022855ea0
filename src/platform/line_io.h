#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ch::platform {

// One input line as read, the line end removed. A line that is certain to be longer than
// the reader's limit is not kept: `oversized` is set and `bytes` is empty.
struct RawLine {
    std::string bytes;
    bool oversized = false;
};

// Blocking line input for the reader thread.
class LineSource {
  public:
    virtual ~LineSource() = default;
    // The next line, or none at end of input or on a read error.
    virtual std::optional<RawLine> readLine() = 0;
};

// Splits a byte stream into lines: LF ends a line and a CR right before it is dropped; a
// last line without LF counts. Lines longer than `limit` bytes are marked, not stored.
class LineSplitter {
  public:
    explicit LineSplitter(std::size_t limit) : limit_(limit) {}
    // Feeds bytes; returns a complete line when one ended inside them, leaving the rest
    // for the next call (call again with an empty view until none is returned).
    std::optional<RawLine> feed(std::string_view& bytes);
    // At end of input: the unfinished last line, if any.
    std::optional<RawLine> finish();

  private:
    std::size_t limit_;
    std::string current_;
    bool oversized_ = false;
    bool pending_ = false;  // bytes of an unfinished line have been seen
};

}  // namespace ch::platform
