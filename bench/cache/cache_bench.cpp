// The message-cache benchmark (never installed): stores, loads and deletions on a full cache
// (5,000 messages of 1 KiB JSON in 50 conversations) in a throw-away directory, directly and
// through the dispatcher on the headless platform. Prints one line per measurement; run with
// `node bench/cache.mjs` after the dev build.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cache/message_cache.hpp"
#include "cache/message_db.hpp"
#include "context/permissions.hpp"
#include "platform/headless/headless.hpp"
#include "shell/dispatcher.hpp"

namespace quorvin::bench {
namespace {

using cache::CachedMessage;
using Clock = std::chrono::steady_clock;

// These counts must agree with the cache's own limit and page size, which this file does not set:
// full_cache is the point where a further message pushes an old one out, and the page check in
// run() expects 200 rows.
constexpr int conversations = 50;
constexpr int full_cache = 5000;
// The conversation whose newest page is loaded holds more than a page; the others share the rest.
constexpr int loaded_conversation_size = 250;
// Has to equal the name that fill() builds for conversation number 0, or the load measurements
// would look for a conversation that was never stored.
const std::string loaded_conversation = "conversation-0";
const std::string user_id = "bench-user";

[[noreturn]] void fail(const std::string& what) {
  std::printf("bench failed: %s\n", what.c_str());
  std::exit(1);
}

// Turns a failed result into the end of the run, so a figure is never printed for work that did
// not succeed.
void check(const Result<void>& result, const char* what) {
  if (!result) fail(std::string(what) + ": " + result.message());
}

// Fills in a version 4 UUID template: the dashes and the 4 stay, an x becomes a random hex digit,
// and the y becomes 8, 9, a or b. A replaced character is a hex digit, so the second test cannot
// hit what the first one wrote.
std::string random_uuid(std::mt19937_64& random) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string id = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  for (char& c : id) {
    if (c == 'x') c = hex[random() % 16];
    if (c == 'y') c = hex[8 + random() % 4];
  }
  return id;
}

// Messages accepted one second apart, each newer than the one before (at most 28 days).
class Messages {
 public:
  CachedMessage next(const std::string& conversation, std::int64_t seq) {
    // Counting up before formatting makes the first message 00:00:01. For m_second = 90061 the
    // fields give day 2, 01:01:01. The fixed-width fields make the times sort as text in the order
    // they were made.
    ++m_second;
    char time[32];
    std::snprintf(time, sizeof time, "2024-01-%02dT%02d:%02d:%02d.000Z", 1 + m_second / 86400, m_second / 3600 % 24,
                  m_second / 60 % 60, m_second % 60);
    // 1 KiB of message JSON.
    std::string json = "{\"text\":\"" + std::string(1024 - 12, 'x') + "\"}";
    return CachedMessage{random_uuid(m_random), conversation, "sender", seq, "text", time, std::move(json)};
  }

 private:
  // The fixed seed gives the same ids in the same order on every run of the program, so figures
  // from two runs compare the same data.
  std::mt19937_64 m_random{20240101};
  int m_second = 0;
};

struct Figures {
  double median_ms;
  double p90_ms;
};

// Calls once exactly runs times and times each call on its own. Whatever the closure does counts,
// including building its messages. runs must be at least 1, since the figures are read from the
// sorted samples.
Figures measure(int runs, const std::function<void()>& once) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    once();
    // The clock is read before push_back runs, so storing the sample is not part of it.
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // With 200 runs these are sorted samples 100 and 180. For an even count the median is the upper
  // of the two middle samples, not their mean.
  return {times[times.size() / 2], times[times.size() * 9 / 10]};
}

void print(const char* what, int runs, Figures figures) {
  std::printf("%-66s median %7.3f ms  p90 %7.3f ms  (%d runs)\n", what, figures.median_ms, figures.p90_ms, runs);
}

// Owns a fresh directory and removes it with its contents when it goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvin-cache-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so it needs the string's own
    // writable buffer, and pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) fail("mkdtemp");
    m_path = pattern;
  }
  ~TempDir() {
    // The overload with an error code reports failure without throwing, which matters inside a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Fills the cache: the loaded conversation first, then the others in turn.
std::vector<std::int64_t> fill(const cache::sql::Connection& db, Messages& messages) {
  // The next sequence number of each conversation, indexed by its number. The caller keeps the
  // vector and goes on counting from it, so later messages do not repeat a number within a
  // conversation. After the fill, entry 0 is 251 and entry 1 is 98.
  std::vector<std::int64_t> next_seq(conversations, 1);
  std::vector<CachedMessage> batch;
  for (int i = 0; i < full_cache; ++i) {
    // Messages 0 to 249 go to conversation 0. After that 250 goes to 1, 298 to 49 and 299 to 1
    // again, so the other 49 conversations end with 96 or 97 messages.
    int conversation = i < loaded_conversation_size ? 0 : 1 + (i - loaded_conversation_size) % (conversations - 1);
    batch.push_back(messages.next("conversation-" + std::to_string(conversation), next_seq[conversation]++));
  }
  check(cache::store_messages(db, batch), "filling the cache");
  return next_seq;
}

// Walks the loaded page from its back, where it expects the newest message. Returns fewer than
// count ids when the page is shorter.
std::vector<std::string> newest_ids(const cache::sql::Connection& db, const std::string& conversation, int count) {
  auto loaded = cache::load_messages(db, conversation, 0);
  if (!loaded) fail(loaded.message());
  std::vector<std::string> ids;
  for (auto it = loaded->rbegin(); it != loaded->rend() && int(ids.size()) < count; ++it) ids.push_back(it->id);
  return ids;
}

// The measurements share one database and run in a fixed order: the stores need a full cache to
// prune, the loads need conversation 0 refilled after them, and the deletions come last because
// they shrink the cache.
void run() {
  // Declared first so that it is destroyed last, after the connection and the app that use files
  // in it.
  TempDir dir;
  Messages messages;
  // The same user id and directory are used again for the load through the dispatcher, so that it
  // reads the database filled here.
  auto path = dir.path() / cache::account_database_name(user_id);
  auto opened = cache::open_message_cache_db(path);
  if (!opened) fail(opened.message());
  auto& db = *opened;
  auto next_seq = fill(db, messages);

  // Batches of 100 newer messages of one conversation: each pushes the 100 oldest out.
  constexpr int batch_runs = 200;
  // Shared by all the store measurements below, so the rotation carries on from one to the next.
  // It yields conversations 1 to 49 and then 1 again, and leaves conversation 0 alone.
  int turn = 0;
  auto batch = measure(batch_runs, [&] {
    std::vector<CachedMessage> records;
    int conversation = 1 + turn++ % (conversations - 1);
    for (int i = 0; i < 100; ++i)
      records.push_back(messages.next("conversation-" + std::to_string(conversation), next_seq[conversation]++));
    check(cache::store_messages(db, records), "storing a batch");
  });
  print("store a batch of 100 into a full cache (commit and prune)", batch_runs, batch);

  // The same batches once more, in their three phases, for the shares.
  std::vector<double> records_ms, prune_ms, commit_ms;
  for (int run = 0; run < batch_runs; ++run) {
    std::vector<CachedMessage> records;
    int conversation = 1 + turn++ % (conversations - 1);
    for (int i = 0; i < 100; ++i)
      records.push_back(messages.next("conversation-" + std::to_string(conversation), next_seq[conversation]++));
    // The clock starts after the messages are built, unlike in the measurement above, so the three
    // phases hold database work alone.
    auto start = Clock::now();
    auto transaction = cache::sql::Transaction::begin(db);
    if (!transaction) fail(transaction.message());
    for (const auto& record : records) check(cache::upsert_message(db, record), "storing a record");
    // One reading ends a phase and starts the next, so no time falls between them. Beginning the
    // transaction counts towards the records.
    auto stored = Clock::now();
    check(cache::prune_message_cache(db), "pruning");
    auto pruned = Clock::now();
    check(transaction->commit(), "committing");
    auto committed = Clock::now();
    records_ms.push_back(std::chrono::duration<double, std::milli>(stored - start).count());
    prune_ms.push_back(std::chrono::duration<double, std::milli>(pruned - stored).count());
    commit_ms.push_back(std::chrono::duration<double, std::milli>(committed - pruned).count());
  }
  // Takes its vector by value, so sorting does not disturb the caller's samples.
  auto median_of = [](std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  const double prune = median_of(prune_ms);
  std::printf("  phases (medians): 100 records %.3f ms, prune %.3f ms, commit %.3f ms\n", median_of(records_ms), prune,
              median_of(commit_ms));

  // One new message, as the interface stores each message that arrives: a transaction, the
  // record's statements, the prune and the commit (with the log's sync).
  constexpr int single_runs = 400;
  auto single = measure(single_runs, [&] {
    int conversation = 1 + turn++ % (conversations - 1);
    check(cache::store_messages(
              db, {messages.next("conversation-" + std::to_string(conversation), next_seq[conversation]++)}),
          "storing one message");
  });
  print("store one message into a full cache (commit and prune)", single_runs, single);

  // The floor: the same 100 inserts through one prepared statement in one transaction.
  auto floor = measure(batch_runs, [&] {
    std::vector<CachedMessage> records;
    int conversation = 1 + turn++ % (conversations - 1);
    for (int i = 0; i < 100; ++i)
      records.push_back(messages.next("conversation-" + std::to_string(conversation), next_seq[conversation]++));
    auto transaction = cache::sql::Transaction::begin(db);
    if (!transaction) fail(transaction.message());
    auto insert =
        cache::sql::Statement::prepare(db,
                                       "INSERT INTO messages (id, conversation_id, sender_user_id, seq, text, "
                                       "accepted_at, message_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!insert) fail(insert.message());
    for (const auto& record : records) {
      // SQLite refuses to bind to a statement that has been stepped and not reset. On the first
      // record the reset has no effect.
      sqlite3_reset(insert->get());
      check(insert->bind_text(1, record.id), "bind");
      check(insert->bind_text(2, record.conversation_id), "bind");
      check(insert->bind_text(3, record.sender_user_id), "bind");
      check(insert->bind_int64(4, record.seq), "bind");
      check(insert->bind_text(5, record.text), "bind");
      check(insert->bind_text(6, record.accepted_at), "bind");
      check(insert->bind_optional_text(7, record.message_json), "bind");
      check(insert->run(), "insert");
    }
    check(transaction->commit(), "commit");
  });
  print("  floor: the same 100 inserts, one prepared statement, one commit", batch_runs, floor);
  // Removes the surplus the floor left behind, outside any timing, so that the loads below run on
  // a cache of the usual size.
  check(cache::prune_message_cache(db), "pruning back to a full cache");

  // The batches have pushed the first messages out: the loaded conversation gets the newest.
  std::vector<CachedMessage> newest;
  for (int i = 0; i < loaded_conversation_size; ++i)
    newest.push_back(messages.next(loaded_conversation, next_seq[0]++));
  check(cache::store_messages(db, newest), "storing the loaded conversation");

  constexpr int load_runs = 1000;
  // Set inside the closure and checked after the timing; it keeps the count of the last run.
  std::size_t loaded_rows = 0;
  auto load = measure(load_runs, [&] {
    auto loaded = cache::load_messages(db, loaded_conversation, 0);
    if (!loaded) fail(loaded.message());
    loaded_rows = loaded->size();
  });
  // The conversation was given 250 messages, so exactly 200 rows shows that a full page was loaded
  // and that the page limit, not the data, ended it.
  if (loaded_rows != 200) fail("the newest page holds " + std::to_string(loaded_rows) + " messages");
  print("load the newest page (200 messages): SQL and row mapping", load_runs, load);

  // The same load through the page transport and the dispatcher of the program's table.
  platform::AppBuilder builder;
  builder.invoke_handler(
      [](platform::CommandInvocation invocation) { return shell::dispatch_command(std::move(invocation)); });
  platform::AppSettings settings;
  settings.gate = std::make_shared<context::PermissionAuthority>();
  auto app = std::make_shared<platform::headless::HeadlessApp>(std::move(builder), std::move(settings),
                                                               platform::headless::Options{});
  // The command gets its own cache object on the directory, not the connection db that the direct
  // measurements use.
  app->manage(std::make_shared<cache::MessageCache>(dir.path()));
  platform::WindowBuilder main_window;
  main_window.config.label = "main";
  if (!app->window_build(std::move(main_window))) fail("building window main");
  auto window = app->window("main");
  // Built once outside the closure, so making the arguments is not part of the round trip.
  const platform::Json load_args{{"userId", user_id}, {"conversationId", loaded_conversation}};
  std::size_t reply_bytes = 0;
  auto round_trip = measure(load_runs, [&] {
    auto response = window->invoke("account_cached_messages", load_args);
    // The header tells the kind of reply. A missing header counts as a failure too, and the body
    // is then printed as the reason.
    if (response.headers.get("x-quorvin-reply").value_or("") != "json")
      fail("account_cached_messages: " + std::string(response.body.begin(), response.body.end()));
    reply_bytes = response.body.size();
  });
  print("the same load through the dispatcher (headless platform)", load_runs, round_trip);
  std::printf("  (the reply is %zu bytes of JSON)\n", reply_bytes);

  // Ten cached ids of one conversation per deletion, gathered beforehand.
  std::vector<std::pair<std::string, std::vector<std::string>>> deletions;
  for (int conversation = 1; conversation < conversations; ++conversation) {
    auto conversation_id = "conversation-" + std::to_string(conversation);
    auto ids = newest_ids(db, conversation_id, 30);
    // Takes whole groups of ten and drops the rest: 30 ids give three groups, 25 give two. The 49
    // conversations can therefore give at most 147 deletions.
    for (std::size_t i = 0; i + 10 <= ids.size(); i += 10)
      deletions.emplace_back(conversation_id,
                             std::vector<std::string>(ids.begin() + long(i), ids.begin() + long(i + 10)));
  }
  // The cap keeps next_deletion inside the vector. Each group is used once, because deleting ids
  // that are already gone would measure different work.
  const int delete_runs = std::min<int>(100, int(deletions.size()));
  int next_deletion = 0;
  auto deletion = measure(delete_runs, [&] {
    const auto& [conversation_id, ids] = deletions[std::size_t(next_deletion++)];
    check(cache::delete_messages(db, conversation_id, ids), "deleting");
  });
  print("delete 10 ids with the checkpoint", delete_runs, deletion);
  // Sets the prune median of the phase runs against the batch median of the first measurement, so
  // it is an estimate across two sets of runs. A prune of 2 ms and a batch of 8 ms print 25%.
  std::printf("prune share of a batch of 100: %.0f%%\n", 100.0 * prune / batch.median_ms);
}

}  // namespace
}  // namespace quorvin::bench

int main() {
  quorvin::bench::run();
  return 0;
}
