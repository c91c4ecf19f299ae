#pragma once
// The per-account message cache state and its three commands. One database is open at a time,
// that of the account named last; the mutex is held from the account check to the end of each
// operation, so no two commands run SQL at once and no switch happens inside an operation.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cache/cached_message.hpp"
#include "cache/sqlite.hpp"
#include "platform/runtime.hpp"

namespace quorvin::cache {

/// The account whose database is open: the user id exactly as given, and its connection.
struct OpenAccount {
  std::string key;
  sql::Connection connection;
};

class MessageCache {
 public:
  explicit MessageCache(std::filesystem::path app_data_dir) : m_dir(std::move(app_data_dir)) {}
  const std::filesystem::path& directory() const { return m_dir; }
  platform::Poisonable<std::optional<OpenAccount>>& account() { return m_account; }

 private:
  std::filesystem::path m_dir;
  platform::Poisonable<std::optional<OpenAccount>> m_account;
};

// Command bodies. Each takes the lock, opens the account's database if another (or none) is
// open, and runs its operation; a failure answers the database error's text.
Result<void> cache_account_messages(MessageCache& cache, std::string user_id, std::vector<CachedMessage> messages);
Result<std::vector<CachedMessage>> account_cached_messages(MessageCache& cache, std::string user_id,
                                                           std::string conversation_id);
Result<void> delete_account_cached_messages(MessageCache& cache, std::string user_id, std::string conversation_id,
                                            std::vector<std::string> ids);

}  // namespace quorvin::cache
