// Storing batches: merging into existing rows, skipped records, quote rewrites and rollback.

#include "cache/cache_test_support.hpp"

namespace quorvin::cache::testing {
namespace {

using Store = DbTest;

// A second record with a cached id runs into the upsert's ON CONFLICT(id) clause, which assigns
// text, accepted_at and message_json and nothing else. The second record asks for conversation
// "other" and seq 99, yet the row must still read "c", "sender" and 1.
TEST_F(Store, StoringAgainMergesOnlyTheMutableColumns) {
  ASSERT_TRUE(store_messages(db, {message("m1", "c", 1, "{\"v\":1}", "old")}));
  auto again = CachedMessage{"m1", "other", "someone", 99, "new", "2025-05-05T00:00:00Z", std::string("{\"v\":2}")};
  ASSERT_TRUE(store_messages(db, {again}));
  auto loaded = load_messages(db, "c", 0);
  ASSERT_TRUE(loaded) << loaded.message();
  EXPECT_EQ(
      *loaded,
      (std::vector<CachedMessage>{{"m1", "c", "sender", 1, "new", "2025-05-05T00:00:00Z", std::string("{\"v\":2}")}}));
  EXPECT_TRUE(load_messages(db, "other", 0)->empty());
  // A record without JSON clears it.
  ASSERT_TRUE(store_messages(db, {message("m1", "c", 1, std::nullopt, "x")}));
  // With no JSON in the new record, the json_valid conditions of the CASE do not hold, so its ELSE
  // branch stores the null over the old value.
  EXPECT_EQ(json_of("m1"), "NULL");
}

// A stored `$.recalledAt` makes the upsert keep both the old text and the old JSON, whatever the
// new record holds. Only accepted_at has no such condition, so it still moves on to 2030.
TEST_F(Store, ARecallIsNeverUndone) {
  ASSERT_TRUE(store_messages(db, {message("m1", "c", 1, recalled_json(), "")}));
  auto unrecalled = message("m1", "c", 1, "{\"text\":\"back\"}", "back");
  unrecalled.accepted_at = "2030-01-01T00:00:00Z";
  ASSERT_TRUE(store_messages(db, {unrecalled}));
  auto loaded = load_messages(db, "c", 0);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].text, "");
  EXPECT_EQ((*loaded)[0].message_json, recalled_json());
  EXPECT_EQ((*loaded)[0].accepted_at, "2030-01-01T00:00:00Z");
}

TEST_F(Store, AQuoteMarkedRecalledStaysMarked) {
  const std::string marked = "{\"quote\":{\"messageId\":\"q\",\"summary\":\"原消息已撤回\",\"recalled\":true},\"v\":1}";
  ASSERT_TRUE(store_messages(db, {message("m1", "c", 1, marked)}));
  // The new JSON wins as a whole, which is why `v` becomes 2, but the stored quote object is put
  // back into it because both name message "q". Without that, the plain summary would replace the
  // recall notice.
  ASSERT_TRUE(
      store_messages(db, {message("m1", "c", 1, "{\"quote\":{\"messageId\":\"q\",\"summary\":\"原文\"},\"v\":2}")}));
  EXPECT_EQ(scalar("SELECT json_extract(message_json, '$.v') || ' ' || json_extract(message_json, '$.quote.summary') "
                   "|| ' ' || json_type(message_json, '$.quote.recalled') FROM messages WHERE id = 'm1'"),
            "2 原消息已撤回 true");
  // A quote of another message is taken as it comes.
  ASSERT_TRUE(store_messages(db, {message("m1", "c", 1, "{\"quote\":{\"messageId\":\"r\",\"summary\":\"别的\"}}")}));
  // Here the stored quote names "q" and the new one "r", so the ids differ and nothing is carried
  // over.
  EXPECT_EQ(json_of("m1"), "{\"quote\":{\"messageId\":\"r\",\"summary\":\"别的\"}}");
}

// For these ids the upsert's SELECT yields no row, so the statement inserts nothing and still
// succeeds. One refused record therefore does not stop the records after it in the batch.
TEST_F(Store, TombstonedAndEmptyIdsAreSkippedQuietly) {
  exec("INSERT INTO deleted_messages VALUES ('gone')");
  ASSERT_TRUE(store_messages(db, {message("gone", "c", 1), message("", "c", 2), message("kept", "c", 3)}));
  EXPECT_EQ(ids(), "kept");
}

TEST_F(Store, QuotesOfDeletedMessagesAreDropped) {
  exec("INSERT INTO deleted_messages VALUES ('gone')");
  ASSERT_TRUE(
      store_messages(db, {message("x1", "c", 1, quoting_json("gone")), message("x2", "c", 2, quoting_json("a"))}));
  // json_set with an SQL NULL writes a JSON null and does not remove the key. The quote of "a"
  // stays because "a" has no tombstone, even though it is not cached either.
  EXPECT_EQ(json_of("x1"), "{\"quote\":null}");
  EXPECT_EQ(json_of("x2"), quoting_json("a"));
}

TEST_F(Store, RecallsMarkQuotesInTheirConversationOnly) {
  ASSERT_TRUE(store_messages(db, {message("q", "c", 1, "{}"), message("a", "c", 2, quoting_json("q")),
                                  message("b", "other", 1, quoting_json("q"))}));
  // Storing the recall of "q" looks up the rows that quote it, then keeps those in the record's
  // own conversation "c". Row "a" is rewritten, while "b" quotes the same id from "other" and must
  // stay as it was.
  ASSERT_TRUE(store_messages(db, {message("q", "c", 1, recalled_json())}));
  EXPECT_EQ(scalar("SELECT json_extract(message_json, '$.quote.summary') || ' ' || "
                   "json_type(message_json, '$.quote.recalled') FROM messages WHERE id = 'a'"),
            "原消息已撤回 true");
  EXPECT_EQ(json_of("b"), quoting_json("q"));
  // A message stored later that quotes the recalled one is marked as it arrives.
  ASSERT_TRUE(store_messages(db, {message("d", "c", 3, quoting_json("q"))}));
  EXPECT_EQ(scalar("SELECT json_extract(message_json, '$.quote.summary') FROM messages WHERE id = 'd'"),
            "原消息已撤回");
}

TEST_F(Store, AStaleRowGivesItsSeqToTheNewMessage) {
  ASSERT_TRUE(store_messages(db, {message("stale", "c", 2), message("other", "d", 2), message("holds4", "c", 4)}));
  exec("INSERT INTO deleted_messages VALUES ('tombstoned')");
  const std::vector<CachedMessage> page = {message("m1", "c", 1), message("m2", "c", 2, std::nullopt, "current"),
                                           message("m3", "c", 3)};
  // The interface sends the same first page at every load: the first batch and every later one succeed.
  for (int load = 0; load < 2; ++load) {
    // In the first load m2 is new, so the stale row holding ("c", 2) is deleted before the insert.
    // In the second load m2 is cached, the delete matches nothing and the record merges. The row
    // "other" has seq 2 as well, but in conversation "d", so it stays.
    ASSERT_TRUE(store_messages(db, page)) << "load " << load;
    EXPECT_EQ(ids(), "holds4,m1,m2,m3,other");
    EXPECT_EQ(scalar("SELECT text FROM messages WHERE conversation_id = 'c' AND seq = 2"), "current");
  }
  // A tombstoned id is refused and takes nothing; tombstones stay as they are.
  ASSERT_TRUE(store_messages(db, {message("tombstoned", "c", 4)}));
  EXPECT_EQ(ids(), "holds4,m1,m2,m3,other");
  EXPECT_EQ(count("deleted_messages"), "1");
}

TEST_F(Store, AFailingRecordRollsTheWholeBatchBack) {
  ASSERT_TRUE(store_messages(db, {message("held", "c", 9)}));
  // RAISE(ABORT) undoes only the failing statement and leaves the transaction open. That m1 is
  // gone afterwards therefore shows that the Transaction destructor rolled back.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'm2' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto stored = store_messages(db, {message("m1", "c", 1), message("m2", "c", 2), message("m3", "c", 3)});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.message(), "refused");
  // The row "held" was committed by an earlier batch, so the rollback does not reach it.
  EXPECT_EQ(ids(), "held");
}

TEST_F(Store, ACachedIdMergesEvenWhenItsPairNowBelongsToAnotherRow) {
  ASSERT_TRUE(store_messages(db, {message("m1", "c", 1), message("m2", "c", 2)}));
  // The pair ("c", 2) belongs to m2, but m1 is already cached, so the stale row delete does not
  // apply. The merge then changes the text and leaves m1 at seq 1.
  auto moved = message("m1", "c", 2, std::nullopt, "edited");
  ASSERT_TRUE(store_messages(db, {moved})) << "the id clash is handled first";
  EXPECT_EQ(scalar("SELECT seq || ' ' || text FROM messages WHERE id = 'm1'"), "1 edited");
}

TEST_F(Store, InvalidJsonIsKeptAsTextAndReadsAsNone) {
  const std::string broken = "{\"quote\":";
  // json_extract raises an error on malformed JSON, which would fail the whole batch, so the
  // statements test json_valid first.
  ASSERT_TRUE(store_messages(db, {message("m1", "c", 1, broken), message("m2", "c", 2, quoting_json("m1"))}));
  // Recalling and deleting around the broken row touch neither it nor its neighbours wrongly.
  ASSERT_TRUE(store_messages(db, {message("m1", "c", 1, broken)}));
  ASSERT_TRUE(delete_messages(db, "c", {"zz"}));
  auto loaded = load_messages(db, "c", 0);
  ASSERT_TRUE(loaded) << loaded.message();
  ASSERT_EQ(loaded->size(), 2u);
  // The broken text comes back from load_messages exactly as it was stored.
  EXPECT_EQ((*loaded)[0].message_json, broken);
  EXPECT_EQ((*loaded)[1].message_json, quoting_json("m1"));
}

TEST_F(Store, AnEmptyBatchSucceeds) {
  // The loop over the records does not run, but the cache is still pruned and the transaction
  // committed.
  ASSERT_TRUE(store_messages(db, {}));
  EXPECT_EQ(ids(), "NULL");
}

}  // namespace
}  // namespace quorvin::cache::testing
