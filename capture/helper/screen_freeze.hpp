#pragma once
// The frozen screen: Xlib reads of the key state and of the root window's image.

#include <gdk/gdk.h>

#include "capture/helper/cairo_handles.hpp"
#include "platform/result.hpp"

namespace quorvin::capture {

/// Whether Control, Alt or Shift (left or right) or Super_L is down.
bool modifiers_held(GdkDisplay* display);

/// Waits while a modifier is held (the keys of the shortcut that started the capture), up to 100
/// rounds of 10 ms; then the capture goes on regardless.
void wait_for_modifier_release(GdkDisplay* display);

/// One image of the root window, the whole virtual screen from (0, 0), as an opaque RGB24 surface.
Result<Surface> freeze_root_window(GdkDisplay* display);

}  // namespace quorvin::capture
