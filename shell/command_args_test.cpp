// Argument reading through the transport: exact JSON types, optional values, first failing
// argument, raw payloads, non-object payloads and the record readers.

#include <gmock/gmock.h>

#include "tests/support/dispatch_fixture.hpp"

namespace quorvin::shell::testing {
namespace {

using ::testing::HasSubstr;

// Makes an absent optional visible in the journal as null, so a case can tell it from a value; for
// the boolean overload, null also stays distinct from false.
Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
Json optional_json(const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); }

// Swaps the bodies of eleven commands for lambdas that only record what they were given. The path
// from the call through argument reading to the body stays in use, so a journal entry shows how
// the arguments arrived, and an empty journal shows that the body did not run. The parameter list
// of a lambda decides which arguments are read, in which order, and which objects come from the
// shell's state.
class Arguments : public DispatchTest {
 protected:
  void SetUp() override {
    // The base class has to set up first: the replacements below go into the table that the
    // fixture provides.
    DispatchTest::SetUp();
    table->replace(bind(
        commands::read_downloaded_file,
        [this](platform::App&, std::string user, std::string file, std::uint64_t start, std::uint64_t end,
               std::uint64_t size) -> Result<Bytes> {
          // The members carry the same keys as the payload, so a valid payload can serve as its
          // own expected entry. The numbers are unsigned here and plain ints in the table; Json
          // compares integers by value, so they still match.
          journal.add({{"userId", user}, {"fileId", file}, {"start", start}, {"end", end}, {"expectedSize", size}});
          return Bytes{1, 2, 3};
        }));
    table->replace(bind(commands::set_notification_privacy,
                        [this](platform::App&, NotificationState&, std::string session, bool hide) -> Result<void> {
                          journal.add({{"sessionId", session}, {"hideContent", hide}});
                          return success();
                        }));
    // Takes a record, followed by an optional text. Only the record's id is written down; its
    // other fields are covered by the Records tests below.
    table->replace(bind(commands::show_message_notification,
                        [this](platform::App&, NotificationState&, MessageNotification notification,
                               std::optional<std::string> viewing) -> Result<void> {
                          journal.add({{"id", notification.id}, {"viewing", optional_json(viewing)}});
                          return success();
                        }));
    // The optional boolean comes last. Recording it through optional_json() shows whether a
    // missing `saveAs` stayed absent or was turned into false.
    table->replace(bind(commands::begin_download_file,
                        [this](platform::App&, std::string user, std::string file, std::string name, std::uint64_t size,
                               std::optional<bool> save_as) -> Result<std::optional<std::string>> {
                          journal.add({{"userId", user},
                                       {"fileId", file},
                                       {"filename", name},
                                       {"size", size},
                                       {"saveAs", optional_json(save_as)}});
                          return std::optional<std::string>("token-1");
                        }));
    // The optional argument stands before the required one. That lets the table check that raw
    // bytes are reported for the first JSON argument even if it could have been left out.
    table->replace(
        bind(commands::set_screenshot_access,
             [this](platform::App&, capture::ScreenshotRouteState&, std::optional<std::string> token,
                    bool unlocked) -> Result<void> {
               journal.add({{"token", optional_json(token)}, {"unlocked", unlocked}});
               return success();
             }));
    // Takes the state as a shared pointer, where the commands above take a reference. The entry
    // records only that the pointer was set.
    table->replace(bind(
        commands::set_screenshot_inbox,
        [this](std::shared_ptr<capture::ScreenshotRouteState> state, std::string token,
               std::optional<std::string> conversation) -> Result<void> {
          journal.add({{"token", token}, {"conversationId", optional_json(conversation)}, {"state", state != nullptr}});
          return success();
        }));
    // There is no argument to record, but the table wants exactly one entry for a body that ran,
    // hence the marker.
    table->replace(bind(commands::get_device_name, [this]() -> Result<std::string> {
      journal.add({{"ran", true}});
      return std::string("Linux (host)");
    }));
    // Takes nothing from the payload, so raw bytes don't stop it. The path in the entry shows that
    // the registered object reached the body.
    table->replace(bind(commands::load_identity_key,
                        [this](const context::IdentityKeyPath& path) -> Result<std::optional<std::string>> {
                          journal.add({{"path", path.path.string()}});
                          return std::optional<std::string>();
                        }));
    // The text stands before the state, and the table relies on that order: without `resVersion`
    // the missing key is reported, and with it the missing state. This needs a fixture that
    // registers no UpdaterState; with one registered, the body would run and the second case would
    // fail.
    table->replace(bind(commands::update_healthy, [this](std::string version, updater::UpdaterState&) -> Result<void> {
      journal.add({{"resVersion", version}});
      return success();
    }));
    // Takes the whole request instead of named arguments, so raw bytes and JSON both reach the
    // body. The entry has either a `bytes` or a `json` member, which shows the form that arrived.
    table->replace(bind(commands::write_download_file, [this](CommandRequest request) -> Result<void> {
      Json seen;
      if (auto* bytes = std::get_if<Bytes>(&request.payload))
        seen["bytes"] = *bytes;
      else
        seen["json"] = std::get<Json>(request.payload);
      // The header is optional here: a fallback fills in for a missing one, so the entry has a
      // `token` member either way. The lookup uses lower case, while the raw request test sets the
      // header in mixed case.
      seen["token"] = request.headers.get("x-quorvin-download").value_or("");
      journal.add(seen);
      return success();
    }));
    table->replace(
        bind(commands::sync_notification_unread,
             [this](platform::App&, NotificationState&, std::string session, std::vector<NotificationUnread> unread,
                    std::vector<std::string> invalid) -> Result<void> {
               Json ids = Json::array();
               // Packs id and count into one text, so an unread count of 0 for "c1" is recorded as
               // "c1:0". The list keeps the order in which the records were read.
               for (const auto& entry : unread) ids.push_back(entry.id + ":" + std::to_string(entry.unread_count));
               journal.add({{"sessionId", session}, {"conversations", ids}, {"invalid", invalid}});
               return success();
             }));
  }
};

// One call and its expected outcome. The type held by `payload` selects the transport: Bytes go
// through call_raw(), Json through call(). `error` is compared only if `ran` is empty.
struct Case {
  const char* what;
  std::string command;
  std::variant<Json, Bytes> payload;
  std::optional<Json> ran;  // what the body saw; nullopt: refused with `error`
  std::string error;
};

// Sends each payload through the transport and checks either what the body saw or the exact error
// text. Arguments are read in the order of the body's parameters, and the first that fails decides
// the text, whether it is missing or of the wrong type.
TEST_F(Arguments, EdgeCaseTable) {
  // A complete and valid payload; the cases below derive theirs from it by changing one or two
  // members.
  const Json file = {{"userId", "u1"}, {"fileId", "f1"}, {"start", 0}, {"end", 10}, {"expectedSize", 10}};
  // `base` is taken by value, so `file` itself stays unchanged and calls can be nested to change
  // two members.
  auto with = [&](Json base, const std::string& key, Json value) {
    base[key] = std::move(value);
    return base;
  };
  auto without = [&](Json base, const std::string& key) {
    base.erase(key);
    return base;
  };
  // The expected entry for a changed payload: update() overwrites the members given and keeps the
  // rest of `file`.
  auto ran_file = [&](Json changes) {
    Json seen = file;
    seen.update(changes);
    return seen;
  };
  const std::string rdf = "read_downloaded_file";
  auto repeat = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  // Holds only the required fields. The unread count and the message sequence are left out, which
  // the record reader accepts.
  const Json notification = {
      {"id", "m1"}, {"conversationId", "c1"}, {"sessionId", "s1"}, {"title", "t"}, {"body", "b"}};
  // A payload that is JSON but no object counts as having no keys, so an array, a number and null
  // each report the first required argument as missing; only Bytes get the raw-payload text. The
  // number 18446744073709551616 is 2^64, one more than a u64 holds: the parser reads it as
  // floating point, so the text says "invalid type" and not "invalid value". Digits in a string
  // are refused as well, since nothing is converted.
  const Case cases[] = {
      {"all arguments valid", rdf, file, file, ""},
      {"missing end: refused though the others are valid", rdf, without(file, "end"), std::nullopt,
       R"(invalid args `end` for command `read_downloaded_file`: missing required key `end`)"},
      {"two wrong arguments name the first", rdf, with(with(file, "fileId", 7), "end", "x"), std::nullopt,
       R"(invalid args `fileId` for command `read_downloaded_file`: invalid type: integer `7`, expected a string)"},
      {"wrong argument before a missing one", rdf, without(with(file, "start", "5"), "end"), std::nullopt,
       R"(invalid args `start` for command `read_downloaded_file`: invalid type: string "5", expected u64)"},
      {"start as a string of digits", rdf, with(file, "start", "12"), std::nullopt,
       R"(invalid args `start` for command `read_downloaded_file`: invalid type: string "12", expected u64)"},
      {"a long text is cut on a character boundary", rdf, with(file, "start", repeat("一", 30)), std::nullopt,
       "invalid args `start` for command `read_downloaded_file`: invalid type: string \"" + repeat("一", 21) +
           "…\", expected u64"},
      {"start negative", rdf, with(file, "start", -1), std::nullopt,
       R"(invalid args `start` for command `read_downloaded_file`: invalid value: integer `-1`, expected u64)"},
      {"start with a fraction", rdf, with(file, "start", 1.5), std::nullopt,
       R"(invalid args `start` for command `read_downloaded_file`: invalid type: floating point `1.5`, expected u64)"},
      {"start written 1.0 is a fraction", rdf, with(file, "start", 1.0), std::nullopt,
       R"(invalid args `start` for command `read_downloaded_file`: invalid type: floating point `1.0`, expected u64)"},
      {"start as null", rdf, with(file, "start", nullptr), std::nullopt,
       R"(invalid args `start` for command `read_downloaded_file`: invalid type: null, expected u64)"},
      {"start 0", rdf, with(file, "start", 0), ran_file({{"start", 0}}), ""},
      {"start 2^64-1", rdf, with(file, "start", UINT64_MAX), ran_file({{"start", UINT64_MAX}}), ""},
      {"extra members are ignored", rdf, with(with(file, "extra", true), "UserId", 5), file, ""},
      {"raw bytes name the first JSON argument", rdf, Bytes{1, 2}, std::nullopt,
       R"(invalid args `userId` for command `read_downloaded_file`: the call carried raw bytes, not a JSON object with key `userId`)"},
      {"array payload: first required argument missing", rdf, Json::array({"u1", "f1", 0, 10, 10}), std::nullopt,
       R"(invalid args `userId` for command `read_downloaded_file`: missing required key `userId`)"},
      {"number payload", rdf, Json(5), std::nullopt,
       R"(invalid args `userId` for command `read_downloaded_file`: missing required key `userId`)"},
      {"null payload", rdf, Json(nullptr), std::nullopt,
       R"(invalid args `userId` for command `read_downloaded_file`: missing required key `userId`)"},
      {"hideContent true", "set_notification_privacy", Json{{"sessionId", "s"}, {"hideContent", true}},
       Json{{"sessionId", "s"}, {"hideContent", true}}, ""},
      {"hideContent as 1", "set_notification_privacy", Json{{"sessionId", "s"}, {"hideContent", 1}}, std::nullopt,
       R"(invalid args `hideContent` for command `set_notification_privacy`: invalid type: integer `1`, expected a boolean)"},
      {"hideContent as \"true\"", "set_notification_privacy", Json{{"sessionId", "s"}, {"hideContent", "true"}},
       std::nullopt,
       R"(invalid args `hideContent` for command `set_notification_privacy`: invalid type: string "true", expected a boolean)"},
      {"optional text missing", "show_message_notification", Json{{"notification", notification}},
       Json{{"id", "m1"}, {"viewing", nullptr}}, ""},
      {"optional text null", "show_message_notification",
       Json{{"notification", notification}, {"viewingConversationId", nullptr}},
       Json{{"id", "m1"}, {"viewing", nullptr}}, ""},
      {"optional text given", "show_message_notification",
       Json{{"notification", notification}, {"viewingConversationId", "c1"}}, Json{{"id", "m1"}, {"viewing", "c1"}},
       ""},
      {"optional text of another type", "show_message_notification",
       Json{{"notification", notification}, {"viewingConversationId", 3}}, std::nullopt,
       R"(invalid args `viewingConversationId` for command `show_message_notification`: invalid type: integer `3`, expected a string)"},
      {"record with a missing field", "show_message_notification", Json{{"notification", without(notification, "id")}},
       std::nullopt, R"(invalid args `notification` for command `show_message_notification`: missing field `id`)"},
      {"non-object payload: optional absent, required missing", "show_message_notification", Json::array(),
       std::nullopt,
       R"(invalid args `notification` for command `show_message_notification`: missing required key `notification`)"},
      {"raw bytes name the first JSON argument even when optional", "set_screenshot_access", Bytes{}, std::nullopt,
       R"(invalid args `token` for command `set_screenshot_access`: the call carried raw bytes, not a JSON object with key `token`)"},
      {"optional token missing reaches the body", "set_screenshot_access", Json{{"unlocked", false}},
       Json{{"token", nullptr}, {"unlocked", false}}, ""},
      {"token null, unlocked missing", "set_screenshot_access", Json{{"token", nullptr}}, std::nullopt,
       R"(invalid args `unlocked` for command `set_screenshot_access`: missing required key `unlocked`)"},
      {"required token missing", "set_screenshot_inbox", Json{{"conversationId", "c"}}, std::nullopt,
       R"(invalid args `token` for command `set_screenshot_inbox`: missing required key `token`)"},
      {"state as shared pointer", "set_screenshot_inbox", Json{{"token", "t"}},
       Json{{"token", "t"}, {"conversationId", nullptr}, {"state", true}}, ""},
      {"no arguments: raw payload runs", "get_device_name", Bytes{9}, Json{{"ran", true}}, ""},
      {"no arguments: any JSON runs", "get_device_name", Json::array({1}), Json{{"ran", true}}, ""},
      {"state only: raw payload runs", "load_identity_key", Bytes{}, Json{{"path", "/nonexistent/identity-key"}}, ""},
      {"text before the state: missing text first", "update_healthy", Json::object(), std::nullopt,
       R"(invalid args `resVersion` for command `update_healthy`: missing required key `resVersion`)"},
      {"text before the state: then the state", "update_healthy", Json{{"resVersion", "1"}}, std::nullopt,
       R"(state not managed for field `state` on command `update_healthy`: no object of its type is registered)"},
      {"async: optional boolean missing", "begin_download_file",
       Json{{"userId", "u"}, {"fileId", "f"}, {"filename", "a.txt"}, {"size", 3}},
       Json{{"userId", "u"}, {"fileId", "f"}, {"filename", "a.txt"}, {"size", 3}, {"saveAs", nullptr}}, ""},
      {"async: optional boolean null", "begin_download_file",
       Json{{"userId", "u"}, {"fileId", "f"}, {"filename", "a.txt"}, {"size", 3}, {"saveAs", nullptr}},
       Json{{"userId", "u"}, {"fileId", "f"}, {"filename", "a.txt"}, {"size", 3}, {"saveAs", nullptr}}, ""},
      {"async: size beyond 2^64-1", "begin_download_file",
       Json::parse(R"({"userId":"u","fileId":"f","filename":"a","size":18446744073709551616})"), std::nullopt,
       R"(invalid args `size` for command `begin_download_file`: invalid type: floating point `1.8446744073709552e+19`, expected u64)"},
      {"request: a JSON object reaches the body", "write_download_file", Json{{"chunk", 1}},
       Json{{"json", {{"chunk", 1}}}, {"token", ""}}, ""},
      {"list of records", "sync_notification_unread",
       Json{{"sessionId", "s"},
            {"conversations", Json::array({{{"id", "c1"}, {"lastReadSeq", ""}, {"unreadCount", 0}}})},
            {"invalidMessageIds", Json::array({"m9"})}},
       Json{{"sessionId", "s"}, {"conversations", {"c1:0"}}, {"invalid", {"m9"}}}, ""},
      {"list of records: an element lacks a field", "sync_notification_unread",
       Json{{"sessionId", "s"},
            {"conversations", Json::array({{{"id", "c1"}, {"lastReadSeq", "4"}}})},
            {"invalidMessageIds", Json::array()}},
       std::nullopt,
       R"(invalid args `conversations` for command `sync_notification_unread`: missing field `unreadCount`)"},
      {"list of texts with a number", "sync_notification_unread",
       Json{{"sessionId", "s"}, {"conversations", Json::array()}, {"invalidMessageIds", Json::array({"a", 2})}},
       std::nullopt,
       R"(invalid args `invalidMessageIds` for command `sync_notification_unread`: invalid type: integer `2`, expected a string)"},
  };
  for (const auto& c : cases) {
    // Adds the case's label to a failure message, since the checks share the same lines for the
    // whole table.
    SCOPED_TRACE(c.what);
    // The cases share one fixture; without this, entries of earlier cases would break the counts
    // below.
    journal.clear();
    auto reply = std::holds_alternative<Bytes>(c.payload) ? call_raw(c.command, std::get<Bytes>(c.payload))
                                                          : call(c.command, std::get<Json>(c.payload));
    if (c.ran) {
      // Compares against "error" only, because the bodies answer with different kinds of reply,
      // such as bytes or JSON.
      EXPECT_NE(reply.kind, "error") << reply.error;
      // An ASSERT, because the next line reads entry 0. If it fails, the cases after this one are
      // not run.
      ASSERT_EQ(journal.entries().size(), 1u);
      EXPECT_EQ(journal.entries()[0], *c.ran);
    } else {
      EXPECT_EQ(reply.kind, "error");
      EXPECT_EQ(reply.error, c.error);
      // The right error text alone would not prove that the body was kept from running; the empty
      // journal does.
      EXPECT_TRUE(journal.entries().empty()) << "the body ran";
    }
  }
}

TEST_F(Arguments, ErrorTextsNameTheCommandAndTheKey) {
  // Calls the four builders directly with the same command and key, so the check holds for the
  // texts themselves, apart from any transport.
  for (const auto& text :
       {missing_key_text("read_downloaded_file", "end"), raw_payload_text("read_downloaded_file", "end"),
        invalid_arg_text("read_downloaded_file", "end", "invalid type: null, expected u64"),
        missing_state_text("read_downloaded_file", "end")}) {
    EXPECT_THAT(text, HasSubstr("read_downloaded_file"));
    EXPECT_THAT(text, HasSubstr("`end`"));
  }
  // The general check above would also pass if this builder gave the missing-key text; this line
  // tells the two apart.
  EXPECT_THAT(raw_payload_text("c", "k"), HasSubstr("raw bytes"));
}

TEST_F(Arguments, RawRequestKeepsBytesAndHeaders) {
  platform::HttpHeaders headers;
  headers.set("X-Quorvin-Download", "tok");
  // The values 0 and 255 would not survive handling as C or UTF-8 text, so they show that the
  // payload stays binary on its way to the body.
  auto reply = call_raw("write_download_file", Bytes{0, 255, 7}, headers);
  EXPECT_EQ(reply.kind, "json");
  ASSERT_EQ(journal.entries().size(), 1u);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas. The
  // inner list of numbers becomes a JSON array.
  EXPECT_EQ(journal.entries()[0], (Json{{"bytes", {0, 255, 7}}, {"token", "tok"}}));
}

// Reads the record straight from JSON, without a command around it, in both accepted forms: an
// object with named fields and an array read by position.
TEST(Records, MessageNotification) {
  // The five required fields. Reading them alone shows the defaults for the others: an unread
  // count of 1, no message sequence and an arrival of 0.
  const Json five = {{"id", "m"}, {"conversationId", "c"}, {"sessionId", "s"}, {"title", "t"}, {"body", "b"}};
  auto with = [&](const std::string& key, Json value) {
    Json copy = five;
    copy[key] = std::move(value);
    return copy;
  };
  auto read = read_message_notification(five);
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(read->unread_count, 1u);
  EXPECT_FALSE(read->message_seq);
  EXPECT_EQ(read->arrival, 0u);
  // By position, the five required fields come first, then the unread count and the message
  // sequence.
  auto full = read_message_notification(Json::array({"m", "c", "s", "t", "b", 4, "17"}));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->unread_count, 4u);
  EXPECT_EQ(full->message_seq, "17");
  // An array may stop after the required fields; the result equals the one read from the object,
  // defaults included.
  EXPECT_EQ(*read_message_notification(Json::array({"m", "c", "s", "t", "b"})), *read);
  // Null counts as absent for this optional field, and the line below shows that an unknown member
  // is ignored.
  EXPECT_TRUE(read_message_notification(with("messageSeq", nullptr)));
  EXPECT_TRUE(read_message_notification(with("other", 5)));

  // The shortest valid array has 5 elements, yet the text for 4 names all 7 that the struct can
  // take. One element too many gets a different text. The object without `id` and `title` reports
  // `id`, the first of the two in field order. A null is refused for a required text, although the
  // optional sequence accepts it.
  const std::pair<Json, std::string> refused[] = {
      {with("unreadCount", -2), "invalid value: integer `-2`, expected u64"},
      {with("unreadCount", 2.5), "invalid type: floating point `2.5`, expected u64"},
      {with("unreadCount", "2"), "invalid type: string \"2\", expected u64"},
      {with("messageSeq", 5), "invalid type: integer `5`, expected a string or null"},
      {with("title", nullptr), "invalid type: null, expected a string"},
      {Json{{"conversationId", "c"}, {"sessionId", "s"}, {"body", "b"}}, "missing field `id`"},
      {Json::array({"m", "c", "s", "t"}), "invalid length 4, expected struct MessageNotification with 7 elements"},
      {Json::array({"m", "c", "s", "t", "b", 1, "2", "x"}), "invalid length 8, expected fewer elements in array"},
      {Json("m"), "invalid type: string \"m\", expected struct MessageNotification"},
  };
  for (const auto& [value, text] : refused) {
    auto result = read_message_notification(value);
    // Stops before message() is read from a result that holds no error, and prints the value that
    // was wrongly accepted.
    ASSERT_FALSE(result) << value.dump();
    EXPECT_EQ(result.message(), text) << value.dump();
  }
}

TEST(Records, NotificationUnread) {
  auto read = read_notification_unread(Json{{"id", "c"}, {"lastReadSeq", ""}, {"unreadCount", 0}});
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (NotificationUnread{"c", "", 0}));
  // `unreadCount` has no default here, unlike in MessageNotification, so leaving it out is an
  // error.
  EXPECT_EQ(read_notification_unread(Json{{"id", "c"}, {"lastReadSeq", "1"}}).message(), "missing field `unreadCount`");
  // By position, too, the three fields are required: 2 elements are too few and 4 are too many,
  // each with its own text.
  EXPECT_EQ(read_notification_unread(Json::array({"c", "1"})).message(),
            "invalid length 2, expected struct NotificationUnread with 3 elements");
  EXPECT_EQ(read_notification_unread(Json::array({"c", "1", 2, 3})).message(),
            "invalid length 4, expected fewer elements in array");
}

// The sequence travels as text and is parsed into a signed 64-bit number, so this covers the
// number format as well as the record's fields.
TEST(Records, CachedMessageSeq) {
  // Builds a message whose other required fields are valid, so a refusal can only come from `seq`.
  auto message = [](Json seq) {
    return Json{{"id", "m"},  {"conversationId", "c"}, {"senderUserId", "u"},   {"seq", std::move(seq)},
                {"text", ""}, {"acceptedAt", "2024"},  {"clientMessageId", "x"}};
  };
  // One leading sign and leading zeros are allowed. The last two values are the ends of the signed
  // 64-bit range, which must still fit.
  const std::pair<Json, std::int64_t> accepted[] = {
      {"42", 42}, {"+7", 7}, {"007", 7}, {"-9223372036854775808", INT64_MIN}, {"9223372036854775807", INT64_MAX}};
  for (const auto& [seq, value] : accepted) {
    auto read = read_cached_message(message(seq));
    ASSERT_TRUE(read) << seq << ": " << read.message();
    EXPECT_EQ(read->seq, value);
    // `messageJson` was not sent, and its absence is no error.
    EXPECT_FALSE(read->message_json);
  }
  // The JSON number 42 fails on its type before any parsing. Spaces, a fraction, a second sign or
  // a sign without digits are invalid digits. The last two values lie one step beyond either end
  // of the range and get separate texts for too large and too small.
  const std::pair<Json, std::string> refused[] = {
      {42, "invalid type: integer `42`, expected a string"},
      {"7.0", "invalid digit found in string"},
      {" 7", "invalid digit found in string"},
      {"+-7", "invalid digit found in string"},
      {"-", "invalid digit found in string"},
      {"", "cannot parse integer from empty string"},
      {"9223372036854775808", "number too large to fit in target type"},
      {"-9223372036854775809", "number too small to fit in target type"},
  };
  for (const auto& [seq, text] : refused) {
    auto read = read_cached_message(message(seq));
    ASSERT_FALSE(read) << seq;
    EXPECT_EQ(read.message(), text) << seq;
  }
  auto with_json = message("1");
  // The value is itself JSON in a string. It has to come back character for character, as text and
  // not as a parsed object.
  with_json["messageJson"] = "{\"a\":1}";
  EXPECT_EQ(read_cached_message(with_json)->message_json, "{\"a\":1}");
  // Removes a required field from a message that was just accepted, so the missing field is the
  // only reason for the error.
  with_json.erase("acceptedAt");
  EXPECT_EQ(read_cached_message(with_json).message(), "missing field `acceptedAt`");
}

}  // namespace
}  // namespace quorvin::shell::testing
