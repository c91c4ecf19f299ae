#pragma once
// The program's name as the window, the tray and the failure dialog show it.

#include <string>
#include <string_view>

namespace quorvin::shell {

/// "訊嵐" for Traditional Chinese locales, "讯岚" for other Chinese ones, else "Quorvin".
std::string main_window_title_for(std::string_view locale);
/// The title for the user's UI language, evaluated each time.
std::string main_window_title();

}  // namespace quorvin::shell
