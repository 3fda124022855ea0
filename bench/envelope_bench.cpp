// The request round trip: parse, dispatch and write in process, and requests per second
// through the pipes of a real helper process.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/computer_helper.h"
#include "app/envelope.h"
#include "platform/main_loop.h"
#include "platform/sim/sim_desktop.h"

namespace {

using namespace ch;

// Members are declared in dependency order: the desktop needs the loop, and the helper needs both
// the desktop and the counter its callback adds to. The callback captures this, so the object must
// stay where it was built.
struct InProcess {
    platform::StdMainLoop loop;
    platform::sim::SimDesktop desktop{platform::sim::Scenario{}, loop};
    size_t written = 0;
    ComputerHelper helper{desktop.desktop(), [this](std::string_view l) { written += l.size(); }};

    // The coroutine takes the text by value, so its frame owns the request even if serving
    // suspends; the helper is only referenced and must outlive the task.
    static platform::Task<void> serveOne(std::string text, ComputerHelper& h) {
        RequestLine line{std::move(text), false};
        co_await serveRequest(std::move(line), h);
    }
    void serve(const std::string& text) {
        platform::spawn(serveOne(text, helper));
        loop.runPending();
    }
};

void BM_EnvelopeSmallRequest(benchmark::State& state) {
    InProcess p;
    const std::string line = R"({"id":1,"op":"permissions"})";
    for (auto _ : state) p.serve(line);
    benchmark::DoNotOptimize(p.written);
}
BENCHMARK(BM_EnvelopeSmallRequest);

void BM_EnvelopeOneMebibyteLine(benchmark::State& state) {
    InProcess p;
    const std::string head = R"({"id":1,"op":"permissions","pad":")";
    const std::string tail = R"("})";
    // The padding makes the whole line exactly 1048576 bytes: head is 34 and tail is 2, so 1048540
    // x characters go between them.
    const std::string line = head + std::string(1048576 - head.size() - tail.size(), 'x') + tail;
    for (auto _ : state) p.serve(line);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * line.size());
}
BENCHMARK(BM_EnvelopeOneMebibyteLine);

void BM_EnvelopeOversizedLine(benchmark::State& state) {
    InProcess p;
    // One byte more than the padded line above, and not JSON at all.
    const std::string line(1048577, 'x');
    for (auto _ : state) p.serve(line);
}
BENCHMARK(BM_EnvelopeOversizedLine);

// Requests per second through the pipes: one request in flight at a time, as the
// controller sees it.
void BM_ProcessRoundTrip(benchmark::State& state) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char dir[] = "/tmp/helper-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    std::string scenario = std::string(dir) + "/scenario.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the helper starts.
    std::ofstream(scenario) << "{}";
    int in[2], out[2];
    if (pipe(in) || pipe(out)) {
        state.SkipWithError("pipe failed");
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // If the child kept the write end of its own stdin, it would never see end of input.
        close(in[1]);
        close(out[0]);
        execl(HELPER_SIM_BINARY, HELPER_SIM_BINARY, scenario.c_str(), nullptr);
        // Reached only when execl fails; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    const std::string request = "{\"id\":1,\"op\":\"permissions\"}\n";
    char buf[4096];
    for (auto _ : state) {
        if (write(in[1], request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            state.SkipWithError("write failed");
            break;
        }
        // One answer line per request; it arrives in one piece.
        ssize_t got = 0;
        // The test for zero comes first because buf[got - 1] is valid only once something was
        // read.
        while (got == 0 || buf[got - 1] != '\n') {
            ssize_t n = read(out[0], buf + got, sizeof buf - static_cast<size_t>(got));
            if (n <= 0) break;
            got += n;
        }
    }
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Closing the request pipe must come before waitpid: it gives the helper end of input, and
    // waitpid blocks until the helper exits.
    close(in[1]);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    std::remove(scenario.c_str());
    rmdir(dir);
}
// This process mostly blocks in read while the helper works, so the rate has to be based on wall
// time and not on this process's CPU time.
BENCHMARK(BM_ProcessRoundTrip)->UseRealTime();

}  // namespace
