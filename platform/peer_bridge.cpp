/*
 * Runs the page's `peer.*` operations against the platform's peer connections and turns their
 * events into messages for the page. `handle` picks the operation; quick ones answer at once,
 * while creation and descriptions answer later through the responder. Events arrive on other
 * threads, look up their entry by id under `m_mutex`, and reach the page through `post` on the
 * main thread. Received messages wait in a queue per channel: the page hears that one arrived and
 * fetches it with `peer.take`. The mutex guards the maps and counters and is released before a
 * connection or channel is called.
 */
#include "platform/peer_bridge.hpp"

#include <atomic>
#include <charconv>

#include "platform/app.hpp"
#include "platform/runtime.hpp"

namespace quorvin::platform {
namespace {

// Ids of connections and channels are unique in the process and never reused, so an event
// still under way for a closed connection finds nothing.
std::atomic<std::uint64_t> next_id{1};

std::string type_error(std::string_view command, std::string_view key, std::string_view mismatch) {
  return "TypeError: " + invalid_args_text(command, key, mismatch);
}

CommandReply refuse(std::string text) { return CommandReply::failure(std::move(text)); }

// Accepts a JSON number only when it is stored as an unsigned integer, so -1, 1.5 and "1" all give
// nullopt. Zero is refused too: ids start at 1, and `adopt_channel` uses 0 to mean that no id has
// been given yet.
std::optional<std::uint64_t> positive_id(const Json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  auto id = value.get<std::uint64_t>();
  if (id == 0) return std::nullopt;
  return id;
}

// Reads an id from a header, for the raw-bytes operation that has no JSON arguments. The whole
// text must be decimal digits: "42" gives 42, while "42a" stops early, "-1" does not parse, and a
// number beyond 64 bits reports a range error; each of these gives nullopt, as does "0".
std::optional<std::uint64_t> header_id(const HttpHeaders& headers, std::string_view name) {
  auto text = headers.get(std::string(name));
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), id);
  if (error != std::errc() || end != text->data() + text->size() || id == 0) return std::nullopt;
  return id;
}

// A missing key, an explicit null and arguments that are not an object all come back as the same
// null value, so callers test one case. The result refers into `args` or to the static null, and
// must not be used after `args` is gone.
const Json& member(const Json& args, const char* key) {
  static const Json absent;
  if (!args.is_object()) return absent;
  auto it = args.find(key);
  return it == args.end() ? absent : *it;
}

const char* const no_connection = "InvalidStateError: the peer connection is closed";
const char* const no_channel = "InvalidStateError: the data channel is closed";

}  // namespace

std::string_view peer_state_name(PeerState state) {
  switch (state) {
    case PeerState::fresh: return "new";
    case PeerState::connecting: return "connecting";
    case PeerState::connected: return "connected";
    case PeerState::disconnected: return "disconnected";
    case PeerState::failed: return "failed";
    case PeerState::closed: return "closed";
  }
  // Reached only for a value outside the enumeration. The switch has no default, so a compiler can
  // point out a state added later without a name.
  return "new";
}

// Events hold only weak references to this object, so those that come during the destructor can no
// longer lock it and return early.
PeerSessions::~PeerSessions() { close_all(); }

std::size_t PeerSessions::open_connections() const {
  std::lock_guard lock(m_mutex);
  return m_connections.size();
}

// The map is swapped out under the lock and the connections are closed after it is released,
// because an event under way may need the same mutex while a close waits for it. With the entries
// already gone, late events find no connection and are dropped. The document count goes up even
// when the map is empty, since a creation may still be running on a job.
void PeerSessions::close_all() {
  std::map<std::uint64_t, ConnectionEntry> closing;
  {
    std::lock_guard lock(m_mutex);
    closing.swap(m_connections);
    ++m_document;
  }
  for (auto& [id, entry] : closing) entry.peer->close();
}

// Returns a shared reference, so the connection outlives a concurrent `close` for as long as the
// caller uses it.
std::shared_ptr<PeerConnection> PeerSessions::connection(std::uint64_t id) {
  std::lock_guard lock(m_mutex);
  auto it = m_connections.find(id);
  return it == m_connections.end() ? nullptr : it->second.peer;
}

// Needs this object to be owned by a shared_ptr, since the queued task holds a weak reference.
// Whether the connection exists is checked when the task runs, not here: an event queued just
// before `peer.close` is therefore dropped.
void PeerSessions::post(std::uint64_t id, Json payload) {
  std::weak_ptr<PeerSessions> weak = weak_from_this();
  (void)m_app.run_on_main_thread([weak, id, payload = std::move(payload)] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->m_mutex);
      if (!self->m_connections.contains(id)) return;
    }
    // Called with the mutex released, so whatever the emit leads to may come back into this object
    // without deadlock.
    self->m_emit(std::string(peer_event), payload);
  });
}

void PeerSessions::handle(const std::string& command, const std::variant<Json, Bytes>& payload,
                          const HttpHeaders& headers, Responder responder) {
  // A bytes payload sent to a JSON operation is treated as null arguments. Operations that need an
  // id then refuse it as missing, while `peer.create`, whose arguments are optional, goes ahead.
  static const Json none;
  const Json& args = std::holds_alternative<Json>(payload) ? std::get<Json>(payload) : none;
  // Each branch yields a reply to give now, or says that a job or callback holds the responder and
  // will answer: nullopt from `peer.supported`, the discarded JSON marker from `create` and
  // `describe`. A new operation that answers later must return one of these, or the page gets two
  // answers.
  auto reply = [&]() -> std::optional<CommandReply> {
    if (command == "peer.send") {
      if (!std::holds_alternative<Bytes>(payload)) return refuse("TypeError: peer.send takes the message as raw bytes");
      return send(std::get<Bytes>(payload), headers);
    }
    if (command == "peer.supported") {
      std::shared_ptr<PeerFactory> factory = m_app.state<PeerFactory>();
      // Having no factory is an answer of false, not an error, so a page can probe for support.
      if (!factory) return CommandReply::json_value(false);
      // Loading GStreamer and its registry can take a while: never on the main thread.
      (void)spawn_blocking_job([factory, responder] { responder.resolve(CommandReply::json_value(bool(factory->available()))); });
      return std::nullopt;
    }
    if (command == "peer.create") return create(args, responder);
    if (command == "peer.create_data_channel") return create_channel(args);
    if (command == "peer.create_offer" || command == "peer.create_answer" || command == "peer.set_local_description" ||
        command == "peer.set_remote_description")
      return describe(command, args, responder);
    if (command == "peer.add_ice_candidate") return add_candidate(args);
    if (command == "peer.send_text") return send_text(args);
    if (command == "peer.take") return take(args);
    if (command == "peer.close_channel") return close_channel(args);
    if (command == "peer.close") return close(args);
    return refuse(not_found_text(command));
  }();
  if (reply && reply->kind == CommandReply::Kind::json && reply->value.is_discarded()) return;  // answered later
  if (reply) responder.resolve(std::move(*reply));
}

namespace {
// The marker of a reply that comes later through the responder.
CommandReply later() { return CommandReply::json_value(Json(Json::value_t::discarded)); }
}  // namespace

// Reserves a place, then makes the connection on a job and answers with its id. Each outcome of
// the job resolves the responder once, and a connection that cannot be kept is closed before the
// failure is reported.
CommandReply PeerSessions::create(const Json& args, Responder responder) {
  const Json& servers = member(args, "iceServers");
  if (!servers.is_null() && !servers.is_array())
    return refuse(type_error("peer.create", "iceServers", "expected an array"));
  if (servers.is_array() && !servers.empty())
    return refuse("NotSupportedError: only direct connections are made here: iceServers must be empty");
  auto factory = m_app.state<PeerFactory>();
  if (!factory) return refuse("NotSupportedError: peer connections are not available");
  std::uint64_t document = 0;
  {
    std::lock_guard lock(m_mutex);
    // Creations still under way count as well. With 7 connections open and 1 being made, another
    // request is refused; counting only the map would let several requests pass together and
    // exceed the limit.
    if (m_connections.size() + m_creating >= PeerLimits::connections)
      return refuse("OperationError: a page can hold at most 8 peer connections");
    ++m_creating;
    document = m_document;
  }
  // The id is taken before the connection exists because its event callbacks must carry it from
  // the start. If the creation fails, the number is simply skipped.
  std::uint64_t id = next_id++;
  std::weak_ptr<PeerSessions> weak = weak_from_this();
  auto events = connection_events(id);
  // The element and its certificate are made on a blocking job.
  (void)spawn_blocking_job([weak, factory, events, id, document, responder] {
    auto made = factory->create(events);
    auto self = weak.lock();
    if (!self) {
      if (made) (*made)->close();
      responder.resolve(CommandReply::failure(no_connection));
      return;
    }
    bool kept = false;
    {
      std::lock_guard lock(self->m_mutex);
      // The reservation is given back whether or not the creation worked; otherwise each failure
      // would use up one of the 8 places for good.
      --self->m_creating;
      // Compared under the same lock as the insertion, so `close_all` cannot slip between them. If
      // the job started with document 0 and `close_all` has since made it 1, the new connection is
      // not stored and gets closed below.
      if (made && self->m_document == document) {
        self->m_connections[id].peer = *made;
        kept = true;
      }
    }
    if (!made) {
      auto text = made.message();
      // A text that already contains ": " is taken to start with an error name and passes
      // unchanged; a plain "no element" becomes "OperationError: no element".
      responder.resolve(CommandReply::failure(text.find(": ") != std::string::npos ? text : "OperationError: " + text));
      return;
    }
    if (!kept) {
      (*made)->close();
      responder.resolve(CommandReply::failure("InvalidStateError: the page was replaced"));
      return;
    }
    responder.resolve(CommandReply::json_value(Json{{"id", id}}));
  });
  return later();
}

// The callbacks capture a weak reference and the id. A strong one would form a cycle, since this
// object owns the connection that is given these callbacks.
PeerEvents PeerSessions::connection_events(std::uint64_t id) {
  std::weak_ptr<PeerSessions> weak = weak_from_this();
  PeerEvents events;
  events.candidate = [weak, id](std::optional<IceCandidate> candidate) {
    auto self = weak.lock();
    if (!self) return;
    Json payload = {{"id", id}, {"kind", "icecandidate"}};
    // The end of gathering is passed on as a null candidate, so the page can tell it from a real
    // one.
    if (candidate)
      payload["candidate"] = {
          {"candidate", candidate->candidate}, {"sdpMid", candidate->mid}, {"sdpMLineIndex", candidate->mline_index}};
    else
      payload["candidate"] = nullptr;
    self->post(id, std::move(payload));
  };
  events.state = [weak, id](PeerState state) {
    if (auto self = weak.lock())
      self->post(id, {{"id", id}, {"kind", "connectionstatechange"}, {"state", peer_state_name(state)}});
  };
  events.channel = [weak, id](std::shared_ptr<PeerChannel> channel) {
    auto self = weak.lock();
    if (!self) return channel->close();
    self->adopt_channel(id, 0, std::move(channel));
  };
  return events;
}

// A channel of the page's own (`channel_id` given) or one the peer opened (0: a new id).
void PeerSessions::adopt_channel(std::uint64_t id, std::uint64_t channel_id, std::shared_ptr<PeerChannel> channel) {
  // Must be worked out before `channel_id` is replaced by a new id, or a channel from the other
  // side would never be announced.
  bool remote = channel_id == 0;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(id);
    // The limit is checked in the same locked step as the insertion, and applies to channels from
    // the other side as well as the page's own. With 4 entries in the map a fifth channel is
    // refused, whoever opened it.
    bool refused = it == m_connections.end() || it->second.channels.size() >= PeerLimits::channels;
    if (!refused) {
      if (remote) channel_id = next_id++;
      it->second.channels[channel_id].channel = channel;
    } else {
      // Zero now means refused, which is unambiguous because a stored channel has a nonzero id by
      // this point.
      channel_id = 0;
    }
  }
  if (channel_id == 0) {
    channel->close();
    return;
  }
  // Announced before the events are connected, because `set_events` delivers held events at once:
  // the page must learn the channel's id before its first "open" or "message". The entry is also
  // in the map by now, without which those held messages would be dropped.
  if (remote)
    post(id, {{"id", id}, {"kind", "datachannel"}, {"channel", channel_id}, {"label", channel->label()},
              {"ordered", channel->ordered()}});
  channel->set_events(channel_events(id, channel_id));
  // A channel can arrive open: its "open" is sent once either way.
  if (channel->is_open()) channel_events(id, channel_id).open();
}

ChannelEvents PeerSessions::channel_events(std::uint64_t id, std::uint64_t channel_id) {
  std::weak_ptr<PeerSessions> weak = weak_from_this();
  ChannelEvents events;
  events.open = [weak, id, channel_id] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->m_mutex);
      auto it = self->m_connections.find(id);
      if (it == self->m_connections.end()) return;
      auto channel = it->second.channels.find(channel_id);
      // The implementation's own event and the direct call in `adopt_channel` can both get here.
      // The flag is tested and set under one lock, so only the first is posted; a channel that has
      // already closed posts none.
      if (channel == it->second.channels.end() || channel->second.open_sent || channel->second.closed) return;
      channel->second.open_sent = true;
    }
    self->post(id, {{"id", id}, {"kind", "open"}, {"channel", channel_id}});
  };
  events.message = [weak, id, channel_id](PeerMessage message) {
    if (auto self = weak.lock()) self->channel_message(id, channel_id, std::move(message));
  };
  events.closed = [weak, id, channel_id] {
    if (auto self = weak.lock()) self->channel_closed(id, channel_id, std::nullopt);
  };
  // An error ends the channel for the page: it goes through `channel_closed`, so a "close" follows
  // the "error".
  events.error = [weak, id, channel_id](std::string text) {
    if (auto self = weak.lock()) self->channel_closed(id, channel_id, "OperationError: " + text);
  };
  return events;
}

void PeerSessions::channel_message(std::uint64_t id, std::uint64_t channel_id, PeerMessage message) {
  std::shared_ptr<PeerChannel> overflowed;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(id);
    if (it == m_connections.end()) return;
    auto found = it->second.channels.find(channel_id);
    if (found == it->second.channels.end() || found->second.closed) return;
    auto& entry = found->second;
    // 64 messages may wait, and the 65th overflows. The bytes may reach exactly 8 MiB, which is 32
    // messages of 256 KiB; a single byte more overflows even when few messages are queued.
    if (entry.queue.size() >= PeerLimits::queued_messages ||
        entry.queued_bytes + message.data.size() > PeerLimits::queued_bytes) {
      overflowed = entry.channel;
    } else {
      entry.queued_bytes += message.data.size();
      entry.queue.push_back(std::move(message));
    }
  }
  if (overflowed) {
    // The page does not keep up: the channel ends rather than holding ever more in memory.
    channel_closed(id, channel_id, "OperationError: the receive queue is full (64 messages or 8 MiB)");
    // Not from inside the channel's own event, whose delivery the close may re-enter.
    (void)spawn_blocking_job([overflowed] { overflowed->close(); });
    return;
  }
  // Carries no data, only the news that a message is waiting. It is posted after the message is
  // queued, so a `peer.take` made in response finds it.
  post(id, {{"id", id}, {"kind", "message"}, {"channel", channel_id}});
}

void PeerSessions::channel_closed(std::uint64_t id, std::uint64_t channel_id, std::optional<std::string> error) {
  // This runs inside the channel's own event: its last reference is let go on a blocking job,
  // since ending it here would wait for the delivery that is calling us.
  std::shared_ptr<PeerChannel> dropped;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(id);
    if (it == m_connections.end()) return;
    auto found = it->second.channels.find(channel_id);
    // The first close or error wins. After an overflow the channel's own "closed" event finds no
    // entry and posts nothing, so the page sees one "close".
    if (found == it->second.channels.end() || found->second.closed) return;
    found->second.closed = true;
    // An error discards what is still queued, while an ordinary close keeps it for `peer.take`.
    if (error) {
      found->second.queue.clear();
      found->second.queued_bytes = 0;
    }
    // A closed channel stays until its messages are taken, but no longer counts against the limit.
    if (found->second.queue.empty()) {
      // Moved out before the erase, so that erasing the entry under the lock does not destroy the
      // channel.
      dropped = std::move(found->second.channel);
      it->second.channels.erase(found);
    }
  }
  if (dropped) (void)spawn_blocking_job([dropped]() mutable { dropped.reset(); });
  if (error) post(id, {{"id", id}, {"kind", "error"}, {"channel", channel_id}, {"message", *error}});
  post(id, {{"id", id}, {"kind", "close"}, {"channel", channel_id}});
}

CommandReply PeerSessions::create_channel(const Json& args) {
  const char* command = "peer.create_data_channel";
  auto id = positive_id(member(args, "id"));
  if (!id) return refuse(type_error(command, "id", "expected a connection id"));
  const Json& label = member(args, "label");
  if (!label.is_string()) return refuse(type_error(command, "label", "expected a string"));
  if (label.get_ref<const std::string&>().size() > PeerLimits::label_bytes)
    return refuse(type_error(command, "label", "longer than 256 bytes"));
  const Json& ordered = member(args, "ordered");
  if (!ordered.is_null() && !ordered.is_boolean()) return refuse(type_error(command, "ordered", "expected a boolean"));
  std::shared_ptr<PeerConnection> peer;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(*id);
    if (it == m_connections.end()) return refuse(no_connection);
    // An early check that avoids making a channel only to close it. The lock is released while the
    // channel is made, so `adopt_channel` checks again.
    if (it->second.channels.size() >= PeerLimits::channels)
      return refuse("OperationError: a peer connection can hold at most 4 data channels");
    peer = it->second.peer;
  }
  // Channels are ordered unless the page passes false.
  auto made = peer->create_data_channel(label.get<std::string>(), ordered.is_null() || ordered.get<bool>());
  if (!made) return refuse(made.message());
  std::uint64_t channel_id = next_id++;
  adopt_channel(*id, channel_id, *made);
  {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(*id);
    // `adopt_channel` returns nothing, so the map is consulted to learn whether it kept the
    // channel; the page is given an id only if the entry is there.
    if (it == m_connections.end() || !it->second.channels.contains(channel_id))
      return refuse("OperationError: a peer connection can hold at most 4 data channels");
  }
  return CommandReply::json_value(Json{{"channel", channel_id}});
}

CommandReply PeerSessions::describe(const std::string& command, const Json& args, Responder responder) {
  auto id = positive_id(member(args, "id"));
  if (!id) return refuse(type_error(command, "id", "expected a connection id"));
  auto peer = connection(*id);
  if (!peer) return refuse(no_connection);
  if (command == "peer.create_offer" || command == "peer.create_answer") {
    bool offer = command == "peer.create_offer";
    // Captures the responder and not this object, so the answer can still be given after the
    // sessions are gone.
    auto typed = [responder, offer](Result<std::string> sdp) {
      if (!sdp) return (void)responder.resolve(CommandReply::failure(sdp.message()));
      responder.resolve(
          CommandReply::json_value(Json{{"type", offer ? "offer" : "answer"}, {"sdp", std::move(sdp).value()}}));
    };
    if (offer)
      peer->create_offer(typed);
    else
      peer->create_answer(typed);
    return later();
  }
  const Json& type = member(args, "type");
  const Json& sdp = member(args, "sdp");
  if (!type.is_string()) return refuse(type_error(command, "type", "expected a string"));
  if (!sdp.is_string()) return refuse(type_error(command, "sdp", "expected a string"));
  SdpType kind;
  if (type == "offer")
    kind = SdpType::offer;
  else if (type == "answer")
    kind = SdpType::answer;
  else
    return refuse("NotSupportedError: only \"offer\" and \"answer\" descriptions are taken");
  const auto& text = sdp.get_ref<const std::string&>();
  if (text.empty()) return refuse("TypeError: the description is empty");
  if (text.size() > PeerLimits::sdp_bytes) return refuse("OperationError: the description is larger than 64 KiB");
  auto done = [responder](Result<void> result) {
    responder.resolve(result ? CommandReply::null() : CommandReply::failure(result.message()));
  };
  if (command == "peer.set_local_description")
    peer->set_local_description(kind, text, done);
  else
    peer->set_remote_description(kind, text, done);
  return later();
}

CommandReply PeerSessions::add_candidate(const Json& args) {
  const char* command = "peer.add_ice_candidate";
  auto id = positive_id(member(args, "id"));
  if (!id) return refuse(type_error(command, "id", "expected a connection id"));
  const Json& candidate = member(args, "candidate");
  if (!candidate.is_null() && !candidate.is_string()) return refuse(type_error(command, "candidate", "expected a string"));
  auto peer = connection(*id);
  if (!peer) return refuse(no_connection);
  // No candidate, or an empty one, marks the end of the other side's candidates.
  if (candidate.is_null() || candidate.get_ref<const std::string&>().empty()) return CommandReply::null();
  const auto& line = candidate.get_ref<const std::string&>();
  if (line.size() > PeerLimits::candidate_bytes) return refuse("OperationError: the candidate is longer than 1 KiB");
  if (line.rfind("candidate:", 0) != 0) return refuse("OperationError: the candidate does not start with \"candidate:\"");
  if (line.find_first_of("\r\n") != std::string::npos) return refuse("OperationError: the candidate holds a line break");
  IceCandidate ice;
  ice.candidate = line;
  const Json& mid = member(args, "sdpMid");
  if (mid.is_string()) ice.mid = mid.get<std::string>();
  const Json& index = member(args, "sdpMLineIndex");
  if (!index.is_null() && !index.is_number_unsigned())
    return refuse(type_error(command, "sdpMLineIndex", "expected an unsigned integer"));
  if (index.is_number_unsigned()) {
    if (index.get<std::uint64_t>() > 255) return refuse("OperationError: the candidate names no m-line of the description");
    ice.mline_index = index.get<std::uint32_t>();
  }
  auto added = peer->add_ice_candidate(ice);
  return added ? CommandReply::null() : refuse(added.message());
}

CommandReply PeerSessions::send(const Bytes& body, const HttpHeaders& headers) {
  auto id = header_id(headers, "x-quorvin-peer");
  auto channel_id = header_id(headers, "x-quorvin-channel");
  if (!id) return refuse("TypeError: peer.send needs the connection in x-quorvin-peer");
  if (!channel_id) return refuse("TypeError: peer.send needs the channel in x-quorvin-channel");
  if (body.empty()) return refuse("TypeError: a byte message holds at least 1 byte");
  if (body.size() > PeerLimits::message_bytes) return refuse("TypeError: a byte message holds at most 256 KiB");
  auto channel = open_channel(*id, *channel_id);
  if (!channel) return refuse(channel.message());
  auto sent = (*channel)->send(body);
  return sent ? CommandReply::null() : refuse(sent.message());
}

Result<std::shared_ptr<PeerChannel>> PeerSessions::open_channel(std::uint64_t id, std::uint64_t channel_id) {
  std::lock_guard lock(m_mutex);
  auto it = m_connections.find(id);
  if (it == m_connections.end()) return make_error(no_connection);
  auto found = it->second.channels.find(channel_id);
  if (found == it->second.channels.end() || found->second.closed) return make_error(no_channel);
  return found->second.channel;
}

CommandReply PeerSessions::send_text(const Json& args) {
  const char* command = "peer.send_text";
  auto id = positive_id(member(args, "id"));
  auto channel_id = positive_id(member(args, "channel"));
  if (!id) return refuse(type_error(command, "id", "expected a connection id"));
  if (!channel_id) return refuse(type_error(command, "channel", "expected a channel id"));
  const Json& text = member(args, "text");
  if (!text.is_string()) return refuse(type_error(command, "text", "expected a string"));
  if (text.get_ref<const std::string&>().size() > PeerLimits::text_bytes)
    return refuse("TypeError: a text message holds at most 64 KiB");
  auto channel = open_channel(*id, *channel_id);
  if (!channel) return refuse(channel.message());
  auto sent = (*channel)->send_text(text.get<std::string>());
  return sent ? CommandReply::null() : refuse(sent.message());
}

CommandReply PeerSessions::take(const Json& args) {
  const char* command = "peer.take";
  auto id = positive_id(member(args, "id"));
  auto channel_id = positive_id(member(args, "channel"));
  if (!id) return refuse(type_error(command, "id", "expected a connection id"));
  if (!channel_id) return refuse(type_error(command, "channel", "expected a channel id"));
  PeerMessage message;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(*id);
    if (it == m_connections.end()) return CommandReply::null();
    auto found = it->second.channels.find(*channel_id);
    if (found == it->second.channels.end() || found->second.queue.empty()) return CommandReply::null();
    auto& entry = found->second;
    message = std::move(entry.queue.front());
    entry.queue.pop_front();
    entry.queued_bytes -= message.data.size();
    if (entry.closed && entry.queue.empty()) it->second.channels.erase(found);
  }
  if (!message.text) return CommandReply::raw(std::move(message.data));
  return CommandReply::json_value(Json{{"text", std::string(message.data.begin(), message.data.end())}});
}

CommandReply PeerSessions::close_channel(const Json& args) {
  const char* command = "peer.close_channel";
  auto id = positive_id(member(args, "id"));
  auto channel_id = positive_id(member(args, "channel"));
  if (!id) return refuse(type_error(command, "id", "expected a connection id"));
  if (!channel_id) return refuse(type_error(command, "channel", "expected a channel id"));
  std::shared_ptr<PeerChannel> channel;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(*id);
    if (it == m_connections.end()) return CommandReply::null();
    auto found = it->second.channels.find(*channel_id);
    if (found == it->second.channels.end() || found->second.closed) return CommandReply::null();
    channel = found->second.channel;
  }
  channel->close();
  return CommandReply::null();
}

CommandReply PeerSessions::close(const Json& args) {
  auto id = positive_id(member(args, "id"));
  if (!id) return refuse(type_error("peer.close", "id", "expected a connection id"));
  std::shared_ptr<PeerConnection> peer;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(*id);
    if (it == m_connections.end()) return CommandReply::null();
    peer = it->second.peer;
    m_connections.erase(it);
  }
  peer->close();
  return CommandReply::null();
}

}  // namespace quorvin::platform
