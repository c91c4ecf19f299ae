// Two webrtcbin connections of one process over 127.0.0.1, the check of remote descriptions and
// of the certificate each side presents, and the hand-written declarations of libgstwebrtc
// against the library itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/glib_handles.hpp"
#include "platform/gstreamer/gst_peer.hpp"
#include "platform/gstreamer/peer_network.hpp"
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
  // Set by the empty candidate that ends gathering. The tests wait for it before they read
  // `candidates`, so that the list is complete.
  bool gathered = false;
  PeerState state = PeerState::fresh;
  // The whole history, kept beside the latest value so that a test can show that a state was never
  // entered, not even in passing.
  std::vector<PeerState> states;
  // Filled from the connection's channel event. It stays null on the side that created the channel
  // itself, which holds its own pointer.
  std::shared_ptr<PeerChannel> remote_channel;
  // One set of flags serves whichever channel this side uses, its own or the one announced by the
  // other side.
  bool open = false;
  bool closed = false;
  std::vector<PeerMessage> messages;

  // The handlers keep a pointer to this Side, so it must outlive the connection. Each test
  // declares its Sides before its connections, which are therefore destroyed first.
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
      states.push_back(value);
      changed.notify_all();
    };
    events.channel = [this](std::shared_ptr<PeerChannel> channel) {
      // Done before the lock is taken: the channel's handlers lock the same mutex, which is not
      // recursive, so one called from inside set_events would deadlock. It also means that the
      // handlers are in place before a waiting test can see the channel.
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
      // Kept in order of arrival, binary and text in one list, because the order check walks it by
      // index.
      messages.push_back(std::move(message));
      changed.notify_all();
    };
    return events;
  }

  template <class F>
  bool wait(F done, std::chrono::seconds limit = 20s) {
    // The condition runs with the mutex held, so it reads the fields directly and must not lock
    // again. On a timeout the result is the condition's last value, so a plain ASSERT_TRUE reports
    // it.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return done(); });
  }
};

// Turns a call that answers through a callback into one that blocks. The answer may come from
// another thread or from inside `start` itself.
template <class T>
Result<T> wait_for(std::function<void(std::function<void(Result<T>)>)> start) {
  std::mutex mutex;
  std::condition_variable done;
  // Empty means that no answer has come yet, which keeps that case apart from an answer that is an
  // error.
  std::optional<Result<T>> answer;
  start([&](Result<T> result) {
    std::lock_guard lock(mutex);
    answer.emplace(std::move(result));
    // Notified with the mutex still held, so the waiter cannot return and destroy these locals
    // while the notification is running.
    done.notify_all();
  });
  // Locked only after `start` has returned. A callback run inside `start` can then take the mutex,
  // and the wait below finds its answer already there and does not sleep.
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
// The operation yields no value, so success travels through wait_for as `true` and is dropped
// again on return, while an error passes through unchanged.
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
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a factory that
    // cannot work.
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
  // An empty optional is not equal to false, so this also fails when the setting could not be
  // read.
  EXPECT_EQ(upnp_enabled(**a), false);

  // Created before the offer, because the offer describes a data channel section only if a channel
  // exists by then.
  auto channel = (*a)->create_data_channel("quorvin-lan-v1", true);
  ASSERT_TRUE(channel) << channel.message();
  (*channel)->set_events(a_side.channel_events());

  auto offer = offer_of(**a);
  ASSERT_TRUE(offer) << offer.message();
  EXPECT_NE(offer->find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel"), std::string::npos) << *offer;
  // The order is fixed: an answer can be made only once B holds the offer, and each side sets its
  // own description before the other side takes it. Setting the local description is also what
  // starts the gathering awaited below.
  ASSERT_TRUE(set_local(**a, SdpType::offer, *offer));
  ASSERT_TRUE(set_remote(**b, SdpType::offer, *offer));
  auto answer = answer_of(**b);
  ASSERT_TRUE(answer) << answer.message();
  ASSERT_TRUE(set_local(**b, SdpType::answer, *answer));
  ASSERT_TRUE(set_remote(**a, SdpType::answer, *answer));

  // Trickle each side's candidates to the other, as the page does through the service.
  ASSERT_TRUE(a_side.wait([&] { return a_side.gathered; }));
  ASSERT_TRUE(b_side.wait([&] { return b_side.gathered; }));
  // Each pair joins what one side gathered to the other side's connection. The lock held is that
  // of the gathering Side, while events of the connection being fed go to the other Side.
  for (auto [from, to] : {std::pair{&a_side, &**b}, std::pair{&b_side, &**a}}) {
    std::lock_guard lock(from->mutex);
    ASSERT_FALSE(from->candidates.empty());
    for (const auto& candidate : from->candidates) {
      EXPECT_EQ(candidate.candidate.rfind("candidate:", 0), 0u) << candidate.candidate;
      EXPECT_NE(candidate.candidate.find(" 127.0.0.1 "), std::string::npos) << candidate.candidate;
      // The description has a single section, so each candidate carries its name and the index 0.
      EXPECT_EQ(candidate.mid, "application0");
      EXPECT_EQ(candidate.mline_index, 0u);
      ASSERT_TRUE(to->add_ice_candidate(candidate));
    }
  }
  ASSERT_TRUE(a_side.wait([&] { return a_side.open; })) << "A's channel never opened";
  // Both are needed: the handlers are attached before the pointer is stored, so `open` can be true
  // while remote_channel is still null.
  ASSERT_TRUE(b_side.wait([&] { return b_side.remote_channel && b_side.open; })) << "B's channel never opened";
  EXPECT_EQ(b_side.remote_channel->label(), "quorvin-lan-v1");
  // Waited for separately, as the connection's state and the channel's opening are reported by
  // different events.
  EXPECT_TRUE(a_side.wait([&] { return a_side.state == PeerState::connected; }));

  // 16 pieces of 64 KiB each way, a text after every fourth, each piece numbered in its bytes.
  auto piece = [](int n) { return Bytes(65536, std::uint8_t(n)); };
  // A's pieces are filled with bytes 0 to 15 and B's with 100 to 115, so a received piece shows
  // both its place and its sender.
  for (int n = 0; n < 16; ++n) {
    ASSERT_TRUE((*channel)->send(piece(n)));
    ASSERT_TRUE(b_side.remote_channel->send(piece(100 + n)));
    // True for n = 3, 7, 11 and 15, which gives 4 texts beside the 16 pieces, the 20 messages
    // awaited below.
    if (n % 4 == 3) {
      ASSERT_TRUE((*channel)->send_text("{\"type\":\"ack\",\"bytes\":" + std::to_string(n) + "}"));
      ASSERT_TRUE(b_side.remote_channel->send_text("text " + std::to_string(n)));
    }
  }
  ASSERT_TRUE(b_side.wait([&] { return b_side.messages.size() == 20; })) << b_side.messages.size();
  ASSERT_TRUE(a_side.wait([&] { return a_side.messages.size() == 20; })) << a_side.messages.size();
  // The base selects both the piece numbers and the wording of the texts: B received what A sent
  // from 0, A what B sent from 100.
  for (auto [side, base] : {std::pair{&b_side, 0}, std::pair{&a_side, 100}}) {
    // Runs ahead of n by one for each text passed: piece 3 is at index 3, its text at 4, piece 4
    // at 5, and the last text at 19.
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
  // Checked before either connection is closed, so what B hears comes from closing the channel and
  // not from the teardown.
  EXPECT_TRUE(b_side.wait([&] { return b_side.closed; }));
  (*a)->close();
  (*b)->close();
}

// Every candidate gathered so far on each side handed to the other, as the page does.
void trickle(Side& a_side, PeerConnection& a, Side& b_side, PeerConnection& b) {
  // Both lists must be complete before either is handed over, since nothing sends on a candidate
  // that arrives later.
  ASSERT_TRUE(a_side.wait([&] { return a_side.gathered; }));
  ASSERT_TRUE(b_side.wait([&] { return b_side.gathered; }));
  for (auto [from, to] : {std::pair{&a_side, &b}, std::pair{&b_side, &a}}) {
    std::lock_guard lock(from->mutex);
    for (const auto& candidate : from->candidates) ASSERT_TRUE(to->add_ice_candidate(candidate));
  }
}

// A description whose fingerprint no certificate of the other side has: its first byte changed.
std::string with_wrong_fingerprint(const std::string& sdp) {
  std::smatch found;
  EXPECT_TRUE(std::regex_search(sdp, found, std::regex("a=fingerprint:sha-256 ([0-9A-Fa-f]{2})")));
  // The replacement differs whatever the byte was: 4A becomes 00, and 00 becomes 01. It is still
  // valid hex of the same length, so the description stays well formed and only the comparison
  // with the certificate can fail.
  std::string changed = found[1] == "00" ? "01" : "00";
  return sdp.substr(0, size_t(found.position(1))) + changed + sdp.substr(size_t(found.position(1) + 2));
}

// Replaces the text up to the line ending, which stays. The new value has the 20 bytes of a real
// SHA-1, so only the choice of hash can be the ground for refusal.
std::string with_sha1_fingerprint(const std::string& sdp) {
  return std::regex_replace(sdp, std::regex("a=fingerprint:[^\r\n]*"),
                            "a=fingerprint:sha-1 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB");
}

// What the page must see when the other side's certificate is not the one its description
// names: "failed", never "connected", no channel, no "open", no message.
void expect_failed_unheard(Side& side, const char* name) {
  ASSERT_TRUE(side.wait([&] { return side.state == PeerState::failed; })) << name << ": never failed";
  std::lock_guard lock(side.mutex);
  // Counted over the history, because a connection that was connected for a moment and then failed
  // would show only the failure in `state`.
  EXPECT_EQ(std::count(side.states.begin(), side.states.end(), PeerState::connected), 0) << name;
  EXPECT_FALSE(side.open) << name;
  EXPECT_FALSE(side.remote_channel) << name;
  EXPECT_TRUE(side.messages.empty()) << name;
}

TEST_F(GstPeerTest, EachSideChecksTheOthersCertificateAgainstItsDescription) {
  // Names the side that must notice: the one that was given the altered description, not the one
  // whose certificate it misstates.
  enum class Expect { open, a_fails, b_fails, offer_refused };
  struct Case {
    const char* name;
    // Each rewrites only the copy that the other side receives; the sender sets its own text
    // unaltered.
    std::function<std::string(const std::string&)> offer_to_b, answer_to_a;
    Expect expect;
  };
  auto same = [](const std::string& sdp) { return sdp; };
  // The first case alters nothing and must connect. It shows that the failures in the others come
  // from the fingerprint and not from the setup.
  const Case cases[] = {
      {"the true fingerprints", same, same, Expect::open},
      {"a wrong fingerprint in the offer B takes", with_wrong_fingerprint, same, Expect::b_fails},
      {"a wrong fingerprint in the answer A takes", same, with_wrong_fingerprint, Expect::a_fails},
      {"a sha-1 fingerprint", with_sha1_fingerprint, same, Expect::offer_refused},
  };
  for (const auto& c : cases) {
    // New Sides and connections for each case, so that no state history carries over from the one
    // before.
    Side a_side, b_side;
    auto a = factory->create(a_side.events());
    auto b = factory->create(b_side.events());
    ASSERT_TRUE(a && b) << c.name;
    auto channel = (*a)->create_data_channel("quorvin-lan-v1", true);
    ASSERT_TRUE(channel) << channel.message();
    (*channel)->set_events(a_side.channel_events());
    auto offer = offer_of(**a);
    ASSERT_TRUE(offer) << offer.message();
    ASSERT_TRUE(set_local(**a, SdpType::offer, *offer));
    auto taken = set_remote(**b, SdpType::offer, c.offer_to_b(*offer));
    if (c.expect == Expect::offer_refused) {
      ASSERT_FALSE(taken) << c.name;
      EXPECT_NE(taken.message().find("OperationError: the DTLS fingerprint's hash is not supported"), std::string::npos)
          << taken.message();
    } else {
      // A wrong but well-formed fingerprint is accepted at this point. The mismatch can show only
      // when the other side presents its certificate in the DTLS handshake.
      ASSERT_TRUE(taken) << c.name << ": " << taken.message();
      auto answer = answer_of(**b);
      ASSERT_TRUE(answer) << answer.message();
      ASSERT_TRUE(set_local(**b, SdpType::answer, *answer));
      ASSERT_TRUE(set_remote(**a, SdpType::answer, c.answer_to_a(*answer)));
      // Needed in the failing cases too: without candidates there is no path for the handshake,
      // and no certificate would be compared.
      trickle(a_side, **a, b_side, **b);
      if (c.expect == Expect::open) {
        ASSERT_TRUE(a_side.wait([&] { return a_side.open; })) << c.name;
        ASSERT_TRUE(b_side.wait([&] { return b_side.remote_channel && b_side.open; })) << c.name;
        // A different fill byte in each direction, so a side that got its own data back would not
        // pass.
        ASSERT_TRUE((*channel)->send(Bytes(65536, 7)));
        ASSERT_TRUE(b_side.remote_channel->send(Bytes(65536, 9)));
        ASSERT_TRUE(b_side.wait([&] { return b_side.messages.size() == 1; }));
        ASSERT_TRUE(a_side.wait([&] { return a_side.messages.size() == 1; }));
        EXPECT_EQ(b_side.messages[0].data, Bytes(65536, 7));
        EXPECT_EQ(a_side.messages[0].data, Bytes(65536, 9));
        EXPECT_EQ(a_side.state, PeerState::connected);
      } else {
        expect_failed_unheard(c.expect == Expect::a_fails ? a_side : b_side, c.name);
      }
    }
    (*a)->close();
    (*b)->close();
  }
}

// Without given addresses a connection gathers on this host's local-network addresses only, and
// is refused where there is none (libnice would otherwise take every interface).
TEST(GstPeerGathering, WithoutGivenAddressesOnlyTheLocalNetworksAreOffered) {
  // The expected addresses come from the host the test runs on, so both outcomes below are valid,
  // depending on its interfaces.
  auto chosen = gathering_addresses(local_interfaces());
  Side side;
  // Made without the fixture, whose factory is bound to loopback. The factory pointer is a
  // temporary that goes at the end of this statement, so the connection must work without the
  // caller keeping it.
  auto peer = make_peer_factory({})->create(side.events());
  if (chosen.empty()) {
    ASSERT_FALSE(peer);
    EXPECT_EQ(peer.message().rfind("OperationError: ", 0), 0u) << peer.message();
    return;
  }
  ASSERT_TRUE(peer) << peer.message();
  // The channel itself is not used; it is there to give the offer a section to gather for.
  ASSERT_TRUE((*peer)->create_data_channel("quorvin-lan-v1", true));
  auto offer = offer_of(**peer);
  ASSERT_TRUE(offer) << offer.message();
  ASSERT_TRUE(set_local(**peer, SdpType::offer, *offer));
  ASSERT_TRUE(side.wait([&] { return side.gathered; }));
  std::lock_guard lock(side.mutex);
  ASSERT_FALSE(side.candidates.empty());
  for (const auto& candidate : side.candidates) {
    std::istringstream fields(candidate.candidate);
    std::string field, address;
    for (int n = 0; n < 5 && fields >> field; ++n) address = field;
    EXPECT_EQ(std::count(chosen.begin(), chosen.end(), address), 1) << candidate.candidate << ": not a chosen address";
  }
  (*peer)->close();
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
  // The line ending goes too, so that no empty line is left to be the reason for the refusal.
  std::string unfingerprinted = std::regex_replace(*offer, std::regex("a=fingerprint:[^\r\n]*\r\n"), "");
  struct Case {
    const char* name;
    std::string sdp;
  };
  // Most cases change one thing in a real offer. The md5 value has its full 16 bytes, and the
  // greedy pattern drops the last of the 32 sha-256 bytes, leaving 31. A pattern that matched
  // nothing would leave the offer valid, and its case would then fail by being accepted.
  const Case cases[] = {
      {"an audio m-line", as_audio},
      {"two m-lines", *offer + audio},
      {"no fingerprint", unfingerprinted},
      {"an md5 fingerprint", std::regex_replace(*offer, std::regex("a=fingerprint:[^\r\n]*"),
                                                "a=fingerprint:md5 6B:8B:3F:0A:91:D2:44:1E:5C:77:0E:AA:10:9F:23:C4")},
      {"a fingerprint one byte short", std::regex_replace(*offer, std::regex("(a=fingerprint:sha-256 [^\r\n]*):[0-9A-F]{2}"), "$1")},
      {"a fingerprint that is not hex", std::regex_replace(*offer, std::regex("(a=fingerprint:sha-256 )[0-9A-F]{2}"), "$1ZZ")},
      {"garbage", "hello, world"},
      {"no m-line", "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"},
  };
  for (const auto& c : cases) {
    Side side;
    // A new connection for each case, so a refusal cannot be due to an earlier description.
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
  // The unaltered offer is accepted, so the refusals above come from the changes. The candidates
  // below also need this remote description in place.
  EXPECT_TRUE(set_remote(**peer, SdpType::offer, *offer));
  // Only IP literals and mDNS candidate names reach libnice, which would ask the resolver.
  for (auto [address, taken] : {std::pair{"192.168.50.2", true}, std::pair{"9b1e0c6a-3f47-4d2b-8a55-2c7e91f0d3b4.local", true},
                                std::pair{"fileserver.local", false}, std::pair{"attacker.example.net", false}}) {
    // Only the address varies. A .local ending is not enough: the name built from a UUID is taken,
    // fileserver.local is not.
    IceCandidate candidate{std::string("candidate:1 1 udp 2122260223 ") + address + " 54321 typ host", "application0", 0};
    EXPECT_EQ(bool((*peer)->add_ice_candidate(candidate)), taken) << address;
  }
  (*peer)->close();
  (*offerer)->close();
}

// The declarations of webrtc_abi.hpp against libgstwebrtc: the type's name, the struct's layout
// (an offer made by webrtcbin read through it) and _new/_free (the same text set back and read
// from the element).
TEST(WebrtcAbi, ADescriptionRoundTripsThroughWebrtcbin) {
  // This test drives the element directly and makes no factory, so it initialises GStreamer
  // itself.
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  // Both libraries are declared before anything that holds a function from them, and so are
  // destroyed last.
  auto webrtc_library = SharedLibrary::open("libgstwebrtc-1.0.so.0");
  auto sdp_library = SharedLibrary::open("libgstsdp-1.0.so.0");
  ASSERT_TRUE(webrtc_library) << webrtc_library.message();
  ASSERT_TRUE(sdp_library) << sdp_library.message();
  // decltype takes only the type from the declaration and refers to no symbol, so the test need
  // not link against these libraries. The address is bound at run time.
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

  // A new pipeline comes with a floating reference, hence retain. The channel further down is
  // returned with a reference of its own, hence adopt.
  auto pipeline = glib::ObjectRef<GstElement>::retain(gst_pipeline_new(nullptr));
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  ASSERT_TRUE(webrtc);
  // The bin takes over the element, so the raw pointer is good only as long as the pipeline lives.
  gst_bin_add(GST_BIN(pipeline.get()), webrtc);
  // The element has to be started before the signals below, which it does not serve in the NULL
  // state.
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GObject* created = nullptr;
  g_signal_emit_by_name(webrtc, "create-data-channel", "abi", nullptr, &created);
  auto channel = glib::ObjectRef<GObject>::adopt(created);
  ASSERT_TRUE(channel);

  using Promise = std::unique_ptr<GstPromise, void (*)(GstPromise*)>;
  auto unref_promise = [](GstPromise* promise) { gst_promise_unref(promise); };
  Promise promise(gst_promise_new(), unref_promise);
  g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise.get());
  ASSERT_EQ(gst_promise_wait(promise.get()), GST_PROMISE_RESULT_REPLIED);
  // The value belongs to the promise's reply and is not copied here, so it and the offer read from
  // it are valid only until the promise is released.
  const GValue* value = gst_structure_get_value(gst_promise_get_reply(promise.get()), "offer");
  ASSERT_TRUE(value);
  // Compared before the cast below, which would accept a boxed value of any type.
  EXPECT_EQ(G_VALUE_TYPE(value), description_type());
  auto* offer = static_cast<const GstWebRTCSessionDescription*>(g_value_get_boxed(value));
  EXPECT_EQ(offer->type, GST_WEBRTC_SDP_TYPE_OFFER);
  // Copied into a string while the promise still holds the offer; everything after the reset works
  // from this text.
  std::string offered = glib::GCharPtr(as_text(offer->sdp)).get();
  promise.reset();
  EXPECT_EQ(offered.rfind("v=0\r\n", 0), 0u);

  GstSDPMessage* message = nullptr;
  ASSERT_EQ(from_text(offered.c_str(), &message), GST_SDP_OK);
  using Description = std::unique_ptr<GstWebRTCSessionDescription, decltype(description_free)>;
  // The description takes over the parsed message, so freeing the description frees both and the
  // message must not be freed separately.
  Description mine(description_new(GST_WEBRTC_SDP_TYPE_OFFER, message), description_free);
  EXPECT_EQ(mine->sdp, message);
  promise.reset(gst_promise_new());
  g_signal_emit_by_name(webrtc, "set-local-description", mine.get(), promise.get());
  // This says only that a reply came. That the description was taken is shown by reading it back
  // below.
  ASSERT_EQ(gst_promise_wait(promise.get()), GST_PROMISE_RESULT_REPLIED);
  promise.reset();
  // Our own description is freed before the read, so the text that comes back must be from the
  // element's copy.
  mine.reset();

  GstWebRTCSessionDescription* copied = nullptr;
  // The getter hands out a copy that the caller must free, and leaves null if no local description
  // is set.
  g_object_get(webrtc, "local-description", &copied, nullptr);
  Description local(copied, description_free);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->type, GST_WEBRTC_SDP_TYPE_OFFER);
  glib::GCharPtr text(as_text(local->sdp));
  // The same description, with the candidates gathered since appended.
  EXPECT_EQ(std::string(text.get()).substr(0, offered.size()), offered);
  local.reset();

  channel = {};
  // An element must be back in the NULL state before its last reference goes, which happens when
  // `pipeline` leaves scope.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

}  // namespace
}  // namespace quorvin::platform::gstreamer
