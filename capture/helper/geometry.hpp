#pragma once
// Integer geometry of the capture window. Window coordinates equal pixels of the frozen image;
// every function here is pure so that the rules are tested without a display.

#include <span>
#include <vector>

namespace quorvin::capture {

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int left() const { return x; }
  int top() const { return y; }
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  /// Half-open: the right and bottom edges are outside.
  bool contains(Point p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
  static Rect from_edges(int l, int t, int r, int b) { return {l, t, r - l, b - t}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

Rect intersect(const Rect& a, const Rect& b);

/// Edge bits of a resize drag.
enum Edge : int { kEdgeLeft = 1, kEdgeRight = 2, kEdgeTop = 4, kEdgeBottom = 8 };

/// Half the width of the band around an edge that grabs it.
inline constexpr int kEdgeBand = 6;

namespace selection_geometry {
/// Limits a point to [0, width] × [0, height]; the far bounds are allowed.
Point clamp(Point p, Size size);
/// The rectangle spanned by two points, both clamped first.
Rect between(Point start, Point end, Size size);
/// Moves a rectangle by delta, keeping it inside the image; its size is unchanged.
Rect move(const Rect& rect, Point delta, Size size);
/// Moves the grabbed edges by delta; the result stays inside the image and at least 2 px wide and high.
Rect resize(const Rect& rect, Point delta, int edges, Size size);
}  // namespace selection_geometry

/// The edge bits under p for a selection (0 when nothing is selected or p is outside the band).
/// Left wins over right and top over bottom.
int hit_edges(const Rect& selection, bool selected, Point p);

enum class Cursor { Cross, Move, SizeNwSe, SizeNeSw, SizeNs, SizeWe, Hand, Default };

Cursor edge_cursor(int edges);

/// The monitor containing p (window coordinates), clipped to the window; the nearest monitor when
/// p lies in none, the whole window when there are no monitors.
Rect local_monitor(Point p, std::span<const Rect> monitors, Size window);

/// Where the toolbar goes for a selection on monitor m: right-aligned below it, else above it,
/// else over it at the monitor's bottom; always 4 px inside the monitor.
Point place_toolbar(const Rect& selection, const Rect& monitor, Size toolbar);

}  // namespace quorvin::capture
