#include "platform/file_name_rule.hpp"

namespace quorvin::platform {

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, cp = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + static_cast<std::size_t>(extra) >= text.size() && extra > 0) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

namespace {

// Direction marks, embeddings, overrides and isolates: they reorder how the name is shown, so
// "invoice\u202Efdp.exe" would show as a PDF in the list and in the save dialog.
bool direction_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices, with or without an extension.
bool reserved_device_stem(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem) c = ascii_upper(c);
  if (stem.size() == 3) return stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL";
  if (stem.size() == 4) {
    auto prefix = stem.substr(0, 3);
    return (prefix == "COM" || prefix == "LPT") && stem[3] >= '1' && stem[3] <= '9';
  }
  return false;
}

}  // namespace

Result<void> validate_file_name(std::string_view name) {
  auto invalid = [] { return make_error(std::string(invalid_file_name_text)); };
  if (name.empty()) return invalid();
  // The longest name Linux file systems store; a longer one would fail only at the rename.
  if (name.size() > max_file_name_bytes) return invalid();
  auto points = decode_utf8(name);
  if (!points) return invalid();
  for (char32_t cp : *points) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || direction_control(cp)) return invalid();
    switch (cp) {
      case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
        return invalid();
      default:
        break;
    }
  }
  if (name.back() == ' ' || name.back() == '.') return invalid();
  // With the separators refused above, only "." and ".." are not one normal component.
  if (name == "." || name == "..") return invalid();
  if (reserved_device_stem(name)) return invalid();
  return success();
}

std::string download_suggested_name(const char* suggested) {
  if (!suggested || !validate_file_name(suggested)) return "download";
  return suggested;
}

}  // namespace quorvin::platform
