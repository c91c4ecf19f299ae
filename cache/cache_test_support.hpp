#pragma once
// Test helpers: a fresh temporary directory per test, records, and direct SQL for checking rows.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "cache/message_db.hpp"
#include "platform/testing/files.hpp"

namespace quorvin::cache::testing {

using quorvin::testing::TempDir;

inline CachedMessage message(std::string id, std::string conversation, std::int64_t seq,
                             std::optional<std::string> json = std::nullopt, std::string text = "") {
  return CachedMessage{std::move(id),   std::move(conversation), "sender",       seq,
                       std::move(text), "2024-01-01T00:00:00Z",  std::move(json)};
}

/// A random version-4 UUID, as the service and the interface draw message ids: tests that
/// order by age use these so that nothing orders by id by accident.
inline std::string random_uuid() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<unsigned> hex_digit(0, 15);
  static constexpr char hex[] = "0123456789abcdef";
  std::string id = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  for (char& c : id) {
    if (c == 'x') c = hex[hex_digit(random)];
    if (c == 'y') c = hex[8 + hex_digit(random) % 4];
  }
  return id;
}

/// The ISO 8601 time `seconds` after 2024-01-01T00:00:00Z (less than 28 days).
inline std::string time_at(int seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "2024-01-%02dT%02d:%02d:%02d.000Z", 1 + seconds / 86400, seconds / 3600 % 24,
                seconds / 60 % 60, seconds % 60);
  return text;
}

/// A message accepted `seconds` after the start of 2024.
inline CachedMessage aged(std::string id, std::string conversation, std::int64_t seq, int seconds,
                          std::string text = "") {
  auto record = message(std::move(id), std::move(conversation), seq, std::nullopt, std::move(text));
  record.accepted_at = time_at(seconds);
  return record;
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
  bool cached(const std::string& id) const {
    return scalar("SELECT count(*) FROM messages WHERE id = '" + id + "'") == "1";
  }
  std::string count(const char* table) const { return scalar(std::string("SELECT count(*) FROM ") + table); }
  void exec(const char* sql) const { ASSERT_TRUE(db.execute_batch(sql)) << sql; }

  TempDir dir;
  sql::Connection db;
};

}  // namespace quorvin::cache::testing
