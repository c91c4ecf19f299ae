// Times render_selection of a full-screen selection with 50 marks of every tool on a noisy frozen
// image. Usage: quorvin_capture_render_bench <width> <height> [runs]; prints one JSON line.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "capture/helper/capture_model.hpp"
#include "capture/helper/capture_paint.hpp"

using namespace quorvin::capture;

namespace {

Surface noise(int width, int height) {
  Surface s = Surface::adopt(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  cairo_surface_flush(s.get());
  auto* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  std::mt19937 random(1);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) row[x] = random() & 0xffffff;
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

void drag(CaptureModel& model, Point from, std::vector<Point> path) {
  model.press(MouseButton::Left, from);
  for (Point p : path) model.move(p);
  model.release(MouseButton::Left, path.back(), false);
}

KeyInput letter(char c) {
  KeyInput k;
  k.key = Key::Letter;
  k.letter = c;
  return k;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <width> <height> [runs]\n", argv[0]);
    return 2;
  }
  const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  const int runs = argc > 3 ? std::atoi(argv[3]) : 10;
  CaptureModel model(noise(width, height), {{0, 0, width, height}}, "/dev/null");
  drag(model, {0, 0}, {{width, height}});
  std::mt19937 random(2);
  // Marks start away from the edges (a press there resizes) and above the toolbar at the bottom.
  auto point = [&] {
    return Point{20 + static_cast<int>(random() % (width - 420)), 20 + static_cast<int>(random() % (height - 320))};
  };
  const char tools[] = {'r', 'a', 'p', 'm'};
  for (int i = 0; i < 50; ++i) {
    model.key(letter(tools[i % 4]));
    Point start = point();
    std::vector<Point> path;
    for (int step = 1; step <= 20; ++step)
      path.push_back({start.x + step * 15 * (i % 3 == 0 ? -1 : 1), start.y + step * 10});
    if (i % 4 == 3) path.resize(10);  // mosaics of about 150 × 100
    drag(model, start, path);
  }
  if (model.marks().size() != 50 || model.selection().width != width) return 1;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto begin = std::chrono::steady_clock::now();
    Surface out = render_selection(model);
    auto end = std::chrono::steady_clock::now();
    if (!out.ok() || out.width() != width) return 1;
    times.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
  }
  // The first run is the one a capture pays: its output surface is fresh memory.
  const double first = times.front();
  std::sort(times.begin(), times.end());
  std::printf("{\"width\":%d,\"height\":%d,\"marks\":%zu,\"firstMs\":%.2f,\"medianMs\":%.2f,\"minMs\":%.2f}\n", width,
              height, model.marks().size(), first, times[times.size() / 2], times.front());
  return 0;
}
