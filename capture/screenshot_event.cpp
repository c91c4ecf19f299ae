/*
 * Builds the event record for a capture, writes it as JSON, and stores a finished image in the
 * shared route as the pending screenshot. The parking overload that takes the app asks the window
 * first and passes the answer to the other one, which compares the inbox and writes under a single
 * hold of the state lock.
 */
#include "capture/screenshot_event.hpp"

namespace quorvin::capture {

ScreenshotEvent screenshot_started_event(std::string id, const ScreenshotInbox& inbox) {
  return ScreenshotEvent{std::move(id), inbox.token, inbox.conversation_id, false, std::nullopt};
}

void to_json(platform::Json& out, const ScreenshotEvent& event) {
  out = platform::Json{{"id", event.id},
                       {"token", event.token},
                       {"conversationId", event.conversation_id},
                       {"hasImage", event.has_image},
                       {"error", event.error ? platform::Json(*event.error) : platform::Json(nullptr)}};
}

bool park_pending_screenshot(ScreenshotRouteState& state, const ScreenshotInbox& inbox, std::string id,
                             platform::Bytes png, bool window_shown) {
  auto guard = state.route().lock();
  if (!guard) return false;
  auto& route = **guard.value();
  // The user may have switched the inbox while the capture ran: then the image is not theirs.
  if (!window_shown || !route.inbox || *route.inbox != inbox) return false;
  // Token and conversation id are copied from the inbox just matched, so that
  // take_pending_screenshot can compare them with the inbox registered at fetch time.
  route.pending = PendingScreenshot{std::move(id), inbox.token, inbox.conversation_id, std::move(png)};
  return true;
}

bool park_pending_screenshot(platform::App& app, ScreenshotRouteState& state, const ScreenshotInbox& inbox,
                             std::string id, platform::Bytes png) {
  bool shown = main_window_attentive(app, false);
  return park_pending_screenshot(state, inbox, std::move(id), std::move(png), shown);
}

}  // namespace quorvin::capture
