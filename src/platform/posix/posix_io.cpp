#include "platform/posix/posix_io.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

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
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // NOTE: a controller may hand over a non-blocking pipe. Full is not gone:
                // wait until the reader makes room (or leaves, which the next write tells),
                // so that no line is lost or cut.
                pollfd ready{fd, POLLOUT, 0};
                while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
                }
                continue;
            }
            return false;  // the controller is gone; nothing left to tell it
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void writeStdout(std::string_view bytes) {
    writeAll(STDOUT_FILENO, bytes);
}

void ensureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open takes the lowest free descriptor, which is this one: the ones below are open.
        // Should even that fail, the process goes on as it would have without the check.
        ::open("/dev/null", O_RDWR);
    }
}

void ignoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

void keepLargeBuffersInHeap() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

void preferHugePages(void* address, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    // Only a hint: a kernel without transparent huge pages refuses it, and nothing changes.
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)address;
    (void)bytes;
#endif
}

namespace {

std::uintptr_t pageSize() {
    return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
}

// madvise over the whole pages that hold [address, address + bytes): the kernel takes nothing
// else, and a page that holds any of the range is the range's memory.
bool adviseWholePages(const void* address, std::size_t bytes, int advice) {
    const std::uintptr_t page = pageSize();
    const auto begin = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(address) + bytes + page - 1) & ~(page - 1);
    return madvise(reinterpret_cast<void*>(begin), end - begin, advice) == 0;
}

}  // namespace

bool populatePages(void* address, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    return adviseWholePages(address, bytes, MADV_POPULATE_WRITE);
#else
    (void)address;
    (void)bytes;
    return false;
#endif
}

void mapPagesForReading(const void* address, std::size_t bytes) {
#ifdef MADV_POPULATE_READ
    if (adviseWholePages(address, bytes, MADV_POPULATE_READ)) return;
#endif
    const auto* byte = static_cast<const volatile char*>(address);
    const std::uintptr_t page = pageSize();
    for (std::size_t at = 0; at < bytes; at += page) (void)byte[at];
}

void touchPages(void* address, std::size_t bytes) {
    if (!populatePages(address, bytes)) std::memset(address, 0, bytes);
}

}  // namespace ch::platform::posix
