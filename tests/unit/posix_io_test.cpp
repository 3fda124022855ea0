// Standard descriptors and writes to a pipe that is not always ready.

#include "platform/posix/posix_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace ch::platform::posix {
namespace {

// Compares the device number behind the descriptor with that of /dev/null, so it does not matter
// how the descriptor was opened. st_rdev has meaning only for device files, hence the character
// device test.
bool isDevNull(int fd) {
    struct stat a {};
    struct stat b {};
    return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev &&
           S_ISCHR(a.st_mode);
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNullAndOpenOnesKept) {
    // Each row closes these descriptors in a child process before the call.
    const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1, 2}, {1, 2}, {}};
    for (const auto& closed : cases) {
        // The closing happens in a child because the test runner needs its own descriptors 0 to 2.
        // The child can report only through its exit status.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int fd : closed) close(fd);
            ensureStandardDescriptors();
            // Bits 0 to 2 mark descriptors that are still closed, bits 3 to 5 reopened ones that
            // are not /dev/null, and bit 6 a later open that landed too low. Descriptor 1 left
            // closed gives 2 + 16 = 18.
            int code = 0;
            for (int fd = 0; fd <= 2; ++fd) {
                bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
                if (fcntl(fd, F_GETFD) < 0) code |= 1 << fd;
                if (wasClosed && !isDevNull(fd)) code |= 8 << fd;
            }
            // A file opened afterwards must not take a standard descriptor.
            int next = open("/dev/null", O_RDONLY);
            if (next <= 2) code |= 64;
            // Leaves without running exit handlers or flushing output buffers copied from the
            // parent.
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "closed " << ::testing::PrintToString(closed);
    }
}

TEST(WriteAll, NonBlockingPipeReadSlowlyGetsEveryByteInOrder) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // A small pipe fills many times over during the 300000 bytes, so the writer has to cope with a
    // full pipe.
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    std::string sent;
    for (int i = 0; sent.size() < 300000; ++i) sent += "line " + std::to_string(i) + "\n";
    std::string received;
    std::thread reader([&] {
        char buf[1000];
        for (int i = 0;; ++i) {
            // Pauses now and then keep the pipe full for a while.
            if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
        }
    });
    EXPECT_TRUE(writeAll(fds[1], sent));
    // The reader's loop ends only at end of file, so the write end must be closed before the join.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(received.size(), sent.size());
    // A plain truth check keeps a failure from printing both long strings.
    EXPECT_TRUE(received == sent);
}

TEST(WriteAll, ReaderGoneEndsTheWriting) {
    // Without this the write to a pipe with no reader would raise SIGPIPE and end the test
    // process.
    ignoreBrokenPipe();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    close(fds[0]);
    EXPECT_FALSE(writeAll(fds[1], std::string(100000, 'x')));
    close(fds[1]);
}

TEST(WriteAll, FullPipeWhoseReaderLeavesEndsTheWriting) {
    ignoreBrokenPipe();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    // The pipe takes only a small part of the 100000 bytes, so the writer is normally waiting for
    // room when the read end closes after 50 ms.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        close(fds[0]);
    });
    EXPECT_FALSE(writeAll(fds[1], std::string(100000, 'x')));
    closer.join();
    close(fds[1]);
}

}  // namespace
}  // namespace ch::platform::posix
