// Loading, deleting and pruning: sequence order, tombstones, the floor and the size limits.

#include <climits>

#include "cache/cache_test_support.hpp"

namespace quorvin::cache::testing {
namespace {

using Load = DbTest;
using Delete = DbTest;
using Prune = DbTest;

std::vector<std::int64_t> seqs_of(const std::vector<CachedMessage>& messages) {
  std::vector<std::int64_t> seqs;
  for (const auto& message : messages) seqs.push_back(message.seq);
  return seqs;
}

TEST_F(Load, TheNewest200BySeqAscending) {
  std::vector<CachedMessage> batch;
  // Ids in the opposite order of the seq, so that nothing orders by id by accident.
  for (int seq = 1; seq <= 250; ++seq) batch.push_back(message("m" + std::to_string(1000 - seq), "c", seq));
  batch.push_back(message("other", "d", 500));
  ASSERT_TRUE(store_messages(db, batch));
  auto loaded = load_messages(db, "c", 0);
  ASSERT_TRUE(loaded) << loaded.message();
  ASSERT_EQ(loaded->size(), 200u);
  EXPECT_EQ(loaded->front().seq, 51);
  EXPECT_EQ(loaded->back().seq, 250);
  EXPECT_EQ(loaded->front().id, "m949");
  for (std::size_t i = 1; i < loaded->size(); ++i) EXPECT_LT((*loaded)[i - 1].seq, (*loaded)[i].seq);
}

TEST_F(Load, SeqIsComparedAsAnIntegerAndZeroOrBelowIsNeverLoaded) {
  ASSERT_TRUE(store_messages(db, {message("a", "c", 10), message("b", "c", 9), message("z", "c", 0),
                                  message("n", "c", -5), message("big", "c", INT64_MAX), message("y", "c", 100)}));
  auto loaded = load_messages(db, "c", 0);
  ASSERT_TRUE(loaded) << loaded.message();
  EXPECT_EQ(seqs_of(*loaded), (std::vector<std::int64_t>{9, 10, 100, INT64_MAX}));
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), "6");
  EXPECT_TRUE(load_messages(db, "unknown", 0)->empty());
}

TEST_F(Delete, RemovesTombstonesAndRewritesQuotesInTheConversation) {
  ASSERT_TRUE(store_messages(db, {message("q", "c", 1), message("a", "c", 2, quoting_json("q", true)),
                                  message("b", "d", 1, quoting_json("q")), message("q2", "d", 2)}));
  ASSERT_TRUE(delete_messages(db, "c", {"q", "never-cached", "q2"}));
  EXPECT_EQ(ids(), "a,b,q2") << "q2 lies in another conversation and stays";
  EXPECT_EQ(scalar("SELECT group_concat(id, ',') FROM (SELECT id FROM deleted_messages ORDER BY id)"),
            "never-cached,q,q2");
  EXPECT_EQ(scalar("SELECT json_extract(message_json, '$.quote.summary') || ' ' || "
                   "json_type(message_json, '$.quote.recalled') FROM messages WHERE id = 'a'"),
            "原消息已删除 true");
  EXPECT_EQ(json_of("b"), quoting_json("q"));
  // None of them comes back, whichever conversation the record names.
  ASSERT_TRUE(store_messages(db, {message("q", "c", 1), message("never-cached", "c", 3), message("q2", "c", 4)}));
  EXPECT_EQ(ids(), "a,b,q2");
  EXPECT_EQ(scalar("SELECT conversation_id FROM messages WHERE id = 'q2'"), "d");
}

TEST_F(Delete, CheckpointsTheLogEvenForAnEmptyList) {
  ASSERT_TRUE(store_messages(db, {message("m1", "c", 1, std::nullopt, std::string(10000, 's'))}));
  auto wal = path();
  wal += "-wal";
  ASSERT_GT(std::filesystem::file_size(wal), 0u);
  ASSERT_TRUE(delete_messages(db, "c", {}));
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(ids(), "m1");
  ASSERT_TRUE(delete_messages(db, "c", {"m1"}));
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(ids(), "NULL");
}

TEST_F(Prune, TheFloorMovesOnlyBeyond5000Tombstones) {
  std::vector<std::string> tombstones;
  for (int i = 0; i < 5000; ++i) tombstones.push_back("t" + std::to_string(10000 + i));
  ASSERT_TRUE(store_messages(db, {message("t0", "c", 1), message("t1000", "d", 1), message("u", "c", 2)}));
  ASSERT_TRUE(delete_messages(db, "c", tombstones));
  EXPECT_EQ(scalar("SELECT count(*) FROM deleted_messages"), "5000");
  EXPECT_EQ(scalar("SELECT count(*) FROM cache_meta"), "0");
  EXPECT_EQ(ids(), "t0,t1000,u");

  ASSERT_TRUE(delete_messages(db, "c", {"t1"}));
  EXPECT_EQ(scalar("SELECT value FROM cache_meta WHERE key = 'floor'"), "t14999");
  EXPECT_EQ(scalar("SELECT count(*) FROM deleted_messages"), "0");
  EXPECT_EQ(ids(), "u") << "every conversation's messages at or below the floor go";
  // Below the floor nothing is stored again, tombstone or not.
  ASSERT_TRUE(store_messages(db, {message("t0", "c", 5), message("t1000", "c", 6), message("v", "c", 7)}));
  EXPECT_EQ(ids(), "u,v");
}

TEST_F(Prune, IdsCompareAsText) {
  exec("INSERT INTO cache_meta VALUES ('floor', '9')");
  ASSERT_TRUE(store_messages(db, {message("90", "c", 1)}));
  exec(
      "INSERT INTO messages VALUES ('10', 'c', 'u', 2, '', 't', NULL), ('ab', 'c', 'u', 3, '', 't', NULL), "
      "('abc', 'c', 'u', 4, '', 't', NULL);");
  exec("UPDATE messages SET message_json = '{\"quote\":{\"messageId\":\"8\"}}' WHERE id = 'ab'");
  ASSERT_TRUE(prune_message_cache(db));
  EXPECT_EQ(ids(), "90,ab,abc") << "the id 10 sorts below the floor 9";
  EXPECT_EQ(json_of("ab"), "{\"quote\":null}");
}

TEST_F(Prune, KeepsThe5000GreatestIds) {
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001) "
      "INSERT INTO messages SELECT printf('m%05d', i), 'c', 'u', i, 'x', 't', NULL FROM n;");
  ASSERT_TRUE(prune_message_cache(db));
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), "5000");
  EXPECT_EQ(scalar("SELECT min(id) FROM messages"), "m00002");
}

TEST_F(Prune, KeepsAt64MiBCountedFromTheGreatestId) {
  const std::string big(67108864 - 100, 'b');
  ASSERT_TRUE(store_messages(db, {message("a", "c", 1), message("b", "c", 2, std::string(60, 'j'), big),
                                  message("c", "c", 3, std::nullopt, std::string(50, 'c'))}));
  EXPECT_EQ(ids(), "c") << "b crosses the budget, and a lies below it";

  ASSERT_TRUE(store_messages(db, {message("d", "c", 4, std::nullopt, std::string(67108864 - 50, 'd'))}));
  EXPECT_EQ(ids(), "c,d") << "exactly at the budget is kept";
  // Bytes of the text and of the JSON count, not characters: "中" is three bytes.
  std::string wide;
  for (int i = 0; i < 16; ++i) wide += "中";
  ASSERT_TRUE(store_messages(db, {message("c", "c", 3, std::string("{}"), wide)}));
  EXPECT_EQ(ids(), "c,d") << "48 + 2 bytes: still at the budget";
  ASSERT_TRUE(store_messages(db, {message("c", "c", 3, std::nullopt, wide + "中")}));
  EXPECT_EQ(ids(), "d") << "51 bytes: one beyond";
  ASSERT_TRUE(store_messages(db, {message("g", "c", 7, std::nullopt, std::string(67108865, 'g'))}));
  EXPECT_EQ(ids(), "NULL") << "a single message beyond the budget goes with everything below it";
}

}  // namespace
}  // namespace quorvin::cache::testing
