// The web-link normaliser: a link it accepts is an http(s) address that normalises to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "files/web_links.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto link = quorvin::files::validate_web_url(text);
  if (!link) return 0;
  if (!link->starts_with("http://") && !link->starts_with("https://")) std::abort();
  for (unsigned char c : *link)
    if (c <= 0x20 || c >= 0x7F) std::abort();  // only visible ASCII is handed to the browser
  auto again = quorvin::files::validate_web_url(*link);
  if (!again || *again != *link) std::abort();
  return 0;
}
