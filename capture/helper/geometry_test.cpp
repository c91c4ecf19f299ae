/*
 * Checks the selection arithmetic, edge hit testing, cursor choice and toolbar placement on plain
 * values, with no window or display. The larger tests run a table of cases through one EXPECT_EQ,
 * so a failing row is reported with its label or input and the rest still run. Expected values are
 * literal pixels, and several sit exactly on a limit, so changing a margin or turning an inclusive
 * bound into an exclusive one shows up here.
 */
#include "capture/helper/geometry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvin::capture {
namespace {

namespace sg = selection_geometry;
// Small enough to check by hand; the far corner (400, 300) is a legal point, since a selection
// that covers the whole image has its right and bottom there.
constexpr Size kImage{400, 300};

TEST(SelectionGeometry, ClampAllowsTheFarBoundsThemselves) {
  struct Case {
    Point in, out;
  } cases[] = {
      {{-5, 10}, {0, 10}},      {{10, -1}, {10, 0}},        {{400, 300}, {400, 300}},
      {{401, 299}, {400, 299}}, {{9999, 9999}, {400, 300}}, {{123, 45}, {123, 45}},
  };
  for (const Case& c : cases) EXPECT_EQ(sg::clamp(c.in, kImage), c.out) << c.in.x << "," << c.in.y;
}

TEST(SelectionGeometry, BetweenOrdersAndClampsItsCorners) {
  // The second corner lies above and to the left of the first, so the origin takes the smaller
  // coordinates: 50 - 10 = 40 wide and 60 - 20 = 40 high.
  EXPECT_EQ(sg::between({50, 60}, {10, 20}, kImage), (Rect{10, 20, 40, 40}));
  // The far corner is clamped to (400, 300) before the size is taken, which leaves 100 × 100
  // rather than 600 × 700.
  EXPECT_EQ(sg::between({300, 200}, {900, 900}, kImage), (Rect{300, 200, 100, 100}));
  EXPECT_EQ(sg::between({-10, -10}, {400, 300}, kImage), (Rect{0, 0, 400, 300}));
  // Equal corners give a zero-sized rectangle; the two-pixel minimum belongs to resizing alone.
  EXPECT_EQ(sg::between({5, 5}, {5, 5}, kImage), (Rect{5, 5, 0, 0}));
}

TEST(SelectionGeometry, MoveStopsAtTheBorders) {
  const Rect r{100, 100, 50, 40};
  EXPECT_EQ(sg::move(r, {10, -20}, kImage), (Rect{110, 80, 50, 40}));
  // The size survives the move, so the origin stops at 400 - 50 = 350 and 300 - 40 = 260.
  EXPECT_EQ(sg::move(r, {1000, 1000}, kImage), (Rect{350, 260, 50, 40}));
  EXPECT_EQ(sg::move(r, {-1000, -1000}, kImage), (Rect{0, 0, 50, 40}));
  // A selection as large as the image has no room to move, so its origin stays at zero.
  EXPECT_EQ(sg::move({0, 0, 400, 300}, {5, 5}, kImage), (Rect{0, 0, 400, 300}));
}

TEST(SelectionGeometry, ResizeKeepsTwoPixelsAndStaysInside) {
  // The dragged edge moves while the opposite one stays put. Dragging the left edge by 500 stops
  // it at 150 - 2 = 148, and the top edge stops at 140 - 2 = 138. Outwards the image is the limit:
  // the right edge reaches 400, giving a width of 300.
  const Rect r{100, 100, 50, 40};  // right 150, bottom 140
  struct Case {
    const char* name;
    Point delta;
    int edges;
    Rect out;
  } cases[] = {
      {"left out", {-20, 0}, kEdgeLeft, {80, 100, 70, 40}},
      {"left past right", {500, 0}, kEdgeLeft, {148, 100, 2, 40}},
      {"left past image", {-500, 0}, kEdgeLeft, {0, 100, 150, 40}},
      {"right past left", {-500, 0}, kEdgeRight, {100, 100, 2, 40}},
      {"right past image", {500, 0}, kEdgeRight, {100, 100, 300, 40}},
      {"top past bottom", {0, 500}, kEdgeTop, {100, 138, 50, 2}},
      {"bottom past top", {0, -500}, kEdgeBottom, {100, 100, 50, 2}},
      {"bottom past image", {0, 500}, kEdgeBottom, {100, 100, 50, 200}},
      {"corner", {10, 20}, kEdgeRight | kEdgeBottom, {100, 100, 60, 60}},
  };
  for (const Case& c : cases) EXPECT_EQ(sg::resize(r, c.delta, c.edges, kImage), c.out) << c.name;
}

TEST(HitEdges, BandPrecedenceAndInclusiveBounds) {
  // The band reaches 6 px from an edge, inclusive: x = 94 and x = 306 hit, x = 93 does not.
  const Rect wide{100, 100, 200, 100};  // right 300, bottom 200
  // With the edges at 100 and 108 the bands overlap, and x = 106 lies in both; left is expected
  // there. At 107 the left band has ended, so right is reported. The flat rectangle repeats this
  // vertically with top before bottom.
  const Rect narrow{100, 100, 8, 100};  // left and right within one band
  const Rect flat{100, 100, 100, 8};    // top and bottom within one band
  struct Case {
    const char* name;
    Rect selection;
    bool selected;
    Point p;
    int edges;
  } cases[] = {
      {"nothing selected", wide, false, {100, 100}, 0},
      {"inside, away from edges", wide, true, {200, 150}, 0},
      {"left band inclusive", wide, true, {94, 150}, kEdgeLeft},
      {"just outside the band", wide, true, {93, 150}, 0},
      {"right band inclusive", wide, true, {306, 150}, kEdgeRight},
      {"bottom right corner", wide, true, {303, 204}, kEdgeRight | kEdgeBottom},
      {"top left corner", wide, true, {96, 95}, kEdgeLeft | kEdgeTop},
      {"left wins over right", narrow, true, {106, 150}, kEdgeLeft},
      {"right past the left band", narrow, true, {107, 150}, kEdgeRight},
      {"top wins over bottom", flat, true, {150, 106}, kEdgeTop},
      {"bottom past the top band", flat, true, {150, 107}, kEdgeBottom},
  };
  for (const Case& c : cases) EXPECT_EQ(hit_edges(c.selection, c.selected, c.p), c.edges) << c.name;
}

// Opposite edges and opposite corners share a cursor, as they are dragged along the same line.
TEST(EdgeCursor, PicksTheSizingCursorOfEachEdgeSet) {
  struct Case {
    int edges;
    Cursor cursor;
  } cases[] = {
      {kEdgeLeft | kEdgeTop, Cursor::SizeNwSe},
      {kEdgeRight | kEdgeBottom, Cursor::SizeNwSe},
      {kEdgeRight | kEdgeTop, Cursor::SizeNeSw},
      {kEdgeLeft | kEdgeBottom, Cursor::SizeNeSw},
      {kEdgeTop, Cursor::SizeNs},
      {kEdgeBottom, Cursor::SizeNs},
      {kEdgeLeft, Cursor::SizeWe},
      {kEdgeRight, Cursor::SizeWe},
  };
  for (const Case& c : cases) EXPECT_EQ(edge_cursor(c.edges), c.cursor) << c.edges;
}

TEST(PlaceToolbar, BelowAboveOrOverTheSelectionInsideItsMonitor) {
  // The usual place is 10 px below, right edges aligned: x = 500 + 600 - 410 = 690, y = 500 + 10 =
  // 510. With no room below, the bar goes above: 800 - 10 - 48 = 742. With room on neither side it
  // lies over the selection, at 1080 - 48 - 4 = 1028. The last case aligns to 2300 - 410 = 1890,
  // which is on the first monitor, so x becomes 1920 + 4 = 1924.
  const Size bar{410, 48};
  const Rect full_hd{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    Rect selection;
    Rect monitor;
    Point at;
  } cases[] = {
      {"below, right-aligned", {500, 300, 600, 200}, full_hd, {690, 510}},
      {"at the monitor's bottom: 10 px above", {500, 800, 600, 280}, full_hd, {690, 742}},
      {"whole monitor: 4 px above its bottom, 4 px from its right", full_hd, full_hd, {1506, 1028}},
      {"narrow at the left edge: 4 px from it", {0, 100, 50, 50}, full_hd, {4, 160}},
      {"second monitor's bottom", {2000, 900, 300, 124}, {1920, 0, 1280, 1024}, {1924, 842}},
  };
  for (const Case& c : cases) EXPECT_EQ(place_toolbar(c.selection, c.monitor, bar), c.at) << c.name;
}

TEST(LocalMonitor, TwoMonitorsSideBySide) {
  // A 1920 × 1080 monitor and a 1280 × 1024 one to its right: the window is 3200 × 1080.
  const std::vector<Rect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const Size window{3200, 1080};
  // Column 1919 is the last of the first monitor and 1920 the first of the second, so a monitor's
  // right bound is exclusive.
  EXPECT_EQ(local_monitor({1919, 500}, monitors, window), monitors[0]);
  EXPECT_EQ(local_monitor({1920, 500}, monitors, window), monitors[1]);
  // At y = 1050 the point is below the second monitor's 1024 rows and inside neither rectangle,
  // yet a monitor must still be chosen.
  EXPECT_EQ(local_monitor({2500, 1050}, monitors, window), monitors[1]) << "the gap below the smaller one";
  // Without a monitor list the whole window stands in for the monitor.
  EXPECT_EQ(local_monitor({10, 10}, {}, window), (Rect{0, 0, 3200, 1080}));
  // The toolbar of a selection at the second monitor's bottom stays on that monitor.
  const Rect selection{2000, 900, 300, 124};
  // The right and bottom are exclusive, so one is taken off to get the last selected pixel, (2299,
  // 1023). Without that, y = 1024 would already be outside the second monitor.
  Rect m = local_monitor({selection.right() - 1, selection.bottom() - 1}, monitors, window);
  EXPECT_EQ(place_toolbar(selection, m, {410, 48}), (Point{1924, 842}));
}

}  // namespace
}  // namespace quorvin::capture
