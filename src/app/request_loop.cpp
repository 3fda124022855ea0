#include "app/request_loop.h"

#include <memory>
#include <semaphore>
#include <thread>

#include "app/envelope.h"

namespace ch {
namespace {

platform::Task<void> serveAndSignal(const LineServer& serve, RequestLine line,
                                    ComputerHelper& helper, std::binary_semaphore& answered,
                                    platform::MainLoop& loop) {
    AfterLine after = co_await serve(std::move(line), helper);
    if (after == AfterLine::terminate) {
        // The answer to quit is out; no further line is read.
        loop.quit();
        co_return;
    }
    answered.release();
}

void readRequests(const LineServer& serve, platform::LineSource& input, ComputerHelper& helper,
                  platform::MainLoop& loop) {
    while (auto raw = input.readLine()) {
        RequestLine line;
        line.oversized = raw->oversized;
        line.invalidUtf8 = !isValidUtf8(raw->bytes);
        line.text = line.invalidUtf8 ? std::string() : std::move(raw->bytes);
        std::binary_semaphore answered(0);
        loop.post([&, line = std::move(line)]() mutable {
            platform::spawn(serveAndSignal(serve, std::move(line), helper, answered, loop));
        });
        answered.acquire();
    }
    loop.post([&loop] { loop.quit(); });
}

}  // namespace

void runHelper(platform::Desktop desktop, platform::LineSource& input, LineWriter writeLine,
               std::function<void(ComputerHelper&)> onCreated, LineServer serve) {
    if (!serve) serve = serveRequest;
    platform::MainLoop& loop = *desktop.loop;
    std::unique_ptr<ComputerHelper> helper;
    loop.post([&] {
        helper = std::make_unique<ComputerHelper>(desktop, writeLine);
        if (onCreated) onCreated(*helper);
        std::thread([serve, &input, &helper, &loop] {
            loop.readerThreadStarted();
            readRequests(serve, input, *helper, loop);
        }).detach();
    });
    loop.run();
    // End of input, quit or a termination signal: no button or key that a command pressed
    // stays down, and what the backend changed for typing is put back.
    try {
        if (helper) helper->releaseHeld();
        if (desktop.inputReset) desktop.inputReset->releaseAll();
    } catch (const std::exception&) {
        // Nothing more can be done about it; the process ends right after.
    }
    // The helper object lives until the process ends: the detached reader may still hold it.
    (void)helper.release();
}

}  // namespace ch
