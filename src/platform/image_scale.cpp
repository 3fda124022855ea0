#include "platform/image_scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/side_by_side.h"

// SSE2 is part of every x86-64 target; elsewhere the scalar code computes the same results.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(CH_IMAGE_NO_SIMD)
#define CH_IMAGE_SSE2 1
#include <emmintrin.h>
#else
#define CH_IMAGE_SSE2 0
#endif

namespace ch::platform {

namespace {

constexpr int kBytesPerPixel = 4;
// Source bytes read by one drawing above which the rows are shared between two threads
// (a whole display's picture is about 8 MB; a thread costs some tens of microseconds).
constexpr size_t kSplitBytes = size_t{2} << 20;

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

bool PixelView::valid() const {
    return pixels != nullptr && width > 0 && height > 0 &&
           stride >= static_cast<size_t>(width) * kBytesPerPixel;
}

bool PixelTarget::valid() const {
    return pixels != nullptr && width > 0 && height > 0 &&
           stride >= static_cast<size_t>(width) * kBytesPerPixel;
}

void drawScaled(PixelTarget target, PixelView source, double x, double y, double w, double h) {
    if (!target.valid() || !source.valid()) return;
    const AxisPlan columns = planAxis(target.width, x, w, source.width);
    if (columns.count == 0) return;
    const AxisPlan rows = planAxis(target.height, y, h, source.height);
    if (rows.count == 0) return;

    // Only the source columns that some destination pixel reads.
    const int sourceFirst = columns.start.front();
    const int sourceEnd = columns.start.back() + columns.taps;
    const size_t span = static_cast<size_t>(sourceEnd - sourceFirst) * kBytesPerPixel;
    const size_t sourceStride = source.stride;
    const size_t canvasStride = target.stride;
    const uint8_t* from = source.pixels + static_cast<size_t>(sourceFirst) * kBytesPerPixel;
    uint8_t* to = target.pixels + static_cast<size_t>(rows.first) * canvasStride +
                  static_cast<size_t>(columns.first) * kBytesPerPixel;

    if (isIdentity(columns) && isIdentity(rows)) {  // unscaled and pixel-aligned: plain copy
        for (int r = 0; r < rows.count; ++r) {
            std::memcpy(to + static_cast<size_t>(r) * canvasStride,
                        from + static_cast<size_t>(rows.start[r]) * sourceStride, span);
        }
        return;
    }

    const std::vector<uint16_t> horizontal = horizontalWeights(columns);
    // Destination rows [first, end): each reads its own source rows and writes its own row.
    auto band = [&](int first, int end) {
        std::vector<uint16_t> mid(span);
        std::vector<const uint8_t*> taps(rows.taps);
        for (int r = first; r < end; ++r) {
            const uint8_t* top = from + static_cast<size_t>(rows.start[r]) * sourceStride;
            for (int t = 0; t < rows.taps; ++t) {
                taps[t] = top + static_cast<size_t>(t) * sourceStride;
            }
            blendRows(taps.data(), rows.weights.data() + static_cast<size_t>(r) * rows.taps,
                      rows.taps, span, mid.data());
            blendColumns(mid.data(), columns, sourceFirst, horizontal.data(),
                         to + static_cast<size_t>(r) * canvasStride);
        }
    };
    // A large picture (a whole display) is scaled in two halves side by side; a window's
    // small picture is not worth a thread.
    const size_t sourceBytes =
        span * static_cast<size_t>(rows.count) * static_cast<size_t>(rows.taps);
    if (sourceBytes >= kSplitBytes && rows.count >= 2) {
        const int middle = rows.count / 2;
        sideBySide([&] { band(middle, rows.count); }, [&] { band(0, middle); });
        return;
    }
    band(0, rows.count);
}

}  // namespace ch::platform
