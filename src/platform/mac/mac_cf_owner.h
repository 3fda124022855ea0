#pragma once

// One retain of a CoreFoundation object (CoreGraphics, accessibility and input-source
// objects are ones too), taken over from the create or copy call that made it and given back
// by its owner.

#include <memory>
#include <type_traits>

// CoreFoundation's own declaration (CFTypeRef is a const void*), so that the header stands
// without the system's headers: every header of the backend compiles as plain C++ too.
extern "C" void CFRelease(const void* object);

namespace ch::platform::mac {

struct CFReleaser {
    void operator()(const void* object) const {
        if (object) CFRelease(object);
    }
};
// `Ref` is the reference type as the framework names it (CFArrayRef, CGColorRef, ...).
template <class Ref>
using CFOwner = std::unique_ptr<std::remove_pointer_t<Ref>, CFReleaser>;

}  // namespace ch::platform::mac
