#pragma once
// Where captured screenshots go, and whether capture is allowed. The interface keeps a grant
// (its session token and whether the app lock is off) and an inbox (the conversation that
// receives shortcut captures) current; every effective change of the grant moves the access
// generation, by which a capture in flight notices that it must stop. Start-up registers the
// initial state: no grant, generation 0, no inbox, nothing pending, no shortcut.
//
// Lock order: the shortcut change lock before the state lock; the state lock is never held
// while a window is queried or the shortcut facility is called.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/app.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/runtime.hpp"

namespace quorvin::capture {

inline constexpr std::string_view state_broken_text = "截屏状态异常，请重启桌面端";
inline constexpr std::string_view access_without_session_text = "截屏许可缺少登录会话";
inline constexpr std::string_view access_denied_text = "请先登录并解锁应用后再截屏";

/// The conversation that receives shortcut captures. The token is drawn by the interface for
/// one registration; it is not the session token of the grant.
struct ScreenshotInbox {
  std::string token;
  std::string conversation_id;
  bool operator==(const ScreenshotInbox&) const = default;
};

/// The one parked shortcut capture, waiting to be fetched by its inbox.
struct PendingScreenshot {
  std::string id;
  std::string token;
  std::string conversation_id;
  platform::Bytes png;
};

using HotKey = platform::HotKey;

/// The fields guarded by the state lock.
struct ScreenshotRoute {
  std::optional<std::string> token;
  bool unlocked = false;  // true only while a token is present
  std::uint64_t access_generation = 0;
  std::optional<ScreenshotInbox> inbox;
  std::optional<PendingScreenshot> pending;
  std::optional<HotKey> shortcut;
};

class ScreenshotRouteState {
 public:
  platform::Poisonable<ScreenshotRoute>& route() { return m_route; }
  /// Guards no data: shortcut changes run one at a time.
  platform::Poisonable<std::monostate>& shortcut_change_lock() { return m_shortcut_change; }

 private:
  platform::Poisonable<std::monostate> m_shortcut_change;
  platform::Poisonable<ScreenshotRoute> m_route;
};

// Command bodies.
Result<void> set_screenshot_access(ScreenshotRouteState& state, std::optional<std::string> token, bool unlocked);
Result<void> set_screenshot_inbox(ScreenshotRouteState& state, std::string token,
                                  std::optional<std::string> conversation_id);
/// The pending PNG when id, token and the inbox match and window "main" is shown; else empty.
Result<platform::Bytes> take_pending_screenshot(platform::App& app, ScreenshotRouteState& state, std::string id,
                                                std::string token);

/// The access generation while capturing is allowed, else why not.
Result<std::uint64_t> screenshot_access_generation(platform::App& app);
Result<std::uint64_t> screenshot_access_generation(ScreenshotRouteState& state);

/// Window "main" exists, is visible and not minimised, and (when asked) has the focus. A failed
/// query counts against the window.
bool main_window_attentive(platform::App& app, bool need_focus);

}  // namespace quorvin::capture
