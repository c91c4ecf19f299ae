#pragma once
// The thin GTK view of the capture window, feeding its events to the model and carrying out the
// effects: on X11 an override-redirect window over the X screen with the pointer and keyboard
// grabbed; on Wayland a full-screen window on each output over its part of the image.

#include <gdk/gdk.h>

#include "capture/helper/capture_model.hpp"
#include "platform/result.hpp"

namespace quorvin::capture {

/// Shows the window and runs until the user finishes or cancels (success) or the grab cannot be
/// had (the error's message).
/// `wayland`: full-screen windows on each output, no grab (a Wayland client has none).
Result<void> run_capture_window(GdkDisplay* display, CaptureModel& model, bool wayland);

}  // namespace quorvin::capture
