#pragma once
// Test helpers: a fresh temporary directory per test, records, and direct SQL for checking rows.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cache/message_db.hpp"

namespace quorvin::cache::testing {

/// A directory of its own, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvin-cache-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

inline CachedMessage message(std::string id, std::string conversation, std::int64_t seq,
                             std::optional<std::string> json = std::nullopt, std::string text = "") {
  return CachedMessage{std::move(id),   std::move(conversation), "sender",       seq,
                       std::move(text), "2024-01-01T00:00:00Z",  std::move(json)};
}

/// A message record quoting `quoted`, optionally itself recalled.
inline std::string quoting_json(const std::string& quoted, bool quote_recalled = false, bool recalled = false) {
  std::string json = "{\"quote\":{\"messageId\":\"" + quoted + "\",\"summary\":\"原文\"";
  if (quote_recalled) json += ",\"recalled\":true";
  json += "}";
  if (recalled) json += ",\"recalledAt\":\"2024-02-02T00:00:00Z\"";
  return json + "}";
}

inline std::string recalled_json() { return "{\"recalledAt\":\"2024-02-02T00:00:00Z\",\"quote\":null}"; }

/// The database of a test, opened as the commands open it.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_message_cache_db(path());
    ASSERT_TRUE(opened) << opened.message();
    db = std::move(opened).value();
  }
  std::filesystem::path path() const { return dir.path() / "messages.sqlite3"; }

  /// The first column of the first row of a fixed query, as text ("NULL" for SQL NULL).
  std::string scalar(const std::string& sql) const {
    auto statement = sql::Statement::prepare(db, sql);
    if (!statement) return "error: " + statement.message();
    auto row = statement->step();
    if (!row) return "error: " + row.message();
    if (!*row || sqlite3_column_type(statement->get(), 0) == SQLITE_NULL) return "NULL";
    return reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 0));
  }
  std::string json_of(const std::string& id) const {
    return scalar("SELECT message_json FROM messages WHERE id = '" + id + "'");
  }
  std::string ids() const { return scalar("SELECT group_concat(id, ',') FROM (SELECT id FROM messages ORDER BY id)"); }
  void exec(const char* sql) const { ASSERT_TRUE(db.execute_batch(sql)) << sql; }

  TempDir dir;
  sql::Connection db;
};

}  // namespace quorvin::cache::testing
