#pragma once
// The thin GTK view of the capture window: an override-redirect window over the X screen with
// the pointer and keyboard grabbed, feeding its events to the model and carrying out the effects.

#include <gdk/gdk.h>

#include "capture/helper/capture_model.hpp"
#include "platform/result.hpp"

namespace quorvin::capture {

/// Shows the window and runs until the user finishes or cancels (success) or the grab cannot be
/// had (the error's message).
Result<void> run_capture_window(GdkDisplay* display, CaptureModel& model);

}  // namespace quorvin::capture
