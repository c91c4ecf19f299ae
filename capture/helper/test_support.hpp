#pragma once
// Fixtures of the capture window's tests: frozen images and event scripts.

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <random>

#include "capture/helper/capture_model.hpp"

namespace quorvin::capture::testing {

/// An RGB24 image whose pixel (x, y) is (x mod 256, y mod 256, (x + y) mod 256), or random noise.
inline Surface pattern_surface(int width, int height, bool noise = false) {
  Surface s = Surface::adopt(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x)
      row[x] = noise ? (random() & 0xffffff) : ((x & 255u) << 16 | (y & 255u) << 8 | ((x + y) & 255u));
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

inline Surface uniform_surface(int width, int height, Rgb c) {
  Surface s = Surface::adopt(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  cairo_t* cr = cairo_create(s.get());
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s.get());
  return s;
}

inline Rgb pixel(const Surface& s, int x, int y) {
  cairo_surface_flush(s.get());
  const unsigned char* data = cairo_image_surface_get_data(s.get());
  std::uint32_t v = reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(s.get()))[x];
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

/// A left-button drag from `from` to `to`, with one move on the way.
inline Effects drag(CaptureModel& model, Point from, Point to) {
  Effects fx = model.press(MouseButton::Left, from);
  fx.merge(model.move({(from.x + to.x) / 2, (from.y + to.y) / 2}));
  fx.merge(model.move(to));
  fx.merge(model.release(MouseButton::Left, to, false));
  return fx;
}

inline KeyInput letter(char c, bool ctrl = false) {
  KeyInput k;
  k.key = Key::Letter;
  k.letter = c;
  k.ctrl = ctrl;
  return k;
}

inline KeyInput key(Key which) {
  KeyInput k;
  k.key = which;
  return k;
}

/// A fresh directory under the system's temporary folder, removed at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "capture-test-XXXXXX").string();
    m_path = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(m_path); }
  const std::filesystem::path& path() const { return m_path; }
  std::size_t entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(m_path)) ++n;
    return n;
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace quorvin::capture::testing
