// A process killed while it stores a batch leaves a sound database holding the whole batch or
// none of it. A child process stores 10,000 messages and stops at a chosen point (through the
// connection's own hooks) until the test kills it with SIGKILL.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string_view>

#include "cache/cache_test_support.hpp"

namespace quorvin::cache::testing {
namespace {

enum class KillPoint { mid_batch, before_commit, after_commit };

int g_signal_fd = -1;
int g_inserts = 0;

// Tells the test where the child stands, then waits for the kill.
[[noreturn]] void stop_here() {
  char byte = 'k';
  if (::write(g_signal_fd, &byte, 1) != 1) ::_exit(4);
  for (;;) ::pause();
}

void install_stop(sqlite3* db, KillPoint point) {
  switch (point) {
    case KillPoint::mid_batch:
      // Halfway through the inserts: the transaction is open and has spilled pages into the log.
      sqlite3_update_hook(
          db,
          [](void*, int operation, const char*, const char* table, sqlite3_int64) {
            if (operation == SQLITE_INSERT && std::string_view(table) == "messages" && ++g_inserts == 5000) stop_here();
          },
          nullptr);
      break;
    case KillPoint::before_commit:
      // Every record and the prune are done; the commit is about to be written.
      sqlite3_commit_hook(
          db, [](void*) -> int { stop_here(); }, nullptr);
      break;
    case KillPoint::after_commit:
      // The commit is in the log, not yet copied into the database file.
      sqlite3_wal_hook(
          db, [](void*, sqlite3*, const char*, int) -> int { stop_here(); }, nullptr);
      break;
  }
}

std::vector<CachedMessage> batch_of(int count, int first_second) {
  std::vector<CachedMessage> batch;
  batch.reserve(static_cast<std::size_t>(count));
  const std::string json = "{\"text\":\"" + std::string(1000, 'j') + "\"}";
  for (int i = 0; i < count; ++i) {
    auto record = aged(random_uuid(), "c" + std::to_string(i % 50), i + 1, first_second + i, "text");
    record.message_json = json;
    batch.push_back(std::move(record));
  }
  return batch;
}

std::set<std::string> ids_in(const sql::Connection& db) {
  std::set<std::string> ids;
  auto statement = sql::Statement::prepare(db, "SELECT id FROM messages");
  while (statement && *statement->step())
    ids.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 0)));
  return ids;
}

std::set<std::string> ids_of(std::vector<CachedMessage>::const_iterator begin,
                             std::vector<CachedMessage>::const_iterator end) {
  std::set<std::string> ids;
  for (auto it = begin; it != end; ++it) ids.insert(it->id);
  return ids;
}

TEST(Crash, AKilledBatchLeavesTheWholeBatchOrNone) {
  struct Case {
    const char* name;
    KillPoint point;
    bool committed;
  };
  const Case cases[] = {
      {"halfway through the records", KillPoint::mid_batch, false},
      {"just before the commit", KillPoint::before_commit, false},
      {"just after the commit", KillPoint::after_commit, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    const auto path = dir.path() / "messages.sqlite3";
    // Cached before the batch, older than all of it.
    const auto earlier = batch_of(20, 0);
    {
      auto db = open_message_cache_db(path);
      ASSERT_TRUE(db) << db.message();
      ASSERT_TRUE(store_messages(*db, earlier));
    }
    const auto batch = batch_of(10000, 1000);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      g_signal_fd = fds[1];
      auto db = open_message_cache_db(path);
      if (!db) ::_exit(2);
      install_stop(db->get(), test.point);
      (void)store_messages(*db, batch);
      ::_exit(3);  // the stop was never reached
    }
    ::close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    char byte = 0;
    const bool stopped = ::poll(&ready, 1, 60000) == 1 && ::read(fds[0], &byte, 1) == 1;
    ::close(fds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(stopped) << "the child ended without reaching its stop, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    {
      // Looked at as the file stands, without the prune of an opening.
      auto db = sql::open(path, SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(db) << db.message();
      auto check = sql::Statement::prepare(*db, "PRAGMA integrity_check");
      ASSERT_TRUE(check && *check->step());
      EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check->get(), 0)), "ok");
      // A stored batch ends with the prune: what it leaves is the 5,000 newest of all.
      const auto expected =
          test.committed ? ids_of(batch.end() - 5000, batch.end()) : ids_of(earlier.begin(), earlier.end());
      const auto found = ids_in(*db);
      EXPECT_TRUE(found == expected) << found.size() << " messages";
    }
    EXPECT_TRUE(open_message_cache_db(path)) << "the program opens it again";
  }
}

}  // namespace
}  // namespace quorvin::cache::testing
