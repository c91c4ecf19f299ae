// Two webrtcbin connections of one process over 127.0.0.1, the check of remote descriptions,
// and the hand-written declarations of libgstwebrtc against the library itself.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/gstreamer/gst_peer.hpp"
#include "platform/gstreamer/webrtc_abi.hpp"
#include "platform/shared_library.hpp"

namespace quorvin::platform::gstreamer {
namespace {

using namespace std::chrono_literals;

// What one side heard, guarded for the streaming threads that report it.
struct Side {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<IceCandidate> candidates;
  bool gathered = false;
  PeerState state = PeerState::fresh;
  std::shared_ptr<PeerChannel> remote_channel;
  bool open = false;
  bool closed = false;
  std::vector<PeerMessage> messages;

  PeerEvents events() {
    PeerEvents events;
    events.candidate = [this](std::optional<IceCandidate> candidate) {
      std::lock_guard lock(mutex);
      if (candidate)
        candidates.push_back(*candidate);
      else
        gathered = true;
      changed.notify_all();
    };
    events.state = [this](PeerState value) {
      std::lock_guard lock(mutex);
      state = value;
      changed.notify_all();
    };
    events.channel = [this](std::shared_ptr<PeerChannel> channel) {
      channel->set_events(channel_events());
      std::lock_guard lock(mutex);
      remote_channel = std::move(channel);
      changed.notify_all();
    };
    return events;
  }

  ChannelEvents channel_events() {
    ChannelEvents events;
    events.open = [this] {
      std::lock_guard lock(mutex);
      open = true;
      changed.notify_all();
    };
    events.closed = [this] {
      std::lock_guard lock(mutex);
      closed = true;
      changed.notify_all();
    };
    events.message = [this](PeerMessage message) {
      std::lock_guard lock(mutex);
      messages.push_back(std::move(message));
      changed.notify_all();
    };
    return events;
  }

  template <class F>
  bool wait(F done, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return done(); });
  }
};

template <class T>
Result<T> wait_for(std::function<void(std::function<void(Result<T>)>)> start) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<T>> answer;
  start([&](Result<T> result) {
    std::lock_guard lock(mutex);
    answer.emplace(std::move(result));
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  if (!done.wait_for(lock, 20s, [&] { return answer.has_value(); })) return make_error("timed out");
  return std::move(*answer);
}

Result<std::string> offer_of(PeerConnection& peer) {
  return wait_for<std::string>([&](auto done) { peer.create_offer(done); });
}
Result<std::string> answer_of(PeerConnection& peer) {
  return wait_for<std::string>([&](auto done) { peer.create_answer(done); });
}
Result<void> set_local(PeerConnection& peer, SdpType type, const std::string& sdp) {
  auto result = wait_for<bool>([&](auto done) {
    peer.set_local_description(type, sdp, [done](Result<void> r) { r ? done(true) : done(r.error()); });
  });
  return result ? Result<void>() : result.error();
}
Result<void> set_remote(PeerConnection& peer, SdpType type, const std::string& sdp) {
  auto result = wait_for<bool>([&](auto done) {
    peer.set_remote_description(type, sdp, [done](Result<void> r) { r ? done(true) : done(r.error()); });
  });
  return result ? Result<void>() : result.error();
}

class GstPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory = make_peer_factory({{"127.0.0.1"}});
    auto ready = factory->available();
    ASSERT_TRUE(ready) << ready.message();
  }
  std::shared_ptr<PeerFactory> factory;
};

TEST_F(GstPeerTest, TwoConnectionsOverLoopbackMovePiecesAndTextsInOrderBothWays) {
  Side a_side, b_side;
  auto a = factory->create(a_side.events());
  auto b = factory->create(b_side.events());
  ASSERT_TRUE(a) << a.message();
  ASSERT_TRUE(b) << b.message();
  EXPECT_EQ(upnp_enabled(**a), false);

  auto channel = (*a)->create_data_channel("quorvin-lan-v1", true);
  ASSERT_TRUE(channel) << channel.message();
  (*channel)->set_events(a_side.channel_events());

  auto offer = offer_of(**a);
  ASSERT_TRUE(offer) << offer.message();
  EXPECT_NE(offer->find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel"), std::string::npos) << *offer;
  ASSERT_TRUE(set_local(**a, SdpType::offer, *offer));
  ASSERT_TRUE(set_remote(**b, SdpType::offer, *offer));
  auto answer = answer_of(**b);
  ASSERT_TRUE(answer) << answer.message();
  ASSERT_TRUE(set_local(**b, SdpType::answer, *answer));
  ASSERT_TRUE(set_remote(**a, SdpType::answer, *answer));

  // Trickle each side's candidates to the other, as the page does through the service.
  ASSERT_TRUE(a_side.wait([&] { return a_side.gathered; }));
  ASSERT_TRUE(b_side.wait([&] { return b_side.gathered; }));
  for (auto [from, to] : {std::pair{&a_side, &**b}, std::pair{&b_side, &**a}}) {
    std::lock_guard lock(from->mutex);
    ASSERT_FALSE(from->candidates.empty());
    for (const auto& candidate : from->candidates) {
      EXPECT_EQ(candidate.candidate.rfind("candidate:", 0), 0u) << candidate.candidate;
      EXPECT_NE(candidate.candidate.find(" 127.0.0.1 "), std::string::npos) << candidate.candidate;
      EXPECT_EQ(candidate.mid, "application0");
      EXPECT_EQ(candidate.mline_index, 0u);
      ASSERT_TRUE(to->add_ice_candidate(candidate));
    }
  }
  ASSERT_TRUE(a_side.wait([&] { return a_side.open; })) << "A's channel never opened";
  ASSERT_TRUE(b_side.wait([&] { return b_side.remote_channel && b_side.open; })) << "B's channel never opened";
  EXPECT_EQ(b_side.remote_channel->label(), "quorvin-lan-v1");
  EXPECT_TRUE(a_side.wait([&] { return a_side.state == PeerState::connected; }));

  // 16 pieces of 64 KiB each way, a text after every fourth, each piece numbered in its bytes.
  auto piece = [](int n) { return Bytes(65536, std::uint8_t(n)); };
  for (int n = 0; n < 16; ++n) {
    ASSERT_TRUE((*channel)->send(piece(n)));
    ASSERT_TRUE(b_side.remote_channel->send(piece(100 + n)));
    if (n % 4 == 3) {
      ASSERT_TRUE((*channel)->send_text("{\"type\":\"ack\",\"bytes\":" + std::to_string(n) + "}"));
      ASSERT_TRUE(b_side.remote_channel->send_text("text " + std::to_string(n)));
    }
  }
  ASSERT_TRUE(b_side.wait([&] { return b_side.messages.size() == 20; })) << b_side.messages.size();
  ASSERT_TRUE(a_side.wait([&] { return a_side.messages.size() == 20; })) << a_side.messages.size();
  for (auto [side, base] : {std::pair{&b_side, 0}, std::pair{&a_side, 100}}) {
    std::size_t at = 0;
    for (int n = 0; n < 16; ++n) {
      const auto& message = side->messages[at++];
      EXPECT_FALSE(message.text) << n;
      EXPECT_EQ(message.data, piece(base + n)) << n;
      if (n % 4 == 3) {
        const auto& text = side->messages[at++];
        EXPECT_TRUE(text.text);
        std::string expected = base == 0 ? "{\"type\":\"ack\",\"bytes\":" + std::to_string(n) + "}" : "text " + std::to_string(n);
        EXPECT_EQ(std::string(text.data.begin(), text.data.end()), expected);
      }
    }
  }

  (*channel)->close();
  EXPECT_TRUE(b_side.wait([&] { return b_side.closed; }));
  (*a)->close();
  (*b)->close();
}

TEST_F(GstPeerTest, ARemoteDescriptionOtherThanOneDataChannelIsRefusedWithoutACrash) {
  Side offerer_side;
  auto offerer = factory->create(offerer_side.events());
  ASSERT_TRUE(offerer) << offerer.message();
  ASSERT_TRUE((*offerer)->create_data_channel("quorvin-lan-v1", true));
  auto offer = offer_of(**offerer);
  ASSERT_TRUE(offer) << offer.message();

  const std::string audio = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:audio1\r\na=rtpmap:111 opus/48000/2\r\n";
  std::string as_audio = std::regex_replace(*offer, std::regex("m=application 9 UDP/DTLS/SCTP webrtc-datachannel"),
                                            "m=audio 9 UDP/TLS/RTP/SAVPF 111");
  std::string unfingerprinted = std::regex_replace(*offer, std::regex("a=fingerprint:[^\r\n]*\r\n"), "");
  struct Case {
    const char* name;
    std::string sdp;
  };
  const Case cases[] = {
      {"an audio m-line", as_audio},
      {"two m-lines", *offer + audio},
      {"no fingerprint", unfingerprinted},
      {"garbage", "hello, world"},
      {"no m-line", "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"},
  };
  for (const auto& c : cases) {
    Side side;
    auto peer = factory->create(side.events());
    ASSERT_TRUE(peer) << peer.message();
    auto set = set_remote(**peer, SdpType::offer, c.sdp);
    ASSERT_FALSE(set) << c.name;
    EXPECT_EQ(set.message().rfind("OperationError: ", 0), 0u) << set.message();
    (*peer)->close();
  }
  Side side;
  auto peer = factory->create(side.events());
  ASSERT_TRUE(peer);
  EXPECT_TRUE(set_remote(**peer, SdpType::offer, *offer));
  (*peer)->close();
  (*offerer)->close();
}

// The declarations of webrtc_abi.hpp against libgstwebrtc: the type's name, the struct's layout
// (an offer made by webrtcbin read through it) and _new/_free (the same text set back and read
// from the element).
TEST(WebrtcAbi, ADescriptionRoundTripsThroughWebrtcbin) {
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  auto webrtc_library = SharedLibrary::open("libgstwebrtc-1.0.so.0");
  auto sdp_library = SharedLibrary::open("libgstsdp-1.0.so.0");
  ASSERT_TRUE(webrtc_library) << webrtc_library.message();
  ASSERT_TRUE(sdp_library) << sdp_library.message();
  decltype(&::gst_webrtc_session_description_new) description_new = nullptr;
  decltype(&::gst_webrtc_session_description_free) description_free = nullptr;
  decltype(&::gst_webrtc_session_description_get_type) description_type = nullptr;
  decltype(&::gst_sdp_message_as_text) as_text = nullptr;
  decltype(&::gst_sdp_message_new_from_text) from_text = nullptr;
  ASSERT_TRUE(webrtc_library->bind(description_new, "gst_webrtc_session_description_new"));
  ASSERT_TRUE(webrtc_library->bind(description_free, "gst_webrtc_session_description_free"));
  ASSERT_TRUE(webrtc_library->bind(description_type, "gst_webrtc_session_description_get_type"));
  ASSERT_TRUE(sdp_library->bind(as_text, "gst_sdp_message_as_text"));
  ASSERT_TRUE(sdp_library->bind(from_text, "gst_sdp_message_new_from_text"));
  EXPECT_STREQ(g_type_name(description_type()), "GstWebRTCSessionDescription");

  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  ASSERT_TRUE(webrtc);
  gst_bin_add(GST_BIN(pipeline), webrtc);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GObject* channel = nullptr;
  g_signal_emit_by_name(webrtc, "create-data-channel", "abi", nullptr, &channel);
  ASSERT_TRUE(channel);

  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
  ASSERT_EQ(gst_promise_wait(promise), GST_PROMISE_RESULT_REPLIED);
  const GValue* value = gst_structure_get_value(gst_promise_get_reply(promise), "offer");
  ASSERT_TRUE(value);
  EXPECT_EQ(G_VALUE_TYPE(value), description_type());
  auto* offer = static_cast<const GstWebRTCSessionDescription*>(g_value_get_boxed(value));
  EXPECT_EQ(offer->type, GST_WEBRTC_SDP_TYPE_OFFER);
  gchar* text = as_text(offer->sdp);
  std::string offered = text;
  g_free(text);
  gst_promise_unref(promise);
  EXPECT_EQ(offered.rfind("v=0\r\n", 0), 0u);

  GstSDPMessage* message = nullptr;
  ASSERT_EQ(from_text(offered.c_str(), &message), GST_SDP_OK);
  GstWebRTCSessionDescription* mine = description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
  EXPECT_EQ(mine->sdp, message);
  promise = gst_promise_new();
  g_signal_emit_by_name(webrtc, "set-local-description", mine, promise);
  ASSERT_EQ(gst_promise_wait(promise), GST_PROMISE_RESULT_REPLIED);
  gst_promise_unref(promise);
  description_free(mine);

  GstWebRTCSessionDescription* local = nullptr;
  g_object_get(webrtc, "local-description", &local, nullptr);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->type, GST_WEBRTC_SDP_TYPE_OFFER);
  text = as_text(local->sdp);
  // The same description, with the candidates gathered since appended.
  EXPECT_EQ(std::string(text).substr(0, offered.size()), offered);
  g_free(text);
  description_free(local);

  g_object_unref(channel);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace
}  // namespace quorvin::platform::gstreamer
