#include "platform/x11/x11_pixmap_reader.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/diagnostics.h"
#include "platform/posix/posix_io.h"

namespace ch::platform::x11 {
namespace {

// Segments grow in these steps, so that windows of slightly different sizes reuse one.
constexpr size_t kSegmentGranule = size_t{1} << 20;

// The 8-bit value of the channel under `mask` in `pixel`.
uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long top = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<uint8_t>(top == 0xff ? value : value * 255 / top);
}

// Has the server write every page of a shared segment once, from a connection of its own: the
// root window's top rows read into it strip by strip, one strip in flight at a time, so that
// between two strips the server serves its other clients, the main loop's connection among
// them. Best effort: a server that refuses only leaves the first capture slower.
void touchInServer(const std::string& display, int shmid, size_t size) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
    struct Disconnect {
        xcb_connection_t* connection;
        ~Disconnect() { xcb_disconnect(connection); }
    } disconnect{connection};
    if (xcb_connection_has_error(connection)) return;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!shm || !shm->present) return;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && roots.rem > 0; ++i) xcb_screen_next(&roots);
    if (roots.rem <= 0) return;
    const xcb_screen_t* screen = roots.data;
    // Four bytes a pixel is the most a server writes, so no strip runs past the end.
    const size_t stride = size_t{screen->width_in_pixels} * 4;
    if (stride == 0) return;
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    xcb_shm_attach(connection, segment, static_cast<uint32_t>(shmid), 0);
    constexpr size_t kStripRows = 32;
    for (size_t offset = 0; offset + stride <= size;) {
        const size_t rows =
            std::min({kStripRows, (size - offset) / stride, size_t{screen->height_in_pixels}});
        if (rows == 0) break;
        const auto reply = takeReply<xcb_shm_get_image_reply_t>(
            connection,
            xcb_shm_get_image(connection, screen->root, 0, 0, screen->width_in_pixels,
                              static_cast<uint16_t>(rows), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment,
                              static_cast<uint32_t>(offset)),
            xcb_shm_get_image_reply);
        if (!reply) break;
        offset += rows * stride;
    }
    xcb_shm_detach(connection, segment);
    xcb_flush(connection);
}

}  // namespace

PixmapReader::PixmapReader(X11Connection& connection) : connection_(connection) {
    if (!connection_.extensions().shm) shmUnusable("the display has no MIT-SHM");
}

PixmapReader::~PixmapReader() {
    finishPrefault();
    plain_.reset();
    releaseSegment();
}

std::optional<PixelView> PixmapReader::read(Drawable drawable, int depth, Visual* visual, int x,
                                            int y, int width, int height, std::string& error) {
    plain_.reset();
    if (!connection_.alive()) {
        error = "the X server connection was lost";
        return std::nullopt;
    }
    // Until the segment is prepared, a read through it would cost more than copying.
    if (!shmFailed_ && segmentReady_) {
        bool retry = false;
        auto pixels = readShared(drawable, depth, visual, x, y, width, height, error, retry);
        if (pixels || !retry) return pixels;
    }
    return readPlain(drawable, visual, x, y, width, height, error);
}

std::optional<PixelView> PixmapReader::readShared(Drawable drawable, int depth, Visual* visual,
                                                  int x, int y, int width, int height,
                                                  std::string& error, bool& retry) {
    Display* dpy = connection_.display();
    const ImageOwner image(XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap,
                                           nullptr, &segment_, static_cast<unsigned>(width),
                                           static_cast<unsigned>(height)));
    if (!image) {
        retry = true;
        return std::nullopt;
    }
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
    if (!ensureSegment(bytes)) {
        retry = true;
        return std::nullopt;
    }
    image->data = segment_.shmaddr;
    image->obdata = reinterpret_cast<char*>(&segment_);
    // The pixels stay in the segment; only the image's description goes with the image.
    struct Unshare {
        XImage* image;
        ~Unshare() { image->data = nullptr; }
    } unshare{image.get()};
    ErrorTrap trap(connection_);
    // The request waits for its reply, so a refusal is known when it returns.
    const Status ok = XShmGetImage(dpy, drawable, image.get(), x, y, AllPlanes);
    std::optional<PixelView> pixels;
    if (ok) {
        pixels = normalise(image.get(), visual, error);
    } else {
        const int code = trap.sync();
        error = connection_.alive() ? "XShmGetImage: " + trap.describe(code)
                                    : "the X server connection was lost";
    }
    return pixels;
}

std::optional<PixelView> PixmapReader::readPlain(Drawable drawable, Visual* visual, int x, int y,
                                                 int width, int height, std::string& error) {
    ErrorTrap trap(connection_);
    plain_.reset(XGetImage(connection_.display(), drawable, x, y, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), AllPlanes, ZPixmap));
    if (!plain_) {
        const int code = trap.sync();
        error = connection_.alive() ? "XGetImage: " + trap.describe(code)
                                    : "the X server connection was lost";
        return std::nullopt;
    }
    return normalise(plain_.get(), visual, error);
}

std::optional<PixelView> PixmapReader::normalise(XImage* image, Visual* visual,
                                                 std::string& error) {
    // NOTE: an image of a pixmap carries no colour masks of its own; the window's visual has
    // them.
    const unsigned long red = visual ? visual->red_mask : image->red_mask;
    const unsigned long green = visual ? visual->green_mask : image->green_mask;
    const unsigned long blue = visual ? visual->blue_mask : image->blue_mask;
    const size_t stride = static_cast<size_t>(image->bytes_per_line);
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && red == 0xff0000 &&
        green == 0xff00 && blue == 0xff) {
        // Every 24- and 32-bit TrueColor visual of a little-endian server: already in order.
        return PixelView{reinterpret_cast<const uint8_t*>(image->data), image->width, image->height,
                         stride};
    }
    if (red == 0 || green == 0 || blue == 0) {
        error = "the window's visual is not TrueColor (depth " + std::to_string(image->depth) + ")";
        return std::nullopt;
    }
    // Other layouts (16-bit, big-endian, swapped channels) are rare; the general path is slow
    // but right.
    converted_.resize(static_cast<size_t>(image->width) * static_cast<size_t>(image->height) * 4);
    uint8_t* out = converted_.data();
    for (int row = 0; row < image->height; ++row) {
        for (int col = 0; col < image->width; ++col, out += 4) {
            const unsigned long pixel = XGetPixel(image, col, row);
            out[0] = channel(pixel, blue);
            out[1] = channel(pixel, green);
            out[2] = channel(pixel, red);
            out[3] = 0;
        }
    }
    return PixelView{converted_.data(), image->width, image->height,
                     static_cast<size_t>(image->width) * 4};
}

bool PixmapReader::ensureSegment(size_t bytes) {
    finishPrefault();
    if (shmFailed_) return false;
    if (capacity_ >= bytes) return true;
    releaseSegment();
    const size_t size = (bytes + kSegmentGranule - 1) / kSegmentGranule * kSegmentGranule;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) {
        shmUnusable(std::string("shmget: ") + std::strerror(errno));
        return false;
    }
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmUnusable(std::string("shmat: ") + std::strerror(errno));
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    segment_ = {};
    segment_.shmid = id;
    segment_.shmaddr = static_cast<char*>(address);
    segment_.readOnly = False;
    ErrorTrap trap(connection_);
    const Status attached = XShmAttach(connection_.display(), &segment_);
    const int code = trap.sync();
    // Marked for removal now, the segment goes away by itself once both sides let go, also
    // when this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached || code != 0 || !connection_.alive()) {
        // NOTE: a remote server has the extension but cannot reach our memory; it refuses the
        // attach (BadAccess), which is the sign to read with plain GetImage from now on.
        shmdt(address);
        segment_ = {};
        shmUnusable(code != 0 ? "XShmAttach: " + trap.describe(code) : "XShmAttach failed");
        return false;
    }
    capacity_ = size;
    diag("capture reads through a %zu KiB shared memory segment", size / 1024);
    return true;
}

// NOTE: the first touch of each page of a fresh segment costs a fault, in the server and again
// in this process, each a few microseconds or more: tens of milliseconds for a whole screen,
// the server's on its only thread. A thread of its own has both taken while the main loop
// serves requests; until it is done, captures read with plain GetImage, which needs neither.
void PixmapReader::prepare(size_t bytes) {
    if (!connection_.alive() || !ensureSegment(bytes)) return;
    segmentReady_ = false;
    prefault_ = std::thread([this, display = std::string(DisplayString(connection_.display())),
                             id = segment_.shmid, address = segment_.shmaddr, size = capacity_] {
        touchInServer(display, id, size);
        // Then this process's own mapping of them.
        posix::mapPagesForReading(address, size);
        segmentReady_ = true;
    });
}

void PixmapReader::finishPrefault() {
    if (prefault_.joinable()) prefault_.join();
}

void PixmapReader::releaseSegment() {
    if (capacity_ == 0) return;
    if (connection_.alive()) {
        ErrorTrap trap(connection_);
        XShmDetach(connection_.display(), &segment_);
        trap.sync();
    }
    shmdt(segment_.shmaddr);
    segment_ = {};
    capacity_ = 0;
}

void PixmapReader::shmUnusable(const std::string& why) {
    if (!shmFailed_) diag("capture reads with plain GetImage: %s", why.c_str());
    shmFailed_ = true;
}

}  // namespace ch::platform::x11
