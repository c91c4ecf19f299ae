#include "capture/helper/capture_paint.hpp"

#include <pango/pangocairo.h>

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>

namespace quorvin::capture {
namespace {

constexpr double kPi = std::numbers::pi;

void set_colour(cairo_t* cr, Rgb c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

double radians(double degrees) { return degrees * kPi / 180.0; }

// Strokes are drawn half a pixel in, so that a line at integer x covers the pixel column x, as on
// a raster whose pixel centres lie on the integers.
constexpr double kHalf = 0.5;

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + r, y + r, r, radians(180), radians(270));
  cairo_arc(cr, x + w - r, y + r, r, radians(270), radians(360));
  cairo_arc(cr, x + w - r, y + h - r, r, 0, radians(90));
  cairo_arc(cr, x + r, y + h - r, r, radians(90), radians(180));
  cairo_close_path(cr);
}

// ---- marks ----

void mark_pen(cairo_t* cr) {
  set_colour(cr, kMarkColour);
  cairo_set_line_width(cr, 3);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
}

void draw_mosaic(cairo_t* cr, const Rect& r, const Surface& desktop) {
  const int sw = std::max(1, (r.width + 11) / 12);
  const int sh = std::max(1, (r.height + 11) / 12);
  Surface small = Surface::adopt(cairo_image_surface_create(CAIRO_FORMAT_RGB24, sw, sh));
  if (!small.ok()) return;
  {
    Cairo s(cairo_create(small.get()));
    cairo_scale(s.get(), static_cast<double>(sw) / r.width, static_cast<double>(sh) / r.height);
    cairo_set_source_surface(s.get(), desktop.get(), -r.x, -r.y);
    cairo_pattern_set_filter(cairo_get_source(s.get()), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(s.get()), CAIRO_EXTEND_PAD);
    cairo_set_operator(s.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(s.get());
  }
  cairo_surface_flush(small.get());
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

void draw_arrow(cairo_t* cr, Point first, Point last) {
  const double fx = first.x + kHalf, fy = first.y + kHalf, lx = last.x + kHalf, ly = last.y + kHalf;
  const double dx = lx - fx, dy = ly - fy;
  const double length = std::hypot(dx, dy);
  const double ux = dx / length, uy = dy / length;
  // The head: 5 pen widths wide and 6 long, its tip at the end point; the shaft ends at its base.
  const double head_length = 6 * 3.0, half_width = 5 * 3.0 / 2;
  const double bx = lx - ux * head_length, by = ly - uy * head_length;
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

void draw_mark(cairo_t* cr, const Mark& mark, const Surface& desktop, Size size) {
  if (mark.points.size() < 2) return;
  const Point first = mark.points.front(), last = mark.points.back();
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

void draw_marks(cairo_t* cr, const CaptureModel& model, bool with_pending) {
  for (const Mark& mark : model.marks()) draw_mark(cr, mark, model.desktop(), model.size());
  if (with_pending && model.pending()) draw_mark(cr, *model.pending(), model.desktop(), model.size());
}

// ---- labels ----

void draw_label(cairo_t* cr, const CaptureModel& model, const std::string& text, Point at) {
  static PangoFontDescription* font = pango_font_description_from_string(kLabelFont);
  GObjectPtr<PangoLayout> layout(pango_cairo_create_layout(cr));
  pango_layout_set_font_description(layout.get(), font);
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout.get(), &tw, &th);
  const int bw = tw + 16, bh = th + 12;
  const Rect monitor = model.local_monitor(at);
  const int x = std::max(monitor.left(), std::min(monitor.right() - bw, at.x));
  const int y = std::max(monitor.top(), std::min(monitor.bottom() - bh, at.y));
  SavedState saved(cr);
  cairo_set_source_rgba(cr, 28 / 255.0, 31 / 255.0, 35 / 255.0, 235 / 255.0);
  cairo_rectangle(cr, x, y, bw, bh);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, x + 8, y + 6);
  pango_cairo_show_layout(cr, layout.get());
}

// ---- toolbar ----

class IconPen {
 public:
  explicit IconPen(cairo_t* cr) : m_cr(cr) {}
  void line(double x1, double y1, double x2, double y2) { lines({{x1, y1}, {x2, y2}}); }
  void lines(std::initializer_list<std::pair<double, double>> points, bool closed = false) {
    bool first = true;
    for (auto [x, y] : points) {
      if (first)
        cairo_move_to(m_cr, x + kHalf, y + kHalf);
      else
        cairo_line_to(m_cr, x + kHalf, y + kHalf);
      first = false;
    }
    if (closed) cairo_close_path(m_cr);
    cairo_stroke(m_cr);
  }
  void rect(double x, double y, double w, double h) {
    cairo_rectangle(m_cr, x + kHalf, y + kHalf, w, h);
    cairo_stroke(m_cr);
  }
  void filled_square(double x, double y, double side) {
    cairo_rectangle(m_cr, x, y, side, side);
    cairo_fill(m_cr);
  }
  // An elliptic arc in a box, angles in degrees clockwise from the x axis.
  void arc(double x, double y, double w, double h, double start, double sweep) {
    cairo_save(m_cr);
    cairo_translate(m_cr, x + kHalf + w / 2, y + kHalf + h / 2);
    cairo_scale(m_cr, w / 2, h / 2);
    cairo_new_path(m_cr);
    cairo_arc(m_cr, 0, 0, 1, radians(start), radians(start + sweep));
    cairo_restore(m_cr);
    cairo_stroke(m_cr);
  }

 private:
  cairo_t* m_cr;
};

void draw_icon(cairo_t* cr, std::string_view action) {
  IconPen pen(cr);
  if (action == "select") {
    pen.line(18, 8, 18, 28);
    pen.line(8, 18, 28, 18);
    pen.lines({{14, 12}, {18, 8}, {22, 12}});
    pen.lines({{14, 24}, {18, 28}, {22, 24}});
    pen.lines({{12, 14}, {8, 18}, {12, 22}});
    pen.lines({{24, 14}, {28, 18}, {24, 22}});
  } else if (action == "rectangle") {
    pen.rect(9, 10, 18, 16);
  } else if (action == "arrow") {
    pen.line(10, 26, 26, 10);
    pen.lines({{16, 10}, {26, 10}, {26, 20}});
  } else if (action == "pen") {
    pen.lines({{10, 21}, {23, 8}, {28, 13}, {15, 26}, {8, 28}}, true);
    pen.line(20, 11, 25, 16);
  } else if (action == "mosaic") {
    for (int x : {10, 16, 22})
      for (int y : {10, 16, 22}) {
        if ((x + y) % 12 == 8)
          pen.filled_square(x, y, 5);
        else
          pen.rect(x, y, 4, 4);
      }
  } else if (action == "undo") {
    pen.arc(10, 13, 17, 14, 210, 280);
    pen.lines({{9, 10}, {9, 18}, {17, 18}});
  } else if (action == "save") {
    pen.line(18, 8, 18, 23);
    pen.lines({{12, 17}, {18, 23}, {24, 17}});
    pen.lines({{9, 23}, {9, 28}, {27, 28}, {27, 23}});
  } else if (action == "reset") {
    pen.arc(9, 9, 18, 18, 30, 290);
    pen.lines({{27, 8}, {27, 15}, {20, 15}});
  } else if (action == "cancel") {
    pen.line(11, 11, 25, 25);
    pen.line(25, 11, 11, 25);
  } else if (action == "confirm") {
    pen.lines({{9, 18}, {15, 24}, {28, 11}});
  }
}

void draw_button(cairo_t* cr, const ToolButton& b) {
  SavedState saved(cr);
  cairo_translate(cr, b.bounds.x, b.bounds.y);
  const ButtonColours colours = button_colours(b);
  set_colour(cr, kToolbarSurface);
  cairo_rectangle(cr, 0, 0, b.bounds.width, b.bounds.height);
  cairo_fill(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  rounded_rect(cr, 0, 0, 36, 36, 5);
  set_colour(cr, colours.fill);
  cairo_fill(cr);
  set_colour(cr, colours.icon);
  cairo_set_line_width(cr, 1.7);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  draw_icon(cr, b.action);
  if (b.focused) {
    // A dotted focus rectangle, as toolkits draw one for keyboard focus.
    const double dots[] = {1.0, 1.0};
    cairo_set_dash(cr, dots, 2, 0);
    cairo_set_line_width(cr, 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, 3 + kHalf, 3 + kHalf, 29, 29);
    cairo_stroke(cr);
  }
}

void paint_toolbar(cairo_t* cr, const Toolbar& toolbar) {
  const Size size = Toolbar::kSize;
  if (size.width < 2 || size.height < 2) return;
  SavedState saved(cr);
  cairo_translate(cr, toolbar.origin().x, toolbar.origin().y);
  cairo_set_line_width(cr, 1);
  rounded_rect(cr, 0.5, 0.5, size.width - 1, size.height - 1, 8);
  set_colour(cr, kToolbarSurface);
  cairo_fill_preserve(cr);
  set_colour(cr, kPanelOutline);
  cairo_stroke(cr);
  for (const Rect& s : toolbar.separators()) {
    set_colour(cr, kToolbarSurface);
    cairo_rectangle(cr, s.x, s.y, s.width, s.height);
    cairo_fill(cr);
    set_colour(cr, kSeparatorLine);
    cairo_move_to(cr, s.x + 4 + kHalf, s.y + 9);
    cairo_line_to(cr, s.x + 4 + kHalf, s.y + 28);
    cairo_stroke(cr);
  }
  for (const ToolButton& b : toolbar.buttons()) draw_button(cr, b);
}

void draw_handles(cairo_t* cr, const Rect& s) {
  const int l = s.left(), r = s.right() - 1, t = s.top(), b = s.bottom() - 1;
  const int cx = (l + r) / 2, cy = (t + b) / 2;
  const Point handles[] = {{l, t}, {cx, t}, {r, t}, {r, cy}, {r, b}, {cx, b}, {l, b}, {l, cy}};
  cairo_set_line_width(cr, 1);
  for (Point h : handles) {
    cairo_rectangle(cr, h.x - 3, h.y - 3, 6, 6);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    cairo_rectangle(cr, h.x - 3 + kHalf, h.y - 3 + kHalf, 6, 6);
    set_colour(cr, kAccent);
    cairo_stroke(cr);
  }
}

}  // namespace

void paint(const CaptureModel& model, cairo_t* cr, cairo_surface_t* desktop_source) {
  SavedState saved(cr);
  const Size size = model.size();
  const Rect& s = model.selection();

  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, desktop_source ? desktop_source : model.desktop().get(), 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  cairo_rectangle(cr, 0, 0, size.width, size.height);
  if (!s.empty()) cairo_rectangle(cr, s.x, s.y, s.width, s.height);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_source_rgba(cr, 0, 0, 0, kDimAlpha);
  cairo_fill(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);

  if (!s.empty()) {
    {
      SavedState clipped(cr);
      cairo_rectangle(cr, s.x, s.y, s.width, s.height);
      cairo_clip(cr);
      draw_marks(cr, model, true);
    }
    set_colour(cr, kAccent);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, s.x + kHalf, s.y + kHalf, s.width - 1, s.height - 1);
    cairo_stroke(cr);
    if (model.selected() && !model.dragging()) draw_handles(cr, s);
    draw_label(cr, model, std::to_string(s.width) + " × " + std::to_string(s.height), {s.left(), s.top() - 30});
  }
  if (!model.selected() && !model.dragging())
    draw_label(cr, model, kHint, {model.pointer().x + 18, model.pointer().y + 22});
  if (!model.message().empty()) draw_label(cr, model, model.message(), {s.left(), s.bottom() + 58});
  if (model.toolbar().visible()) paint_toolbar(cr, model.toolbar());
}

PangoFontMap* prepare_label_font_map() {
  PangoFontMap* map = pango_cairo_font_map_new();
  GObjectPtr<PangoContext> context(pango_font_map_create_context(map));
  GObjectPtr<PangoLayout> layout(pango_layout_new(context.get()));
  PangoFontDescription* font = pango_font_description_from_string(kLabelFont);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  pango_layout_set_text(layout.get(), kHint, -1);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  return map;
}

Surface render_selection(const CaptureModel& model) {
  const Rect& s = model.selection();
  Surface out = Surface::adopt(cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.width, s.height));
  if (!out.ok()) return out;
  Cairo cr(cairo_create(out.get()));
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr.get(), model.desktop().get(), -s.x, -s.y);
  cairo_paint(cr.get());
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
  cairo_translate(cr.get(), -s.x, -s.y);
  cairo_rectangle(cr.get(), s.x, s.y, s.width, s.height);
  cairo_clip(cr.get());
  draw_marks(cr.get(), model, false);
  cairo_status_t status = cairo_status(cr.get());
  cr.reset();
  cairo_surface_flush(out.get());
  if (status != CAIRO_STATUS_SUCCESS) return {};
  return out;
}

}  // namespace quorvin::capture
