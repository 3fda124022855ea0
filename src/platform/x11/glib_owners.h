#pragma once

// Owners of GLib and GIO handles, each freed by its deleter.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace ch::platform::x11 {

// A source on the main context (an idle, a timeout, a descriptor watch) that its owner made,
// removed with the owner. A source owned so is an owner with a deleter, not deferred work
// that may outlive its object: its callback may use the owner itself. A callback that ends
// its source (returns G_SOURCE_REMOVE) calls release() first, since GLib drops the id then.
class SourceId {
  public:
    SourceId() = default;
    explicit SourceId(guint id) : id_(id) {}
    SourceId(SourceId&& other) noexcept : id_(other.release()) {}
    SourceId& operator=(SourceId&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;
    ~SourceId() { reset(); }

    guint get() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    // Forgets the id without removing the source: GLib has ended it.
    guint release() { return std::exchange(id_, 0); }
    // Removes the source held, if any, and holds `id` instead.
    void reset(guint id = 0) {
        if (id_ != 0) g_source_remove(id_);
        id_ = id;
    }

  private:
    guint id_ = 0;
};

struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
// A reference to a GObject (a bus connection, an application's info).
template <class T>
using ObjectOwner = std::unique_ptr<T, ObjectUnref>;

struct ObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
// A list of GObject references (g_app_info_get_all), each let go with the list.
using ObjectListOwner = std::unique_ptr<GList, ObjectListFree>;

struct VariantUnref {
    void operator()(GVariant* variant) const {
        if (variant) g_variant_unref(variant);
    }
};
// A GVariant that was handed over with its reference (a method call's reply).
using VariantOwner = std::unique_ptr<GVariant, VariantUnref>;

struct GFree {
    void operator()(gpointer data) const { g_free(data); }
};
// Memory GLib allocated for the caller (a string).
template <class T>
using GOwned = std::unique_ptr<T, GFree>;

// An error a GLib call may fill in, freed with its owner.
class ErrorOwner {
  public:
    ErrorOwner() = default;
    ErrorOwner(const ErrorOwner&) = delete;
    ErrorOwner& operator=(const ErrorOwner&) = delete;
    ~ErrorOwner() { g_clear_error(&error_); }
    // Where a call writes its error.
    GError** out() { return &error_; }
    explicit operator bool() const { return error_ != nullptr; }
    const char* message() const { return error_ && error_->message ? error_->message : "?"; }

  private:
    GError* error_ = nullptr;
};

}  // namespace ch::platform::x11
