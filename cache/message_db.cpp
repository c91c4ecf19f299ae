#include "cache/message_db.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/unique_fd.hpp"

namespace quorvin::cache {
namespace {

constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
#ifdef SQLITE_OPEN_EXRESCODE
                           | SQLITE_OPEN_EXRESCODE
#endif
    ;

// The page cache holds a full cache (5,000 messages of a few KiB): the prune after every batch
// reads every row, and with SQLite's default of 2 MiB it would read them from the file each time.
// Earlier builds kept an id "floor" in cache_meta below which every id counted as deleted.
// Ids are random, so that floor deleted and refused arbitrary messages: it is dropped.
constexpr const char* schema_batch = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;
PRAGMA secure_delete=ON;
PRAGMA cache_size=-32768;
CREATE TABLE IF NOT EXISTS deleted_messages (id TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS cache_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
DELETE FROM cache_meta WHERE key = 'floor';
CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL,
  sender_user_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  text TEXT NOT NULL,
  accepted_at TEXT NOT NULL,
  UNIQUE(conversation_id, seq)
);
CREATE INDEX IF NOT EXISTS messages_conversation_seq ON messages(conversation_id, seq);
-- The prune removes the oldest rows once the cache is full: in index order, not after a sort.
CREATE INDEX IF NOT EXISTS messages_accepted_at ON messages(accepted_at);
)sql";

constexpr const char* has_message_json_sql =
    "SELECT COUNT(*) > 0 FROM pragma_table_info('messages') WHERE name = 'message_json'";
constexpr const char* add_message_json_sql = "ALTER TABLE messages ADD COLUMN message_json TEXT";
constexpr const char* quote_index_sql =
    "CREATE INDEX IF NOT EXISTS messages_quote_source ON messages(json_extract(message_json, '$.quote.messageId')) "
    "WHERE json_valid(message_json)";

// Messages are private: the database and its log files are for the owner only. SQLite gives
// the log and shared-memory files the mode of the database file.
void create_private_file(const std::filesystem::path& path) {
  platform::UniqueFd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
}

void restrict_to_owner(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto file = path;
    file += suffix;
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0077) != 0)
      ::chmod(file.c_str(), 0600);
  }
}

Result<bool> has_message_json(const sql::Connection& db) {
  auto statement = sql::Statement::prepare(db, has_message_json_sql);
  if (!statement) return statement.error();
  auto row = statement->step();
  if (!row) return row.error();
  return *row && sqlite3_column_int(statement->get(), 0) != 0;
}

Result<void> prepare_schema(const sql::Connection& db) {
  if (auto schema = db.execute_batch(schema_batch); !schema) return schema;
  auto has_column = has_message_json(db);
  if (!has_column) return has_column.error();
  if (!*has_column) {
    auto statement = sql::Statement::prepare(db, add_message_json_sql);
    if (!statement) return statement.error();
    if (auto added = statement->run(); !added) return added;
  }
  auto index = sql::Statement::prepare(db, quote_index_sql);
  if (!index) return index.error();
  if (auto created = index->run(); !created) return created;
  return prune_message_cache(db);
}

}  // namespace

std::string blake3_hex(std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (auto byte : digest) {
    text.push_back(hex[byte >> 4]);
    text.push_back(hex[byte & 0x0f]);
  }
  return text;
}

std::string account_database_name(std::string_view user_id) { return "messages-" + blake3_hex(user_id) + ".sqlite3"; }

Result<sql::Connection> open_message_cache_db(const std::filesystem::path& path) {
  create_private_file(path);
  auto db = sql::open(path, open_flags);
  if (!db) return db.error();
  if (int rc = sqlite3_busy_timeout(db->get(), 5000); rc != SQLITE_OK) return db->error();
  if (auto prepared = prepare_schema(*db); !prepared) return prepared.error();
  restrict_to_owner(path);
  return db;
}

}  // namespace quorvin::cache
