// The `peer.*` operations through the real transport and gate, on the headless twin: two
// connections of one page connect, their channels keep order, and every limit refuses clearly.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/peer_bridge.hpp"
#include "tests/support/dispatch_fixture.hpp"

namespace quorvin::shell::testing {
namespace {

using platform::PeerLimits;

// Connects two peer connections of one headless page and checks what the page sees of them. The
// fixture listens for "peer-event" first, because tests learn of openings, messages, errors and
// closings only by reading those events back out of the scripts the window was given. A test
// normally starts with connect(), acts through call() or send(), lets settle() move the twin and
// the main thread along, then counts events by connection id. Message contents do not travel in
// the checks on events: they are fetched in order with `peer.take`.
class PeerBridgeTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    ASSERT_EQ(call("event.listen", Json{{"event", "peer-event"}}).kind, "json");
  }

  // The "peer-event" payloads the page received so far, in order.
  std::vector<Json> events() {
    std::vector<Json> found;
    // The marker runs up to the payload, so what follows it in a script is the JSON and one
    // closing bracket. Other scripts of the window are skipped.
    const std::string marker = ".event(\"peer-event\",";
    for (const auto& script : window()->scripts()) {
      auto at = script.find(marker);
      if (at == std::string::npos) continue;
      auto body = script.substr(at + marker.size());
      // Exactly one character is dropped, so the script has to end right after the bracket;
      // anything more there would make the parse throw.
      body.pop_back();  // the call's ")"
      found.push_back(Json::parse(body));
    }
    return found;
  }

  // Reads the whole script history each time and consumes nothing, so a count is the total since
  // the connection was made, not since the last look.
  std::vector<Json> events_of(std::uint64_t id, const std::string& kind) {
    std::vector<Json> found;
    for (auto& event : events())
      if (event["id"] == id && event["kind"] == kind) found.push_back(event);
    return found;
  }

  // Runs the twin's and the main thread's work until `done` holds (5 s at most).
  template <class F>
  bool settle(F done) {
    // Each round drains the twin before it pumps the application, so work the twin hands to the
    // main thread can be seen by `done` in the same round. At least one round runs before `done`
    // is asked. A timeout answers false without failing the test, so callers wrap the call in an
    // assertion.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      app->twin_peers().drain();
      app->pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Answers 0 when the reply has no id, which is why callers that want a successful creation
  // compare with 0.
  std::uint64_t create() {
    auto reply = call("peer.create", Json{{"iceServers", Json::array()}});
    EXPECT_EQ(reply.kind, "json") << reply.error;
    return reply.value.value("id", std::uint64_t(0));
  }

  // A offers a channel, B answers: both sides open.
  struct Pair {
    // `a_channel` comes from the reply to the creating call, `b_channel` from B's "datachannel"
    // event; it stays 0 if no such event came.
    std::uint64_t a = 0, b = 0, a_channel = 0, b_channel = 0;
  };
  // Runs the exchange in the order WebRTC needs: each side sets its own description locally and
  // the other's remotely, and B can answer only once it holds A's offer. The steps use EXPECT, not
  // ASSERT, since a function that returns a value cannot use ASSERT.
  Pair connect() {
    Pair pair;
    pair.a = create();
    pair.b = create();
    // The channel is made before the offer, because an offer describes only what the connection
    // holds by then; without it there would be nothing to negotiate.
    auto channel = call("peer.create_data_channel", Json{{"id", pair.a}, {"label", "quorvin-lan-v1"}, {"ordered", true}});
    EXPECT_EQ(channel.kind, "json") << channel.error;
    pair.a_channel = channel.value["channel"];
    auto offer = call("peer.create_offer", Json{{"id", pair.a}});
    EXPECT_EQ(offer.value["type"], "offer") << offer.error;
    EXPECT_EQ(call("peer.set_local_description", Json{{"id", pair.a}, {"type", "offer"}, {"sdp", offer.value["sdp"]}}).kind, "json");
    EXPECT_EQ(call("peer.set_remote_description", Json{{"id", pair.b}, {"type", "offer"}, {"sdp", offer.value["sdp"]}}).kind, "json");
    auto answer = call("peer.create_answer", Json{{"id", pair.b}});
    EXPECT_EQ(answer.value["type"], "answer") << answer.error;
    EXPECT_EQ(call("peer.set_local_description", Json{{"id", pair.b}, {"type", "answer"}, {"sdp", answer.value["sdp"]}}).kind, "json");
    EXPECT_EQ(call("peer.set_remote_description", Json{{"id", pair.a}, {"type", "answer"}, {"sdp", answer.value["sdp"]}}).kind, "json");
    EXPECT_TRUE(settle([&] { return events_of(pair.b, "open").size() == 1 && events_of(pair.a, "open").size() == 1; }));
    auto arrived = events_of(pair.b, "datachannel");
    EXPECT_EQ(arrived.size(), 1u);
    // A failed EXPECT does not stop the function, so the check keeps an empty list from being
    // indexed.
    if (!arrived.empty()) {
      pair.b_channel = arrived[0]["channel"];
      EXPECT_EQ(arrived[0]["label"], "quorvin-lan-v1");
    }
    return pair;
  }

  // The body is the raw message, so both ids travel in headers. It sends from A to B only.
  PageReply send(const Pair& pair, Bytes bytes) {
    platform::HttpHeaders headers;
    headers.set("x-quorvin-peer", std::to_string(pair.a));
    headers.set("x-quorvin-channel", std::to_string(pair.a_channel));
    return call_raw("peer.send", std::move(bytes), headers);
  }
};

TEST_F(PeerBridgeTest, TwoConnectionsConnectAndKeepTextsAfterBytesInOrder) {
  auto pair = connect();
  // Local candidates name their m-line, then one null ends them.
  auto candidates = events_of(pair.a, "icecandidate");
  // ASSERT rather than EXPECT, as the next lines index both entries.
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0]["candidate"]["sdpMid"], "0");
  EXPECT_EQ(candidates[0]["candidate"]["sdpMLineIndex"], 0);
  EXPECT_TRUE(candidates[1]["candidate"].is_null());
  EXPECT_EQ(events_of(pair.a, "connectionstatechange").back()["state"], "connected");
  EXPECT_EQ(call("peer.add_ice_candidate", Json{{"id", pair.b}, {"candidate", candidates[0]["candidate"]["candidate"]},
                                                {"sdpMid", "0"}, {"sdpMLineIndex", 0}})
                .kind,
            "json");

  // Bytes, text and bytes again go through two different commands, so the takes below show that
  // they share one queue on B.
  ASSERT_EQ(send(pair, Bytes(65536, 7)).kind, "json");
  ASSERT_EQ(call("peer.send_text", Json{{"id", pair.a}, {"channel", pair.a_channel}, {"text", "{\"type\":\"end\"}"}}).kind,
            "json");
  ASSERT_EQ(send(pair, Bytes{1, 2, 3}).kind, "json");
  ASSERT_TRUE(settle([&] { return events_of(pair.b, "message").size() == 3; }));
  // Each take removes the oldest message: bytes come back as a "bytes" reply, a text as an object
  // with `text`, and an empty queue as null.
  auto take = [&] { return call("peer.take", Json{{"id", pair.b}, {"channel", pair.b_channel}}); };
  auto first = take();
  EXPECT_EQ(first.kind, "bytes");
  EXPECT_EQ(first.bytes, Bytes(65536, 7));
  auto second = take();
  EXPECT_EQ(second.value, Json({{"text", "{\"type\":\"end\"}"}}));
  auto third = take();
  EXPECT_EQ(third.bytes, (Bytes{1, 2, 3}));
  EXPECT_TRUE(take().value.is_null());

  // Closing a channel closes its twin; the other side hears "close".
  EXPECT_EQ(call("peer.close_channel", Json{{"id", pair.a}, {"channel", pair.a_channel}}).kind, "json");
  EXPECT_TRUE(settle([&] { return events_of(pair.b, "close").size() == 1; }));
  // The connection itself is still open, so the error names the channel and not the connection.
  EXPECT_EQ(send(pair, Bytes{1}).error, "InvalidStateError: the data channel is closed");
}

TEST_F(PeerBridgeTest, EveryLimitRefusesWithAClearError) {
  auto pair = connect();
  std::string too_long_sdp(PeerLimits::sdp_bytes + 1, 'v');
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // The cases share one connection, so a refused call must leave nothing behind: a channel kept
  // from the 257-byte label would upset the channel count further down. "candidate:" has 10
  // characters, so 1015 more make 1025, one over 1 KiB, while the 1014 used later make exactly
  // 1024.
  const Case cases[] = {
      {"peer.create", Json{{"iceServers", Json::array({Json{{"urls", "stun:stun.example"}}})}},
       "NotSupportedError: only direct connections are made here: iceServers must be empty"},
      {"peer.create_data_channel", Json{{"id", pair.a}, {"label", std::string(257, 'x')}},
       "TypeError: invalid args `label` for command `peer.create_data_channel`: longer than 256 bytes"},
      {"peer.set_remote_description", Json{{"id", pair.a}, {"type", "offer"}, {"sdp", too_long_sdp}},
       "OperationError: the description is larger than 64 KiB"},
      {"peer.set_remote_description", Json{{"id", pair.a}, {"type", "rollback"}, {"sdp", "v=0"}},
       "NotSupportedError: only \"offer\" and \"answer\" descriptions are taken"},
      {"peer.add_ice_candidate", Json{{"id", pair.a}, {"candidate", "candidate:" + std::string(1015, '1')}},
       "OperationError: the candidate is longer than 1 KiB"},
      {"peer.add_ice_candidate", Json{{"id", pair.a}, {"candidate", "a=candidate:1 1 UDP 1 127.0.0.1 9 typ host"}},
       "OperationError: the candidate does not start with \"candidate:\""},
      {"peer.add_ice_candidate", Json{{"id", pair.a}, {"candidate", "candidate:1 1 UDP 1 127.0.0.1 9 typ host\r\na=x"}},
       "OperationError: the candidate holds a line break"},
      {"peer.send_text", Json{{"id", pair.a}, {"channel", pair.a_channel}, {"text", std::string(65537, 'x')}},
       "TypeError: a text message holds at most 64 KiB"},
      {"peer.create_offer", Json{{"id", 999999}}, "InvalidStateError: the peer connection is closed"},
      {"peer.create_offer", Json{{"id", "1"}},
       "TypeError: invalid args `id` for command `peer.create_offer`: expected a connection id"},
  };
  // The arguments are cut to 80 characters because some cases carry more than 64 KiB.
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error, c.error) << c.command << " " << c.args.dump().substr(0, 80);
  // Exactly 1 KiB and 64 KiB still pass.
  EXPECT_EQ(call("peer.add_ice_candidate", Json{{"id", pair.a}, {"candidate", "candidate:" + std::string(1014, '1')}}).kind,
            "json");
  EXPECT_EQ(call("peer.send_text", Json{{"id", pair.a}, {"channel", pair.a_channel}, {"text", std::string(65536, 'x')}}).kind,
            "json");

  EXPECT_EQ(send(pair, Bytes{}).error, "TypeError: a byte message holds at least 1 byte");
  EXPECT_EQ(send(pair, Bytes(PeerLimits::message_bytes + 1, 1)).error, "TypeError: a byte message holds at most 256 KiB");
  EXPECT_EQ(send(pair, Bytes(PeerLimits::message_bytes, 1)).kind, "json");
  EXPECT_EQ(call_raw("peer.send", Bytes{1}).error, "TypeError: peer.send needs the connection in x-quorvin-peer");

  // Four channels a connection (the one made counts), eight connections a page (two made).
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(call("peer.create_data_channel", Json{{"id", pair.a}, {"label", "c"}}).kind, "json") << i;
  // One channel from connect() and three from the loop make four, so this fifth is refused.
  EXPECT_EQ(call("peer.create_data_channel", Json{{"id", pair.a}, {"label", "c"}}).error,
            "OperationError: a peer connection can hold at most 4 data channels");
  for (int i = 0; i < 6; ++i) EXPECT_NE(create(), 0u) << i;
  // Two connections from connect() and six from the loop make eight. Closing one frees its place
  // at once: the create() after it succeeds without a settle() between.
  EXPECT_EQ(call("peer.create", Json::object()).error, "OperationError: a page can hold at most 8 peer connections");
  EXPECT_EQ(call("peer.close", Json{{"id", pair.b}}).kind, "json");
  EXPECT_NE(create(), 0u);
}

TEST_F(PeerBridgeTest, OnlyTheMainWindowReachesThem) {
  for (auto name : context::peer_operations) {
    std::string command(name);
    // The empty arguments would be wrong for many of these commands, yet the expected error is the
    // ACL's: permission is decided before arguments are read.
    EXPECT_EQ(call(command, Json::object(), "message-notifications").error, "Command " + command + " not allowed by ACL");
  }
  EXPECT_EQ(call("peer.supported", Json(nullptr)).value, true);
  app->twin_peers().set_available(false);
  EXPECT_EQ(call("peer.supported", Json(nullptr)).value, false);
  EXPECT_EQ(call("peer.create", Json::object()).error, "NotSupportedError: GStreamer plugins missing: webrtc");
}

TEST_F(PeerBridgeTest, AReceiverThatDoesNotTakeLosesTheChannelNotTheMemory) {
  struct Case {
    std::size_t size;
    std::size_t fits;  // messages queued before the overflow
  };
  // Each size reaches a different bound of the queue: one-byte messages stop at the message count,
  // while 32 messages of 256 KiB are exactly 8 MiB. The second round's exact counts need new
  // connection ids, since the first round's events are still in the history.
  for (const Case& c : {Case{1, PeerLimits::queued_messages}, Case{PeerLimits::message_bytes, 32}}) {
    auto pair = connect();
    for (std::size_t i = 0; i < c.fits; ++i) ASSERT_EQ(send(pair, Bytes(c.size, 1)).kind, "json") << i;
    ASSERT_TRUE(settle([&] { return events_of(pair.b, "message").size() == c.fits; }));
    EXPECT_TRUE(events_of(pair.b, "error").empty());
    // The overflowing send still succeeds on A; the refusal shows on B, as one "error" and a
    // "close".
    ASSERT_EQ(send(pair, Bytes(c.size, 1)).kind, "json");
    ASSERT_TRUE(settle([&] { return events_of(pair.b, "close").size() == 1; })) << c.size;
    auto errors = events_of(pair.b, "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["message"], "OperationError: the receive queue is full (64 messages or 8 MiB)");
    // The messages already queued go with the channel, so even the first take finds nothing.
    EXPECT_TRUE(call("peer.take", Json{{"id", pair.b}, {"channel", pair.b_channel}}).value.is_null());
    EXPECT_EQ(call("peer.close", Json{{"id", pair.a}}).kind, "json");
    EXPECT_EQ(call("peer.close", Json{{"id", pair.b}}).kind, "json");
  }
}

TEST_F(PeerBridgeTest, ANewDocumentOrTheWindowsEndClosesEveryConnection) {
  auto pair = connect();
  create();
  EXPECT_EQ(app->twin_peers().live(), 3u);
  window()->commit_document();
  // Checked without settle(): the connections must be gone when commit_document() returns.
  EXPECT_EQ(app->twin_peers().live(), 0u);
  EXPECT_EQ(call("peer.create_offer", Json{{"id", pair.a}}).error, "InvalidStateError: the peer connection is closed");
  EXPECT_EQ(send(pair, Bytes{1}).error, "InvalidStateError: the peer connection is closed");
  // The new document starts with none and may make its own; the window's end closes them too.
  ASSERT_EQ(call("event.listen", Json{{"event", "peer-event"}}).kind, "json");
  auto again = connect();
  // Ids are not reused across documents, so an id kept from the old page cannot reach a new
  // connection.
  EXPECT_NE(again.a, pair.a);
  EXPECT_EQ(app->twin_peers().live(), 2u);
  app->request_close("main");
  EXPECT_EQ(app->twin_peers().live(), 0u);
}

}  // namespace
}  // namespace quorvin::shell::testing
