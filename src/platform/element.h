#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace ch::platform {

// The backend's reference to one accessibility element. Equality and hash are the
// platform's own notion of "the same element".
class ElementRef {
  public:
    virtual ~ElementRef() = default;
    // Implementations must keep this consistent with hash(): equal references need equal hashes,
    // or lookups in hashed containers miss.
    virtual bool equals(const ElementRef& other) const = 0;
    virtual std::size_t hash() const = 0;
};

// A shared, cheap-to-copy handle to an accessibility element.
class Element {
  public:
    Element() = default;
    explicit Element(std::shared_ptr<const ElementRef> ref) : ref_(std::move(ref)) {}

    bool valid() const { return ref_ != nullptr; }
    const ElementRef* ref() const { return ref_.get(); }
    template <class T>
    const T* as() const {
        // Yields null for an empty handle as well as for a reference of another type.
        return dynamic_cast<const T*>(ref_.get());
    }

    // Two empty handles are equal through the pointer test; one empty handle equals no valid one,
    // so equals() runs only with both present.
    bool operator==(const Element& o) const {
        if (ref_ == o.ref_) return true;
        if (!ref_ || !o.ref_) return false;
        return ref_->equals(*o.ref_);
    }
    std::size_t hash() const { return ref_ ? ref_->hash() : 0; }

  private:
    std::shared_ptr<const ElementRef> ref_;
};

struct ElementHash {
    std::size_t operator()(const Element& e) const { return e.hash(); }
};

}  // namespace ch::platform

template <>
struct std::hash<ch::platform::Element> {
    std::size_t operator()(const ch::platform::Element& e) const { return e.hash(); }
};
