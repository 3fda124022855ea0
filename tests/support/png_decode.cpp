/*
 * Turns PNG bytes held in memory into RGBA pixels with libspng: it hands over the buffer, reads
 * the header, checks the size, then decodes straight into the image's own pixels. A failed libspng
 * call, a side over the limit or a failed allocation gives nullopt.
 */
#include "support/png_decode.h"

#include <spng.h>

#include <memory>
#include <new>

namespace ch::observe {
namespace {

struct SpngDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngDeleter>;

}  // namespace

std::optional<platform::Image> decodePng(std::string_view png) {
    SpngContext ctx(spng_ctx_new(0));
    if (!ctx) return std::nullopt;
    if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return std::nullopt;
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
    // 32768 a side, checked before pixel memory is reserved: at 4 bytes a pixel the buffer stays
    // within 4 GiB, and both sides fit an int.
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

}  // namespace ch::observe
