/*
 * Turns the requested text into a hot key, or into none when disabling, and exchanges it for the
 * registered one. Missing or invalid text is refused before a job starts; otherwise the caller
 * waits for the job and passes on its result. The job holds the change lock from reading the
 * stored shortcut to the end, but takes the state lock only for short reads and writes, never
 * across a call to the shortcut facility.
 */
#include "capture/screenshot_shortcut.hpp"

#include "platform/global_shortcut.hpp"
#include "platform/runtime.hpp"

namespace quorvin::capture {
namespace {

Error fail(std::string_view text) { return make_error(std::string(text)); }

// Why a registration failed, as the user reads it.
Error refused(platform::App& app, std::string_view text) {
  return fail(platform::global_shortcut_available(app) ? text : shortcut_unsupported_text);
}

}  // namespace

std::optional<HotKey> parse_capture_shortcut(std::string_view text) {
  auto hotkey = platform::hotkey_parse(text);
  constexpr auto chord = HotKey::control | HotKey::alt | HotKey::super;
  if (!hotkey || (hotkey->modifiers & chord) == 0) return std::nullopt;
  return hotkey;
}

Result<void> set_screenshot_shortcut(platform::App& app, bool enabled, std::optional<std::string> shortcut) {
  std::optional<HotKey> next;
  if (enabled) {
    if (!shortcut) return fail(shortcut_missing_text);
    next = parse_capture_shortcut(*shortcut);
    if (!next) return fail(shortcut_invalid_text);
  }
  try {
    auto job = platform::spawn_blocking_job([&app, next] { return set_screenshot_shortcut_job(app, next); });
    auto joined = platform::blocking_job_join(job);
    // Index 0 carries the job's own result, which may itself be an error; any other index means
    // there is no such result to return.
    if (joined.index() != 0) return fail(shortcut_job_failed_text);
    return std::get<0>(joined);
  } catch (...) {
    return fail(shortcut_job_failed_text);
  }
}

Result<void> set_screenshot_shortcut_job(platform::App& app, std::optional<HotKey> next) {
  auto state = app.state<ScreenshotRouteState>();
  if (!state) return fail(state_broken_text);
  auto change = state->shortcut_change_lock().lock();
  if (!change) return fail(state_broken_text);

  std::optional<HotKey> old;
  {
    auto guard = state->route().lock();
    if (!guard) return fail(state_broken_text);
    old = (*guard.value())->shortcut;
  }
  // Also covers disabling when no shortcut is stored, both sides being empty.
  if (old == next) return success();
  if (old && !platform::global_shortcut_unregister(app, *old)) return fail(shortcut_unregister_failed_text);
  if (next && !platform::global_shortcut_register(app, *next)) {
    if (!old) return refused(app, shortcut_conflict_text);
    // The old key was released above, so it is registered again here. If that works, the stored
    // shortcut is still correct and needs no write; if not, it is cleared below.
    if (platform::global_shortcut_register(app, *old)) return fail(shortcut_conflict_text);
    auto guard = state->route().lock();
    if (!guard) return fail(shortcut_state_lost_text);
    (*guard.value())->shortcut.reset();
    return fail(shortcut_lost_text);
  }
  auto guard = state->route().lock();
  if (!guard) return fail(state_broken_text);
  (*guard.value())->shortcut = next;
  return success();
}

}  // namespace quorvin::capture
