#include "platform/content_type.hpp"

#include <gio/gio.h>

#include "platform/glib_handles.hpp"

namespace quorvin::platform {

std::string guess_content_type(std::string_view name, std::string_view head) {
  std::string file_name(name);
  // A name the database does not know is no document: by its bytes alone any text sniffs as
  // text/plain (a ".wsf" script, say).
  gboolean uncertain = TRUE;
  glib::GCharPtr(g_content_type_guess(file_name.c_str(), nullptr, 0, &uncertain));
  if (uncertain) return "application/octet-stream";
  glib::GCharPtr guessed(g_content_type_guess(file_name.c_str(), reinterpret_cast<const guchar*>(head.data()),
                                              head.size(), &uncertain));
  std::string type = guessed && !uncertain ? guessed.get() : "application/octet-stream";
  // The database spells a few with capitals ("audio/AMR"); types compare without case.
  for (char& c : type) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return type;
}

}  // namespace quorvin::platform
