// One owner for every GLib/GObject reference: unique pointers whose deleter
// gives the reference back.
#pragma once

#include <glib-object.h>

#include <memory>

namespace quelmo::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new (owned) reference.
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}
// Adds a reference to a borrowed object.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// A reference that copies of a callback share (std::function must be copyable).
template <class T>
std::shared_ptr<T> share(T* object) {
  return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)), GObjectUnref());
}

// The deleter for a type that is no GObject: it gives its reference (or
// its memory) back through a function of its own.
template <auto unref>
struct UnrefWith {
  template <class T>
  void operator()(T* object) const {
    unref(object);
  }
};

using GCharPtr = std::unique_ptr<gchar, UnrefWith<g_free>>;
using GErrorPtr = std::unique_ptr<GError, UnrefWith<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, UnrefWith<g_bytes_unref>>;

// Hands a C++ object to a C callback's user data; the matching destroy
// notify (or the callback itself, through takeBack) ends its life.
template <class T>
gpointer handOver(std::unique_ptr<T> object) {
  return object.release();
}
template <class T>
std::unique_ptr<T> takeBack(gpointer object) {
  return std::unique_ptr<T>(static_cast<T*>(object));
}
template <class T>
void destroyHandedOver(gpointer object) {
  takeBack<T>(object);
}

}  // namespace quelmo::gtk
