// The ZIP reader and the entry-name check of the updater: any archive is read entry by entry
// (declared sizes bounded as the updater bounds them), and a name that passes the check stays
// inside the folder it is unpacked into.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/zip_reader.hpp"

namespace {

void check_name(std::string_view name) {
  auto relative = quorvin::platform::zip_enclosed_name(name);
  if (!relative) return;
  if (relative->is_absolute() || relative->has_root_name() || relative->has_root_directory()) std::abort();
  int depth = 0;
  for (const auto& part : *relative) {
    depth += part == ".." ? -1 : (part == "." || part.empty() ? 0 : 1);
    if (depth < 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_name(std::string_view(reinterpret_cast<const char*>(data), size));
  static int fd = memfd_create("fuzz-zip", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
  auto archive = quorvin::platform::ZipArchive::open("/proc/self/fd/" + std::to_string(fd));
  if (!archive) return 0;
  std::vector<std::uint8_t> buffer(4096);
  const auto count = std::min<std::uint64_t>(archive->entry_count(), 64);
  for (std::uint64_t index = 0; index < count; ++index) {
    auto entry = archive->entry(index);
    if (!entry) continue;
    check_name(entry->name());
    std::uint64_t copied = 0;
    while (copied <= std::min<std::uint64_t>(entry->size(), 1 << 20)) {
      auto got = entry->read(buffer);
      if (!got || *got == 0) break;
      copied += *got;
    }
  }
  return 0;
}
