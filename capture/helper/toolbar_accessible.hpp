#pragma once
// The accessible side of the cairo-drawn capture window: the drawing area's accessible has one
// child, the toolbar, with the tool-bar role, the name "截图工具栏", the panel's screen extents,
// and the showing state while the panel is on screen.

#include <gtk/gtk.h>

#include "capture/helper/toolbar.hpp"

namespace quorvin::capture {

inline constexpr const char* kToolbarAccessibleName = "截图工具栏";

/// A drawing area whose accessible carries the toolbar child; `toolbar` must outlive it.
GtkWidget* capture_area_new(const Toolbar* toolbar);

/// Tells assistive technology that the toolbar was shown or hidden (call after each change).
void capture_area_toolbar_changed(GtkWidget* area);

/// The toolbar's accessible object of an area made by capture_area_new (owned by the area's accessible).
AtkObject* capture_area_toolbar_accessible(GtkWidget* area);

}  // namespace quorvin::capture
