// The clipboard's and the drops' file lists: every entry is one line with no CR or LF, and a path
// taken from an entry is absolute and holds no NUL byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/uri_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t total = 0;
  for (const auto& entry : quorvin::platform::uri_list_entries(text)) {
    if (entry.empty() || entry.front() == '#') std::abort();
    if (entry.find_first_of("\r\n") != std::string::npos) std::abort();
    total += entry.size();
    auto path = quorvin::platform::file_uri_local_path(entry);
    if (!path) continue;
    if (!entry.starts_with("file://")) std::abort();
    if (path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) std::abort();
  }
  if (total > size) std::abort();
  return 0;
}
