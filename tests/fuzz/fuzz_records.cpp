// The strict JSON record readers: the update manifest, release.json and state.json (read from
// their text), and the cached-message, notification and unread records (read from JSON that
// the transport parsed strictly). The first byte picks the reader. A record read back from what
// its writer wrote is the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/json.hpp"
#include "shell/command_records.hpp"
#include "updater/update_records.hpp"

namespace {

using namespace quorvin;

template <class Record, class Read>
void round_trip(const Record& record, Read read) {
  auto again = read(updater::write_json(record));
  if (!again || !(*again == record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      if (auto manifest = updater::read_manifest(text)) round_trip(*manifest, updater::read_manifest);
      break;
    case 1:
      (void)updater::read_metadata(text);
      break;
    case 2:
      if (auto state = updater::read_disk_state(text)) round_trip(*state, updater::read_disk_state);
      break;
    default: {
      auto json = platform::parse_strict(text);
      if (!json) break;
      if (data[0] % 6 == 3) (void)shell::read_cached_message(*json);
      if (data[0] % 6 == 4) (void)shell::read_message_notification(*json);
      if (data[0] % 6 == 5) (void)shell::read_notification_unread(*json);
    }
  }
  return 0;
}
