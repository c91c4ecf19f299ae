#pragma once
// What the interface hears of a shortcut capture, and how its image is parked for the inbox
// it was made for until `take_pending_screenshot` fetches it.

#include <optional>
#include <string>

#include "capture/screenshot_route.hpp"

namespace quorvin::capture {

/// The payload of "screenshot-started" and "screenshot-finished".
struct ScreenshotEvent {
  std::string id;     // the capture id
  std::string token;  // of the inbox the capture was made for
  std::string conversation_id;
  bool has_image = false;            // the image was parked as the pending screenshot
  std::optional<std::string> error;  // the failure text of the run
  bool operator==(const ScreenshotEvent&) const = default;
};

/// The started event of a capture for `inbox`; the same record later becomes the finished one.
ScreenshotEvent screenshot_started_event(std::string id, const ScreenshotInbox& inbox);

/// {"id", "token", "conversationId", "hasImage", "error" (text or null)}.
void to_json(platform::Json& out, const ScreenshotEvent& event);

/// Parks `png` as the one pending screenshot, replacing any earlier one, when window "main" was
/// shown (`window_shown`, asked before the lock) and the state's inbox is still `inbox`. Answers
/// whether it was parked; a poisoned state parks nothing.
bool park_pending_screenshot(ScreenshotRouteState& state, const ScreenshotInbox& inbox, std::string id,
                             platform::Bytes png, bool window_shown);
/// The same, asking window "main" (the focus not required) before the lock.
bool park_pending_screenshot(platform::App& app, ScreenshotRouteState& state, const ScreenshotInbox& inbox,
                             std::string id, platform::Bytes png);

}  // namespace quorvin::capture
