#include "cache/message_cache.hpp"

#include "cache/message_db.hpp"

namespace quorvin::cache {
namespace {

// Runs `operation` on the connection of `user_id`, opening that account first when another or
// none is open. A failed opening keeps the previous account open and current.
template <class Operation>
auto with_account(MessageCache& cache, const std::string& user_id, Operation operation)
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

}  // namespace

Result<void> cache_account_messages(MessageCache& cache, std::string user_id, std::vector<CachedMessage> messages) {
  return with_account(cache, user_id, [&](const sql::Connection& db) { return store_messages(db, messages); });
}

Result<std::vector<CachedMessage>> account_cached_messages(MessageCache& cache, std::string user_id,
                                                           std::string conversation_id) {
  return with_account(cache, user_id, [&](const sql::Connection& db) { return load_messages(db, conversation_id, 0); });
}

Result<void> delete_account_cached_messages(MessageCache& cache, std::string user_id, std::string conversation_id,
                                            std::vector<std::string> ids) {
  return with_account(cache, user_id,
                      [&](const sql::Connection& db) { return delete_messages(db, conversation_id, ids); });
}

}  // namespace quorvin::cache
