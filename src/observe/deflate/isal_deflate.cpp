/*
 * Produces raw deflate data with ISA-L, behind the `RowDeflater` interface. A deflater keeps one
 * stream for its lifetime, so successive `deflate` calls continue the same data until one with
 * `End::finish` closes it. Output goes into the caller's string, which is grown ahead of need;
 * `used`, not the string's size, tells how much of it is data.
 */
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "observe/png_deflate.h"

namespace ch::observe {
namespace {

size_t levelBufferSize(int level) {
    switch (level) {
        case 0:
            return ISAL_DEF_LVL0_DEFAULT;
        case 1:
            return ISAL_DEF_LVL1_DEFAULT;
        case 2:
            return ISAL_DEF_LVL2_DEFAULT;
        // Stands for level 3, as `makeIsalDeflater` lets no level outside the supported range
        // through.
        default:
            return ISAL_DEF_LVL3_DEFAULT;
    }
}

class IsalDeflater final : public RowDeflater {
  public:
    explicit IsalDeflater(int level)
        : stream_(std::make_unique<isal_zstream>()), levelBuffer_(levelBufferSize(level)) {
        isal_deflate_init(stream_.get());
        // Set after `isal_deflate_init`, which resets these fields to their defaults.
        stream_->level = static_cast<uint32_t>(level);
        stream_->level_buf = levelBuffer_.data();
        stream_->level_buf_size = static_cast<uint32_t>(levelBuffer_.size());
        stream_->gzip_flag = IGZIP_DEFLATE;
    }

    bool deflate(const uint8_t* in, std::size_t bytes, End end, std::string& out,
                 std::size_t& used) override {
        // `avail_in` has 32 bits; a larger count would be cut short by the cast and input silently
        // lost.
        if (bytes > std::numeric_limits<uint32_t>::max()) return false;
        isal_zstream* stream = stream_.get();
        stream->next_in = const_cast<uint8_t*>(in);
        stream->avail_in = static_cast<uint32_t>(bytes);
        stream->end_of_stream = end == End::finish ? 1 : 0;
        stream->flush = end == End::flush ? SYNC_FLUSH : NO_FLUSH;
        // Until the data is consumed and, at the end of a band, until everything is out.
        while (stream->avail_in > 0 ||
               (end == End::finish && stream->internal_state.state != ZSTATE_END) ||
               (end == End::flush && stream->internal_state.state != ZSTATE_NEW_HDR)) {
            // Grows when under 64 KiB are free: with size 100000 and 50000 used, the string
            // doubles to 200000. Growing may move the data, so `next_out` is taken anew each
            // round.
            if (out.size() - used < 65536) out.resize(std::max<std::size_t>(out.size() * 2, 65536));
            stream->next_out = reinterpret_cast<uint8_t*>(out.data() + used);
            stream->avail_out = static_cast<uint32_t>(
                std::min<std::size_t>(out.size() - used, std::numeric_limits<uint32_t>::max()));
            const uint32_t room = stream->avail_out;
            if (isal_deflate(stream) != COMP_OK) return false;
            // The room offered less the room left is what this call wrote; a failed call leaves
            // `used` as it was.
            used += room - stream->avail_out;
        }
        return true;
    }

    uint32_t adler32(uint32_t adler, const uint8_t* in, std::size_t bytes) override {
        return isal_adler32(adler, in, bytes);
    }

  private:
    std::unique_ptr<isal_zstream> stream_;
    std::vector<uint8_t> levelBuffer_;
};

}  // namespace

std::unique_ptr<RowDeflater> makeIsalDeflater(int level) {
    // Without this check `levelBufferSize` would treat an unknown level as level 3.
    if (level < 0 || level > ISAL_DEF_MAX_LEVEL) return nullptr;
    return std::make_unique<IsalDeflater>(level);
}

}  // namespace ch::observe
