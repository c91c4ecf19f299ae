/*
 * Simulates WebRTC peer connections inside one process, with no network. Connections made by the
 * same factory find each other through an id written into their session descriptions, and they
 * connect once both hold a local and a remote description. Their data channels are then created in
 * pairs, and a message sent on one is handed to the other. One worker thread runs the queued work
 * in order, which makes the sequence of events predictable and lets drain wait for it to finish.
 * Impl is shared by the factory, connections and channels; each connection and channel also has
 * its own mutex.
 */
#include "platform/headless/headless_peer.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace quorvin::platform::headless {

// The worker's queue and the register of connections, both guarded by mutex. The register holds
// weak pointers, so it does not keep a connection alive.
struct TwinPeerFactory::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::function<void()>> queue;
  bool busy = false;
  bool stopping = false;
  bool available = true;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::weak_ptr<class TwinConnection>> connections;
  std::thread thread;

  // Work posted after stop is dropped without a report, so its callbacks are not called.
  void post(std::function<void()> work) {
    std::lock_guard lock(mutex);
    if (stopping) return;
    queue.push_back(std::move(work));
    wake.notify_all();
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      // An empty queue here means stopping is set. Testing the queue rather than the flag lets
      // work queued before stop still run.
      if (queue.empty()) return;
      auto work = std::move(queue.front());
      queue.pop_front();
      // Marks the item that has left the queue but is still running; without it drain could return
      // in the middle of a callback.
      busy = true;
      // Work runs unlocked because it often posts more work, which takes the same mutex.
      lock.unlock();
      work();
      lock.lock();
      busy = false;
      if (queue.empty()) idle.notify_all();
    }
  }
};

namespace {

using Impl = TwinPeerFactory::Impl;

// One end of a data channel pair. It opens at most once, and closing is final. The ends refer to
// each other weakly, so they do not keep each other alive; the connections' channel lists own
// them.
class TwinChannel final : public PeerChannel, public std::enable_shared_from_this<TwinChannel> {
 public:
  TwinChannel(std::shared_ptr<Impl> impl, std::string label, bool ordered)
      : m_impl(std::move(impl)), m_label(std::move(label)), m_ordered(ordered) {}

  const std::string& label() const override { return m_label; }
  bool ordered() const override { return m_ordered; }
  bool is_open() const override {
    std::lock_guard lock(m_mutex);
    return m_open && !m_closed;
  }

  // Events that arrived before any handlers were set are replayed here in their original order, so
  // a channel handed over by the remote side loses no early open or message event.
  void set_events(ChannelEvents events) override {
    std::lock_guard lock(m_mutex);
    m_events = std::move(events);
    m_has_events = true;
    while (!m_held.empty()) {
      auto call = std::move(m_held.front());
      m_held.pop_front();
      call(m_events);
    }
  }

  Result<void> send(Bytes data) override { return deliver_to_peer(PeerMessage{false, std::move(data)}); }
  Result<void> send_text(std::string text) override {
    return deliver_to_peer(PeerMessage{true, Bytes(text.begin(), text.end())});
  }

  // Closing one end closes the other. m_closed is set before the peer is called, which ends the
  // recursion: A closes B, B calls back to A, and A returns at once. The lock is released first
  // because that call back takes it again.
  void close() override {
    std::shared_ptr<TwinChannel> peer;
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return;
      m_closed = true;
      peer = m_peer.lock();
    }
    notify([](ChannelEvents& e) {
      if (e.closed) e.closed();
    });
    if (peer) peer->close();
  }

  void pair(const std::shared_ptr<TwinChannel>& peer) {
    std::lock_guard lock(m_mutex);
    m_peer = peer;
  }
  // Has no effect on a channel that is already open or closed, so a channel closed while being
  // paired does not open afterwards.
  void open() {
    {
      std::lock_guard lock(m_mutex);
      if (m_open || m_closed) return;
      m_open = true;
    }
    notify([](ChannelEvents& e) {
      if (e.open) e.open();
    });
  }
  bool paired() const {
    std::lock_guard lock(m_mutex);
    return !m_peer.expired();
  }
  // Silences this end for good, including events already queued on the worker, because the flag is
  // tested when they run. The link to the peer stays, so a later close still reaches it.
  void detach() {
    std::lock_guard lock(m_mutex);
    m_detached = true;
    m_events = {};
    m_held.clear();
  }
  void receive(PeerMessage message) {
    notify([message = std::move(message)](ChannelEvents& e) mutable {
      if (e.message) e.message(std::move(message));
    });
  }

 private:
  // Success means the message was queued for the other end, not that a handler has seen it.
  Result<void> deliver_to_peer(PeerMessage message) {
    std::shared_ptr<TwinChannel> peer;
    {
      std::lock_guard lock(m_mutex);
      if (!m_open || m_closed) return make_error("InvalidStateError: the data channel is not open");
      peer = m_peer.lock();
    }
    if (!peer) return make_error("InvalidStateError: the data channel is not open");
    peer->receive(std::move(message));
    return {};
  }

  // Every event goes through the twin's thread, in the order of these calls.
  void notify(std::function<void(ChannelEvents&)> call) {
    // A weak pointer, so queued events do not keep a channel alive; if it is gone by the time its
    // turn comes, the event is dropped.
    std::weak_ptr<TwinChannel> weak = weak_from_this();
    m_impl->post([weak, call = std::move(call)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->m_mutex);
      if (self->m_detached) return;
      if (!self->m_has_events)
        self->m_held.push_back(std::move(call));
      else
        call(self->m_events);
    });
  }

  std::shared_ptr<Impl> m_impl;
  std::string m_label;
  bool m_ordered;
  mutable std::mutex m_mutex;
  ChannelEvents m_events;
  bool m_has_events = false;
  bool m_detached = false;
  bool m_open = false;
  bool m_closed = false;
  std::deque<std::function<void(ChannelEvents&)>> m_held;
  std::weak_ptr<TwinChannel> m_peer;
};

// The last line carries the id that twin_of reads back. For id 7 an offer ends with
// "a=setup:actpass" and "a=x-twin:7"; an answer has "active" instead.
std::string twin_description(std::uint64_t id, SdpType type) {
  return "v=0\r\no=- " + std::to_string(id) + " 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
         "a=fingerprint:sha-256 00:11:22:33\r\na=setup:" +
         std::string(type == SdpType::offer ? "actpass" : "active") + "\r\na=x-twin:" + std::to_string(id) + "\r\n";
}

// The 9 skips the length of "a=x-twin:", and the number parser stops at the line break after the
// digits. A missing marker, or one with no usable number after it, gives an empty result.
std::optional<std::uint64_t> twin_of(const std::string& sdp) {
  auto at = sdp.find("a=x-twin:");
  if (at == std::string::npos) return std::nullopt;
  try {
    return std::stoull(sdp.substr(at + 9));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// One side of a simulated connection. It stands outside the unnamed namespace because the map in
// Impl already declares the class in the enclosing one; moved inside, it would be a different
// type.
class TwinConnection final : public PeerConnection, public std::enable_shared_from_this<TwinConnection> {
 public:
  TwinConnection(std::shared_ptr<Impl> impl, std::uint64_t id, PeerEvents events)
      : m_impl(std::move(impl)), m_id(id), m_events(std::move(events)) {}

  Result<std::shared_ptr<PeerChannel>> create_data_channel(const std::string& label, bool ordered) override {
    auto channel = std::make_shared<TwinChannel>(m_impl, label, ordered);
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return make_error("InvalidStateError: the connection is closed");
      m_channels.push_back(channel);
    }
    // Pairing is tried at once but does nothing before the connection is up; try_connect pairs the
    // waiting channels later. Channels can thus be created before or after connecting.
    post([self = shared_from_this()] { self->pair_channels(); });
    return std::shared_ptr<PeerChannel>(channel);
  }

  void create_offer(SdpDone done) override {
    post([id = m_id, done] { done(twin_description(id, SdpType::offer)); });
  }
  // Whether a remote description is set is read at the time of the call, not when the work runs,
  // so the caller should wait for the callback of set_remote_description first.
  void create_answer(SdpDone done) override {
    bool ready;
    {
      std::lock_guard lock(m_mutex);
      ready = m_remote;
    }
    post([id = m_id, done, ready] {
      if (!ready) return done(make_error("InvalidStateError: no remote offer was set"));
      done(twin_description(id, SdpType::answer));
    });
  }

  void set_local_description(SdpType, const std::string& sdp, PeerDone done) override {
    // An empty result from twin_of also compares unequal to the id, so a description without a
    // marker is refused here as well.
    if (twin_of(sdp) != m_id) {
      post([done] { done(make_error("OperationError: the description is not this connection's")); });
      return;
    }
    post([self = shared_from_this(), done] {
      {
        std::lock_guard lock(self->m_mutex);
        self->m_local = true;
      }
      done({});
      auto events = self->events();
      if (events.candidate) {
        events.candidate(IceCandidate{"candidate:1 1 UDP 2122252543 127.0.0.1 9 typ host", "0", 0});
        // The empty candidate tells the listener that there are no more to come.
        events.candidate(std::nullopt);
      }
      self->try_connect();
    });
  }

  // The other side is looked up during the call and has to be alive and registered with the same
  // factory. The connection's own description is refused. The queued work holds a strong pointer,
  // so the other side survives until the link is stored; after that the link is weak.
  void set_remote_description(SdpType, const std::string& sdp, PeerDone done) override {
    auto other_id = twin_of(sdp);
    std::shared_ptr<TwinConnection> other;
    if (other_id) {
      std::lock_guard lock(m_impl->mutex);
      if (auto it = m_impl->connections.find(*other_id); it != m_impl->connections.end()) other = it->second.lock();
    }
    if (!other || other.get() == this) {
      post([done] { done(make_error("OperationError: the description names no connection")); });
      return;
    }
    post([self = shared_from_this(), other, done] {
      {
        std::lock_guard lock(self->m_mutex);
        self->m_remote = true;
        self->m_peer = other;
      }
      done({});
      self->try_connect();
    });
  }

  // Candidates are counted but play no part in connecting, which depends on the descriptions.
  Result<void> add_ice_candidate(const IceCandidate&) override {
    std::lock_guard lock(m_mutex);
    if (m_closed) return make_error("InvalidStateError: the connection is closed");
    ++m_candidates;
    return {};
  }

  void close() override {
    std::vector<std::shared_ptr<TwinChannel>> channels;
    std::shared_ptr<TwinConnection> peer;
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return;
      m_closed = true;
      // Clearing the events and setting m_closed under one lock means that work still queued finds
      // no handlers to call.
      m_events = {};
      // The channels are taken out of the list so that they can be closed without holding this
      // connection's mutex.
      channels.swap(m_channels);
      peer = m_peer.lock();
    }
    for (auto& channel : channels) {
      // Detaching comes first so that this side gets no closed events for its own close, while the
      // other side's channels still report theirs.
      channel->detach();
      channel->close();  // the other side's channel closes with it
    }
    {
      std::lock_guard lock(m_impl->mutex);
      // From here on a description with this id names no connection, so set_remote_description
      // fails for it.
      m_impl->connections.erase(m_id);
    }
    if (peer) peer->lost();
  }

  // Takes ownership of the channel made for this side and announces it. If this connection has
  // closed meanwhile, closing the channel also closes the end on the other side.
  void adopt_remote(std::shared_ptr<TwinChannel> channel) {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return channel->close();
      m_channels.push_back(channel);
    }
    if (auto events = this->events(); events.channel) events.channel(channel);
  }

 private:
  void post(std::function<void()> work) { m_impl->post(std::move(work)); }

  // Returns a copy so that handlers are called without m_mutex held. A closed connection gives an
  // empty set.
  PeerEvents events() {
    std::lock_guard lock(m_mutex);
    return m_closed ? PeerEvents{} : m_events;
  }

  bool ready() {
    std::lock_guard lock(m_mutex);
    return m_local && m_remote && !m_closed;
  }

  void set_state(PeerState state) {
    if (auto events = this->events(); events.state) events.state(state);
  }

  // Reports a disconnect when the other side closes, but just for a connection that was up; one
  // still negotiating hears nothing.
  void lost() {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed || !m_connected) return;
      m_connected = false;
    }
    set_state(PeerState::disconnected);
  }

  // On the twin's thread: once both sides hold both descriptions they connect.
  void try_connect() {
    std::shared_ptr<TwinConnection> peer;
    {
      std::lock_guard lock(m_mutex);
      peer = m_peer.lock();
    }
    // Say 1 offers to 2. When 2 has set the offer it lacks a local description; when it has set
    // its answer, 1 still lacks a remote one. The check passes when 1 sets that answer, and that
    // call connects both sides.
    if (!peer || !ready() || !peer->ready()) return;
    for (auto* side : {this, peer.get()}) {
      {
        std::lock_guard lock(side->m_mutex);
        // Both sides call this method, so one already connected is skipped and does not report its
        // states twice.
        if (side->m_connected) continue;
        side->m_connected = true;
      }
      side->set_state(PeerState::connecting);
      side->set_state(PeerState::connected);
    }
    pair_channels();
    peer->pair_channels();
  }

  // Each own channel not yet paired gets its twin on the other side; both then open.
  void pair_channels() {
    std::shared_ptr<TwinConnection> peer;
    std::vector<std::shared_ptr<TwinChannel>> unpaired;
    {
      std::lock_guard lock(m_mutex);
      if (!m_connected || m_closed) return;
      peer = m_peer.lock();
      // Channels that already have a partner are left out, so this can run again after each new
      // channel.
      for (auto& channel : m_channels)
        if (!channel->paired()) unpaired.push_back(channel);
    }
    if (!peer) return;
    for (auto& channel : unpaired) {
      auto twin = std::make_shared<TwinChannel>(m_impl, channel->label(), channel->ordered());
      channel->pair(twin);
      twin->pair(channel);
      // The remote side learns of the channel before either end opens, so its handler can set
      // channel events ahead of the open event.
      peer->adopt_remote(twin);
      channel->open();
      twin->open();
    }
  }

  std::shared_ptr<Impl> m_impl;
  std::uint64_t m_id;
  std::mutex m_mutex;
  PeerEvents m_events;
  bool m_closed = false;
  bool m_local = false;
  bool m_remote = false;
  bool m_connected = false;
  int m_candidates = 0;
  std::weak_ptr<TwinConnection> m_peer;
  std::vector<std::shared_ptr<TwinChannel>> m_channels;
};

TwinPeerFactory::TwinPeerFactory() : m_impl(std::make_shared<Impl>()) {
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
}

TwinPeerFactory::~TwinPeerFactory() { stop(); }

void TwinPeerFactory::stop() {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->stopping = true;
    m_impl->wake.notify_all();
  }
  // The worker does not join itself, since it would wait for its own end. The joinable test lets
  // the destructor call stop again after an explicit stop.
  if (m_impl->thread.joinable() && m_impl->thread.get_id() != std::this_thread::get_id()) m_impl->thread.join();
}

Result<void> TwinPeerFactory::available() {
  std::lock_guard lock(m_impl->mutex);
  if (!m_impl->available) return make_error("NotSupportedError: GStreamer plugins missing: webrtc");
  return {};
}

Result<std::shared_ptr<PeerConnection>> TwinPeerFactory::create(PeerEvents events) {
  // Asked before the lock is taken, because available locks the same mutex.
  if (auto ready = available(); !ready) return ready.error();
  std::lock_guard lock(m_impl->mutex);
  auto id = m_impl->next_id++;
  auto connection = std::make_shared<TwinConnection>(m_impl, id, std::move(events));
  m_impl->connections[id] = connection;
  return std::shared_ptr<PeerConnection>(connection);
}

void TwinPeerFactory::set_available(bool available) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->available = available;
}

// Waits until the queue is empty and no item is running. It must not be called from queued work,
// because busy stays set until that work returns.
void TwinPeerFactory::drain() {
  std::unique_lock lock(m_impl->mutex);
  m_impl->idle.wait(lock, [&] { return m_impl->queue.empty() && !m_impl->busy; });
}

std::size_t TwinPeerFactory::live() const {
  std::lock_guard lock(m_impl->mutex);
  std::size_t count = 0;
  // A connection released without close leaves an expired entry in the register; it adds 0 to the
  // count.
  for (auto& [id, weak] : m_impl->connections) count += !weak.expired();
  return count;
}

}  // namespace quorvin::platform::headless
