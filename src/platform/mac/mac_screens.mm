#include "platform/mac/mac_screens.h"

#import <AppKit/AppKit.h>
#import <Carbon/Carbon.h>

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

// The panel never becomes the key window: a click on its label must not take the keyboard
// from the application being controlled.
@interface MacIndicatorPanel : NSPanel
@end

@implementation MacIndicatorPanel

- (BOOL)canBecomeKeyWindow {
    return NO;
}

- (BOOL)canBecomeMainWindow {
    return NO;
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

// The Stop shortcut the panel's label names: ⌘⇧Esc, as a hot key of this application. A hot
// key needs no Accessibility permission (an event monitor for other applications' keys
// would) and reaches the helper whichever application is active.
constexpr UInt32 kStopKey = kVK_Escape;
constexpr UInt32 kStopModifiers = cmdKey | shiftKey;
constexpr OSType kStopSignature = 0x54727376;  // 'Trsv'

OSStatus stopHotKeyPressed(EventHandlerCallRef, EventRef event, void* target) {
    EventHotKeyID pressed{};
    if (GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr,
                          sizeof(pressed), nullptr, &pressed) != noErr ||
        pressed.signature != kStopSignature) {
        return noErr;
    }
    MacStopTarget* stop = (__bridge MacStopTarget*)target;
    [stop stopPressed:nil];
    return noErr;
}

class MacPanel final : public Panel, public PanelWhereabouts {
  public:
    MacPanel(NSPanel* panel, MacStopTarget* target) : panel_(panel), target_(target) {
        const EventTypeSpec pressed{kEventClassKeyboard, kEventHotKeyPressed};
        // The target lives as long as this panel, which removes the handler first.
        if (InstallEventHandler(GetApplicationEventTarget(), NewEventHandlerUPP(stopHotKeyPressed),
                                1, &pressed, (__bridge void*)target_, &handler_) != noErr) {
            handler_ = nullptr;
        }
    }
    ~MacPanel() override {
        orderOut();
        if (handler_) RemoveEventHandler(handler_);
    }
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
    void orderFront() override {
        [panel_ orderFrontRegardless];
        // Only while the panel shows: the shortcut is the user's again once it is hidden.
        if (!hotKey_ && handler_) {
            const EventHotKeyID stopKey{kStopSignature, 1};
            if (RegisterEventHotKey(kStopKey, kStopModifiers, stopKey, GetApplicationEventTarget(),
                                    0, &hotKey_) != noErr) {
                hotKey_ = nullptr;
            }
        }
    }
    void orderOut() override {
        [panel_ orderOut:nil];
        if (hotKey_) {
            UnregisterEventHotKey(hotKey_);
            hotKey_ = nullptr;
        }
    }
    // The system may move the panel (to another screen, when screens change): read it back.
    PanelWhereabouts* whereabouts() override { return this; }
    std::optional<Rect> frame() override {
        if (![panel_ isVisible]) return std::nullopt;
        return globalFromAppKit(rectOf([panel_ frame]), primaryTop());
    }

  private:
    NSPanel* panel_;
    // Held for the button, which refers to its target without keeping it, and the hot key.
    MacStopTarget* target_;
    EventHandlerRef handler_ = nullptr;
    EventHotKeyRef hotKey_ = nullptr;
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

    NSPanel* panel = [[MacIndicatorPanel alloc]
        initWithContentRect:[row frame]
                  styleMask:static_cast<NSWindowStyleMask>(kPanelStyle)
                    backing:static_cast<NSBackingStoreType>(kBufferedBacking)
                      defer:NO];
    if (!panel) return nullptr;
    [panel setTitleVisibility:static_cast<NSWindowTitleVisibility>(kTitleHidden)];
    [panel setTitlebarAppearsTransparent:YES];
    [panel setLevel:kStatusWindowLevel];
    [panel setHidesOnDeactivate:NO];
    // It stays where it was put: the core refuses points over it, and a hit test there would
    // ask this very process, busy waiting for the answer.
    [panel setMovable:NO];
    [panel setMovableByWindowBackground:NO];
    [panel setReleasedWhenClosed:NO];
    [panel setCollectionBehavior:static_cast<NSWindowCollectionBehavior>(kAllSpacesAndFullScreen)];
    [panel setContentView:row];
    return std::make_unique<MacPanel>(panel, target);
}

}  // namespace ch::platform::mac
