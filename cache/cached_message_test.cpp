// The record's reply form and its strict mapping from database rows.

#include <gtest/gtest.h>

#include <climits>

#include "cache/cache_test_support.hpp"

namespace quorvin::cache::testing {
namespace {

TEST(CachedMessageJson, WritesEveryKeyInOrderWithSeqAsDecimalText) {
  const std::pair<std::int64_t, std::string> seqs[] = {
      {42, "42"}, {0, "0"}, {-7, "-7"}, {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"}};
  for (const auto& [seq, text] : seqs) {
    platform::Json json = CachedMessage{"m", "c", "u", seq, "", "t", std::nullopt};
    EXPECT_EQ(json.dump(), R"({"id":"m","conversationId":"c","senderUserId":"u","seq":")" + text +
                               R"(","text":"","acceptedAt":"t","messageJson":null})");
  }
  platform::Json with_json = CachedMessage{"m", "c", "u", 1, "hi", "t", std::string("{\"a\":1}")};
  EXPECT_EQ(with_json.dump(),
            R"({"id":"m","conversationId":"c","senderUserId":"u","seq":"1","text":"hi","acceptedAt":"t",)"
            R"("messageJson":"{\"a\":1}"})");
}

using RowMapping = DbTest;

TEST_F(RowMapping, ColumnsOfAnotherTypeFailTheLoad) {
  // Rows written by the cache always have the expected types; these are written around it
  // (column affinity turns numeric text into integers and numbers into text, so blobs here).
  struct Case {
    const char* insert;
    const char* error;
  };
  const Case cases[] = {
      {"INSERT INTO messages VALUES ('a', 'c', 'u', 'five', '', 't', NULL)",
       "Invalid column type Text at index: 3, name: seq"},
      {"INSERT INTO messages VALUES ('a', 'c', 'u', 5.5, '', 't', NULL)",
       "Invalid column type Real at index: 3, name: seq"},
      {"INSERT INTO messages VALUES ('a', 'c', 'u', 5, x'00', 't', NULL)",
       "Invalid column type Blob at index: 4, name: text"},
      {"INSERT INTO messages VALUES ('a', 'c', x'75', 5, '', 't', NULL)",
       "Invalid column type Blob at index: 2, name: sender_user_id"},
      {"INSERT INTO messages VALUES ('a', 'c', 'u', 5, '', 't', x'7b7d')",
       "Invalid column type Blob at index: 6, name: message_json"},
  };
  for (const auto& test : cases) {
    exec("DELETE FROM messages");
    exec(test.insert);
    auto loaded = load_messages(db, "c", 0);
    ASSERT_FALSE(loaded) << test.insert;
    EXPECT_EQ(loaded.message(), test.error);
  }
  exec("DELETE FROM messages");
  exec("INSERT INTO messages VALUES ('a', 'c', 'u', 5, '', 't', NULL)");
  auto loaded = load_messages(db, "c", 0);
  ASSERT_TRUE(loaded) << loaded.message();
  EXPECT_EQ(*loaded, (std::vector<CachedMessage>{{"a", "c", "u", 5, "", "t", std::nullopt}}));
}

}  // namespace
}  // namespace quorvin::cache::testing
