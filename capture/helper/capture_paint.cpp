/*
 * Paints the capture window from the model's current state and keeps no drawing state of its own
 * apart from one cached label font. Each paint starts from the frozen image and adds layers in a
 * fixed order: the dimming, the marks, the selection's border and handles, the labels and finally
 * the toolbar, so later layers cover earlier ones. Helpers that change the cairo context broadly
 * save and restore it, while smaller ones expect their caller to have set colour and line style.
 * The label font can be loaded ahead of the first paint by a separate function that draws nothing.
 */
#include "capture/helper/capture_paint.hpp"

#include "capture/helper/mark_paint.hpp"

#include <pango/pangocairo.h>

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>

namespace quorvin::capture {
namespace {

constexpr double kPi = std::numbers::pi;

double radians(double degrees) { return degrees * kPi / 180.0; }

// Only builds the path; the caller fills or strokes it. cairo joins each arc to the previous one
// with a straight line, which gives the sides, and the new sub-path keeps the first arc from being
// joined to an older point.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + r, y + r, r, radians(180), radians(270));
  cairo_arc(cr, x + w - r, y + r, r, radians(270), radians(360));
  cairo_arc(cr, x + w - r, y + h - r, r, 0, radians(90));
  cairo_arc(cr, x + r, y + h - r, r, radians(90), radians(180));
  cairo_close_path(cr);
}

void draw_marks(cairo_t* cr, const CaptureModel& model) {
  for (const Mark& mark : model.marks()) draw_mark(cr, mark, model.desktop(), model.size());
  // The unfinished mark comes last, on top of the others, which is the place it takes once it is
  // added to the list.
  if (model.pending()) draw_mark(cr, *model.pending(), model.desktop(), model.size());
}

// ---- labels ----

void draw_label(cairo_t* cr, const CaptureModel& model, const std::string& text, Point at) {
  // Parsed on the first call and kept for the life of the process, since a label is drawn on
  // nearly every repaint.
  static PangoFontDescription* font = pango_font_description_from_string(kLabelFont);
  GObjectPtr<PangoLayout> layout(pango_cairo_create_layout(cr));
  pango_layout_set_font_description(layout.get(), font);
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout.get(), &tw, &th);
  // Leaves 8 pixels left and right and 6 above and below the text, matching the offsets used when
  // the text is placed.
  const int bw = tw + 16, bh = th + 12;
  const Rect monitor = model.local_monitor(at);
  // Pulls the box back into the monitor: with a right border of 400 and a box 100 wide, a wish for
  // x = 380 becomes 300. The left and top limits are applied last, so a box too big for the
  // monitor still shows its beginning.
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
  // Borrows the context, and draws with whatever colour, width and caps it has. Stroked shapes are
  // shifted by kHalf so that lines given in whole numbers run through pixel centres.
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
    // Not shifted by kHalf: a fill covers whole pixels when its corners lie on whole coordinates.
    cairo_rectangle(m_cr, x, y, side, side);
    cairo_fill(m_cr);
  }
  // An elliptic arc in a box, angles in degrees clockwise from the x axis.
  void arc(double x, double y, double w, double h, double start, double sweep) {
    cairo_save(m_cr);
    cairo_translate(m_cr, x + kHalf + w / 2, y + kHalf + h / 2);
    // The unit circle is scaled to the box's half width and half height to get an ellipse.
    cairo_scale(m_cr, w / 2, h / 2);
    cairo_new_path(m_cr);
    cairo_arc(m_cr, 0, 0, 1, radians(start), radians(start + sweep));
    // The scale is undone before the stroke, otherwise the line would be stretched with it. The
    // path survives, as cairo does not keep it in the saved state.
    cairo_restore(m_cr);
    cairo_stroke(m_cr);
  }

 private:
  cairo_t* m_cr;
};

// Coordinates lie in the button's 36 x 36 square, with the centre near 18. An action without a
// branch here leaves the button blank.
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
        // Picks a checkerboard: the sums 20, 32 and 44 leave 8 and are filled, while 26 and 38
        // leave 2 and are outlined. That gives five filled and four open squares.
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
  // The bounds are relative to the panel, whose origin the caller has already applied.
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
    // Round caps would lengthen each 1 pixel dot by half the line width at both ends and close the
    // 1 pixel gaps. The dash pattern goes away with the saved state, so the next button's icon is
    // solid.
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
  // The half-pixel inset puts the 1 pixel outline on the panel's outermost pixels instead of
  // across its edge.
  rounded_rect(cr, 0.5, 0.5, size.width - 1, size.height - 1, 8);
  set_colour(cr, kToolbarSurface);
  // Keeps the path, which the outline below strokes again.
  cairo_fill_preserve(cr);
  set_colour(cr, kPanelOutline);
  cairo_stroke(cr);
  for (const Rect& s : toolbar.separators()) {
    set_colour(cr, kToolbarSurface);
    cairo_rectangle(cr, s.x, s.y, s.width, s.height);
    cairo_fill(cr);
    set_colour(cr, kSeparatorLine);
    // The x coordinate is moved to a pixel centre for a sharp line; the ends stay on whole pixels
    // and give a height of 19.
    cairo_move_to(cr, s.x + 4 + kHalf, s.y + 9);
    cairo_line_to(cr, s.x + 4 + kHalf, s.y + 28);
    cairo_stroke(cr);
  }
  for (const ToolButton& b : toolbar.buttons()) draw_button(cr, b);
}

void draw_handles(cairo_t* cr, const Rect& s) {
  // Right and bottom are exclusive, so the last pixel inside is one less: a selection from x = 100
  // to 201 has its right handles at 200 and its middle ones at (100 + 200) / 2 = 150.
  const int l = s.left(), r = s.right() - 1, t = s.top(), b = s.bottom() - 1;
  const int cx = (l + r) / 2, cy = (t + b) / 2;
  const Point handles[] = {{l, t}, {cx, t}, {r, t}, {r, cy}, {r, b}, {cx, b}, {l, b}, {l, cy}};
  cairo_set_line_width(cr, 1);
  for (Point h : handles) {
    cairo_rectangle(cr, h.x - 3, h.y - 3, 6, 6);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    // The white fill covers offsets -3 to 2 and the outline runs over -3 to 3, so the finished
    // handle is 7 x 7 pixels and centred on its point.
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

  // Replaces the old contents instead of blending with them, so nothing of the previous frame
  // remains.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, desktop_source ? desktop_source : model.desktop().get(), 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  cairo_rectangle(cr, 0, 0, size.width, size.height);
  // Under the even-odd rule a point inside both rectangles is not filled, which leaves the
  // selection bright. Without a selection the whole window is dimmed.
  if (!s.empty()) cairo_rectangle(cr, s.x, s.y, s.width, s.height);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_source_rgba(cr, 0, 0, 0, kDimAlpha);
  cairo_fill(cr);
  // Put back because the fills that follow share this context.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);

  if (!s.empty()) {
    {
      // Cuts marks off at the selection, as in the output picture. The inner scope ends the clip
      // before the border and handles, which reach outside it.
      SavedState clipped(cr);
      cairo_rectangle(cr, s.x, s.y, s.width, s.height);
      cairo_clip(cr);
      draw_marks(cr, model);
    }
    set_colour(cr, kAccent);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, s.x + kHalf, s.y + kHalf, s.width - 1, s.height - 1);
    cairo_stroke(cr);
    if (model.selected() && !model.dragging()) draw_handles(cr, s);
    // Also shown while the selection is being dragged. Near the top of a monitor the label is
    // pushed down into the selection.
    draw_label(cr, model, std::to_string(s.width) + " × " + std::to_string(s.height), {s.left(), s.top() - 30});
  }
  if (!model.selected() && !model.dragging())
    draw_label(cr, model, kHint, {model.pointer().x + 18, model.pointer().y + 22});
  // Placed well below the selection because the toolbar, when it fits there, starts closer to it.
  if (!model.message().empty()) draw_label(cr, model, model.message(), {s.left(), s.bottom() + 58});
  if (model.toolbar().visible()) paint_toolbar(cr, model.toolbar());
}

// Returns a new map that the caller owns. The work uses its own context and layout on that map,
// not the default one, so it does not disturb drawing elsewhere.
PangoFontMap* prepare_label_font_map() {
  PangoFontMap* map = pango_cairo_font_map_new();
  GObjectPtr<PangoContext> context(pango_font_map_create_context(map));
  GObjectPtr<PangoLayout> layout(pango_layout_new(context.get()));
  PangoFontDescription* font = pango_font_description_from_string(kLabelFont);
  pango_layout_set_font_description(layout.get(), font);
  // The layout keeps its own copy of the description, so this one can go at once.
  pango_font_description_free(font);
  pango_layout_set_text(layout.get(), kHint, -1);
  int width = 0, height = 0;
  // Pango lays text out only when asked for a result; this call is what really loads the fonts,
  // and the measured size is not needed.
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  return map;
}

}  // namespace quorvin::capture
