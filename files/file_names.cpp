/*
 * Screens and converts names and content types by plain byte rules, without touching the disk. An
 * identifier has to pass valid_identifier before identifier_dir_name, which replaces colons and
 * would let a slash through. The header decoder checks for UTF-8 alone, so its result still needs
 * the file-name rule before it becomes part of a path.
 */
#include "files/file_names.hpp"

namespace quorvin::files {

bool valid_identifier(std::string_view id) {
  if (id.empty() || id.size() > 160) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

// The mapping is not one to one: "a:b" and "a_b" both give "a_b".
std::string identifier_dir_name(std::string_view id) {
  std::string name(id);
  for (char& c : name)
    if (c == ':') c = '_';
  return name;
}

std::optional<std::string> decode_file_name_header(std::string_view value) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // An escape needs two characters after the "%". In "100%.txt" the pair ".t" is tried, is not
    // hex, and the "%" is copied as it stands.
    if (value[i] == '%' && i + 2 < value.size()) {
      int hi = hex(value[i + 1]), lo = hex(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  // Checked on the decoded bytes, since one character may span several escapes: "%E6%8A%A5" is a
  // single one.
  if (!decode_utf8(out)) return std::nullopt;
  return out;
}

bool visible_ascii_or_tab(std::string_view text) {
  // As unsigned char, bytes from 0x80 up compare above 0x7E and are refused instead of turning
  // negative.
  for (unsigned char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

bool opens_without_asking(std::string_view content_type, std::string_view head) {
  // The head is tested before the type, so a text/plain file starting with "#!" still asks. The
  // ELF literal is split because "\x7fE" would be read as one longer hex escape.
  if (head.starts_with("\x7f" "ELF") || head.starts_with("MZ") || head.starts_with("#!")) return false;
  // Exact types: a subclass may be anything (text/x-python is a text/plain). Office formats that
  // carry macros, SVG and HTML (scripts in a browser) are not here.
  static constexpr std::string_view viewed[] = {
      "application/pdf", "text/plain", "text/csv", "application/rtf",
      "application/msword", "application/vnd.ms-excel", "application/vnd.ms-powerpoint",
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
      "application/vnd.openxmlformats-officedocument.presentationml.presentation",
      "application/vnd.oasis.opendocument.text", "application/vnd.oasis.opendocument.spreadsheet",
      "application/vnd.oasis.opendocument.presentation",
      "image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp", "image/tiff", "image/heif", "image/avif",
      "audio/mpeg", "audio/ogg", "audio/x-vorbis+ogg", "audio/x-opus+ogg", "audio/flac", "audio/x-wav", "audio/mp4",
      "audio/aac", "audio/amr", "audio/webm",
      "video/mp4", "video/webm", "video/x-matroska", "video/quicktime", "video/x-msvideo", "video/3gpp", "video/mpeg",
  };
  for (auto type : viewed)
    if (content_type == type) return true;
  return false;
}

}  // namespace quorvin::files
