#include "platform/posix/posix_io.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace ch::platform::posix {

std::optional<RawLine> FdLineSource::readLine() {
    for (;;) {
        if (auto line = splitter_.feed(unread_)) return line;
        if (eof_) return std::nullopt;
        ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A failed read counts as end of input.
            eof_ = true;
            return splitter_.finish();
        }
        unread_ = std::string_view(buffer_, static_cast<size_t>(n));
    }
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;  // the controller is gone; nothing left to tell it
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void writeStdout(std::string_view bytes) {
    writeAll(STDOUT_FILENO, bytes);
}

void ensureStandardDescriptors() {}

void ignoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace ch::platform::posix
