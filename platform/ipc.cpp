/*
 * Carries a command's outcome back to the page: one reply, plus numbered progress messages. A
 * channel argument is parsed into a Channel on the invocation's sink and registered with its
 * Responder, so the delivery callback gets the reply and the channels together. Copies of a
 * Channel or of a Responder share one state behind one mutex.
 */
#include "platform/ipc.hpp"

#include <charconv>

namespace quorvin::platform {

Channel::Channel(std::uint64_t id, std::shared_ptr<Sink> sink) : m_state(std::make_shared<State>()) {
  m_state->id = id;
  m_state->sink = std::move(sink);
}

void Channel::send(const Json& message) {
  // The lock keeps the index and the delivery order one and the same.
  std::lock_guard lock(m_state->mutex);
  // Indexes start at 0 and the count moves on only after delivery, so sent() never includes a
  // message still being handed over. Without a sink the count still advances.
  auto index = m_state->sent.load();
  if (m_state->sink) m_state->sink->deliver(m_state->id, index, message);
  m_state->sent.store(index + 1);
}

struct Responder::State {
  std::mutex mutex;
  bool done = false;
  Deliver deliver;
  std::vector<Channel> channels;

  ~State() {
    // A body that went away without answering still answers, so no call hangs.
    if (!done && deliver) deliver(CommandReply::failure("命令未返回结果"), channels);
  }
};

Responder::Responder(Deliver deliver) : m_state(std::make_shared<State>()) { m_state->deliver = std::move(deliver); }

// Setting `done` under the lock lets one of several racing callers win. The callback is moved out
// and run after the lock is released, so it may itself use this responder without deadlock.
bool Responder::resolve(CommandReply reply) const {
  if (!m_state) return false;
  Deliver deliver;
  std::vector<Channel> channels;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->done) return false;
    m_state->done = true;
    deliver = std::move(m_state->deliver);
    // A channel tracked after this copy is not reported with the reply.
    channels = m_state->channels;
  }
  if (deliver) deliver(std::move(reply), channels);
  return true;
}

void Responder::track(Channel channel) const {
  if (!m_state) return;
  std::lock_guard lock(m_state->mutex);
  m_state->channels.push_back(std::move(channel));
}

bool Responder::resolved() const {
  // A default-constructed responder has nobody to answer, so it counts as resolved.
  if (!m_state) return true;
  std::lock_guard lock(m_state->mutex);
  return m_state->done;
}

const std::string& invalid_channel_text() {
  static const std::string text = "invalid channel value: expected a string starting with " +
                                  std::string(channel_prefix) + " followed by a channel id";
  return text;
}

Result<Channel> command_arg_channel(const CommandInvocation& invocation, const Json& value) {
  const auto& invalid = invalid_channel_text();
  if (!value.is_string()) return make_error(invalid);
  const auto& text = value.get_ref<const std::string&>();
  if (text.rfind(channel_prefix, 0) != 0) return make_error(invalid);
  std::uint64_t id = 0;
  auto digits = std::string_view(text).substr(channel_prefix.size());
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole rest must be one number that fits 64 bits: "7" gives id 7, while "7x" stops early
  // and is refused.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return make_error(invalid);
  Channel channel(id, invocation.channel_sink);
  // The tracked copy shares the counter with the returned one, so later sends show up in it.
  invocation.responder.track(channel);
  return channel;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view mismatch) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(mismatch);
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace quorvin::platform
