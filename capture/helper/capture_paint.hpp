#pragma once
// Drawing of the capture window and of its output picture, on any cairo context.

#include <cairo.h>
#include <pango/pango.h>

#include "capture/helper/capture_model.hpp"

namespace quorvin::capture {

/// Draws the whole window: the frozen image dimmed outside the selection, the marks, the border
/// and handles, the labels and the toolbar. `desktop_source` may be a copy of the frozen image
/// that is faster to draw from (a server-side surface); the mosaic still samples the model's image.
void paint(const CaptureModel& model, cairo_t* cr, cairo_surface_t* desktop_source = nullptr);

/// A font map with the label font loaded and one label laid out. Fontconfig's set-up and the CJK
/// font file take tens of milliseconds, so this runs on a worker thread during start-up; the main
/// thread then makes the map its default (pango_cairo_font_map_set_default) before any drawing.
PangoFontMap* prepare_label_font_map();

inline constexpr double kDimAlpha = 110.0 / 255.0;
inline constexpr const char* kHint = "拖动选择截图区域 · Esc / 右键取消";
inline constexpr const char* kLabelFont = "Noto Sans CJK SC 9";

}  // namespace quorvin::capture
