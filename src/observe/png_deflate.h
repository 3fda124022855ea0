#pragma once

// The deflate compressors behind encodePng. ISA-L is the fast one; zlib is on every system,
// macOS included, where it is part of the system and the helper can ship no library of its
// own. Both write the same raw deflate format, so the PNG's pixels never depend on the choice.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ch::observe {

class RowDeflater {
  public:
    virtual ~RowDeflater() = default;

    enum class End {
        none,   // more data follows
        flush,  // end on a byte boundary, so that another raw stream can follow
        finish  // the last block of the stream
    };

    // Compresses `bytes` bytes at `in` as raw deflate data into `out` from `used` on (growing
    // `out` as needed; `used` ends after the last byte written). False on failure.
    virtual bool deflate(const uint8_t* in, std::size_t bytes, End end, std::string& out,
                         std::size_t& used) = 0;

    // Adler-32 of `bytes` bytes at `in`, continuing from `adler`.
    virtual uint32_t adler32(uint32_t adler, const uint8_t* in, std::size_t bytes) = 0;
};

// Level 0 (fastest) to 3; each compressor maps it onto its own scale. Null when the
// compressor cannot start.
std::unique_ptr<RowDeflater> makeZlibDeflater(int level);
#ifdef HELPER_PNG_ISAL
std::unique_ptr<RowDeflater> makeIsalDeflater(int level);
#endif

}  // namespace ch::observe
