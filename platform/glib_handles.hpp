#pragma once
// Small owners for GLib handles, shared by the platform code built on GLib (gtk/, gstreamer/,
// libsecret/ and platform/'s own GLib calls): one ref-counted type for GObjects and unique owners
// for the rest. Nothing outside these types calls an unref or free function by hand.

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace quorvin::platform::glib {

/// One strong reference to a GObject.
template <class T>
class ObjectRef {
 public:
  ObjectRef() = default;
  /// Takes over a reference the caller owns (a "transfer full" result).
  static ObjectRef adopt(T* object) { return ObjectRef(object); }
  /// Adds a reference to an object owned elsewhere; sinks a floating reference.
  static ObjectRef retain(T* object) {
    if (object) g_object_ref_sink(object);
    return ObjectRef(object);
  }

  ObjectRef(const ObjectRef& other) : m_object(other.m_object) {
    if (m_object) g_object_ref(m_object);
  }
  ObjectRef(ObjectRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  ObjectRef& operator=(ObjectRef other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }
  ~ObjectRef() {
    if (m_object) g_object_unref(m_object);
  }

  T* get() const { return m_object; }
  T* release() { return std::exchange(m_object, nullptr); }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  explicit ObjectRef(T* object) : m_object(object) {}
  T* m_object = nullptr;
};

template <class T, void (*Free)(T*)>
struct HandleDeleter {
  void operator()(T* handle) const {
    if (handle) Free(handle);
  }
};

inline void free_gchar(gchar* text) { g_free(text); }
inline void free_object_list(GList* list) { g_list_free_full(list, g_object_unref); }

using GErrorPtr = std::unique_ptr<GError, HandleDeleter<GError, g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, HandleDeleter<GBytes, g_bytes_unref>>;
using GCharPtr = std::unique_ptr<gchar, HandleDeleter<gchar, free_gchar>>;
/// A NULL-terminated array of strings (a GStrv) and the strings in it.
using GStrvPtr = std::unique_ptr<gchar*, HandleDeleter<gchar*, g_strfreev>>;
using GVariantPtr = std::unique_ptr<GVariant, HandleDeleter<GVariant, g_variant_unref>>;
using GVariantIterPtr = std::unique_ptr<GVariantIter, HandleDeleter<GVariantIter, g_variant_iter_free>>;
using GHashTablePtr = std::unique_ptr<GHashTable, HandleDeleter<GHashTable, g_hash_table_unref>>;
using GSourcePtr = std::unique_ptr<GSource, HandleDeleter<GSource, g_source_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, HandleDeleter<GMainContext, g_main_context_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, HandleDeleter<GMainLoop, g_main_loop_unref>>;
/// A list that owns both its links and one reference to each GObject in it.
using GObjectListPtr = std::unique_ptr<GList, HandleDeleter<GList, free_object_list>>;

/// A GError out-parameter that owns what it receives: `call(..., error.out())`.
class ErrorSlot {
 public:
  GError** out() { return &m_error; }
  GError* get() const { return m_error; }
  explicit operator bool() const { return m_error != nullptr; }
  std::string message() const { return m_error ? m_error->message : std::string(); }
  ~ErrorSlot() {
    if (m_error) g_error_free(m_error);
  }

 private:
  GError* m_error = nullptr;
};

}  // namespace quorvin::platform::glib
