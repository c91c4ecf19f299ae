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

// The reply text the load writes itself must be what the dump of the records gives, byte for
// byte, broken UTF-8 included (SQLite keeps whatever bytes a TEXT column was given).
TEST(CachedMessageJson, WrittenStringsMatchTheDump) {
  const std::string cases[] = {
      "",
      "plain ascii / with slash",
      "quote \" and backslash \\",
      std::string("controls \b\t\n\f\r \x01\x1f \x7f and nul ") + std::string(1, '\0') + "end",
      "中文消息 ✓ 😀",
      "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",  // 2, 3, 4 bytes and U+10FFFF
      "\x80 lone continuation",
      "\xc0\xaf overlong slash",
      "\xc1\xbf \xe0\x80\xaf \xf0\x80\x80\xaf overlongs",
      "\xed\xa0\x80 surrogate",
      "\xf4\x90\x80\x80 above U+10FFFF, \xf5\xff\xfe bad leads",
      "\xe2\x82 truncated then \xe2\x82",
      "\xe2\x28\xa1 broken in the middle",
      "\xf0\x9f\x98",
      "\xc3",
      "mixed \xe4\xb8\xad\xff\xe6\x96\x87\"\n",
      // Escapes that grow the text well past the room made for it.
      std::string(1000, '"'),
      std::string(300, '\x01') + "tail",
      std::string(200, '\xff'),
  };
  for (const auto& text : cases) {
    const auto expected = platform::Json(text).dump(-1, ' ', false, platform::Json::error_handler_t::replace);
    platform::Bytes out;
    append_json_string(out, text);
    EXPECT_EQ(std::string(out.begin(), out.end()), expected) << ::testing::PrintToString(text);
    // Appended after what the buffer already holds, which stays as it was.
    platform::Bytes after{'[', '1', ','};
    append_json_string(after, text);
    EXPECT_EQ(std::string(after.begin(), after.end()), "[1," + expected) << ::testing::PrintToString(text);
  }
}

using RowMapping = DbTest;

TEST_F(RowMapping, TheWrittenLoadIsTheDumpOfTheLoadedRecords) {
  std::vector<CachedMessage> batch;
  for (int seq = 1; seq <= 230; ++seq)
    batch.push_back(message("m" + std::to_string(seq), "c", seq, seq % 3 ? quoting_json("m1") : "{\"a\":\"\\u4e2d\"}"));
  batch.push_back(message("n", "c", 231, std::nullopt));
  batch.push_back(message("other", "d", 1));
  ASSERT_TRUE(store_messages(db, batch));
  exec("UPDATE messages SET text = 'broken ' || x'e282' || ' \"quoted\"' WHERE id = 'm200'");
  for (const char* conversation : {"c", "d", "none"}) {
    auto records = load_messages(db, conversation, 0);
    auto written = load_messages_json(db, conversation, 0);
    ASSERT_TRUE(records && written) << conversation;
    EXPECT_EQ(std::string(written->bytes.begin(), written->bytes.end()),
              platform::Json(*records).dump(-1, ' ', false, platform::Json::error_handler_t::replace))
        << conversation;
  }
}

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
    auto written = load_messages_json(db, "c", 0);
    ASSERT_FALSE(written) << test.insert;
    EXPECT_EQ(written.message(), test.error);
  }
  exec("DELETE FROM messages");
  exec("INSERT INTO messages VALUES ('a', 'c', 'u', 5, '', 't', NULL)");
  auto loaded = load_messages(db, "c", 0);
  ASSERT_TRUE(loaded) << loaded.message();
  EXPECT_EQ(*loaded, (std::vector<CachedMessage>{{"a", "c", "u", 5, "", "t", std::nullopt}}));
}

}  // namespace
}  // namespace quorvin::cache::testing
