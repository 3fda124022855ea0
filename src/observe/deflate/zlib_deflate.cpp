#include <zlib.h>

#include <algorithm>
#include <limits>

#include "observe/png_deflate.h"

namespace ch::observe {
namespace {

class ZlibDeflater final : public RowDeflater {
  public:
    bool start(int level) {
        // Negative window bits: raw deflate, the framing is written by the PNG encoder.
        // Level 1 for the fastest two, as unfiltered desktop rows gain little from more effort.
        const int zlibLevel = std::max(1, level);
        started_ = deflateInit2(&stream_, zlibLevel, Z_DEFLATED, -MAX_WBITS, 8,
                                Z_DEFAULT_STRATEGY) == Z_OK;
        return started_;
    }
    ~ZlibDeflater() override {
        if (started_) deflateEnd(&stream_);
    }

    bool deflate(const uint8_t* in, std::size_t bytes, End end, std::string& out,
                 std::size_t& used) override {
        if (bytes > std::numeric_limits<uInt>::max()) return false;
        const int flush = end == End::finish  ? Z_FINISH
                          : end == End::flush ? Z_SYNC_FLUSH
                                              : Z_NO_FLUSH;
        stream_.next_in = const_cast<Bytef*>(in);
        stream_.avail_in = static_cast<uInt>(bytes);
        for (;;) {
            if (out.size() - used < 65536) out.resize(std::max<std::size_t>(out.size() * 2, 65536));
            stream_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            stream_.avail_out = static_cast<uInt>(
                std::min<std::size_t>(out.size() - used, std::numeric_limits<uInt>::max()));
            const uInt room = stream_.avail_out;
            const int status = ::deflate(&stream_, flush);
            used += room - stream_.avail_out;
            if (status == Z_STREAM_END) return true;
            if (status != Z_OK && status != Z_BUF_ERROR) return false;
            // Everything is taken in and, for a flush, written out once room is left over.
            if (stream_.avail_in == 0 && flush != Z_FINISH && stream_.avail_out > 0) return true;
        }
    }

    uint32_t adler32(uint32_t adler, const uint8_t* in, std::size_t bytes) override {
        return static_cast<uint32_t>(::adler32_z(adler, in, bytes));
    }

  private:
    z_stream stream_{};
    bool started_ = false;
};

}  // namespace

std::unique_ptr<RowDeflater> makeZlibDeflater(int level) {
    auto deflater = std::make_unique<ZlibDeflater>();
    if (!deflater->start(level)) return nullptr;
    return deflater;
}

}  // namespace ch::observe
