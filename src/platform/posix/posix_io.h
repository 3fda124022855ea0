#pragma once

#include <cstddef>
#include <string_view>

#include "platform/line_io.h"

namespace ch::platform::posix {

// Reads lines from a file descriptor (standard input for the helper).
class FdLineSource final : public LineSource {
  public:
    FdLineSource(int fd, std::size_t limit) : fd_(fd), splitter_(limit) {}
    std::optional<RawLine> readLine() override;

  private:
    int fd_;
    LineSplitter splitter_;
    char buffer_[65536];
    std::string_view unread_;
    bool eof_ = false;
};

// Writes the whole buffer to `fd` in one write call where the system allows, continuing
// after partial writes and interruptions. Returns false once the reader is gone.
bool writeAll(int fd, std::string_view bytes);

// writeAll on standard output.
void writeStdout(std::string_view bytes);

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that no file the
// process opens later lands on one of them. Call before anything else is opened.
void ensureStandardDescriptors();

// A closed standard output must not kill the process.
void ignoreBrokenPipe();

// Keeps large buffers (a screenshot's picture, canvas and PNG are megabytes each) in the heap
// when they are released, to be reused warm by the next request; by default glibc returns
// them to the kernel and the next request faults them in again page by page, which cost
// about as much as composing the picture. Nothing to do where the C library has no such
// setting.
void keepLargeBuffersInHeap();

// Asks the kernel to back the whole 2 MiB pages within [address, address + bytes) with huge
// pages where it can: one fault then stands for 512, and faults are what warming a fresh
// process's heap costs.
void preferHugePages(void* address, std::size_t bytes);

// Faults in every page of [address, address + bytes) for writing: in one call where the kernel
// can (about half the cost of touching page by page), else by writing zeros.
void touchPages(void* address, std::size_t bytes);
// The same without ever writing: nothing where the kernel cannot. Safe on memory that other
// threads use, since present pages keep their contents and missing ones read as zero anyway.
bool populatePages(void* address, std::size_t bytes);
// Maps every page of [address, address + bytes) that already exists into this process, for
// reading: in one call where the kernel can, else by reading a byte of each.
void mapPagesForReading(const void* address, std::size_t bytes);

}  // namespace ch::platform::posix
