// The screenshot pipeline on a real desktop picture: scale a 1920x1080 capture to 1280x720,
// encode it as PNG and wrap it in base64, separately and together.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "observe/image.h"

#ifndef BENCH_DATA_DIR
#define BENCH_DATA_DIR "bench/data"
#endif

namespace ch::observe {
namespace {

const platform::Image* desktop() {
    static const std::optional<platform::Image> image = [] {
        std::ifstream in(BENCH_DATA_DIR "/desktop-1920x1080.png", std::ios::binary);
        const std::string png{std::istreambuf_iterator<char>(in), {}};
        return decodePng(png);
    }();
    return image ? &*image : nullptr;
}

// The desktop as the controller sees it: 1280x720.
const Canvas* desktopCanvas() {
    static const std::optional<Canvas> scaled = []() -> std::optional<Canvas> {
        auto canvas = Canvas::create(1280, 720);
        if (!desktop() || !canvas) return std::nullopt;
        drawScaled(*canvas, *desktop(), 0, 0, 1280, 720);
        return canvas;
    }();
    return scaled ? &*scaled : nullptr;
}

// With --benchmark_repetitions, the fastest run is the least disturbed by other work on the
// machine.
double fastest(const std::vector<double>& runs) {
    return *std::min_element(runs.begin(), runs.end());
}

bool haveData(benchmark::State& state) {
    if (desktop() && desktopCanvas()) return true;
    state.SkipWithError("cannot load " BENCH_DATA_DIR "/desktop-1920x1080.png");
    return false;
}

void BM_DrawScaled_1080pTo720p(benchmark::State& state) {
    if (!haveData(state)) return;
    auto canvas = Canvas::create(1280, 720);
    for (auto _ : state) {
        drawScaled(*canvas, *desktop(), 0, 0, 1280, 720);
        benchmark::DoNotOptimize(canvas->pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawScaled_1080pTo720p)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// A capture of ceil(w) x ceil(h) pixels placed into its fractional w x h frame.
void BM_DrawScaled_NearlyOneToOne(benchmark::State& state) {
    if (!haveData(state)) return;
    const platform::Image window = scaleImage(*desktop(), 1280, 720);
    auto canvas = Canvas::create(1280, 720);
    for (auto _ : state) {
        drawScaled(*canvas, window, 0.3, 0.4, 1279.4, 719.5);
        benchmark::DoNotOptimize(canvas->pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawScaled_NearlyOneToOne)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

void BM_DrawScaled_OneToOne(benchmark::State& state) {
    if (!haveData(state)) return;
    const platform::Image window = scaleImage(*desktop(), 1280, 720);
    auto canvas = Canvas::create(1280, 720);
    for (auto _ : state) {
        drawScaled(*canvas, window, 0, 0, 1280, 720);
        benchmark::DoNotOptimize(canvas->pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawScaled_OneToOne)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// Encoder candidates: zlib level, strategy and row filters. The first is the default.
struct Candidate {
    const char* name;
    PngOptions options;
};
constexpr unsigned kAllFilters =
    kPngFilterNone | kPngFilterSub | kPngFilterUp | kPngFilterAverage | kPngFilterPaeth;
const Candidate kCandidates[] = {
    {"default", PngOptions{}},
    {"l2/default/none", {2, PngStrategy::kDefault, kPngFilterNone}},
    {"l3/default/none", {3, PngStrategy::kDefault, kPngFilterNone}},
    {"l1/default/sub", {1, PngStrategy::kDefault, kPngFilterSub}},
    {"l1/default/up", {1, PngStrategy::kDefault, kPngFilterUp}},
    {"l1/default/paeth", {1, PngStrategy::kDefault, kPngFilterPaeth}},
    {"l1/default/all", {1, PngStrategy::kDefault, kAllFilters}},
    {"l3/default/up", {3, PngStrategy::kDefault, kPngFilterUp}},
    {"l1/rle/sub", {1, PngStrategy::kRle, kPngFilterSub}},
    {"l1/rle/up", {1, PngStrategy::kRle, kPngFilterUp}},
    {"l6/filtered/all", {6, PngStrategy::kFiltered, kAllFilters}},
};

void BM_EncodePng(benchmark::State& state) {
    if (!haveData(state)) return;
    const Candidate& candidate = kCandidates[state.range(0)];
    state.SetLabel(candidate.name);
    size_t bytes = 0;
    for (auto _ : state) {
        const auto png = encodePng(*desktopCanvas(), candidate.options);
        if (!png) {
            state.SkipWithError("encodePng failed");
            return;
        }
        bytes = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePng)
    ->DenseRange(0, static_cast<int>(std::size(kCandidates)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

void BM_Base64_1MB(benchmark::State& state) {
    std::string bytes(1 << 20, '\0');
    std::mt19937 rng(1);
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::string out;
    for (auto _ : state) {
        out.clear();
        appendBase64(out, bytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Base64_1MB)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// What one screenshot request costs after capture: compose, encode, wrap.
void BM_Pipeline_1080pTo720pPngBase64(benchmark::State& state) {
    if (!haveData(state)) return;
    size_t bytes = 0;
    for (auto _ : state) {
        auto canvas = Canvas::create(1280, 720);
        drawScaled(*canvas, *desktop(), 0, 0, 1280, 720);
        const auto png = encodePng(*canvas);
        if (!png) {
            state.SkipWithError("encodePng failed");
            return;
        }
        std::string json = R"({"image":")";
        appendBase64(json, *png);
        json += "\"}";
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Pipeline_1080pTo720pPngBase64)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

}  // namespace
}  // namespace ch::observe
