// Opening a cache database: schema, migration of files without `message_json`, connection
// settings, file modes, and files that cannot be used.

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "cache/cache_test_support.hpp"

namespace quorvin::cache::testing {
namespace {

using OpenDb = DbTest;

// Reads in binary, so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Gives 0 when the file cannot be examined, so a missing file fails a comparison with 0600. The
// mask drops the file type and keeps the permission bits along with setuid, setgid and sticky.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST_F(OpenDb, NewFileHasTheSchemaAndSettings) {
  // SQLite makes automatic indexes for the primary keys and the UNIQUE constraint, so the index
  // list leaves them out. `message_json` comes last even in a new file, because prepare_schema
  // adds it by ALTER TABLE after the schema batch. secure_delete and foreign_keys belong to the
  // connection, not to the file, so each opening has to set them again.
  const std::pair<const char*, const char*> checks[] = {
      {"SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name)",
       "cache_meta,deleted_messages,messages"},
      {"SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
       "'sqlite_autoindex%' ORDER BY name)",
       "messages_accepted_at,messages_conversation_seq,messages_quote_source"},
      {"SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('messages') ORDER BY cid)",
       "id,conversation_id,sender_user_id,seq,text,accepted_at,message_json"},
      {"SELECT count(*) FROM cache_meta", "0"},
      {"PRAGMA journal_mode", "wal"},
      {"PRAGMA secure_delete", "1"},
      {"PRAGMA foreign_keys", "1"},
  };
  for (const auto& [sql, expected] : checks) EXPECT_EQ(scalar(sql), expected) << sql;
  // The quote look-up goes through the partial index.
  auto plan = sql::Statement::prepare(db,
                                      "EXPLAIN QUERY PLAN SELECT id FROM messages WHERE json_valid(message_json) "
                                      "AND json_extract(message_json, '$.quote.messageId') = 'x'");
  ASSERT_TRUE(plan) << plan.message();
  // Column 3 of a query plan row is its readable detail. SQLite uses a partial index on an
  // expression only when the query repeats that expression and implies the index's WHERE, so
  // changing the JSON path or dropping json_valid on one side only would leave the index unused.
  std::string details;
  while (*plan->step()) details += reinterpret_cast<const char*>(sqlite3_column_text(plan->get(), 3));
  EXPECT_NE(details.find("messages_quote_source"), std::string::npos) << details;
}

TEST_F(OpenDb, FilesAreForTheOwnerOnly) {
  ASSERT_TRUE(store_messages(db, {message("m1", "c", 1)}));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto file = path();
    file += suffix;
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
  // An existing file of wider mode is narrowed at the next opening.
  db = sql::Connection();
  // create_private_file opens with O_EXCL and leaves an existing file alone. The narrowing comes
  // from restrict_to_owner, which acts when a group or other bit is set: 0644 & 0077 is 0044.
  std::filesystem::permissions(path(), std::filesystem::perms(0644));
  ASSERT_TRUE(open_message_cache_db(path()));
  EXPECT_EQ(mode_of(path()), 0600u);
}

TEST(OpenOldDb, MigrationAddsMessageJsonAndKeepsRows) {
  TempDir dir;
  auto path = dir.path() / "old.sqlite3";
  {
    auto raw = sql::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(raw);
    // CREATE TABLE IF NOT EXISTS passes over this table, so has_message_json finds the column
    // missing and the opening has to add it.
    ASSERT_TRUE(raw->execute_batch(
        "CREATE TABLE messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, sender_user_id TEXT NOT NULL, "
        "seq INTEGER NOT NULL, text TEXT NOT NULL, accepted_at TEXT NOT NULL, UNIQUE(conversation_id, seq));"
        "INSERT INTO messages VALUES ('m1', 'c', 'u', 1, 'one', 't1'), ('m2', 'c', 'u', 2, 'two', 't2');"));
  }
  auto db = open_message_cache_db(path);
  ASSERT_TRUE(db) << db.message();
  auto loaded = load_messages(*db, "c", 0);
  ASSERT_TRUE(loaded) << loaded.message();
  // Rows older than the added column hold NULL in it, which loads as nullopt.
  EXPECT_EQ(*loaded, (std::vector<CachedMessage>{{"m1", "c", "u", 1, "one", "t1", std::nullopt},
                                                 {"m2", "c", "u", 2, "two", "t2", std::nullopt}}));
  // The index refers to `message_json`, so it can be created only once the column is there,
  // whatever the age of the file.
  auto index = sql::Statement::prepare(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'messages_quote_source'");
  ASSERT_TRUE(index);
  ASSERT_TRUE(*index->step());
  EXPECT_EQ(sqlite3_column_int(index->get(), 0), 1);
  // The migrated table takes message JSON like a new one.
  ASSERT_TRUE(store_messages(*db, {message("m3", "c", 3, "{\"a\":1}")}));
}

TEST_F(OpenDb, ReopeningChangesNothing) {
  ASSERT_TRUE(store_messages(db, {message("m1", "c", 1, quoting_json("m0")), message("m2", "c", 2)}));
  // Text joined with NULL is NULL, and group_concat skips NULLs. Without the coalesce calls,
  // automatic indexes (which have no SQL) and rows without message JSON would drop out of the
  // comparison unnoticed.
  const char* dump =
      "SELECT group_concat(x, '|') FROM (SELECT type || name || coalesce(sql, '') AS x FROM sqlite_master ORDER BY "
      "name UNION ALL SELECT id || seq || coalesce(message_json, '') FROM messages)";
  auto before = scalar(dump);
  db = sql::Connection();
  auto reopened = open_message_cache_db(path());
  ASSERT_TRUE(reopened) << reopened.message();
  db = std::move(reopened).value();
  EXPECT_EQ(scalar(dump), before);
}

TEST_F(OpenDb, AnEarlierIdFloorIsDroppedAtOpening) {
  // Files of earlier builds kept a "floor" id; every id sorting below it was refused.
  exec("INSERT INTO cache_meta VALUES ('floor', 'ffffffff-ffff-4fff-bfff-ffffffffffff')");
  ASSERT_TRUE(store_messages(db, {message("kept", "c", 1)}));
  db = sql::Connection();
  auto reopened = open_message_cache_db(path());
  ASSERT_TRUE(reopened) << reopened.message();
  db = std::move(reopened).value();
  EXPECT_EQ(count("cache_meta"), "0");
  // This id starts with '0' and so sorts below the old floor, which starts with 'f'; "kept" sorts
  // above it and would not show the difference.
  ASSERT_TRUE(store_messages(db, {message("0a1b2c3d-0000-4000-8000-000000000000", "c", 2)}));
  auto loaded = load_messages(db, "c", 0);
  ASSERT_TRUE(loaded) << loaded.message();
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[1].id, "0a1b2c3d-0000-4000-8000-000000000000");
}

TEST(OpenBadDb, UnusableFilesFailAndStayUntouched) {
  TempDir dir;
  auto not_db = dir.path() / "not-a-database.sqlite3";
  const std::string junk(4096, 'x');
  std::ofstream(not_db, std::ios::binary) << junk;
  // SQLite reads the header only when a statement first needs the file, so junk can pass the bare
  // open and fail in the schema batch. That failure returns before restrict_to_owner, and O_EXCL
  // has already kept create_private_file from touching the file.
  auto opened = open_message_cache_db(not_db);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.message(), "file is not a database");
  EXPECT_EQ(read_file(not_db), junk);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "not-a-database.sqlite3-wal"));

  // Neither create_private_file nor SQLite creates directories. The first ignores its own failure,
  // so the error reported is the one from SQLite.
  auto missing = open_message_cache_db(dir.path() / "missing" / "x.sqlite3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "unable to open database file");
}

}  // namespace
}  // namespace quorvin::cache::testing
