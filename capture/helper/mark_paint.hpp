#pragma once
// The marks drawn on a capture (rectangles, arrows, pen strokes, mosaics), in the window and in
// the output picture alike.

#include <cairo.h>

#include <string>
#include <vector>

#include "capture/helper/cairo_handles.hpp"
#include "capture/helper/geometry.hpp"
#include "capture/helper/toolbar.hpp"

namespace quorvin::capture {

struct Mark {
  std::string tool;
  std::vector<Point> points;  // a new mark starts with two copies of its start point
  void translate(Point delta);
};

inline constexpr Rgb kMarkColour{232, 60, 60};

// Strokes are drawn half a pixel in, so that a line at integer x covers the pixel column x, as on
// a raster whose pixel centres lie on the integers.
inline constexpr double kHalf = 0.5;

inline void set_colour(cairo_t* cr, Rgb c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

/// Draws one mark; a mosaic samples `desktop`, the frozen image of window size `size`.
void draw_mark(cairo_t* cr, const Mark& mark, const Surface& desktop, Size size);

/// The rectangle `selection` of `desktop` with `marks` drawn on it, as an RGB24 surface; empty
/// when drawing failed.
Surface render_selection(const Surface& desktop, Size size, const Rect& selection, const std::vector<Mark>& marks);

}  // namespace quorvin::capture
