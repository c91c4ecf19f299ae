#pragma once
// Which of a page's requests for the microphone, the camera or the screen the shell grants.

#include <chrono>
#include <string_view>

namespace quorvin::platform {

struct UserMediaRequest {
  bool audio = false;
  bool video = false;
  bool display = false;
  /// The address of the page asking (the webview's current URI).
  std::string_view page_url;
  /// The label of the window whose webview asks.
  std::string_view window_label;
};

/// True only for the microphone alone, asked by the app origin (or the development server's
/// origin, `dev_url`, when one is configured) in the window "main". The camera, screen capture,
/// any other origin and any other window are refused: nothing in the interface uses them, and a
/// grant would reach every frame of the page.
bool allow_user_media(const UserMediaRequest& request, std::string_view dev_url = {});

/// How long a page may hold the microphone before the shell ends the capture: the longest
/// voice message is 60 s. A hidden window ends it at once.
inline constexpr std::chrono::seconds microphone_hold_limit{65};

}  // namespace quorvin::platform
