#include "platform/x11/x11_capture.h"

namespace ch::platform::x11 {

X11ScreenCapture::X11ScreenCapture(X11Connection* connection, MainLoop& loop)
    : connection_(connection), loop_(loop) {}

X11ScreenCapture::~X11ScreenCapture() = default;

bool X11ScreenCapture::available() const {
    return connection_ != nullptr && connection_->alive() && connection_->extensions().composite;
}

void X11ScreenCapture::shareableContent(Completion<ShareableContent> done) {
    done({std::nullopt, "screen capture is not implemented yet"});
}

void X11ScreenCapture::captureDisplay(const CaptureRequest&, Completion<Image> done) {
    done({std::nullopt, "screen capture is not implemented yet"});
}

}  // namespace ch::platform::x11
