// The three message-cache commands through the page transport and the dispatcher: argument
// reading, replies, the account switch and the lock.

#include <fstream>
#include <future>
#include <thread>
#include <tuple>

#include "cache/cache_test_support.hpp"
#include "cache/message_cache.hpp"
#include "shell/command_list.hpp"
#include "tests/support/dispatch_fixture.hpp"

namespace quorvin::shell::testing {
namespace {

using cache::testing::TempDir;

// The program's bodies, bound to a cache in a directory of the test's own (the fixture's
// registered cache points at a directory that does not exist).
class CacheCommands : public DispatchTest {
 protected:
  // The replacement bodies take the registered cache as an unnamed parameter and ignore it. They
  // pass their arguments on to the real command functions with the fixture's own cache, so
  // argument reading and replies still run through the dispatcher while the files land under
  // `dir`.
  void SetUp() override {
    DispatchTest::SetUp();
    // Each lambda copies this shared pointer, so the cache lives at least as long as the bodies
    // bound to it. The member `cache` hides the namespace of that name here, but `cache::` still
    // finds the namespace, because lookup before `::` skips variables.
    auto own = cache;
    table->replace(bind(commands::cache_account_messages,
                        [own](cache::MessageCache&, std::string user, std::vector<CachedMessage> messages,
                              platform::Completion<void> done) {
                          cache::cache_account_messages(*own, std::move(user), std::move(messages), std::move(done));
                        }));
    // The load completes with finished JSON text instead of a value to be dumped, hence the
    // different completion type from the two commands that answer nothing.
    table->replace(
        bind(commands::account_cached_messages, [own](cache::MessageCache&, std::string user, std::string conversation,
                                                      platform::Completion<platform::JsonText> done) {
          cache::account_cached_messages(*own, std::move(user), std::move(conversation), std::move(done));
        }));
    table->replace(bind(commands::delete_account_cached_messages,
                        [own](cache::MessageCache&, std::string user, std::string conversation,
                              std::vector<std::string> ids, platform::Completion<void> done) {
                          cache::delete_account_cached_messages(*own, std::move(user), std::move(conversation),
                                                                std::move(ids), std::move(done));
                        }));
  }

  PageReply store(const std::string& user, Json messages) {
    return call("cache_account_messages", Json{{"userId", user}, {"messages", std::move(messages)}});
  }
  PageReply load(const std::string& user, const std::string& conversation) {
    return call("account_cached_messages", Json{{"userId", user}, {"conversationId", conversation}});
  }
  // Uses the same naming function as the cache's own opening, so the path is the one that a
  // command for this user creates.
  std::filesystem::path file_of(const std::string& user) const {
    return dir.path() / cache::account_database_name(user);
  }
  // Null when no account is open. The lock is released on return, so the tests use the pointer
  // just to compare identity, to tell whether a connection was kept. The cache still owns it.
  sqlite3* open_connection() {
    auto guard = cache->account().lock();
    auto& open = **guard.value();
    return open ? open->connection.get() : nullptr;
  }

  /// A call handed straight to the dispatcher, so that many can wait at once.
  std::future<platform::CommandReply> dispatch(const std::string& command, Json payload) {
    // Shared with the responder, because this function returns before the reply may have come; the
    // promise has to outlive the call.
    auto reply = std::make_shared<std::promise<platform::CommandReply>>();
    platform::CommandInvocation call;
    call.command = command;
    call.app = app.get();
    call.payload = std::move(payload);
    call.responder = platform::Responder(
        [reply](platform::CommandReply answer, const auto&) { reply->set_value(std::move(answer)); });
    // Taken before the call is handed over, since from then on another thread may answer at any
    // moment.
    auto future = reply->get_future();
    EXPECT_TRUE(dispatch_with(*table, std::move(call)));
    return future;
  }

  TempDir dir;
  // Must stay below `dir`: members are initialised in declaration order, and this initialiser
  // reads `dir.path()`.
  std::shared_ptr<cache::MessageCache> cache = std::make_shared<cache::MessageCache>(dir.path());
};

// `seq` is given as text and `message_json` as any JSON value, so that a test can also build
// records the command has to refuse, such as a seq of "7.0" or a messageJson of 5.
Json record(const std::string& id, const std::string& seq, Json message_json = nullptr) {
  Json value{{"id", id},   {"conversationId", "c"}, {"senderUserId", "u"},
             {"seq", seq}, {"text", "text " + id},  {"acceptedAt", "2024-01-01T00:00:00Z"}};
  // A null leaves the key out altogether, so records made without the argument also test that an
  // absent messageJson is accepted and comes back as null.
  if (!message_json.is_null()) value["messageJson"] = std::move(message_json);
  return value;
}

TEST_F(DispatchTest, CacheCommandsWithoutACacheDirectory) {
  // The fixture's cache directory does not exist: the opening fails with SQLite's text.
  auto reply = call("account_cached_messages", Json{{"userId", "u"}, {"conversationId", "c"}});
  EXPECT_EQ(reply.kind, "error");
  EXPECT_EQ(reply.error, "unable to open database file");
}

TEST_F(CacheCommands, FirstLoadCreatesTheDatabaseAndAnswersEmpty) {
  auto reply = load("user-1", "c");
  EXPECT_EQ(reply.kind, "json");
  EXPECT_EQ(reply.value, Json::array());
  // Even a read creates the file, because the account is opened before the operation runs.
  EXPECT_TRUE(std::filesystem::exists(file_of("user-1")));
  // An empty user id is an account like any other.
  EXPECT_EQ(store("", Json::array()).value, nullptr);
  // The name is written out instead of taken from file_of, which would follow a change of the
  // naming scheme and hide that existing databases are no longer found.
  EXPECT_TRUE(std::filesystem::exists(
      dir.path() / "messages-af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262.sqlite3"));
}

TEST_F(CacheCommands, StoreLoadAndDeleteRoundTrip) {
  // A plus sign and leading zeros are accepted on the way in. The integer is what is kept, so "+9"
  // comes back as "9" and "007" as "7".
  auto extra = record("m2", "+9", "{\"quote\":null}");
  extra["clientMessageId"] = "ignored";
  auto stored = store("u", Json::array({record("m1", "10"), extra, record("m3", "007")}));
  EXPECT_EQ(stored.kind, "json");
  EXPECT_EQ(stored.value, nullptr);
  auto loaded = load("u", "c");
  ASSERT_EQ(loaded.kind, "json") << loaded.error;
  ASSERT_EQ(loaded.value.size(), 3u);
  EXPECT_EQ(loaded.value[0], (Json{{"id", "m3"},
                                   {"conversationId", "c"},
                                   {"senderUserId", "u"},
                                   {"seq", "7"},
                                   {"text", "text m3"},
                                   {"acceptedAt", "2024-01-01T00:00:00Z"},
                                   {"messageJson", nullptr}}));
  EXPECT_EQ(loaded.value[1]["seq"], "9");
  EXPECT_EQ(loaded.value[1]["messageJson"], "{\"quote\":null}");
  EXPECT_FALSE(loaded.value[1].contains("clientMessageId"));
  // The records went in as 10, 9, 7 and come back as 7, 9, 10. Sorted as text, "10" would come
  // first.
  EXPECT_EQ(loaded.value[2]["seq"], "10") << "ordered as integers, not as text";

  auto deleted = call("delete_account_cached_messages",
                      Json{{"userId", "u"}, {"conversationId", "c"}, {"ids", Json::array({"m2"})}});
  EXPECT_EQ(deleted.kind, "json");
  EXPECT_EQ(deleted.value, nullptr);
  EXPECT_EQ(load("u", "c").value.size(), 2u);
  // Same id and seq as the deleted record. With m1 and m3 still there, a revived m2 would make the
  // count three.
  store("u", Json::array({record("m2", "9")}));
  EXPECT_EQ(load("u", "c").value.size(), 2u) << "a deleted message never comes back";
}

TEST_F(CacheCommands, MalformedRecordsFailTheWholeCall) {
  // In order: a seq that is a number and not text, a seq with a fraction, a seq one above the
  // largest 64-bit signed value, and a messageJson that is neither text nor null. The first two
  // lists begin with a valid m1, which must not be stored either.
  const std::pair<Json, std::string> cases[] = {
      {Json::array({record("m1", "1"),
                    {{"id", "m2"},
                     {"conversationId", "c"},
                     {"senderUserId", "u"},
                     {"seq", 42},
                     {"text", ""},
                     {"acceptedAt", "t"}}}),
       R"(invalid args `messages` for command `cache_account_messages`: invalid type: integer `42`, expected a string)"},
      {Json::array({record("m1", "1"), record("m2", "7.0")}),
       R"(invalid args `messages` for command `cache_account_messages`: invalid digit found in string)"},
      {Json::array({record("m1", "9223372036854775808")}),
       R"(invalid args `messages` for command `cache_account_messages`: number too large to fit in target type)"},
      {Json::array({record("m1", "1", 5)}),
       R"(invalid args `messages` for command `cache_account_messages`: invalid type: integer `5`, expected a string or null)"},
  };
  for (const auto& [messages, expected] : cases) {
    auto reply = store("u", messages);
    EXPECT_EQ(reply.error, expected) << messages.dump();
  }
  EXPECT_EQ(load("u", "c").value, Json::array()) << "nothing of a refused call is stored";
  EXPECT_EQ(
      call("account_cached_messages", Json{{"userId", "u"}}).error,
      R"(invalid args `conversationId` for command `account_cached_messages`: missing required key `conversationId`)");
}

TEST_F(CacheCommands, DuplicateKeysRefuseTheWholeCall) {
  // Bodies as text: a JSON value cannot hold a key twice.
  auto send = [this](const std::string& command, const std::string& body) {
    platform::HttpRequest request;
    request.method = "POST";
    request.uri = "quorvin://localhost/__ipc/" + command;
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Origin", "quorvin://localhost");
    request.body.assign(body.begin(), body.end());
    return decode(window()->request(std::move(request)));
  };
  // Left without its closing brace, so that a case can add a second `seq` or simply close the
  // object.
  const std::string message =
      R"({"id":"m1","conversationId":"c","senderUserId":"u","seq":"1","text":"","acceptedAt":"t")";
  // The repeated key sits in a record, at the top level, and inside an argument the command does
  // not have. The last repeats the same value, which is refused all the same. The error names the
  // top-level argument and then the repeated field.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"cache_account_messages", R"({"userId":"u","messages":[)" + message + R"(,"seq":"2"}]})",
       "invalid args `messages` for command `cache_account_messages`: duplicate field `seq`"},
      {"cache_account_messages", R"({"userId":"u","userId":"v","messages":[)" + message + "}]}",
       "invalid args `userId` for command `cache_account_messages`: duplicate field `userId`"},
      {"delete_account_cached_messages", R"({"userId":"u","conversationId":"c","ids":[],"extra":{"a":1,"a":1}})",
       "invalid args `extra` for command `delete_account_cached_messages`: duplicate field `a`"},
  };
  for (const auto& [command, body, error] : cases) EXPECT_EQ(send(command, body).error, error) << body;
  // Any body that ran for this user would have opened the account and so created the file.
  EXPECT_FALSE(std::filesystem::exists(file_of("u"))) << "no body ran";
  // The same record without a repeated key is stored, which shows that the repetition caused the
  // refusals above.
  EXPECT_EQ(send("cache_account_messages", R"({"userId":"u","messages":[)" + message + "}]}").value, nullptr);
}

TEST_F(CacheCommands, OneAccountOpenAtATime) {
  store("a", Json::array({record("a1", "1")}));
  store("b", Json::array({record("b1", "1")}));
  // At this point b's database is open, so this load has to switch back and read a1 from a's file.
  auto back = load("a", "c");
  ASSERT_EQ(back.value.size(), 1u);
  EXPECT_EQ(back.value[0]["id"], "a1");
  // If both ids led to one file, a1 would show up in this answer.
  EXPECT_EQ(load("A", "c").value, Json::array()) << "user ids differ by case, so do files";
  EXPECT_NE(file_of("a"), file_of("A"));
}

TEST_F(CacheCommands, AFailedSwitchKeepsThePreviousAccount) {
  store("a", Json::array({record("a1", "1")}));
  sqlite3* before = open_connection();
  ASSERT_NE(before, nullptr);
  // The file exists but is no SQLite database, so the opening fails on its content and not on a
  // missing path.
  std::ofstream(file_of("broken"), std::ios::binary) << std::string(2048, 'x');
  EXPECT_EQ(load("broken", "c").error, "file is not a database");
  // The new connection is opened before the old one is dropped, so a failed opening leaves the old
  // one in place.
  EXPECT_EQ(open_connection(), before);
  EXPECT_EQ(load("a", "c").value.size(), 1u);
  EXPECT_EQ(open_connection(), before) << "the previous connection is used, not reopened";
}

TEST_F(CacheCommands, OperationErrorsAreRepliedAndLeaveTheAccountOpen) {
  store("u", Json::array({record("held", "2")}));
  sqlite3* before = open_connection();
  {
    // A refusing trigger, added through a connection of the test's own.
    auto other = cache::sql::open(file_of("u"), SQLITE_OPEN_READWRITE);
    // Lives just for this block, so it is gone before the cache writes to the same file again.
    ASSERT_TRUE(other);
    ASSERT_TRUE(
        other->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'm2' BEGIN SELECT "
                             "RAISE(ABORT, 'refused'); END"));
  }
  EXPECT_EQ(store("u", Json::array({record("m1", "1"), record("m2", "3")})).error, "refused");
  // m1 came before the refused m2 and passed the trigger, yet it is absent: a batch is stored
  // whole or not at all.
  auto loaded = load("u", "c");
  ASSERT_EQ(loaded.value.size(), 1u);
  EXPECT_EQ(loaded.value[0]["id"], "held");
  EXPECT_EQ(open_connection(), before);
  // A stale row holding the pair of a new message gives way to it.
  EXPECT_EQ(store("u", Json::array({record("m1", "1"), record("m3", "2")})).value, nullptr);
  // m1 and m3 remain. The row "held" had seq 2 in conversation c, which m3 now takes, so three
  // rows would mean it had stayed.
  EXPECT_EQ(load("u", "c").value.size(), 2u);
}

TEST_F(CacheCommands, RepliesComeFromTheDatabaseThreadWhileTheWorkersStayFree) {
  // The database thread held busy, as by a long batch.
  std::promise<std::thread::id> busy;
  std::promise<void> release;
  // The future is shared because `post` takes a std::function, whose callable must be copyable,
  // and a plain future is not.
  cache->post([&busy, released = release.get_future().share()] {
    busy.set_value(std::this_thread::get_id());
    released.wait();
  });
  // Waits until the blocking work is actually running, so everything handed over from here on
  // queues behind it.
  const auto database_thread = busy.get_future().get();

  // More cache calls than the asynchronous pool has workers queue behind it ...
  std::vector<std::future<platform::CommandReply>> stores;
  // At least 8 calls, even where hardware_concurrency reports 0; with 16 hardware threads it is
  // 32. Ids and seqs all differ (m0 with 1, m1 with 2), so no record displaces another and the
  // final count equals the number of calls.
  for (int i = 0; i < 2 * int(std::max(4u, std::thread::hardware_concurrency())); ++i)
    stores.push_back(dispatch(
        "cache_account_messages",
        Json{{"userId", "u"}, {"messages", Json::array({record("m" + std::to_string(i), std::to_string(i + 1))})}}));
  std::thread::id load_thread;
  // Binds the load once more with a completion that notes its thread before passing the result on.
  // `load_thread` is captured by reference and also written by the last load of this test, so it
  // must live until the end.
  table->replace(bind(commands::account_cached_messages,
                      [this, &load_thread](cache::MessageCache&, std::string user, std::string conversation,
                                           platform::Completion<platform::JsonText> done) {
                        cache::account_cached_messages(
                            *cache, std::move(user), std::move(conversation),
                            platform::Completion<platform::JsonText>(
                                [&load_thread, done](Result<platform::JsonText> loaded) {
                                  // Written before the reply is passed on, so the test may read it
                                  // without a lock once `loaded.get()` has returned.
                                  load_thread = std::this_thread::get_id();
                                  done(std::move(loaded));
                                }));
                      }));
  auto loaded = dispatch("account_cached_messages", Json{{"userId", "u"}, {"conversationId", "c"}});
  // ... and a command of another subsystem is answered meanwhile.
  auto opened = call("open_web_url", Json{{"url", "https://example.com/"}});
  EXPECT_EQ(opened.kind, "json") << opened.error;
  // A wait of zero seconds just asks whether the answer is there. None may be, as the database
  // thread is still blocked.
  for (auto& stored : stores) EXPECT_EQ(stored.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(loaded.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Unblocks the database thread, which then works through the stores and the load in the order
  // they were queued.
  release.set_value();
  for (auto& stored : stores) {
    auto reply = stored.get();
    EXPECT_EQ(reply.kind, platform::CommandReply::Kind::json) << reply.error;
    EXPECT_EQ(reply.value, nullptr);
  }
  auto page = loaded.get();
  EXPECT_EQ(page.kind, platform::CommandReply::Kind::json) << page.error;
  EXPECT_EQ(load_thread, database_thread) << "the reply comes from the database thread";
  EXPECT_EQ(load("u", "c").value.size(), stores.size());
}

TEST_F(CacheCommands, APoisonedLockAnswersEveryCommand) {
  // Poisoned before any command has run, so no account is open yet.
  cache->account().poison();
  const std::string poisoned = "poisoned lock: another task failed inside";
  // An empty batch fails too: the lock is taken before the operation is looked at, whatever it has
  // to do.
  EXPECT_EQ(store("u", Json::array()).error, poisoned);
  EXPECT_EQ(load("u", "c").error, poisoned);
  EXPECT_EQ(
      call("delete_account_cached_messages", Json{{"userId", "u"}, {"conversationId", "c"}, {"ids", Json::array()}})
          .error,
      poisoned);
  // The lock error returns ahead of the account check, so no database was opened or created.
  EXPECT_FALSE(std::filesystem::exists(file_of("u")));
}

}  // namespace
}  // namespace quorvin::shell::testing
