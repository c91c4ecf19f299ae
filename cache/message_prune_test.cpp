// Loading, deleting and pruning: sequence order, tombstones and the limits kept by age.

#include <algorithm>
#include <climits>
#include <iostream>
#include <random>

#include "cache/cache_test_support.hpp"

namespace quorvin::cache::testing {
namespace {

using Load = DbTest;
using Delete = DbTest;
using Prune = DbTest;

// Keeps the order of the load, so a comparison checks order as well as content.
std::vector<std::int64_t> seqs_of(const std::vector<CachedMessage>& messages) {
  std::vector<std::int64_t> seqs;
  for (const auto& message : messages) seqs.push_back(message.seq);
  return seqs;
}

TEST_F(Load, TheNewest200BySeqAscending) {
  std::vector<CachedMessage> batch;
  // Ids in the opposite order of the seq, so that nothing orders by id by accident.
  for (int seq = 1; seq <= 250; ++seq) batch.push_back(message("m" + std::to_string(1000 - seq), "c", seq));
  // Its seq is above all those of "c": a load that ignored the conversation would end with 500
  // instead of 250.
  batch.push_back(message("other", "d", 500));
  ASSERT_TRUE(store_messages(db, batch));
  auto loaded = load_messages(db, "c", 0);
  ASSERT_TRUE(loaded) << loaded.message();
  ASSERT_EQ(loaded->size(), 200u);
  // Of seq 1 to 250 the inner query takes the 200 greatest, 51 to 250, and the outer one turns
  // them ascending. Seq 51 was given the id 1000 - 51, hence "m949" below.
  EXPECT_EQ(loaded->front().seq, 51);
  EXPECT_EQ(loaded->back().seq, 250);
  EXPECT_EQ(loaded->front().id, "m949");
  for (std::size_t i = 1; i < loaded->size(); ++i) EXPECT_LT((*loaded)[i - 1].seq, (*loaded)[i].seq);
}

TEST_F(Load, SeqIsComparedAsAnIntegerAndZeroOrBelowIsNeverLoaded) {
  // Compared as text, "10" and "100" would come before "9". INT64_MAX shows that the value passes
  // through storing and loading at full width.
  ASSERT_TRUE(store_messages(db, {message("a", "c", 10), message("b", "c", 9), message("z", "c", 0),
                                  message("n", "c", -5), message("big", "c", INT64_MAX), message("y", "c", 100)}));
  auto loaded = load_messages(db, "c", 0);
  ASSERT_TRUE(loaded) << loaded.message();
  EXPECT_EQ(seqs_of(*loaded), (std::vector<std::int64_t>{9, 10, 100, INT64_MAX}));
  // All six are stored; 0 and -5 are held back only by the load, whose lower bound is exclusive
  // (seq > 0).
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), "6");
  EXPECT_TRUE(load_messages(db, "unknown", 0)->empty());
}

TEST_F(Delete, RemovesTombstonesAndRewritesQuotesInTheConversation) {
  // "q" is quoted once in its own conversation and once in "d", and "q2" lives in "d" only, so a
  // deletion in "c" must tell the two conversations apart.
  ASSERT_TRUE(store_messages(db, {message("q", "c", 1), message("a", "c", 2, quoting_json("q", true)),
                                  message("b", "d", 1, quoting_json("q")), message("q2", "d", 2)}));
  ASSERT_TRUE(delete_messages(db, "c", {"q", "never-cached", "q2"}));
  EXPECT_EQ(ids(), "a,b,q2") << "q2 lies in another conversation and stays";
  // The tombstone is written for each id without looking for a row or a conversation, so an id
  // that was never cached, or is cached elsewhere, gets one too.
  EXPECT_EQ(scalar("SELECT group_concat(id, ',') FROM (SELECT id FROM deleted_messages ORDER BY id)"),
            "never-cached,q,q2");
  // json_type tells a JSON true from the text "true"; the update wraps the value in json() to
  // store the former.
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
  // The log must hold something first, or the zero size after the deletion would prove nothing.
  ASSERT_GT(std::filesystem::file_size(wal), 0u);
  // With no ids the transaction still runs its prune and commits, and the checkpoint follows.
  // TRUNCATE leaves the log file in place at length zero, so its size can still be read.
  ASSERT_TRUE(delete_messages(db, "c", {}));
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(ids(), "m1");
  ASSERT_TRUE(delete_messages(db, "c", {"m1"}));
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(ids(), "NULL");
}

TEST_F(Delete, LeavesEveryOtherCommitSynced) {
  // 2 is FULL and 1 is NORMAL. The level stays with the connection, so a deletion that left NORMAL
  // behind would also apply it to every later commit.
  ASSERT_EQ(scalar("PRAGMA synchronous"), "2");
  ASSERT_TRUE(store_messages(db, {message("m1", "c", 1)}));
  ASSERT_TRUE(delete_messages(db, "c", {"m1"}));
  // The guard in delete_messages sets FULL again in its destructor, which runs after the
  // checkpoint.
  EXPECT_EQ(scalar("PRAGMA synchronous"), "2");
  // A deletion that fails inside its transaction leaves it so too.
  ASSERT_TRUE(db.execute_batch("BEGIN;"));
  EXPECT_FALSE(delete_messages(db, "c", {"m2"}));
  ASSERT_TRUE(db.execute_batch("ROLLBACK;"));
  EXPECT_EQ(scalar("PRAGMA synchronous"), "2");
}

TEST_F(Prune, TheLatest5000TombstonesStayAndEveryMessageWithThem) {
  std::vector<std::string> tombstones;
  for (int i = 0; i < 5000; ++i) tombstones.push_back(random_uuid());
  std::vector<CachedMessage> kept;
  for (int i = 0; i < 3; ++i) kept.push_back(aged(random_uuid(), i == 0 ? "c" : "d", i + 1, i));
  ASSERT_TRUE(store_messages(db, kept));
  // Exactly 5,000 is not over the limit, so prune_message_cache removes no tombstone here.
  ASSERT_TRUE(delete_messages(db, "c", tombstones));
  EXPECT_EQ(count("deleted_messages"), "5000");

  // The 5,001st tombstone brings the prune: skipping the 5,000 highest rowids leaves the lowest,
  // which is tombstones[0], the first inserted. The ids are random, so an order by id would most
  // likely drop another one.
  ASSERT_TRUE(delete_messages(db, "c", {random_uuid()}));
  EXPECT_EQ(count("deleted_messages"), "5000");
  EXPECT_EQ(scalar("SELECT count(*) FROM deleted_messages WHERE id = '" + tombstones[0] + "'"), "0")
      << "the oldest tombstone goes";
  EXPECT_EQ(scalar("SELECT count(*) FROM deleted_messages WHERE id = '" + tombstones[1] + "'"), "1");
  EXPECT_EQ(count("messages"), "3") << "no message goes with it";
  // The ids still tombstoned stay refused; nothing else is.
  ASSERT_TRUE(store_messages(db, {aged(tombstones[1], "c", 10, 10), aged(random_uuid(), "c", 11, 11)}));
  // Three were cached before; of the two stored now, the tombstoned one is refused and the other
  // makes four.
  EXPECT_EQ(count("messages"), "4");
  EXPECT_FALSE(cached(tombstones[1]));
}

TEST_F(Prune, KeepsThe5000NewestByAcceptedAt) {
  // Accepted one second apart, stored in shuffled order, so that neither ids nor insertion
  // order follow age.
  std::vector<CachedMessage> batch;
  // Accepted at seconds 100 to 5100. Each seq is used once, so UNIQUE(conversation_id, seq) cannot
  // interfere with the count.
  for (int i = 0; i < 5001; ++i) batch.push_back(aged(random_uuid(), "c" + std::to_string(i % 7), i + 1, 100 + i));
  auto shuffled = batch;
  const auto seed = std::random_device{}();
  // The seed changes with each run; printing it lets a failing order be repeated.
  std::cout << "shuffle seed " << seed << "\n";
  SCOPED_TRACE("shuffle seed " + std::to_string(seed));
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937{seed});
  ASSERT_TRUE(store_messages(db, shuffled));
  EXPECT_EQ(count("messages"), "5000");
  EXPECT_FALSE(cached(batch[0].id)) << "the oldest goes";
  EXPECT_TRUE(cached(batch[1].id));

  // Into a full cache, a message older than every cached one is pruned in its own batch; a
  // newer one is kept and the then oldest goes.
  auto older = aged(random_uuid(), "c0", 9001, 50);
  ASSERT_TRUE(store_messages(db, {older}));
  EXPECT_FALSE(cached(older.id));
  // Second 6000 is later than the last of the batch at 5100, so the row over the limit is now
  // batch[1].
  auto newer = aged(random_uuid(), "c0", 9002, 6000);
  ASSERT_TRUE(store_messages(db, {newer}));
  EXPECT_TRUE(cached(newer.id));
  EXPECT_FALSE(cached(batch[1].id));
  EXPECT_EQ(count("messages"), "5000");
}

TEST_F(Prune, EqualTimesKeepTheLaterStored) {
  // The rows go straight into the table, so the prune has to be called by hand. Row i gets the id
  // 5002 - i: the first inserted is m05001, the greatest id, which separates the order of rowids
  // from the order of ids.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001) "
      "INSERT INTO messages SELECT printf('m%05d', 5002 - i), 'c', 'u', i, 'x', 't', NULL FROM n;");
  ASSERT_TRUE(prune_message_cache(db));
  EXPECT_EQ(count("messages"), "5000");
  EXPECT_FALSE(cached("m05001")) << "the first stored of equal times goes, whatever its id";
}

TEST_F(Prune, Keeps64MiBCountedFromTheNewest) {
  const std::string big(67108864 - 100, 'b');
  // Ids and insertion order run against age.
  auto newest = aged(random_uuid(), "c", 3, 30, std::string(50, 'c'));
  auto middle = aged(random_uuid(), "c", 2, 20, big);
  // The JSON decides here: 50 + 67,108,764 bytes of text are within the budget, and these 60 more
  // make 67,108,874, ten over. The string is not valid JSON; its bytes count all the same, and
  // json_valid keeps it out of the quote index.
  middle.message_json = std::string(60, 'j');
  auto oldest = aged(random_uuid(), "c", 1, 10);
  ASSERT_TRUE(store_messages(db, {newest, middle, oldest}));
  EXPECT_TRUE(cached(newest.id));
  EXPECT_FALSE(cached(middle.id)) << "it crosses the budget";
  EXPECT_FALSE(cached(oldest.id)) << "it lies below the one that crossed";

  // Only `newest` with its 50 bytes is left and ranks first, so the running total here is 50 +
  // 67,108,814 = 67,108,864. The prune removes only totals greater than that.
  auto at_budget = aged(random_uuid(), "c", 4, 5, std::string(67108864 - 50, 'd'));
  ASSERT_TRUE(store_messages(db, {at_budget}));
  EXPECT_TRUE(cached(at_budget.id)) << "exactly at the budget is kept";
  // Bytes of the text and of the JSON count, not characters: "中" is three bytes.
  std::string wide;
  for (int i = 0; i < 16; ++i) wide += "中";
  // The same id as `newest`, so this changes the cached row instead of adding one, and with it the
  // total of the older at_budget.
  auto replaced = aged(newest.id, "c", 3, 30, wide);
  replaced.message_json = "{}";
  ASSERT_TRUE(store_messages(db, {replaced}));
  EXPECT_TRUE(cached(at_budget.id)) << "48 + 2 bytes: still at the budget";
  // Seventeen characters are 51 bytes of text, which bring the total at at_budget to at least
  // 67,108,865.
  replaced = aged(newest.id, "c", 3, 30, wide + "中");
  ASSERT_TRUE(store_messages(db, {replaced}));
  EXPECT_FALSE(cached(at_budget.id)) << "51 bytes: one beyond";
  EXPECT_TRUE(cached(newest.id));
  // At second 40 it ranks first and is over the budget alone. The totals run on from the newest,
  // so each older row includes these bytes and goes too, however small it is.
  auto huge = aged(random_uuid(), "c", 7, 40, std::string(67108865, 'g'));
  ASSERT_TRUE(store_messages(db, {huge}));
  EXPECT_EQ(count("messages"), "0") << "a single message beyond the budget goes with everything older";
}

}  // namespace
}  // namespace quorvin::cache::testing
