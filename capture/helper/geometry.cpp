/*
 * Computes the rectangles and points of the capture window in integers, keeping no state between
 * calls. The selection functions stop a drag at the image's edges, and hit_edges() yields the bits
 * that edge_cursor() and resize() take. place_toolbar() works within a monitor rectangle such as
 * local_monitor() returns.
 */
#include "capture/helper/geometry.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace quorvin::capture {

Rect intersect(const Rect& a, const Rect& b) {
  int l = std::max(a.left(), b.left());
  int t = std::max(a.top(), b.top());
  int r = std::min(a.right(), b.right());
  int btm = std::min(a.bottom(), b.bottom());
  // Rectangles that merely touch have r equal to l, or btm equal to t, and count as disjoint.
  if (r <= l || btm <= t) return {};
  return Rect::from_edges(l, t, r, btm);
}

namespace selection_geometry {

Point clamp(Point p, Size size) {
  return {std::max(0, std::min(size.width, p.x)), std::max(0, std::min(size.height, p.y))};
}

Rect between(Point start, Point end, Size size) {
  Point a = clamp(start, size);
  Point b = clamp(end, size);
  return Rect::from_edges(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
}

Rect move(const Rect& rect, Point delta, Size size) {
  return {std::max(0, std::min(size.width - rect.width, rect.x + delta.x)),
          std::max(0, std::min(size.height - rect.height, rect.y + delta.y)), rect.width, rect.height};
}

Rect resize(const Rect& rect, Point delta, int edges, Size size) {
  int l = rect.left(), r = rect.right(), t = rect.top(), b = rect.bottom();
  // Edges cannot cross: with the right edge at 100, dragging the left one from 40 by 90 gives
  // min(98, 130) = 98.
  if (edges & kEdgeLeft) l = std::max(0, std::min(r - 2, l + delta.x));
  if (edges & kEdgeRight) r = std::min(size.width, std::max(l + 2, r + delta.x));
  if (edges & kEdgeTop) t = std::max(0, std::min(b - 2, t + delta.y));
  if (edges & kEdgeBottom) b = std::min(size.height, std::max(t + 2, b + delta.y));
  return Rect::from_edges(l, t, r, b);
}

}  // namespace selection_geometry

int hit_edges(const Rect& s, bool selected, Point p) {
  if (!selected) return 0;
  if (p.x < s.left() - kEdgeBand || p.x > s.right() + kEdgeBand || p.y < s.top() - kEdgeBand ||
      p.y > s.bottom() + kEdgeBand)
    return 0;
  int edges = 0;
  if (std::abs(p.x - s.left()) <= kEdgeBand)
    edges |= kEdgeLeft;
  else if (std::abs(p.x - s.right()) <= kEdgeBand)
    edges |= kEdgeRight;
  if (std::abs(p.y - s.top()) <= kEdgeBand)
    edges |= kEdgeTop;
  else if (std::abs(p.y - s.bottom()) <= kEdgeBand)
    edges |= kEdgeBottom;
  return edges;
}

Cursor edge_cursor(int edges) {
  if (edges == (kEdgeLeft | kEdgeTop) || edges == (kEdgeRight | kEdgeBottom)) return Cursor::SizeNwSe;
  if (edges == (kEdgeRight | kEdgeTop) || edges == (kEdgeLeft | kEdgeBottom)) return Cursor::SizeNeSw;
  // An argument of 0 also ends here and gives SizeNs, so callers have to handle "no edge" first.
  if (!(edges & (kEdgeLeft | kEdgeRight))) return Cursor::SizeNs;
  return Cursor::SizeWe;
}

Rect local_monitor(Point p, std::span<const Rect> monitors, Size window) {
  Rect client{0, 0, window.width, window.height};
  const Rect* best = nullptr;
  long best_distance = std::numeric_limits<long>::max();
  for (const Rect& m : monitors) {
    // Distance 0 inside; monitors of different sizes can leave gaps in the virtual screen.
    long dx = p.x < m.left() ? m.left() - p.x : p.x >= m.right() ? p.x - m.right() + 1 : 0;
    // The bottom edge is outside the monitor, so a point exactly on it is 1 px away, not 0.
    long dy = p.y < m.top() ? m.top() - p.y : p.y >= m.bottom() ? p.y - m.bottom() + 1 : 0;
    long distance = dx * dx + dy * dy;
    // The strict comparison lets the earlier monitor win a tie.
    if (distance < best_distance) {
      best_distance = distance;
      best = &m;
    }
  }
  if (!best) return client;
  Rect clipped = intersect(*best, client);
  return clipped.empty() ? client : clipped;
}

Point place_toolbar(const Rect& s, const Rect& m, Size toolbar) {
  int w = toolbar.width, h = toolbar.height;
  int x = std::max(m.left() + 4, std::min(m.right() - w - 4, s.right() - w));
  int y = s.bottom() + 10;
  // On a monitor from 0 to 1080 with a toolbar 40 high, a selection ending at 1060 gives 1070,
  // which does not fit. If it starts at 20, above would be -30, so the toolbar goes to 1036.
  if (y + h > m.bottom() - 4) y = s.top() - h - 10;
  if (y < m.top() + 4) y = std::max(m.top() + 4, m.bottom() - h - 4);
  return {x, y};
}

}  // namespace quorvin::capture
