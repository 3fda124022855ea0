#include "observe/image.h"

#include <isa-l/igzip_lib.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

// SSE2 is part of every x86-64 target; elsewhere the scalar code computes the same results.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(CH_IMAGE_NO_SIMD)
#define CH_IMAGE_SSE2 1
#include <emmintrin.h>
#else
#define CH_IMAGE_SSE2 0
#endif

namespace ch::observe {

namespace {

constexpr int kBytesPerPixel = 4;

// Valid pixel buffers only: a backend that hands over a short buffer must not make us read
// past its end.
bool hasPixels(int width, int height, size_t bytes) {
    return width > 0 && height > 0 &&
           bytes / kBytesPerPixel / static_cast<size_t>(width) >= static_cast<size_t>(height);
}

// ---- Resampling ------------------------------------------------------------------------------
//
// Separable: each destination row first blends the source rows it covers into one
// intermediate row (vertical pass, contiguous and cheap), then each destination pixel blends the
// intermediate pixels it covers (horizontal pass). Vertical first because down-scaling leaves
// fewer destination rows than source rows for the costlier horizontal pass to visit.
//
// All arithmetic is 16-bit so eight channel values fit one SSE2 register: weights are 15-bit
// fixed point summing exactly to one, each product keeps the high half of value * weight, the
// intermediate row carries 8 fractional bits. Truncation loses under one 1/128 step per tap, so
// flat colours come out exact for any realistic scale. The scalar path computes the very same
// numbers, bit for bit.

constexpr int kWeightBits = 15;
constexpr uint32_t kWeightOne = 1u << kWeightBits;

inline uint16_t mulHigh(uint32_t value, uint32_t weight) {
    return static_cast<uint16_t>((value * weight) >> 16);
}

// Destination indices [first, first + count) along one axis. Index first + i blends `taps`
// consecutive source samples from start[i] with weights[i * taps ...].
struct AxisPlan {
    int first = 0;
    int count = 0;
    int taps = 0;
    std::vector<int> start;
    std::vector<uint16_t> weights;
};

// The destination pixels on one axis are those whose centres fall in [origin, origin + length),
// clipped to [0, size). Each one averages the source interval its footprint covers; the
// footprint is widened to at least one source pixel, which turns up-scaling into linear
// interpolation between source pixel centres (clamped at the edges).
AxisPlan planAxis(int size, double origin, double length, int sourceSize) {
    AxisPlan plan;
    if (!std::isfinite(origin) || !std::isfinite(length) || !(length > 0)) return plan;
    const double lo = std::clamp(std::ceil(origin - 0.5), 0.0, static_cast<double>(size));
    const double hi = std::clamp(std::ceil(origin + length - 0.5), 0.0, static_cast<double>(size));
    if (!(hi > lo)) return plan;
    plan.first = static_cast<int>(lo);
    plan.count = static_cast<int>(hi) - plan.first;

    const double scale = sourceSize / length;
    const double half = std::max(scale, 1.0) * 0.5;

    struct Span {
        int k0, k1;
    };
    std::vector<Span> spans(plan.count);
    std::vector<uint16_t> quantized;  // all spans' weights back to back
    std::vector<double> coverage;
    int taps = 1;
    for (int i = 0; i < plan.count; ++i) {
        const double centre = (plan.first + i + 0.5 - origin) * scale;
        double a = std::max(centre - half, 0.0);
        double b = std::min(centre + half, static_cast<double>(sourceSize));
        int k0 = static_cast<int>(std::floor(a));
        int k1 = static_cast<int>(std::ceil(b));
        k0 = std::clamp(k0, 0, sourceSize - 1);
        k1 = std::clamp(k1, k0 + 1, sourceSize);
        if (!(b > a)) {  // rounding pushed the footprint off the source: take the nearest pixel
            k0 = std::clamp(static_cast<int>(std::floor(centre)), 0, sourceSize - 1);
            k1 = k0 + 1;
            a = k0;
            b = k1;
        }
        coverage.clear();
        double total = 0;
        for (int k = k0; k < k1; ++k) {
            const double c = std::max(0.0, std::min<double>(k + 1, b) - std::max<double>(k, a));
            coverage.push_back(c);
            total += c;
        }
        // Rounding the running sum, not each weight, keeps every weight non-negative and makes
        // them add up to exactly one however many taps there are.
        const size_t base = quantized.size();
        double running = 0;
        long previous = 0;
        for (double c : coverage) {
            running += c;
            const long next = std::lround(running / total * kWeightOne);
            quantized.push_back(static_cast<uint16_t>(next - previous));
            previous = next;
        }
        // Taps that rounded to nothing would only cost time.
        size_t lead = base, trail = quantized.size();
        while (quantized[lead] == 0) ++lead;
        while (quantized[trail - 1] == 0) --trail;
        k0 += static_cast<int>(lead - base);
        k1 -= static_cast<int>(quantized.size() - trail);
        quantized.erase(quantized.begin() + static_cast<std::ptrdiff_t>(trail), quantized.end());
        quantized.erase(quantized.begin() + static_cast<std::ptrdiff_t>(base),
                        quantized.begin() + static_cast<std::ptrdiff_t>(lead));
        spans[i] = {k0, k1};
        taps = std::max(taps, k1 - k0);
    }

    // Every destination index gets the same number of taps so the inner loops have a fixed
    // trip count; short spans are padded with zero weights, shifting the start left near the
    // far edge so no tap reads past the source.
    plan.taps = taps;
    plan.start.resize(plan.count);
    plan.weights.assign(static_cast<size_t>(plan.count) * taps, 0);
    size_t offset = 0;
    for (int i = 0; i < plan.count; ++i) {
        const auto [k0, k1] = spans[i];
        const int start = std::min(k0, sourceSize - taps);
        plan.start[i] = start;
        for (int k = k0; k < k1; ++k) {
            plan.weights[static_cast<size_t>(i) * taps + (k - start)] = quantized[offset++];
        }
    }
    return plan;
}

// True when the plan copies source indices one to one, in order.
bool isIdentity(const AxisPlan& plan) {
    if (plan.taps != 1) return false;
    for (int i = 1; i < plan.count; ++i) {
        if (plan.start[i] != plan.start[0] + i) return false;
    }
    return true;
}

// The passes are instantiated for the common tap counts (1-2 near 1:1, 2-3 for moderate
// down-scaling) so their tap loops unroll and the weights stay in registers; 0 means any count.

// Vertical pass: blends `taps` source rows of `n` bytes into one intermediate row with 8
// fractional bits.
template <int Fixed>
void blendRowsFor(const uint8_t* const* rows, const uint16_t* weights, int anyTaps, size_t n,
                  uint16_t* out) {
    const int taps = Fixed > 0 ? Fixed : anyTaps;
    size_t j = 0;
#if CH_IMAGE_SSE2
    if constexpr (Fixed > 0) {
        const __m128i zero = _mm_setzero_si128();
        __m128i w[Fixed];
        for (int t = 0; t < Fixed; ++t) w[t] = _mm_set1_epi16(static_cast<short>(weights[t]));
        for (; j + 16 <= n; j += 16) {
            __m128i lo = zero, hi = zero;
            for (int t = 0; t < Fixed; ++t) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + j));
                // Interleaving zero below each byte gives value << 8.
                lo = _mm_add_epi16(lo, _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, v), w[t]));
                hi = _mm_add_epi16(hi, _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, v), w[t]));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_slli_epi16(lo, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j + 8), _mm_slli_epi16(hi, 1));
        }
    } else {
        const __m128i zero = _mm_setzero_si128();
        for (; j + 16 <= n; j += 16) {
            __m128i lo = zero, hi = zero;
            for (int t = 0; t < taps; ++t) {
                const __m128i w = _mm_set1_epi16(static_cast<short>(weights[t]));
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + j));
                lo = _mm_add_epi16(lo, _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, v), w));
                hi = _mm_add_epi16(hi, _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, v), w));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_slli_epi16(lo, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j + 8), _mm_slli_epi16(hi, 1));
        }
    }
#else
    // Fixed-size blocks, one tap at a time: loops a compiler's vectorizer takes as they are.
    constexpr size_t kBlock = 256;
    for (; j + kBlock <= n; j += kBlock) {
        uint16_t acc[kBlock];
        for (size_t k = 0; k < kBlock; ++k)
            acc[k] = mulHigh(uint32_t{rows[0][j + k]} << 8, weights[0]);
        for (int t = 1; t < taps; ++t) {
            const uint8_t* row = rows[t] + j;
            const uint32_t w = weights[t];
            for (size_t k = 0; k < kBlock; ++k)
                acc[k] = static_cast<uint16_t>(acc[k] + mulHigh(uint32_t{row[k]} << 8, w));
        }
        for (size_t k = 0; k < kBlock; ++k) out[j + k] = static_cast<uint16_t>(acc[k] << 1);
    }
#endif
    for (; j < n; ++j) {
        uint32_t acc = 0;
        for (int t = 0; t < taps; ++t) acc += mulHigh(uint32_t{rows[t][j]} << 8, weights[t]);
        out[j] = static_cast<uint16_t>(acc << 1);
    }
}

// Horizontal pass: blends intermediate pixels (relative to source column `startOffset`) into
// destination pixels, two at a time. `weights` is laid out by horizontalWeights().
template <int Fixed>
void blendColumnsFor(const uint16_t* mid, const AxisPlan& plan, int startOffset,
                     const uint16_t* weights, uint8_t* out) {
    const int taps = Fixed > 0 ? Fixed : plan.taps;
#if CH_IMAGE_SSE2
    const __m128i round = _mm_set1_epi16(64);
    for (int i = 0; i < plan.count; i += 2, out += 2 * kBytesPerPixel) {
        const uint16_t* a = mid + static_cast<size_t>(plan.start[i] - startOffset) * 4;
        const bool pair = i + 1 < plan.count;
        const uint16_t* b =
            pair ? mid + static_cast<size_t>(plan.start[i + 1] - startOffset) * 4 : a;
        __m128i acc = _mm_setzero_si128();
        int t = 0;
        // Two neighbouring taps of one pixel are one 16-byte load; the products of both pixels
        // are regrouped so each 64-bit half holds one tap of the two pixels.
        for (; t + 2 <= taps; t += 2, a += 8, b += 8, weights += 16) {
            const __m128i pa =
                _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights)));
            const __m128i pb =
                _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8)));
            acc = _mm_add_epi16(
                acc, _mm_add_epi16(_mm_unpacklo_epi64(pa, pb), _mm_unpackhi_epi64(pa, pb)));
        }
        if (t < taps) {
            const __m128i v =
                _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
            acc = _mm_add_epi16(
                acc,
                _mm_mulhi_epu16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights))));
            weights += 8;
        }
        acc = _mm_srli_epi16(_mm_add_epi16(acc, round), 7);
        const __m128i bytes = _mm_packus_epi16(acc, acc);
        if (pair) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        } else {
            const auto pixel = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
            std::memcpy(out, &pixel, 4);
        }
    }
#else
    // Blocks of pixels, one tap at a time: each tap's pixels are gathered into a contiguous
    // run so the multiply-accumulate is a plain fixed-size loop a vectorizer takes.
    constexpr int kBlock = 64;
    constexpr size_t kLanes = kBlock * 4;
    const size_t count = static_cast<size_t>(plan.count);
    int i = 0;
    for (; i + kBlock <= plan.count; i += kBlock, out += kLanes) {
        uint16_t acc[kLanes] = {};
        for (int t = 0; t < taps; ++t) {
            uint16_t gathered[kLanes];
            for (int k = 0; k < kBlock; ++k) {
                const size_t at = static_cast<size_t>(plan.start[i + k] - startOffset + t) * 4;
                std::memcpy(gathered + k * 4, mid + at, 4 * sizeof(uint16_t));
            }
            const uint16_t* w = weights + (static_cast<size_t>(t) * count + i) * 4;
            for (size_t q = 0; q < kLanes; ++q) {
                acc[q] = static_cast<uint16_t>(acc[q] + mulHigh(gathered[q], w[q]));
            }
        }
        for (size_t q = 0; q < kLanes; ++q) out[q] = static_cast<uint8_t>((acc[q] + 64) >> 7);
    }
    for (; i < plan.count; ++i, out += kBytesPerPixel) {
        const uint16_t* p = mid + static_cast<size_t>(plan.start[i] - startOffset) * 4;
        const uint16_t* w = plan.weights.data() + static_cast<size_t>(i) * taps;
        uint32_t acc[4] = {0, 0, 0, 0};
        for (int t = 0; t < taps; ++t, p += 4) {
            for (int c = 0; c < 4; ++c) acc[c] += mulHigh(p[c], w[t]);
        }
        for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>((acc[c] + 64) >> 7);
    }
#endif
}

void blendRows(const uint8_t* const* rows, const uint16_t* weights, int taps, size_t n,
               uint16_t* out) {
    switch (taps) {
        case 1:
            return blendRowsFor<1>(rows, weights, taps, n, out);
        case 2:
            return blendRowsFor<2>(rows, weights, taps, n, out);
        case 3:
            return blendRowsFor<3>(rows, weights, taps, n, out);
        case 4:
            return blendRowsFor<4>(rows, weights, taps, n, out);
        default:
            return blendRowsFor<0>(rows, weights, taps, n, out);
    }
}

void blendColumns(const uint16_t* mid, const AxisPlan& plan, int startOffset,
                  const uint16_t* weights, uint8_t* out) {
    switch (plan.taps) {
        case 1:
            return blendColumnsFor<1>(mid, plan, startOffset, weights, out);
        case 2:
            return blendColumnsFor<2>(mid, plan, startOffset, weights, out);
        case 3:
            return blendColumnsFor<3>(mid, plan, startOffset, weights, out);
        case 4:
            return blendColumnsFor<4>(mid, plan, startOffset, weights, out);
        default:
            return blendColumnsFor<0>(mid, plan, startOffset, weights, out);
    }
}

// Lays the horizontal weights out as blendColumns reads them. For SSE2: for each pair of
// destination pixels, each pair of taps as two vectors (one per pixel, each tap's weight over
// four channel lanes), then an odd last tap as one vector (one pixel per half).
std::vector<uint16_t> horizontalWeights(const AxisPlan& plan) {
    std::vector<uint16_t> out;
#if CH_IMAGE_SSE2
    const size_t taps = static_cast<size_t>(plan.taps);
    out.reserve(static_cast<size_t>(plan.count + 1) / 2 * taps * 8);
    auto weight = [&](int i, size_t t) -> uint16_t {
        return i < plan.count ? plan.weights[static_cast<size_t>(i) * taps + t] : 0;
    };
    for (int i = 0; i < plan.count; i += 2) {
        size_t t = 0;
        for (; t + 2 <= taps; t += 2) {
            for (int pixel : {i, i + 1}) {
                out.insert(out.end(), 4, weight(pixel, t));
                out.insert(out.end(), 4, weight(pixel, t + 1));
            }
        }
        if (t < taps) {
            out.insert(out.end(), 4, weight(i, t));
            out.insert(out.end(), 4, weight(i + 1, t));
        }
    }
#else
    // Each tap's weights for all pixels, each weight over four channel lanes.
    const size_t taps = static_cast<size_t>(plan.taps);
    const size_t count = static_cast<size_t>(plan.count);
    out.resize(taps * count * 4);
    for (size_t t = 0; t < taps; ++t) {
        for (size_t i = 0; i < count; ++i) {
            std::fill_n(out.data() + (t * count + i) * 4, 4, plan.weights[i * taps + t]);
        }
    }
#endif
    return out;
}

}  // namespace

std::optional<Canvas> Canvas::create(int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const auto bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                       static_cast<uint64_t>(kBytesPerPixel);
    if (bytes > std::vector<uint8_t>().max_size()) return std::nullopt;
    try {
        Canvas canvas;
        canvas.width = width;
        canvas.height = height;
        canvas.pixels.assign(static_cast<size_t>(bytes), 0);
        return canvas;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

void drawScaled(Canvas& canvas, const platform::Image& image, double x, double y, double w,
                double h) {
    if (!hasPixels(canvas.width, canvas.height, canvas.pixels.size())) return;
    if (!hasPixels(image.width, image.height, image.pixels.size())) return;
    const AxisPlan columns = planAxis(canvas.width, x, w, image.width);
    if (columns.count == 0) return;
    const AxisPlan rows = planAxis(canvas.height, y, h, image.height);
    if (rows.count == 0) return;

    // Only the source columns that some destination pixel reads.
    const int sourceFirst = columns.start.front();
    const int sourceEnd = columns.start.back() + columns.taps;
    const size_t span = static_cast<size_t>(sourceEnd - sourceFirst) * kBytesPerPixel;
    const size_t sourceStride = static_cast<size_t>(image.width) * kBytesPerPixel;
    const size_t canvasStride = static_cast<size_t>(canvas.width) * kBytesPerPixel;
    const uint8_t* source = image.pixels.data() + static_cast<size_t>(sourceFirst) * kBytesPerPixel;
    uint8_t* target = canvas.pixels.data() + static_cast<size_t>(rows.first) * canvasStride +
                      static_cast<size_t>(columns.first) * kBytesPerPixel;

    if (isIdentity(columns) && isIdentity(rows)) {  // unscaled and pixel-aligned: plain copy
        for (int r = 0; r < rows.count; ++r) {
            std::memcpy(target + static_cast<size_t>(r) * canvasStride,
                        source + static_cast<size_t>(rows.start[r]) * sourceStride, span);
        }
        return;
    }

    const std::vector<uint16_t> horizontal = horizontalWeights(columns);
    std::vector<uint16_t> mid(span);
    std::vector<const uint8_t*> taps(rows.taps);
    for (int r = 0; r < rows.count; ++r) {
        const uint8_t* top = source + static_cast<size_t>(rows.start[r]) * sourceStride;
        for (int t = 0; t < rows.taps; ++t) taps[t] = top + static_cast<size_t>(t) * sourceStride;
        blendRows(taps.data(), rows.weights.data() + static_cast<size_t>(r) * rows.taps, rows.taps,
                  span, mid.data());
        blendColumns(mid.data(), columns, sourceFirst, horizontal.data(),
                     target + static_cast<size_t>(r) * canvasStride);
    }
}

platform::Image scaleImage(const platform::Image& src, int width, int height) {
    auto canvas = Canvas::create(width, height);
    if (!canvas) return {};
    drawScaled(*canvas, src, 0, 0, width, height);
    platform::Image out;
    out.width = width;
    out.height = height;
    out.pixels = std::move(canvas->pixels);
    return out;
}

// ---- PNG ---------------------------------------------------------------------------------

namespace {

struct SpngDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngDeleter>;

// About this many bytes of rows are handed to the compressor per call: enough to keep its
// per-call cost out of sight, few enough that the RGB copy stays small.
constexpr size_t kChunkBytes = size_t{256} << 10;
// Compressed data is split into IDAT chunks of at most this size, so that no canvas, however
// large, exceeds a chunk's limit of 2^31 - 1 bytes.
constexpr size_t kMaxIdatBytes = size_t{1} << 20;

size_t levelBufferSize(int level) {
    switch (level) {
        case 0:
            return ISAL_DEF_LVL0_DEFAULT;
        case 1:
            return ISAL_DEF_LVL1_DEFAULT;
        case 2:
            return ISAL_DEF_LVL2_DEFAULT;
        default:
            return ISAL_DEF_LVL3_DEFAULT;
    }
}

void appendBigEndian(std::string& out, uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes, 4);
}

// Length, type, data, and the CRC-32 of type and data.
void appendChunk(std::string& out, const char (&type)[5], std::string_view data) {
    appendBigEndian(out, static_cast<uint32_t>(data.size()));
    const size_t typeAt = out.size();
    out.append(type, 4);
    out.append(data);
    const auto* crcStart = reinterpret_cast<const Bytef*>(out.data() + typeAt);
    appendBigEndian(out, static_cast<uint32_t>(crc32(0, crcStart, 4 + data.size())));
}

// The canvas's rows as one zlib stream, each row led by filter type 0 (none) and its pixels
// as RGB.
std::optional<std::string> compressRows(const Canvas& canvas, int level) {
    auto stream = std::make_unique<isal_zstream>();
    isal_deflate_init(stream.get());
    std::vector<uint8_t> levelBuffer(levelBufferSize(level));
    stream->level = static_cast<uint32_t>(level);
    stream->level_buf = levelBuffer.data();
    stream->level_buf_size = static_cast<uint32_t>(levelBuffer.size());
    stream->gzip_flag = IGZIP_ZLIB;

    const size_t width = static_cast<size_t>(canvas.width);
    const size_t rowBytes = 1 + width * 3;
    if (rowBytes > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    const int rowsPerChunk = static_cast<int>(
        std::clamp<size_t>(kChunkBytes / rowBytes, 1, static_cast<size_t>(canvas.height)));
    // Each pixel is copied as 4 bytes and the next one overwrites the 4th, hence the spare
    // byte at the end.
    std::vector<uint8_t> rows(static_cast<size_t>(rowsPerChunk) * rowBytes + 1);
    std::string out;
    // Desktop content compresses to roughly a tenth of its RGB size; start there rather than
    // copy the output through many small growths.
    out.resize(rowBytes * static_cast<size_t>(canvas.height) / 10 + 1024);
    size_t used = 0;

    const uint8_t* src = canvas.pixels.data();
    for (int y = 0; y < canvas.height; y += rowsPerChunk) {
        const int count = std::min(rowsPerChunk, canvas.height - y);
        uint8_t* dst = rows.data();
        for (int r = 0; r < count; ++r) {
            *dst++ = 0;
            for (size_t x = 0; x < width; ++x, src += kBytesPerPixel, dst += 3) {
                std::memcpy(dst, src, 4);
            }
        }
        stream->next_in = rows.data();
        stream->avail_in = static_cast<uint32_t>(static_cast<size_t>(count) * rowBytes);
        stream->end_of_stream = y + count == canvas.height ? 1 : 0;
        // Until this chunk is consumed, and after the last one until the stream is closed.
        while (stream->avail_in > 0 ||
               (stream->end_of_stream && stream->internal_state.state != ZSTATE_END)) {
            if (out.size() - used < 65536) out.resize(out.size() * 2);
            stream->next_out = reinterpret_cast<uint8_t*>(out.data() + used);
            stream->avail_out = static_cast<uint32_t>(
                std::min<size_t>(out.size() - used, std::numeric_limits<uint32_t>::max()));
            const uint32_t room = stream->avail_out;
            if (isal_deflate(stream.get()) != COMP_OK) return std::nullopt;
            used += room - stream->avail_out;
        }
    }
    out.resize(used);
    return out;
}

}  // namespace

std::optional<std::string> encodePng(const Canvas& canvas, const PngOptions& options) {
    if (!hasPixels(canvas.width, canvas.height, canvas.pixels.size())) return std::nullopt;
    if (options.level < 0 || options.level > ISAL_DEF_MAX_LEVEL) return std::nullopt;
    try {
        const auto compressed = compressRows(canvas, options.level);
        if (!compressed) return std::nullopt;

        std::string png;
        png.reserve(compressed->size() + compressed->size() / kMaxIdatBytes * 12 + 64);
        png.append("\x89PNG\r\n\x1a\n", 8);
        std::string header;
        appendBigEndian(header, static_cast<uint32_t>(canvas.width));
        appendBigEndian(header, static_cast<uint32_t>(canvas.height));
        // Bit depth 8, colour type 2 (RGB), deflate, adaptive filtering, no interlace.
        header.append("\x08\x02\x00\x00\x00", 5);
        appendChunk(png, "IHDR", header);
        const std::string_view data = *compressed;
        for (size_t at = 0; at < data.size(); at += kMaxIdatBytes) {
            appendChunk(png, "IDAT", data.substr(at, kMaxIdatBytes));
        }
        appendChunk(png, "IEND", {});
        return png;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

std::optional<platform::Image> decodePng(std::string_view png) {
    SpngContext ctx(spng_ctx_new(0));
    if (!ctx) return std::nullopt;
    if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return std::nullopt;
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
    constexpr uint32_t kMaxSide = 1u << 15;
    if (ihdr.width > kMaxSide || ihdr.height > kMaxSide) return std::nullopt;
    size_t bytes = 0;
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &bytes) != 0) return std::nullopt;
    try {
        platform::Image image;
        image.width = static_cast<int>(ihdr.width);
        image.height = static_cast<int>(ihdr.height);
        image.pixels.resize(bytes);
        if (spng_decode_image(ctx.get(), image.pixels.data(), bytes, SPNG_FMT_RGBA8,
                              SPNG_DECODE_TRNS) != 0) {
            return std::nullopt;
        }
        return image;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// ---- Base64 ------------------------------------------------------------------------------

namespace {

// Every 12-bit value mapped to its two output characters, so each 3-byte group costs two
// lookups.
constexpr std::array<char, 2 * 4096> kBase64Pairs = [] {
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<char, 2 * 4096> pairs{};
    for (int v = 0; v < 4096; ++v) {
        pairs[2 * v] = kAlphabet[v >> 6];
        pairs[2 * v + 1] = kAlphabet[v & 63];
    }
    return pairs;
}();

}  // namespace

void appendBase64(std::string& out, std::string_view bytes) {
    const size_t n = bytes.size();
    const size_t old = out.size();
    out.resize(old + (n + 2) / 3 * 4);
    char* o = out.data() + old;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + n / 3 * 3;
    for (; p != end; p += 3, o += 4) {
        const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        std::memcpy(o, &kBase64Pairs[2 * (v >> 12)], 2);
        std::memcpy(o + 2, &kBase64Pairs[2 * (v & 0xfff)], 2);
    }
    const size_t rest = n % 3;
    if (rest != 0) {
        const uint32_t v = (uint32_t{p[0]} << 16) | (rest == 2 ? uint32_t{p[1]} << 8 : 0);
        std::memcpy(o, &kBase64Pairs[2 * (v >> 12)], 2);
        o[2] = rest == 2 ? kBase64Pairs[2 * (v & 0xfff)] : '=';
        o[3] = '=';
    }
}

std::string base64(std::string_view bytes) {
    std::string out;
    appendBase64(out, bytes);
    return out;
}

}  // namespace ch::observe
