#pragma once
// The global capture shortcut: the interface's text turned into a hot key and swapped in with
// the global-shortcut facility, one change at a time, the old one restored when the new one
// cannot be registered.

#include <optional>
#include <string>

#include "capture/screenshot_route.hpp"

namespace quorvin::capture {

inline constexpr std::string_view shortcut_missing_text = "截屏快捷键为空";
inline constexpr std::string_view shortcut_invalid_text = "截屏快捷键无效，请换一个组合键";
inline constexpr std::string_view shortcut_job_failed_text = "注册截屏快捷键失败，请重试";
inline constexpr std::string_view shortcut_unregister_failed_text = "无法注销原截屏快捷键，请重试";
inline constexpr std::string_view shortcut_conflict_text = "无法注册截屏快捷键，可能已被其他程序占用，请更换组合键";
inline constexpr std::string_view shortcut_lost_text = "新快捷键无法注册，原快捷键也无法恢复，请重新设置";
inline constexpr std::string_view shortcut_state_lost_text = "截屏状态异常";
inline constexpr std::string_view shortcut_unsupported_text = "当前桌面不支持全局截屏快捷键";

/// The shortcut text as a capture shortcut: parsable and holding Control, Alt or Super, so that
/// no plain key is taken from every other program.
std::optional<HotKey> parse_capture_shortcut(std::string_view text);

// Command body.
Result<void> set_screenshot_shortcut(platform::App& app, bool enabled, std::optional<std::string> shortcut);

/// The change itself, on the blocking pool: `next` registered in place of the stored shortcut.
Result<void> set_screenshot_shortcut_job(platform::App& app, std::optional<HotKey> next);

}  // namespace quorvin::capture
