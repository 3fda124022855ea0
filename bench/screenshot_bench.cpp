// The whole screenshot command in process, from the request line to the written response:
// window and display selection, one capture per display, compose, PNG, base64 and the line.
// Display captures replay a real desktop picture so that the encoder sees realistic content.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/computer_helper.h"
#include "app/envelope.h"
#include "observe/base64.h"
#include "platform/main_loop.h"
#include "platform/sim/sim_desktop.h"
#include "support/png_decode.h"
#include "support/scale_image.h"

#ifndef BENCH_DATA_DIR
// The value is joined to string literals below, so a definition given by the build must carry its
// own quotes.
#define BENCH_DATA_DIR "bench/data"
#endif

namespace {

using namespace ch;

const std::optional<platform::Image>& desktopPicture() {
    // The static is filled on the first call and kept for the whole run, so later callers share
    // one decoded image. An empty optional stands for a picture that could not be decoded.
    static const std::optional<platform::Image> picture = []() -> std::optional<platform::Image> {
        std::ifstream in(BENCH_DATA_DIR "/desktop-1920x1080.png", std::ios::binary);
        // The parentheses around the first iterator keep this from being parsed as a function
        // declaration.
        std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return observe::decodePng(png);
    }();
    return picture;
}

// The simulated content, with every display capture answered by the desktop picture at the
// requested size (resampled once per size, outside the measured work).
class ReplayCapture final : public platform::ScreenCapture {
  public:
    // Both arguments are held by reference and must outlive this object.
    ReplayCapture(platform::ScreenCapture& inner, platform::MainLoop& loop)
        : inner_(inner), loop_(loop) {}
    platform::CaptureCapabilities capabilities() override { return inner_.capabilities(); }
    void shareableContent(platform::Completion<platform::ShareableContent> done) override {
        inner_.shareableContent(std::move(done));
    }
    // Needs desktopPicture() to hold an image; runScreenshot checks that before it builds the
    // scenario. The key is the requested size alone, so two displays captured at the same size get
    // the same picture.
    void captureDisplay(const platform::CaptureRequest& request,
                        platform::Completion<platform::Image> done) override {
        auto key = std::make_pair(request.width, request.height);
        auto it = cache_.find(key);
        if (it == cache_.end()) {
            it = cache_
                     .emplace(key, ch::test_support::scaleImage(*desktopPicture(), request.width,
                                                                request.height))
                     .first;
        }
        // The cached picture stays intact for the next request; this copy is handed over to the
        // completion and is part of the measured time.
        platform::Image image = it->second;
        // The answer goes through the loop, so `done` runs from a later runPending() and not
        // inside this call. The lambda is mutable because it moves its captures out.
        loop_.post([done = std::move(done), image = std::move(image)]() mutable {
            done({std::move(image), {}});
        });
    }

  private:
    platform::ScreenCapture& inner_;
    platform::MainLoop& loop_;
    std::map<std::pair<int, int>, platform::Image> cache_;
};

// Member order matters: the loop is built first because desktop and capture use it, and the helper
// comes last because it uses the desktop. Destruction runs the other way round.
struct InProcess {
    explicit InProcess(const Json& scenario)
        : desktop(platform::sim::Scenario::fromJson(scenario), loop),
          capture(desktop.capture(), loop),
          helper(desktop.desktop(), [this](std::string_view l) {
              written += l.size();
              // A plain text search, which relies on the response being written without spaces
              // around the colon.
              ok = l.find("\"ok\":true") != std::string_view::npos;
          }) {
        // From here on the helper's captures go to the replay, while its other services stay
        // simulated.
        helper.desktop.capture = &capture;
    }

    // The text is taken by value so that the coroutine owns it; `h` and `done` are references and
    // must live until it ends.
    static platform::Task<void> serveOne(std::string text, ComputerHelper& h, bool& done) {
        RequestLine line{std::move(text), false};
        co_await serveRequest(std::move(line), h);
        done = true;
    }
    // Runs the loop until the request is finished, without a time limit. Returning earlier would
    // leave the coroutine with a dangling `done`.
    void serve(const std::string& text) {
        bool done = false;
        platform::spawn(serveOne(text, helper, done));
        while (!done) loop.runPending();
    }

    platform::StdMainLoop loop;
    platform::sim::SimDesktop desktop;
    ReplayCapture capture;
    ComputerHelper helper;
    size_t written = 0;
    bool ok = false;
};

// Puts one 800x600 window on each display, 40 units in from its corner: a display at x = 1440 gets
// a window at x = 1480. The windows belong to the application that the request names.
Json scenario(const Json& displays) {
    Json windows = Json::array();
    for (const auto& d : displays) {
        const Json& f = d["frame"];
        windows.push_back(
            {{"pid", 101},
             {"frame", {f[0].get<double>() + 40, f[1].get<double>() + 40, 800, 600}}});
    }
    return {{"permissions", {{"screen", true}}},
            {"apps", {{{"pid", 101}, {"bundleId", "com.example.app"}, {"name", "App"}}}},
            {"displays", displays},
            {"windows", windows}};
}

void runScreenshot(benchmark::State& state, const Json& displays, int maxWidth) {
    if (!desktopPicture()) {
        state.SkipWithError("cannot load " BENCH_DATA_DIR "/desktop-1920x1080.png");
        return;
    }
    InProcess p(scenario(displays));
    const std::string line = Json{
        {"id", 1},
        {"op", "screenshot"},
        {"apps", {"com.example.app"}},
        {"maxWidth", maxWidth}}.dump();
    p.serve(line);  // warms the capture cache
    if (!p.ok) {
        state.SkipWithError("the screenshot failed");
        return;
    }
    for (auto _ : state) p.serve(line);
    // The extra 1 is the warm-up request, whose bytes are in `written` too: 99 iterations wrote
    // 100 lines.
    state.counters["lineBytes"] = static_cast<double>(p.written) / (state.iterations() + 1);
}

const Json kOneDisplay = {{{"frame", {0, 0, 1920, 1080}}}};
// Side by side: the second display starts at x = 1440, where the first one ends.
const Json kTwoDisplays = {{{"frame", {0, 0, 1440, 900}}}, {{"frame", {1440, 0, 1920, 1080}}}};

void BM_ScreenshotOneDisplay(benchmark::State& state) {
    runScreenshot(state, kOneDisplay, 1280);
}
BENCHMARK(BM_ScreenshotOneDisplay)->Unit(benchmark::kMillisecond);

// Differs from the benchmark above in maxWidth alone.
void BM_ScreenshotOneDisplaySmall(benchmark::State& state) {
    runScreenshot(state, kOneDisplay, 640);
}
BENCHMARK(BM_ScreenshotOneDisplaySmall)->Unit(benchmark::kMillisecond);

void BM_ScreenshotTwoDisplays(benchmark::State& state) {
    runScreenshot(state, kTwoDisplays, 1280);
}
BENCHMARK(BM_ScreenshotTwoDisplays)->Unit(benchmark::kMillisecond);

}  // namespace
