/*
 * Draws marks with cairo and builds the cropped picture that contains them. draw_mark picks the
 * drawing by the mark's tool name, and a name it does not know draws nothing. render_selection
 * copies the selected part of the desktop and then replays the marks in list order, so later ones
 * cover earlier ones. Mosaics sample the untouched desktop image, not what has been painted so
 * far, so a mosaic hides earlier marks beneath it instead of pixelating them.
 */
#include "capture/helper/mark_paint.hpp"

#include <algorithm>
#include <cmath>

namespace quorvin::capture {

// Nothing is clamped here, so points may leave the image; a caller that wants them inside must
// limit the delta.
void Mark::translate(Point delta) {
  for (Point& p : points) {
    p.x += delta.x;
    p.y += delta.y;
  }
}

namespace {

void mark_pen(cairo_t* cr) {
  set_colour(cr, kMarkColour);
  cairo_set_line_width(cr, 3);
  // Round caps also make a pen stroke of two equal points visible: cairo draws such a zero-length
  // line as a dot.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
}

// Shrinks the area to one pixel per block, then enlarges it without smoothing. The area must not
// be empty, as its sides are divisors.
void draw_mosaic(cairo_t* cr, const Rect& r, const Surface& desktop) {
  // Rounded up, so that a block is at most 12 px wide: a width of 30 gives 41 / 12 = 3 blocks of
  // 10 px.
  const int sw = std::max(1, (r.width + 11) / 12);
  const int sh = std::max(1, (r.height + 11) / 12);
  Surface small = Surface::adopt(cairo_image_surface_create(CAIRO_FORMAT_RGB24, sw, sh));
  if (!small.ok()) return;
  {
    Cairo s(cairo_create(small.get()));
    // The scale comes before the source is set, so the offset below counts in desktop pixels.
    cairo_scale(s.get(), static_cast<double>(sw) / r.width, static_cast<double>(sh) / r.height);
    cairo_set_source_surface(s.get(), desktop.get(), -r.x, -r.y);
    cairo_pattern_set_filter(cairo_get_source(s.get()), CAIRO_FILTER_BILINEAR);
    // Padding repeats the border pixels; otherwise blocks at the image's edge would blend with the
    // transparent outside.
    cairo_pattern_set_extend(cairo_get_source(s.get()), CAIRO_EXTEND_PAD);
    cairo_set_operator(s.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(s.get());
  }
  cairo_surface_flush(small.get());
  // The clip and scale below must end with this mark, or the next one would be drawn through them.
  SavedState saved(cr);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_clip(cr);
  cairo_translate(cr, r.x, r.y);
  cairo_scale(cr, static_cast<double>(r.width) / sw, static_cast<double>(r.height) / sh);
  cairo_set_source_surface(cr, small.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
}

// The points must differ, since the direction is divided by their distance. From (0, 0) to (100,
// 0) the tip is at x = 100.5, the base at 82.5, and the base corners at y = 8 and y = -7.
void draw_arrow(cairo_t* cr, Point first, Point last) {
  const double fx = first.x + kHalf, fy = first.y + kHalf, lx = last.x + kHalf, ly = last.y + kHalf;
  const double dx = lx - fx, dy = ly - fy;
  const double length = std::hypot(dx, dy);
  const double ux = dx / length, uy = dy / length;
  // The head: 5 pen widths wide and 6 long, its tip at the end point; the shaft ends at its base.
  const double head_length = 6 * 3.0, half_width = 5 * 3.0 / 2;
  const double bx = lx - ux * head_length, by = ly - uy * head_length;
  // An arrow of 18 px or less is all head; a shaft would run backwards from the start to the base.
  if (length > head_length) {
    cairo_move_to(cr, fx, fy);
    cairo_line_to(cr, bx, by);
    cairo_stroke(cr);
  }
  cairo_move_to(cr, lx, ly);
  cairo_line_to(cr, bx - uy * half_width, by + ux * half_width);
  cairo_line_to(cr, bx + uy * half_width, by - ux * half_width);
  cairo_close_path(cr);
  cairo_fill(cr);
}

}  // namespace

void draw_mark(cairo_t* cr, const Mark& mark, const Surface& desktop, Size size) {
  if (mark.points.size() < 2) return;
  const Point first = mark.points.front(), last = mark.points.back();
  // Clamped to the image for rectangles and mosaics; arrows and pen strokes use the raw points.
  const Rect rect = selection_geometry::between(first, last, size);
  if (mark.tool == "mosaic") {
    if (!rect.empty()) draw_mosaic(cr, rect, desktop);
    return;
  }
  SavedState saved(cr);
  mark_pen(cr);
  if (mark.tool == "rectangle") {
    if (rect.empty()) return;
    cairo_rectangle(cr, rect.x + kHalf, rect.y + kHalf, rect.width, rect.height);
    cairo_stroke(cr);
  } else if (mark.tool == "arrow") {
    if (first != last) draw_arrow(cr, first, last);
  } else if (mark.tool == "pen") {
    cairo_move_to(cr, first.x + kHalf, first.y + kHalf);
    for (std::size_t i = 1; i < mark.points.size(); ++i)
      cairo_line_to(cr, mark.points[i].x + kHalf, mark.points[i].y + kHalf);
    cairo_stroke(cr);
  }
}

Surface render_selection(const Surface& desktop, Size size, const Rect& s, const std::vector<Mark>& marks) {
  Surface out = Surface::adopt(cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.width, s.height));
  if (!out.ok()) return out;
  Cairo cr(cairo_create(out.get()));
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr.get(), desktop.get(), -s.x, -s.y);
  cairo_paint(cr.get());
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
  // Marks keep their window coordinates: with the selection at (100, 50), the point (120, 70)
  // lands on (20, 20).
  cairo_translate(cr.get(), -s.x, -s.y);
  cairo_rectangle(cr.get(), s.x, s.y, s.width, s.height);
  cairo_clip(cr.get());
  for (const Mark& mark : marks) draw_mark(cr.get(), mark, desktop, size);
  // Cairo keeps the first error of a context, so one check covers all the drawing; it must be read
  // before the context is released.
  cairo_status_t status = cairo_status(cr.get());
  cr.reset();
  cairo_surface_flush(out.get());
  if (status != CAIRO_STATUS_SUCCESS) return {};
  return out;
}

}  // namespace quorvin::capture
