// The file-name and id rules: an accepted id names one folder inside the cache, an accepted
// name is a single path component, a decoded header is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "files/file_names.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvin::files;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (valid_identifier(text)) {
    auto dir = identifier_dir_name(text);
    if (dir.empty() || dir == "." || dir == ".." || dir.find('/') != std::string::npos ||
        dir.find('\0') != std::string::npos)
      std::abort();
  }
  if (validate_file_name(text)) {
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string_view::npos ||
        text.find('\0') != std::string_view::npos)
      std::abort();
  }
  if (auto decoded = decode_file_name_header(text); decoded && !decode_utf8(*decoded)) std::abort();
  (void)visible_ascii_or_tab(text);
  return 0;
}
