#pragma once
// The size of the attachment cache and its clearing. Both walk a fixed depth (root, account,
// per-file directory, content) without following, counting or removing links, so a link
// cannot lead the walk outside the cache.

#include <cstdint>
#include <filesystem>

#include "platform/app.hpp"
#include "platform/result.hpp"

namespace quorvin::files {

enum class WalkMode { count, clear };

/// Walks the cache under `root`: adds up the content files, or removes every per-file
/// directory and turns legacy tombstones into current ones. Goes on past failures and answers
/// the first one's text.
Result<std::uint64_t> walk_attachment_cache(const std::filesystem::path& root, WalkMode mode);

/// Bytes of cached content, including downloads in progress; under the attachment-cache lock.
Result<std::uint64_t> attachment_cache_size(platform::App& app);
/// Ends every download, invalidates operations begun before it and empties the cache, clipboard
/// copies included; keeps every tombstone. Under both locks.
Result<void> clear_attachment_cache(platform::App& app);

}  // namespace quorvin::files
