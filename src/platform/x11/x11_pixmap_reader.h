#pragma once

// Reads rectangles of drawables (the Composite pixmaps of windows) into this process: through
// one persistent MIT-SHM segment when the server can share memory with us, else with plain
// GetImage, e.g. on a remote display.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/image_scale.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_owners.h"

namespace ch::platform::x11 {

class PixmapReader {
  public:
    explicit PixmapReader(X11Connection& connection);
    ~PixmapReader();
    PixmapReader(const PixmapReader&) = delete;
    PixmapReader& operator=(const PixmapReader&) = delete;

    // The rectangle (x, y, width, height) of `drawable`, which has that depth and visual, as
    // 4-byte pixels in the order blue, green, red, ignored. The view stays valid until the
    // next read. None when the server refused (the drawable vanished, say); `error` then says
    // why.
    std::optional<PixelView> read(Drawable drawable, int depth, Visual* visual, int x, int y,
                                  int width, int height, std::string& error);

    // True while reads go through shared memory.
    bool sharedMemory() const { return !shmFailed_ && segmentReady_; }
    // Attaches a segment for reads of up to `bytes` and has its pages touched in the
    // background, in the server and here; reads go without the segment until that is done.
    void prepare(size_t bytes);

  private:
    std::optional<PixelView> readShared(Drawable drawable, int depth, Visual* visual, int x, int y,
                                        int width, int height, std::string& error, bool& retry);
    std::optional<PixelView> readPlain(Drawable drawable, Visual* visual, int x, int y, int width,
                                       int height, std::string& error);
    // The image's pixels in blue, green, red, ignored order: the image itself when it already
    // is, else a converted copy.
    std::optional<PixelView> normalise(XImage* image, Visual* visual, std::string& error);
    bool ensureSegment(size_t bytes);
    void releaseSegment();
    // Waits until the segment's pages, touched ahead on a thread of their own, are in.
    void finishPrefault();
    void shmUnusable(const std::string& why);

    X11Connection& connection_;
    XShmSegmentInfo segment_{};
    size_t capacity_ = 0;  // bytes; 0 while no segment is attached
    bool shmFailed_ = false;
    ImageOwner plain_;  // the last plain GetImage, kept while its pixels are in use
    std::vector<uint8_t> converted_;
    // Touches the segment's pages once, off the main thread; joined before any use and before
    // the reader goes, so it may use the reader itself.
    std::thread prefault_;
    std::atomic<bool> segmentReady_{false};
};

}  // namespace ch::platform::x11
