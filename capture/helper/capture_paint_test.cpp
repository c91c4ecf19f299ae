/*
 * Renders models into image surfaces and checks single pixels, both for the output picture and for
 * the whole window. Each test builds its scene with the same drags and keys a user would send,
 * then compares chosen points with colours worked out from the known background. No test here
 * finishes a capture, so the output path is never written. Points are picked away from labels,
 * icons and rounded corners wherever those would hide the value under test.
 */
#include "capture/helper/capture_paint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "capture/helper/test_support.hpp"

namespace quorvin::capture {
namespace {

using namespace testing;

constexpr Rgb kRed = kMarkColour;

Surface paint_window(const CaptureModel& model) {
  Surface out = Surface::adopt(cairo_image_surface_create(CAIRO_FORMAT_RGB24, model.size().width, model.size().height));
  Cairo cr(cairo_create(out.get()));
  paint(model, cr.get());
  // The context is released and the surface flushed before anyone reads the pixels directly, so
  // all drawing has reached memory.
  cr.reset();
  cairo_surface_flush(out.get());
  return out;
}

// Allows a difference of one per channel, because cairo's blending may round differently from the
// floating-point calculation in the test.
bool near(Rgb a, Rgb b, int tolerance = 1) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

TEST(RenderSelection, HasTheSelectionsSizeAndItsPixels) {
  CaptureModel model(pattern_surface(400, 300), {}, "/nonexistent/out.png");
  drag(model, {33, 21}, {290, 250});
  Surface out = model.picture();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.width(), 257);
  EXPECT_EQ(out.height(), 229);
  EXPECT_EQ(cairo_image_surface_get_format(out.get()), CAIRO_FORMAT_RGB24);
  EXPECT_EQ(pixel(out, 0, 0), (Rgb{33, 21, 54}));
  // The last pixel (256, 228) comes from (33 + 256, 21 + 228) = (289, 249) in the window. The
  // pattern wraps at 256, which makes red 33 and blue 538 - 512 = 26.
  EXPECT_EQ(pixel(out, 256, 228), (Rgb{289 & 255, 249, (289 + 249) & 255}));
}

TEST(RenderSelection, MarksLandWhereTheyWereDrawn) {
  const Rgb blue{40, 90, 200};
  CaptureModel model(uniform_surface(300, 300, blue), {}, "/nonexistent/out.png");
  drag(model, {20, 20}, {220, 220});
  model.key(letter('r'));
  drag(model, {50, 50}, {150, 150});
  Surface out = model.picture();
  // The rectangle's edges, in the output's coordinates (origin at the selection's corner).
  EXPECT_EQ(pixel(out, 30, 80), kRed);
  // The right edge was drawn at x = 150 in the window; less the selection's 20, it lies at 130.
  EXPECT_EQ(pixel(out, 130, 80), kRed);
  EXPECT_EQ(pixel(out, 80, 30), kRed);
  EXPECT_EQ(pixel(out, 80, 130), kRed);
  EXPECT_EQ(pixel(out, 80, 80), blue) << "a rectangle mark is not filled";
  // Five pixels outside the left edge at 30, so a stroke that is far too wide would be caught.
  EXPECT_EQ(pixel(out, 25, 80), blue);
}

TEST(RenderSelection, MosaicOverARedRectangleShowsTheFrozenPixels) {
  const Rgb blue{40, 90, 200};
  CaptureModel model(uniform_surface(300, 300, blue), {}, "/nonexistent/out.png");
  drag(model, {20, 20}, {220, 220});
  model.key(letter('r'));
  drag(model, {50, 50}, {150, 150});
  model.key(letter('m'));
  // In the output this covers x from 20 to 140 and y from 20 to 80, so the rectangle's top edge at
  // y = 30 is hidden and its left edge shows again below 80. If the mosaic sampled the drawn
  // picture instead of the frozen image, red would get into its blocks.
  drag(model, {40, 40}, {160, 100});  // covers the rectangle's top half
  Surface out = model.picture();
  EXPECT_EQ(pixel(out, 30, 50), blue) << "left edge under the mosaic";
  EXPECT_EQ(pixel(out, 80, 30), blue) << "top edge under the mosaic";
  EXPECT_EQ(pixel(out, 30, 110), kRed) << "left edge below the mosaic";
}

TEST(Paint, DimsOutsideTheSelectionAndDrawsTheHandles) {
  CaptureModel model(pattern_surface(400, 300), {{0, 0, 400, 300}}, "/nonexistent/out.png");
  // An odd size of 101 x 61 puts the middle handles exactly on a pixel.
  drag(model, {100, 80}, {201, 141});
  model.move({5, 5});  // pointer away from everything
  ASSERT_TRUE(model.selected());
  Surface window = paint_window(model);

  // Black at kDimAlpha leaves 145/255 of each channel, so 200 becomes 114 and 20 becomes 11.
  auto dimmed = [](int v) { return static_cast<int>(std::lround(v * (1 - kDimAlpha))); };
  // The point (150, 40) is just above the size label, which starts at y = 80 - 30 = 50.
  for (Point p : {Point{20, 200}, Point{390, 10}, Point{150, 40}}) {
    Rgb frozen{static_cast<std::uint8_t>(p.x & 255), static_cast<std::uint8_t>(p.y & 255),
               static_cast<std::uint8_t>((p.x + p.y) & 255)};
    Rgb expected{static_cast<std::uint8_t>(dimmed(frozen.r)), static_cast<std::uint8_t>(dimmed(frozen.g)),
                 static_cast<std::uint8_t>(dimmed(frozen.b))};
    EXPECT_TRUE(near(pixel(window, p.x, p.y), expected)) << p.x << "," << p.y;
  }
  EXPECT_EQ(pixel(window, 150, 110), (Rgb{150, 110, 260 & 255})) << "the selection is not dimmed";

  // Handles: l = 100, r = 200, t = 80, b = 140, cx = 150, cy = 110.
  const Point handles[] = {{100, 80}, {150, 80}, {200, 80}, {200, 110}, {200, 140}, {150, 140}, {100, 140}, {100, 110}};
  for (Point h : handles) {
    EXPECT_EQ(pixel(window, h.x, h.y), (Rgb{255, 255, 255})) << h.x << "," << h.y;
    // The label is painted after the handles and so covers whatever they share.
    if (h.y != 80) {  // the top row's corners lie under the size label
      EXPECT_EQ(pixel(window, h.x - 3, h.y - 3), kAccent) << h.x << "," << h.y;
    }
    EXPECT_EQ(pixel(window, h.x + 3, h.y + 3), kAccent) << h.x << "," << h.y;
  }
  // The neighbouring handles span x = 97 to 103 and 147 to 153, so only the border itself can
  // colour this pixel.
  EXPECT_EQ(pixel(window, 125, 80), kAccent) << "the border between two handles";
  EXPECT_EQ(pixel(window, 125, 81), (Rgb{125, 81, 206})) << "one pixel wide";
}

TEST(Paint, ToolbarShowsTheActiveTool) {
  CaptureModel model(uniform_surface(800, 600, {0, 0, 0}), {{0, 0, 800, 600}}, "/nonexistent/out.png");
  drag(model, {100, 100}, {600, 300});
  model.key(letter('a'));
  // Takes the pointer off the toolbar, as a hovered button has other colours.
  model.move({5, 5});
  Surface window = paint_window(model);
  const Toolbar& bar = model.toolbar();
  ASSERT_TRUE(bar.visible());
  // The toolbar starts 10 pixels below the selection's bottom at 300.
  EXPECT_EQ(bar.origin(), (Point{190, 310}));
  auto fill_at = [&](std::size_t index) {
    Rect r = bar.button_bounds(index);
    return pixel(window, r.x + 3, r.y + 18);  // inside the rounded square, off the icon
  };
  EXPECT_EQ(fill_at(2), (Rgb{226, 244, 234})) << "arrow, the active tool";
  EXPECT_EQ(fill_at(0), kToolbarSurface) << "select";
  // Confirm has this fill even though it was neither chosen nor hovered.
  EXPECT_EQ(fill_at(9), (Rgb{226, 244, 234})) << "confirm";
  // A point on the panel's top row, far from the rounded corners, where the outline is a plain
  // straight line.
  EXPECT_EQ(pixel(window, 190 + 200, 310), kPanelOutline) << "the panel's outline";
}

}  // namespace
}  // namespace quorvin::capture
