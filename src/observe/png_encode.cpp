#include "observe/png_encode.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "observe/png_deflate.h"
#include "platform/side_by_side.h"

namespace ch::observe {

namespace {

// About this many bytes of rows are handed to the compressor per call: enough to keep its
// per-call cost out of sight, few enough that the RGB copy stays small.
constexpr size_t kChunkBytes = size_t{256} << 10;
// Compressed data is split into IDAT chunks of at most this size, so that no canvas, however
// large, exceeds a chunk's limit of 2^31 - 1 bytes.
constexpr size_t kMaxIdatBytes = size_t{1} << 20;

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

// Raw deflate data of rows [first, end) of the canvas, each row led by filter type 0 (none)
// and its pixels as RGB; `adler` becomes the Adler-32 of those filtered rows. The last band
// closes the stream; any other ends on a byte boundary (a sync flush), so that the next band's
// data can simply follow it.
struct Band {
    Band(int from, int to, bool closes) : first(from), end(to), last(closes) {}
    int first, end;
    bool last;
    std::optional<std::string> data;
    uint32_t adler = 1;
    size_t length = 0;  // uncompressed bytes
};

std::unique_ptr<RowDeflater> makeDeflater(PngDeflater deflater, int level) {
    switch (deflater) {
        case PngDeflater::zlib:
            return makeZlibDeflater(level);
        case PngDeflater::isal:
#ifdef HELPER_PNG_ISAL
            return makeIsalDeflater(level);
#else
            return nullptr;
#endif
    }
    return nullptr;
}

void compressBand(const Canvas& canvas, const PngOptions& options, Band& band) {
    // From the start: a band that failed on another thread is compressed again on this one.
    band.data.reset();
    band.adler = 1;
    band.length = 0;
    const auto deflater = makeDeflater(options.deflater, options.level);
    if (!deflater) return;

    const size_t width = static_cast<size_t>(canvas.width);
    const size_t rowBytes = 1 + width * 3;
    const int height = band.end - band.first;
    const int rowsPerChunk = static_cast<int>(
        std::clamp<size_t>(kChunkBytes / rowBytes, 1, static_cast<size_t>(height)));
    // Each pixel is copied as 4 bytes and the next one overwrites the 4th, hence the spare
    // byte at the end.
    std::vector<uint8_t> rows(static_cast<size_t>(rowsPerChunk) * rowBytes + 1);
    std::string out;
    // Desktop content compresses to roughly a tenth of its RGB size; start there rather than
    // copy the output through many small growths.
    out.resize(rowBytes * static_cast<size_t>(height) / 10 + 1024);
    size_t used = 0;

    const uint8_t* src = canvas.pixels.data() + static_cast<size_t>(band.first) * width * 4;
    for (int y = 0; y < height; y += rowsPerChunk) {
        const int count = std::min(rowsPerChunk, height - y);
        uint8_t* dst = rows.data();
        for (int r = 0; r < count; ++r) {
            *dst++ = 0;
            for (size_t x = 0; x < width; ++x, src += kBytesPerPixel, dst += 3) {
                std::memcpy(dst, src, 4);
            }
        }
        const size_t bytes = static_cast<size_t>(count) * rowBytes;
        band.adler = deflater->adler32(band.adler, rows.data(), bytes);
        band.length += bytes;
        // A band's end is the stream's end or a flush point.
        RowDeflater::End end = RowDeflater::End::none;
        if (y + count == height)
            end = band.last ? RowDeflater::End::finish : RowDeflater::End::flush;
        if (!deflater->deflate(rows.data(), bytes, end, out, used)) return;
    }
    out.resize(used);
    band.data = std::move(out);
}

// Below this many rows a second thread costs more than it saves.
constexpr int kMinRowsToSplit = 128;

// The canvas's rows as one zlib stream. Large canvases are compressed in two bands side by
// side; each band is deflated on its own (the second one does not refer back into the first,
// which costs a little size at the seam), and the checksums of the two are combined.
std::optional<std::string> compressRows(const Canvas& canvas, const PngOptions& options) {
    const size_t rowBytes = 1 + static_cast<size_t>(canvas.width) * 3;
    if (rowBytes > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    std::vector<Band> bands;
    if (canvas.height >= kMinRowsToSplit) {
        const int middle = canvas.height / 2;
        bands.emplace_back(0, middle, false);
        bands.emplace_back(middle, canvas.height, true);
        platform::sideBySide([&] { compressBand(canvas, options, bands[0]); },
                             [&] { compressBand(canvas, options, bands[1]); });
    } else {
        bands.emplace_back(0, canvas.height, true);
        compressBand(canvas, options, bands[0]);
    }

    size_t total = 6;
    for (const Band& band : bands) {
        if (!band.data) return std::nullopt;
        total += band.data->size();
    }
    std::string out;
    out.reserve(total);
    // zlib header: deflate with a 32 KB window, fastest compression; the check bits make
    // the 16-bit value a multiple of 31.
    out.append("\x78\x01", 2);
    uLong adler = bands[0].adler;
    for (size_t i = 0; i < bands.size(); ++i) {
        out.append(*bands[i].data);
        if (i > 0) {
            adler = adler32_combine(adler, bands[i].adler, static_cast<z_off_t>(bands[i].length));
        }
    }
    appendBigEndian(out, static_cast<uint32_t>(adler));
    return out;
}

}  // namespace

std::optional<std::string> encodePng(const Canvas& canvas, const PngOptions& options) {
    if (!hasPixels(canvas.width, canvas.height, canvas.pixels.size())) return std::nullopt;
    if (options.level < 0 || options.level > kMaxPngLevel) return std::nullopt;
    try {
        const auto compressed = compressRows(canvas, options);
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

}  // namespace ch::observe
