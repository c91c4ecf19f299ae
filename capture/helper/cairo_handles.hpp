#pragma once
// Owners of cairo and Pango handles: one reference each, released when the owner goes.

#include <cairo.h>
#include <glib-object.h>

#include <memory>
#include <utility>

namespace quorvin::capture {

/// A counted reference to a cairo surface; copies take another reference.
class Surface {
 public:
  Surface() = default;
  /// Takes over a reference the caller owns (as from cairo_image_surface_create).
  static Surface adopt(cairo_surface_t* surface) { return Surface(surface); }
  Surface(const Surface& other) : m_surface(other.m_surface ? cairo_surface_reference(other.m_surface) : nullptr) {}
  Surface(Surface&& other) noexcept : m_surface(std::exchange(other.m_surface, nullptr)) {}
  Surface& operator=(Surface other) noexcept {
    std::swap(m_surface, other.m_surface);
    return *this;
  }
  ~Surface() {
    if (m_surface) cairo_surface_destroy(m_surface);
  }

  cairo_surface_t* get() const { return m_surface; }
  explicit operator bool() const { return m_surface != nullptr; }
  bool ok() const { return m_surface && cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(m_surface); }
  int height() const { return cairo_image_surface_get_height(m_surface); }

 private:
  explicit Surface(cairo_surface_t* surface) : m_surface(surface) {}
  cairo_surface_t* m_surface = nullptr;
};

struct CairoRelease {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Cairo = std::unique_ptr<cairo_t, CairoRelease>;

struct GObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease>;

/// cairo_save/cairo_restore for one scope.
class SavedState {
 public:
  explicit SavedState(cairo_t* cr) : m_cr(cr) { cairo_save(cr); }
  ~SavedState() { cairo_restore(m_cr); }
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;

 private:
  cairo_t* m_cr;
};

}  // namespace quorvin::capture
