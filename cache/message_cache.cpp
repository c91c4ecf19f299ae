#include "cache/message_cache.hpp"

#include "cache/message_db.hpp"

namespace quorvin::cache {
namespace {

// Runs `operation` on the connection of `user_id`, opening that account first when another or
// none is open. A failed opening keeps the previous account open and current.
template <class Operation>
auto with_account(MessageCache& cache, const std::string& user_id, Operation& operation)
    -> decltype(operation(std::declval<const sql::Connection&>())) {
  auto guard = cache.account().lock();
  if (!guard) return guard.error();
  auto& open = **guard.value();
  if (!open || open->key != user_id) {
    auto connection = open_message_cache_db(cache.directory() / account_database_name(user_id));
    if (!connection) return connection.error();
    open.reset();  // closes the previous connection; a failure there is of no consequence
    open.emplace(OpenAccount{user_id, std::move(connection).value()});
  }
  return operation(open->connection);
}

// Hands the operation to the database thread, which answers through `done`.
template <class T, class Operation>
void on_database_thread(MessageCache& cache, std::string user_id, platform::Completion<T> done, Operation operation) {
  cache.post(
      [&cache, user_id = std::move(user_id), done = std::move(done), operation = std::move(operation)]() mutable {
        done.complete_with([&] { return with_account(cache, user_id, operation); });
      });
}

}  // namespace

MessageCache::~MessageCache() {
  {
    std::lock_guard lock(m_queue_mutex);
    m_stopping = true;
  }
  m_queue_ready.notify_one();
  if (!m_thread.joinable()) return;
  // Work holds the cache by reference, never by ownership, so this never runs on the thread
  // itself; should it, the thread ends on its own after this.
  if (m_thread.get_id() == std::this_thread::get_id())
    m_thread.detach();
  else
    m_thread.join();
}

void MessageCache::post(std::function<void()> work) {
  {
    std::lock_guard lock(m_queue_mutex);
    m_queue.push_back(std::move(work));
    if (!m_thread.joinable()) m_thread = std::thread([this] { run_database_thread(); });
  }
  m_queue_ready.notify_one();
}

void MessageCache::run_database_thread() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(m_queue_mutex);
      m_queue_ready.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      if (m_queue.empty()) return;  // stopping, and everything handed over is done
      work = std::move(m_queue.front());
      m_queue.pop_front();
    }
    try {
      work();
    } catch (...) {
      // Work answers its own failures; nothing may end the thread.
    }
  }
}

void cache_account_messages(MessageCache& cache, std::string user_id, std::vector<CachedMessage> messages,
                            platform::Completion<void> done) {
  on_database_thread(
      cache, std::move(user_id), std::move(done),
      [messages = std::move(messages)](const sql::Connection& db) { return store_messages(db, messages); });
}

void account_cached_messages(MessageCache& cache, std::string user_id, std::string conversation_id,
                             platform::Completion<platform::JsonText> done) {
  on_database_thread(cache, std::move(user_id), std::move(done),
                     [conversation_id = std::move(conversation_id)](const sql::Connection& db) {
                       return load_messages_json(db, conversation_id, 0);
                     });
}

void delete_account_cached_messages(MessageCache& cache, std::string user_id, std::string conversation_id,
                                    std::vector<std::string> ids, platform::Completion<void> done) {
  on_database_thread(cache, std::move(user_id), std::move(done),
                     [conversation_id = std::move(conversation_id), ids = std::move(ids)](const sql::Connection& db) {
                       return delete_messages(db, conversation_id, ids);
                     });
}

}  // namespace quorvin::cache
