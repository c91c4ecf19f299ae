// 64 MiB from one webrtcbin connection to another over 127.0.0.1 in 64 KiB pieces, each
// answered by a text acknowledgement before the next goes (the direct transfer's own pacing),
// measured without the page: what the GStreamer backend alone moves.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/gstreamer/gst_peer.hpp"

using namespace quorvin;
using namespace quorvin::platform;
using namespace std::chrono_literals;

namespace {

// Connects two peers in one process and times a transfer between them with one piece in flight at
// a time. The callbacks of each peer write that peer's state under its mutex and signal the
// condition variable, and main waits there for the state it needs. Main exchanges the
// descriptions, then the candidates, and starts the clock once the channel is up at both ends. The
// receiver's running byte count then releases each next piece.
struct Side {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<IceCandidate> candidates;
  bool gathered = false;
  bool open = false;
  std::shared_ptr<PeerChannel> remote;
  std::uint64_t received = 0;  // bytes at the receiver
  std::uint64_t acked = 0;     // the sender's last acknowledgement

  template <class F>
  bool wait(F done) {
    // The predicate is tested under the lock before the first sleep, so an event that came earlier
    // still counts; false means 60 seconds ran out.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, done);
  }
};

int fail(const std::string& text) {
  std::printf("bench failed: %s\n", text.c_str());
  return 1;
}

// Makes a callback call blocking: the callback stores its result in the optional, and the caller
// sleeps until it is filled or 30 seconds pass, which gives an error.
template <class T>
Result<T> await(std::function<void(std::function<void(Result<T>)>)> start) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<T>> answer;
  start([&](Result<T> value) {
    std::lock_guard lock(mutex);
    answer.emplace(std::move(value));
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  if (!done.wait_for(lock, 30s, [&] { return answer.has_value(); })) return make_error("timed out");
  return std::move(*answer);
}

}  // namespace

int main() {
  const std::uint64_t total = 64ull << 20;
  const std::size_t piece = 64 * 1024;
  auto factory = gstreamer::make_peer_factory({{"127.0.0.1"}});
  if (auto ready = factory->available(); !ready) return fail(ready.message());

  Side sender, receiver;
  auto events = [](Side& side) {
    PeerEvents events;
    events.candidate = [&side](std::optional<IceCandidate> candidate) {
      std::lock_guard lock(side.mutex);
      if (candidate) side.candidates.push_back(*candidate);
      else side.gathered = true;
      side.changed.notify_all();
    };
    events.channel = [&side](std::shared_ptr<PeerChannel> channel) {
      std::lock_guard lock(side.mutex);
      side.remote = std::move(channel);
      side.changed.notify_all();
    };
    return events;
  };
  auto a = factory->create(events(sender));
  auto b = factory->create(events(receiver));
  if (!a || !b) return fail(a ? b.message() : a.message());
  // Created before the offer, since an offer describes a data channel only if one exists by then.
  auto channel = (*a)->create_data_channel("quorvin-lan-v1", true);
  if (!channel) return fail(channel.message());
  ChannelEvents at_sender;
  at_sender.open = [&] {
    std::lock_guard lock(sender.mutex);
    sender.open = true;
    sender.changed.notify_all();
  };
  at_sender.message = [&](PeerMessage message) {
    // {"type":"ack","bytes":N}
    std::string text(message.data.begin(), message.data.end());
    // The key with its quotes and colon is 8 characters long, so the number starts at offset 8:
    // "bytes":65536 gives 65536. Text without the key leaves the last count standing.
    auto at = text.find("\"bytes\":");
    std::lock_guard lock(sender.mutex);
    if (at != std::string::npos) sender.acked = std::strtoull(text.c_str() + at + 8, nullptr, 10);
    sender.changed.notify_all();
  };
  (*channel)->set_events(at_sender);

  auto description = [](PeerConnection& peer, bool offer) {
    return await<std::string>([&](auto done) { offer ? peer.create_offer(done) : peer.create_answer(done); });
  };
  auto set = [](PeerConnection& peer, bool local, SdpType type, const std::string& sdp) {
    return await<bool>([&](auto done) {
      auto answer = [done](Result<void> r) { r ? done(true) : done(r.error()); };
      local ? peer.set_local_description(type, sdp, answer) : peer.set_remote_description(type, sdp, answer);
    });
  };
  auto offer = description(**a, true);
  if (!offer) return fail(offer.message());
  if (auto r = set(**a, true, SdpType::offer, *offer); !r) return fail(r.message());
  // The second peer must hold the offer before it can create an answer, so the order of these
  // steps is fixed.
  if (auto r = set(**b, false, SdpType::offer, *offer); !r) return fail(r.message());
  auto answer = description(**b, false);
  if (!answer) return fail(answer.message());
  if (auto r = set(**b, true, SdpType::answer, *answer); !r) return fail(r.message());
  if (auto r = set(**a, false, SdpType::answer, *answer); !r) return fail(r.message());
  // Candidates are handed over in one batch, when both lists are complete and each peer holds the
  // other's description.
  if (!sender.wait([&] { return sender.gathered; }) || !receiver.wait([&] { return receiver.gathered; }))
    return fail("no candidates");
  for (auto& c : sender.candidates) (void)(*b)->add_ice_candidate(c);
  for (auto& c : receiver.candidates) (void)(*a)->add_ice_candidate(c);
  if (!receiver.wait([&] { return receiver.remote != nullptr; })) return fail("no channel arrived");

  std::shared_ptr<PeerChannel> remote = receiver.remote;
  ChannelEvents at_receiver;
  at_receiver.message = [&](PeerMessage message) {
    std::uint64_t now;
    {
      std::lock_guard lock(receiver.mutex);
      receiver.received += message.data.size();
      // Copied under the lock so that the reply can go out after it is released. The count is
      // cumulative: 65536, then 131072.
      now = receiver.received;
    }
    (void)remote->send_text("{\"type\":\"ack\",\"bytes\":" + std::to_string(now) + "}");
  };
  remote->set_events(at_receiver);
  if (!sender.wait([&] { return sender.open; })) return fail("the channel never opened");

  Bytes data(piece, 0x5a);
  auto start = std::chrono::steady_clock::now();
  // 64 MiB in 64 KiB pieces makes 1024 rounds. The first waits for 65536, the last for 67108864;
  // the exact match works because the total is a multiple of the piece.
  for (std::uint64_t offset = 0; offset < total; offset += piece) {
    if (auto sent = (*channel)->send(data); !sent) return fail(sent.message());
    if (!sender.wait([&] { return sender.acked == offset + piece; })) return fail("an acknowledgement never came");
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The 64 here is the total in MiB written out, so it has to change along with it.
  std::printf("native loop (GStreamer, 127.0.0.1): 64 MiB in %.2f s = %.1f MiB/s\n", seconds, 64.0 / seconds);
  (*a)->close();
  (*b)->close();
  return 0;
}
