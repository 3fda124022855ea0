// The screenshot pipeline on a real desktop picture: scale a 1920x1080 capture to 1280x720,
// encode it as PNG and wrap it in base64, separately and together.

#include <benchmark/benchmark.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "observe/base64.h"
#include "observe/canvas.h"
#include "observe/png_encode.h"
#include "platform/posix/posix_io.h"
#include "support/png_decode.h"
#include "support/scale_image.h"

#ifndef BENCH_DATA_DIR
#define BENCH_DATA_DIR "bench/data"
#endif

namespace ch::observe {
namespace {

using ch::test_support::scaleImage;

// The helpers keep large buffers in the heap for reuse; so does this benchmark, so that a
// request's allocations cost here what they cost there.
[[maybe_unused]] const bool heapLikeTheHelpers = [] {
    platform::posix::keepLargeBuffersInHeap();
    return true;
}();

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

// The encoder this project used before: libspng on zlib, level 1, unfiltered rows. Kept here
// so every run shows the current encoder side by side with it.
std::optional<std::string> encodePngWithZlib(const Canvas& canvas) {
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                       spng_ctx_free);
    std::string png;
    png.reserve(static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height) * 3 / 10 +
                1024);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(canvas.width);
    ihdr.height = static_cast<uint32_t>(canvas.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_rw_fn* append = [](spng_ctx*, void* user, void* data, size_t length) {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), length);
        return 0;
    };
    if (!ctx || spng_set_png_stream(ctx.get(), append, &png) != 0 ||
        spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1) != 0 ||
        spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING) != 0 ||
        spng_set_ihdr(ctx.get(), &ihdr) != 0 ||
        spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                          SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0) {
        return std::nullopt;
    }
    const size_t width = static_cast<size_t>(canvas.width);
    std::vector<uint8_t> rgb(width * 3 + 1);
    const uint8_t* src = canvas.pixels.data();
    for (int y = 0; y < canvas.height; ++y) {
        uint8_t* dst = rgb.data();
        for (size_t x = 0; x < width; ++x, src += 4, dst += 3) std::memcpy(dst, src, 4);
        const int ret = spng_encode_row(ctx.get(), rgb.data(), width * 3);
        if (ret != 0 && !(ret == SPNG_EOI && y == canvas.height - 1)) return std::nullopt;
    }
    return png;
}

// Encoder candidates; the first is the default, the last the previous encoder.
struct Candidate {
    const char* name;
    std::optional<PngOptions> options;  // none: the previous encoder
};
const Candidate kCandidates[] = {
    {"isal-l1 (default)", PngOptions{}},
    {"isal-l0", PngOptions{0}},
    {"isal-l2", PngOptions{2}},
    {"isal-l3", PngOptions{3}},
    {"previous: spng+zlib-l1", std::nullopt},
};

std::optional<std::string> encodeWith(const Candidate& candidate, const Canvas& canvas) {
    return candidate.options ? encodePng(canvas, *candidate.options) : encodePngWithZlib(canvas);
}

void BM_EncodePng(benchmark::State& state) {
    if (!haveData(state)) return;
    const Candidate& candidate = kCandidates[state.range(0)];
    state.SetLabel(candidate.name);
    size_t bytes = 0;
    for (auto _ : state) {
        const auto png = encodeWith(candidate, *desktopCanvas());
        if (!png) {
            state.SkipWithError("encoding failed");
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

// What one screenshot request costs after capture: compose, encode, wrap; with the current
// encoder (0) and the previous one (1).
void BM_Pipeline_1080pTo720pPngBase64(benchmark::State& state) {
    if (!haveData(state)) return;
    const Candidate& candidate = kCandidates[state.range(0) == 0 ? 0 : std::size(kCandidates) - 1];
    state.SetLabel(candidate.name);
    size_t bytes = 0;
    for (auto _ : state) {
        auto canvas = Canvas::create(1280, 720);
        drawScaled(*canvas, *desktop(), 0, 0, 1280, 720);
        const auto png = encodeWith(candidate, *canvas);
        if (!png) {
            state.SkipWithError("encoding failed");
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
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

}  // namespace
}  // namespace ch::observe
