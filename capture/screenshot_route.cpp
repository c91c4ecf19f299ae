/*
 * Applies changes of the grant and the inbox, hands out the pending image, and tells whether
 * capturing is allowed. The operations on the route run inside with_route, which holds the state
 * lock throughout, so a check and the change resting on it cannot be separated by another caller.
 * Granting leaves inbox and pending capture alone, while withdrawing clears both; either one moves
 * the generation, which can be read only while unlocked.
 */
#include "capture/screenshot_route.hpp"

namespace quorvin::capture {
namespace {

// A poisoned state lock is released at once and answers the one text the interface shows.
template <class Operation>
auto with_route(ScreenshotRouteState& state, Operation operation)
    -> decltype(operation(std::declval<ScreenshotRoute&>())) {
  auto guard = state.route().lock();
  if (!guard) return make_error(std::string(state_broken_text));
  return operation(**guard.value());
}

// Leaves the token to the caller: the app lock keeps it, sign-out resets it first. The generation
// only grows, so a capture begun at 1 finds 3 after a lock and unlock and cannot mistake the new
// grant for its own.
void withdraw(ScreenshotRoute& route) {
  route.unlocked = false;
  route.access_generation += 1;
  route.inbox.reset();
  route.pending.reset();
}

}  // namespace

Result<void> set_screenshot_access(ScreenshotRouteState& state, std::optional<std::string> token, bool unlocked) {
  return with_route(state, [&](ScreenshotRoute& route) -> Result<void> {
    if (!token) {
      if (unlocked) return make_error(std::string(access_without_session_text));
      // A token held back by the app lock still counts as something to withdraw; with neither
      // token nor grant, the generation stays put.
      if (route.token || route.unlocked) {
        route.token.reset();
        withdraw(route);
      }
      return success();
    }
    // False after an app lock even for the stored token, which is what lets the same session
    // unlock again.
    bool same_grant = route.token == token && route.unlocked;
    if (unlocked) {
      if (!same_grant) {
        // Granting keeps the inbox and a pending capture.
        route.token = std::move(token);
        route.unlocked = true;
        route.access_generation += 1;
      }
    } else if (same_grant) {
      // The app lock: the token stays, everything routed to the interface goes.
      withdraw(route);
    }
    // A revocation naming another session's token changes nothing.
    return success();
  });
}

Result<void> set_screenshot_inbox(ScreenshotRouteState& state, std::string token,
                                  std::optional<std::string> conversation_id) {
  return with_route(state, [&](ScreenshotRoute& route) -> Result<void> {
    if (conversation_id && !conversation_id->empty()) {
      route.inbox = ScreenshotInbox{std::move(token), std::move(*conversation_id)};
      route.pending.reset();
    } else if (route.inbox && route.inbox->token == token) {
      route.inbox.reset();
      route.pending.reset();
    }
    return success();
  });
}

Result<platform::Bytes> take_pending_screenshot(platform::App& app, ScreenshotRouteState& state, std::string id,
                                                std::string token) {
  // The window is asked before the lock is taken; the focus is not required here.
  bool shown = main_window_attentive(app, false);
  return with_route(state, [&](ScreenshotRoute& route) -> Result<platform::Bytes> {
    const auto& pending = route.pending;
    const auto& inbox = route.inbox;
    bool deliverable = shown && pending && pending->id == id && pending->token == token && inbox &&
                       inbox->token == pending->token && inbox->conversation_id == pending->conversation_id;
    // A mismatch is a success without bytes, and the pending capture stays for a call that does
    // match.
    if (!deliverable) return platform::Bytes{};
    // The bytes are moved out before the reset destroys their holder; a second fetch with the same
    // id then gets an empty result.
    auto png = std::move(route.pending->png);
    route.pending.reset();
    return png;
  });
}

Result<std::uint64_t> screenshot_access_generation(ScreenshotRouteState& state) {
  return with_route(state, [](ScreenshotRoute& route) -> Result<std::uint64_t> {
    if (!route.unlocked) return make_error(std::string(access_denied_text));
    return route.access_generation;
  });
}

Result<std::uint64_t> screenshot_access_generation(platform::App& app) {
  auto state = app.state<ScreenshotRouteState>();
  if (!state) return make_error(std::string(state_broken_text));
  return screenshot_access_generation(*state);
}

bool main_window_attentive(platform::App& app, bool need_focus) {
  auto window = app.get_webview_window("main");
  if (!window) return false;
  auto visible = window->is_visible();
  auto minimized = window->is_minimized();
  auto focused = window->is_focused();
  bool is_visible = visible && *visible;
  bool is_minimized = !minimized || *minimized;
  bool is_focused = focused && *focused;
  // Without need_focus the focus answer carries no weight, not even a failed query.
  return is_visible && !is_minimized && (is_focused || !need_focus);
}

}  // namespace quorvin::capture
