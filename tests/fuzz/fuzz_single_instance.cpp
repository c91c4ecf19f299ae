// The single-instance message reader: whatever a peer sends, a message or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = quorvin::platform::read_single_instance_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (message) {
    for (const auto& argument : message->arguments) (void)argument.size();
  }
  return 0;
}
