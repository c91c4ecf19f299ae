/*
 * Picks the program's name from a locale tag and appends the microphone notice when asked. The tag
 * is lowercased and stripped of encoding and modifier before its parts are compared, so
 * zh_TW.UTF-8 and zh-tw give the same name.
 */
#include "shell/window_title.hpp"

#include <algorithm>
#include <cctype>

#include "platform/paths.hpp"

namespace quorvin::shell {

std::string main_window_title_for(std::string_view locale) {
  std::string tag(locale);
  std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::tolower(c); });
  if (auto cut = tag.find_first_of(".@"); cut != std::string::npos) tag.resize(cut);
  auto language = tag.substr(0, tag.find_first_of("_-"));
  if (language != "zh") return "Quorvin";
  // Keeps the leading separator, which the boundary test below needs: zh_tw leaves _tw, with the
  // match at 1.
  auto rest = tag.substr(language.size());
  for (std::string_view traditional : {"tw", "hk", "mo", "hant"}) {
    // Searches on after a match inside a longer subtag, since a whole one may follow.
    for (std::size_t at = rest.find(traditional); at != std::string::npos; at = rest.find(traditional, at + 1)) {
      bool starts = at > 0 && (rest[at - 1] == '_' || rest[at - 1] == '-');
      bool ends = at + traditional.size() == rest.size() || rest[at + traditional.size()] == '_' ||
                  rest[at + traditional.size()] == '-';
      if (starts && ends) return "訊嵐";
    }
  }
  return "讯岚";
}

std::string main_window_title() { return main_window_title_for(platform::user_ui_language()); }

std::string title_with_microphone(std::string_view title, bool microphone) {
  std::string text(title);
  if (microphone) text += std::string(" · ") + std::string(microphone_in_use_text);
  return text;
}

}  // namespace quorvin::shell
