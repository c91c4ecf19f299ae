#pragma once
// Command calls from a page and their replies.
//
// Wire form (see docs/architecture.md): the page POSTs to quorvin://localhost/__ipc/<command>
// with a JSON body (application/json) or raw bytes (application/octet-stream) and its own
// headers. The reply's kind travels in the header x-quorvin-reply ("json", "bytes", "error");
// an error's body is one JSON string. x-quorvin-channels lists "id:count" of the progress
// messages sent before the reply, so the page can deliver them first.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace quorvin::platform {

class App;
class Window;

/// A JSON reply a body wrote out itself (UTF-8 text): a large reply is built once, straight
/// into the bytes the page receives, instead of as a value that is then serialised.
struct JsonText {
  Bytes bytes;
};

struct CommandReply {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  Json value;  // json, unless `written`
  Bytes bytes;  // bytes, or a json reply's text when `written`
  bool written = false;
  std::string error;

  static CommandReply null() { return json_value(nullptr); }
  static CommandReply json_value(Json value) {
    CommandReply reply;
    reply.value = std::move(value);
    return reply;
  }
  static CommandReply json_text(JsonText text) {
    CommandReply reply;
    reply.bytes = std::move(text.bytes);
    reply.written = true;
    return reply;
  }
  static CommandReply raw(Bytes bytes) {
    CommandReply reply;
    reply.kind = Kind::bytes;
    reply.bytes = std::move(bytes);
    return reply;
  }
  static CommandReply failure(std::string text) {
    CommandReply reply;
    reply.kind = Kind::error;
    reply.error = std::move(text);
    return reply;
  }
};

/// Delivers progress messages of one command to the page, in order.
class Channel {
 public:
  struct Sink {
    virtual ~Sink() = default;
    virtual void deliver(std::uint64_t channel_id, std::uint64_t index, const Json& message) = 0;
  };

  Channel(std::uint64_t id, std::shared_ptr<Sink> sink);
  std::uint64_t id() const { return m_state->id; }
  /// Safe from any thread. Messages reach the page in the order of these calls.
  void send(const Json& message);
  std::uint64_t sent() const { return m_state->sent.load(); }

 private:
  struct State {
    std::uint64_t id;
    std::shared_ptr<Sink> sink;
    std::mutex mutex;
    std::atomic<std::uint64_t> sent{0};
  };
  std::shared_ptr<State> m_state;
};

/// The page-side text form of a channel reference: "__QUORVIN_CHANNEL__:<id>".
inline constexpr std::string_view channel_prefix = "__QUORVIN_CHANNEL__:";

/// One-shot reply path. Copies share one reply: the first resolve wins. When the last copy
/// goes away without a reply, the page still gets an error, so no call hangs.
class Responder {
 public:
  using Deliver = std::function<void(CommandReply reply, const std::vector<Channel>& channels)>;
  explicit Responder(Deliver deliver);
  Responder() = default;

  /// Returns false when a reply was already delivered.
  bool resolve(CommandReply reply) const;
  void track(Channel channel) const;
  bool resolved() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

struct CommandInvocation {
  std::string command;
  App* app = nullptr;
  std::shared_ptr<Window> window;
  std::variant<Json, Bytes> payload;
  HttpHeaders headers;
  Responder responder;
  std::shared_ptr<Channel::Sink> channel_sink;

  bool has_raw_payload() const { return std::holds_alternative<Bytes>(payload); }
};

/// The program's command handler: false for a name that is not one of its commands.
using InvokeHandler = std::function<bool(CommandInvocation invocation)>;

/// `command_arg_channel`: the progress channel that a payload member names.
Result<Channel> command_arg_channel(const CommandInvocation& invocation, const Json& value);
/// Its refusal of a value that names no channel.
const std::string& invalid_channel_text();

/// Decides whether a window may call a command.
class CommandGate {
 public:
  virtual ~CommandGate() = default;
  virtual bool allows(std::string_view command, std::string_view window_label) const = 0;
};

/// Serves the embedded assets of the app origin.
class AssetServer {
 public:
  virtual ~AssetServer() = default;
  /// Builds the platform's response for an app-origin request (status, headers, body).
  virtual HttpResponse serve(const HttpRequest& request) const = 0;
  /// Gives an HTML response that carries no policy (one a resource hook served from elsewhere)
  /// the page policy; every page of the app origin runs under it.
  virtual void apply_page_policy(HttpResponse& response) const { (void)response; }
};

/// An argument error: "invalid args `<key>` for command `<command>`: <mismatch>".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view mismatch);
/// Text of the gate's refusal.
std::string not_allowed_text(std::string_view command);
/// Text of an unknown command.
std::string not_found_text(std::string_view command);

}  // namespace quorvin::platform
