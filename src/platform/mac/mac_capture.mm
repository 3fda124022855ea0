#include "platform/mac/mac_capture.h"

#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>
#import <ScreenCaptureKit/ScreenCaptureKit.h>
#include <dispatch/dispatch.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/mac/mac_cf_owner.h"
#include "platform/mac/mac_window_levels.h"

// ScreenCaptureKit's classes come with macOS 12.3, its screenshot call with 14.0. The binary
// loads on older systems too (where it only answers that the system is unsupported), so what
// uses them says so and the entry points check the version at run time.
#define HELPER_MACOS_SINCE(version) __attribute__((availability(macos, introduced = version)))

namespace ch::platform::mac {

struct MacScreenCapture::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The colour for every pixel no included window covers. NOTE: the stream configuration
    // does not promise to retain its background colour, so the colour lives here, for as long
    // as the capture service, and is made anew only when the requested colour changes.
    CGColorRef backgroundColor(Rgb rgb) {
        if (background && rgb == backgroundRgb) return background.get();
        CGColorRef made =
            rgb.r == rgb.g && rgb.g == rgb.b
                ? CGColorCreateGenericGray(rgb.r / 255.0, 1.0)
                : CGColorCreateGenericRGB(rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0, 1.0);
        if (!made) return background.get();
        background.reset(made);  // this State owns the new colour from here on
        backgroundRgb = rgb;
        return made;
    }

    // The content last handed to the core, until its screenshot is done: captures name its
    // windows and displays by id. Held untyped, as its class is newer than the lowest target.
    id content = nil;
    // Content requests made so far, and how many of them the core is done with: an answer
    // that comes after its screenshot gave up (the core waits 5 s) is not kept.
    uint64_t contentAsked = 0;
    uint64_t contentReleased = 0;
    CFOwner<CGColorRef> background;
    Rgb backgroundRgb;
};

namespace {

Rect rectOf(CGRect r) {
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

std::string errorText(NSError* error, const char* fallback) {
    const char* text = error ? [[error localizedDescription] UTF8String] : nullptr;
    return text ? text : fallback;
}

HELPER_MACOS_SINCE(12.3) ShareableContent describe(SCShareableContent* content) {
    ShareableContent result;
    for (SCWindow* window in [content windows]) {
        CaptureWindow w;
        // ScreenCaptureKit reports frames in the seam's own space: top-left origin, y down.
        w.frame = rectOf([window frame]);
        w.onScreen = [window isOnScreen];
        w.layer = windowLayerOfLevel(static_cast<int64_t>([window windowLayer]));
        SCRunningApplication* owner = [window owningApplication];
        if (owner) {
            const char* bundleId = [[owner bundleIdentifier] UTF8String];
            w.bundleId = std::string(bundleId ? bundleId : "");
        }
        w.id = [window windowID];
        result.windows.push_back(std::move(w));
    }
    for (SCDisplay* display in [content displays]) {
        result.displays.push_back({rectOf([display frame]), [display displayID]});
    }
    return result;
}

// Draws the capture into pixels of exactly the requested size, rows top to bottom, 4 bytes
// per pixel (R, G, B, unused); none when the bitmap cannot be made.
std::optional<Image> rasterize(CGImageRef image, int width, int height) {
    Image out;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    const CFOwner<CGColorSpaceRef> space(CGColorSpaceCreateDeviceRGB());
    if (!space) return std::nullopt;
    // Bitmap info 5: no alpha, the last byte of each pixel skipped; components in R, G, B order.
    const CFOwner<CGContextRef> owned(CGBitmapContextCreate(
        out.pixels.data(), static_cast<std::size_t>(width), static_cast<std::size_t>(height), 8,
        static_cast<std::size_t>(width) * 4, space.get(), kCGImageAlphaNoneSkipLast));
    CGContextRef context = owned.get();
    if (!context) return std::nullopt;
    // The capture was asked for at this size already; filling the whole rectangle keeps the
    // promised size should the system round differently.
    CGContextDrawImage(context, CGRectMake(0, 0, width, height), image);
    return out;
}

template <class T>
void finishOnMain(std::shared_ptr<Completion<T>> done, std::shared_ptr<Outcome<T>> outcome) {
    dispatch_async(dispatch_get_main_queue(), ^{
      (*done)(std::move(*outcome));
    });
}

constexpr const char* kNeedsNewerSystem = "screen capture needs macOS 14 or later";

}  // namespace

MacScreenCapture::MacScreenCapture() : state_(std::make_shared<State>()) {}

MacScreenCapture::~MacScreenCapture() = default;

CaptureCapabilities MacScreenCapture::capabilities() {
    CaptureCapabilities can;
    // The content filter can leave the menu bar out from macOS 14.2 on.
    if (@available(macOS 14.2, *)) can.leavesOutMenuBar = true;
    can.retainedContent = this;
    return can;
}

void MacScreenCapture::shareableContent(Completion<ShareableContent> done) {
    auto finish = std::make_shared<Completion<ShareableContent>>(std::move(done));
    std::shared_ptr<State> state = state_;
    const uint64_t asked = ++state->contentAsked;
    if (@available(macOS 14.0, *)) {
        [SCShareableContent getShareableContentWithCompletionHandler:^(SCShareableContent* content,
                                                                       NSError* error) {
          // NOTE: the handler runs on a queue of the framework's choosing; the state and the
          // core are touched on the main queue only.
          dispatch_async(dispatch_get_main_queue(), ^{
            if (!content) {
                (*finish)(
                    {std::nullopt, errorText(error, "the shareable content is not available")});
                return;
            }
            if (asked > state->contentReleased) state->content = content;
            (*finish)({describe(content), {}});
          });
        }];
    } else {
        auto outcome = std::make_shared<Outcome<ShareableContent>>();
        outcome->error = kNeedsNewerSystem;
        finishOnMain(finish, outcome);
    }
}

void MacScreenCapture::releaseContent() {
    state_->content = nil;
    state_->contentReleased = state_->contentAsked;
}

void MacScreenCapture::captureDisplay(const CaptureRequest& request, Completion<Image> done) {
    auto finish = std::make_shared<Completion<Image>>(std::move(done));
    auto outcome = std::make_shared<Outcome<Image>>();
    if (@available(macOS 14.0, *)) {
        SCShareableContent* content = state_->content;

        SCDisplay* display = nil;
        for (SCDisplay* candidate in [content displays]) {
            if ([candidate displayID] == request.display.id) {
                display = candidate;
                break;
            }
        }
        if (!display) {
            outcome->error = "the display is not in the shareable content";
            finishOnMain(finish, outcome);
            return;
        }
        NSMutableArray<SCWindow*>* windows = [NSMutableArray array];
        for (const CaptureWindow& wanted : request.windows) {
            for (SCWindow* candidate in [content windows]) {
                if ([candidate windowID] == wanted.id) {
                    [windows addObject:candidate];
                    break;
                }
            }
        }

        SCContentFilter* filter = [[SCContentFilter alloc] initWithDisplay:display
                                                          includingWindows:windows];
        if (!request.includeMenuBar) {
            if (@available(macOS 14.2, *)) {
                [filter setIncludeMenuBar:NO];
            }
        }
        SCStreamConfiguration* configuration = [[SCStreamConfiguration alloc] init];
        [configuration setWidth:static_cast<std::size_t>(request.width)];
        [configuration setHeight:static_cast<std::size_t>(request.height)];
        [configuration setShowsCursor:request.showsCursor];
        [configuration setIgnoreShadowsDisplay:request.ignoreShadows];
        [configuration setBackgroundColor:state_->backgroundColor(request.background)];

        const int width = request.width;
        const int height = request.height;
        [SCScreenshotManager
            captureImageWithFilter:filter
                     configuration:configuration
                 completionHandler:^(CGImageRef image, NSError* error) {
                   // Runs on a queue of the framework's: its autoreleased
                   // objects are drained here, with each capture.
                   @autoreleasepool {
                       // The image is only borrowed for the handler's duration, so it is
                       // converted here, off the main thread, and only the pixels travel
                       // on.
                       if (image) {
                           outcome->value = rasterize(image, width, height);
                           if (!outcome->value)
                               outcome->error = "the display capture could not be read";
                       } else {
                           outcome->error =
                               errorText(error, "the display capture returned no image");
                       }
                       finishOnMain(finish, outcome);
                   }
                 }];
    } else {
        outcome->error = kNeedsNewerSystem;
        finishOnMain(finish, outcome);
    }
}

}  // namespace ch::platform::mac
