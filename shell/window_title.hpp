#pragma once
// The program's name as the window, the tray and the failure dialog show it.

#include <string>
#include <string_view>

namespace quorvin::shell {

/// "訊嵐" for Traditional Chinese locales, "讯岚" for other Chinese ones, else "Quorvin".
std::string main_window_title_for(std::string_view locale);
/// The title for the user's UI language, evaluated each time.
std::string main_window_title();
/// What the title and the tray's tooltip add while a page holds the microphone.
inline constexpr std::string_view microphone_in_use_text = "正在使用麦克风";
/// `title`, followed by " · 正在使用麦克风" while the microphone is held.
std::string title_with_microphone(std::string_view title, bool microphone);

}  // namespace quorvin::shell
