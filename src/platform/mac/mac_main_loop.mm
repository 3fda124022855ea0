#include "platform/mac/mac_main_loop.h"

#import <AppKit/AppKit.h>
#include <dispatch/dispatch.h>
#include <pthread/qos.h>

#include <memory>
#include <utility>

namespace ch::platform::mac {
namespace {

// A block copies what it captures, and it is copied itself on its way to the queue; the work
// moves once into a shared holder instead.
dispatch_block_t blockFor(std::function<void()> fn) {
    auto work = std::make_shared<std::function<void()>>(std::move(fn));
    return ^{
      (*work)();
    };
}

}  // namespace

void MacMainLoop::post(std::function<void()> fn) {
    // Called from the reader thread, which has no autorelease pool of its own: whatever the
    // block and the queue autorelease is drained here rather than leaked.
    @autoreleasepool {
        dispatch_async(dispatch_get_main_queue(), blockFor(std::move(fn)));
    }
}

void MacMainLoop::readerThreadStarted() {
    // Each request is a person's or an agent's action waiting for its answer.
    pthread_set_qos_class_self_np(QOS_CLASS_USER_INITIATED, 0);
}

void MacMainLoop::addTimer(std::chrono::nanoseconds delay, std::function<void()> fn) {
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay.count()), dispatch_get_main_queue(),
                   blockFor(std::move(fn)));
}

void MacMainLoop::run() {
    [[NSApplication sharedApplication] run];
}

void MacMainLoop::quit() {
    [NSApp stop:nil];
    // NOTE: stop: takes effect only once the application has handled its next event, and
    // work from the main queue is not an event; an application-defined one wakes the loop.
    NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [NSApp postEvent:wake atStart:NO];
}

}  // namespace ch::platform::mac
