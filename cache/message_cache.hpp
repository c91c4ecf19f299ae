#pragma once
// The per-account message cache state and its three commands. One database is open at a time,
// that of the account named last. All SQL runs on the cache's own database thread, one
// operation at a time in the order the commands hand them over, so no two commands run SQL at
// once, no switch happens inside an operation, and cache work never holds a worker of the
// asynchronous pool.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cache/cached_message.hpp"
#include "cache/sqlite.hpp"
#include "platform/completion.hpp"
#include "platform/ipc.hpp"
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
  /// Finishes the work already handed over, then ends the database thread.
  ~MessageCache();
  MessageCache(const MessageCache&) = delete;
  MessageCache& operator=(const MessageCache&) = delete;

  const std::filesystem::path& directory() const { return m_dir; }
  /// Taken on the database thread from the account check to the end of each operation.
  platform::Poisonable<std::optional<OpenAccount>>& account() { return m_account; }

  /// Runs `work` on the database thread, started by the first call, after all work handed
  /// over before it. Safe from any thread.
  void post(std::function<void()> work);

 private:
  void run_database_thread();

  std::filesystem::path m_dir;
  platform::Poisonable<std::optional<OpenAccount>> m_account;
  std::mutex m_queue_mutex;
  std::condition_variable m_queue_ready;
  std::deque<std::function<void()>> m_queue;
  bool m_stopping = false;
  std::thread m_thread;
};

// Command bodies. Each hands its operation to the database thread and returns; there the
// operation takes the lock, opens the account's database if another (or none) is open, runs,
// and answers through `done` (a failure answers the database error's text).
void cache_account_messages(MessageCache& cache, std::string user_id, std::vector<CachedMessage> messages,
                            platform::Completion<void> done);
/// Answers the reply's JSON text as the load writes it (a list of the records' reply form).
void account_cached_messages(MessageCache& cache, std::string user_id, std::string conversation_id,
                             platform::Completion<platform::JsonText> done);
void delete_account_cached_messages(MessageCache& cache, std::string user_id, std::string conversation_id,
                                    std::vector<std::string> ids, platform::Completion<void> done);

}  // namespace quorvin::cache
