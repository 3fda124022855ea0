#include "platform/mac/mac_screens.h"

#import <AppKit/AppKit.h>

#include <utility>

#include "platform/mac/mac_geometry.h"

// The Stop button's target. NSControl holds its target weakly, so the panel keeps it.
@interface MacStopTarget : NSObject
- (instancetype)initWithAction:(std::function<void()>)action;
- (void)stopPressed:(id)sender;
@end

// The Stop button: it acts on the first click even while the helper is inactive, instead of
// spending that click on making the panel key.
@interface MacStopButton : NSButton
@end

@implementation MacStopButton

- (BOOL)acceptsFirstMouse:(NSEvent*)event {
    (void)event;
    return YES;
}

@end

@implementation MacStopTarget {
    std::function<void()> _action;
}

- (instancetype)initWithAction:(std::function<void()>)action {
    if ((self = [super init])) _action = std::move(action);
    return self;
}

- (void)stopPressed:(id)sender {
    (void)sender;
    if (_action) _action();
}

@end

namespace ch::platform::mac {
namespace {

// Window settings of the panel, as numbers: they are the contract, and not every header set
// spells them with the same names and values.
// Titled (1) plus non-activating panel (128): neither showing nor clicking the panel makes the
// helper the active application.
constexpr NSUInteger kPanelStyle = 129;
constexpr NSUInteger kBufferedBacking = 2;
constexpr NSInteger kTitleHidden = 1;
// The status window level, above ordinary windows.
constexpr NSInteger kStatusWindowLevel = 25;
// Can join all spaces (1) plus full-screen auxiliary (256): the panel follows the user to
// every space and over full-screen windows.
constexpr NSUInteger kAllSpacesAndFullScreen = 257;

// The seam's global space has its origin at the top-left corner of the primary screen: the
// first of `screens`, whose AppKit frame starts at (0, 0) and grows upward. NOTE: this is
// not `mainScreen`, which is whichever screen holds the key window.
double primaryTop() {
    NSArray<NSScreen*>* all = [NSScreen screens];
    if ([all count] == 0) return 0;
    return NSMaxY([[all firstObject] frame]);
}

Rect rectOf(NSRect r) {
    return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

Screen screenOf(NSScreen* screen, double top) {
    return {globalFromAppKit(rectOf([screen frame]), top),
            globalFromAppKit(rectOf([screen visibleFrame]), top)};
}

NSString* stringOf(const std::string& text) {
    NSString* s = [[NSString alloc] initWithBytes:text.data()
                                           length:text.size()
                                         encoding:NSUTF8StringEncoding];
    return s ? s : @"";
}

class MacPanel final : public Panel {
  public:
    MacPanel(NSPanel* panel, MacStopTarget* target) : panel_(panel), target_(target) {}
    ~MacPanel() override { [panel_ orderOut:nil]; }
    MacPanel(const MacPanel&) = delete;
    MacPanel& operator=(const MacPanel&) = delete;

    Size size() override {
        NSSize s = [panel_ frame].size;
        return {s.width, s.height};
    }
    void setTopLeft(Point topLeft) override {
        const Point corner = appKitFromGlobal(topLeft, primaryTop());
        [panel_ setFrameTopLeftPoint:NSMakePoint(corner.x, corner.y)];
    }
    void orderFront() override { [panel_ orderFrontRegardless]; }
    void orderOut() override { [panel_ orderOut:nil]; }

  private:
    NSPanel* panel_;
    // Only held: the button refers to its target without keeping it.
    [[maybe_unused]] MacStopTarget* target_;
};

}  // namespace

std::optional<Screen> MacScreens::mainScreen() {
    NSScreen* screen = [NSScreen mainScreen];
    if (!screen) return std::nullopt;
    return screenOf(screen, primaryTop());
}

std::vector<Screen> MacScreens::screens() {
    const double top = primaryTop();
    std::vector<Screen> result;
    for (NSScreen* screen in [NSScreen screens]) result.push_back(screenOf(screen, top));
    return result;
}

std::unique_ptr<Panel> MacScreens::createPanel(const std::string& label,
                                               const std::string& buttonTitle,
                                               std::function<void()> onStop) {
    MacStopTarget* target = [[MacStopTarget alloc] initWithAction:std::move(onStop)];
    NSTextField* text = [NSTextField labelWithString:stringOf(label)];
    NSButton* button = [MacStopButton buttonWithTitle:stringOf(buttonTitle)
                                               target:target
                                               action:@selector(stopPressed:)];
    NSStackView* row = [NSStackView stackViewWithViews:@[ text, button ]];
    [row setOrientation:NSUserInterfaceLayoutOrientationHorizontal];
    [row setEdgeInsets:NSEdgeInsetsMake(8, 12, 8, 12)];
    const NSSize fitting = [row fittingSize];
    [row setFrame:NSMakeRect(0, 0, fitting.width, fitting.height)];

    NSPanel* panel =
        [[NSPanel alloc] initWithContentRect:[row frame]
                                   styleMask:static_cast<NSWindowStyleMask>(kPanelStyle)
                                     backing:static_cast<NSBackingStoreType>(kBufferedBacking)
                                       defer:NO];
    if (!panel) return nullptr;
    [panel setTitleVisibility:static_cast<NSWindowTitleVisibility>(kTitleHidden)];
    [panel setTitlebarAppearsTransparent:YES];
    [panel setLevel:kStatusWindowLevel];
    [panel setHidesOnDeactivate:NO];
    [panel setReleasedWhenClosed:NO];
    [panel setCollectionBehavior:static_cast<NSWindowCollectionBehavior>(kAllSpacesAndFullScreen)];
    [panel setContentView:row];
    return std::make_unique<MacPanel>(panel, target);
}

}  // namespace ch::platform::mac
