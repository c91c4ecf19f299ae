#pragma once
// The per-account message cache state: the application-data directory and the database
// that is open, if any. The commands that fill it come with the cache itself.

#include <filesystem>
#include <mutex>

namespace quorvin::cache {

class MessageCache {
 public:
  explicit MessageCache(std::filesystem::path app_data_dir) : m_dir(std::move(app_data_dir)) {}
  const std::filesystem::path& directory() const { return m_dir; }
  std::mutex& mutex() { return m_mutex; }

 private:
  std::filesystem::path m_dir;
  std::mutex m_mutex;
};

}  // namespace quorvin::cache
