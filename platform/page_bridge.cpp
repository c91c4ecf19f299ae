/*
 * Answers a page's requests on the app origin and pushes messages back by running script in the
 * page. handle_app_request sends /__ipc/ paths to handle_ipc, which checks the caller, the gate
 * and the calls in flight before reading the body, then passes the call to the peer sessions, the
 * window operations or the program's handler. Other paths go to the assets and the resource hook.
 * In the other direction, deliver and emit call the receiver that page_receiver_script installs.
 * One mutex guards the bridge's subscriptions and peer sessions; the call count is atomic.
 */
#include "platform/page_bridge.hpp"

#include <exception>

#include "platform/peer_bridge.hpp"

namespace quorvin::platform {
namespace {

constexpr std::string_view ipc_prefix = "/__ipc/";

// The outcome travels in x-quorvin-reply, not in the status, which is 200 even for an error.
HttpResponse encode_reply(CommandReply reply, const std::vector<Channel>& channels) {
  HttpResponse response;
  response.status = 200;
  response.headers.set("Cache-Control", "no-store");
  std::string counts;
  // Channels 3 and 7 reporting 2 and 0 sent messages give "3:2,7:0"; with no channels the header
  // is left out.
  for (const auto& channel : channels) {
    if (!counts.empty()) counts += ",";
    counts += std::to_string(channel.id()) + ":" + std::to_string(channel.sent());
  }
  if (!counts.empty()) response.headers.set("x-quorvin-channels", counts);
  auto json_body = [&](const Json& value) {
    // Invalid UTF-8 in a reply is replaced rather than failing the reply.
    auto text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    response.body.assign(text.begin(), text.end());
    response.headers.set("Content-Type", "application/json; charset=utf-8");
  };
  switch (reply.kind) {
    case CommandReply::Kind::json:
      response.headers.set("x-quorvin-reply", "json");
      // Here reply.bytes already holds the JSON text, so it is moved out without being serialised
      // again.
      if (reply.written) {
        response.body = std::move(reply.bytes);
        response.headers.set("Content-Type", "application/json; charset=utf-8");
      } else {
        json_body(reply.value);
      }
      break;
    case CommandReply::Kind::bytes:
      response.headers.set("x-quorvin-reply", "bytes");
      response.headers.set("Content-Type", "application/octet-stream");
      response.body = std::move(reply.bytes);
      break;
    case CommandReply::Kind::error:
      response.headers.set("x-quorvin-reply", "error");
      json_body(Json(reply.error));
      break;
  }
  return response;
}

// Comparing parsed parts instead of a prefix keeps out hosts that merely begin like the app's. An
// address that can't be parsed, or that names a port, is not the app origin.
bool same_app_origin(std::string_view uri) {
  auto parts = parse_url(uri);
  return parts && parts->scheme == app_scheme && parts->host == app_host && !parts->port;
}

// The window operations and event subscriptions that the platform answers itself.
std::optional<CommandReply> window_operation(const PageRequest& page, const std::string& command, const Json& payload) {
  auto& window = *page.window;
  auto done = [](Result<void> result) {
    return result ? CommandReply::null() : CommandReply::failure(result.message());
  };
  if (command == "window.minimize") return done(window.minimize());
  if (command == "window.toggle_maximize") return done(window.toggle_maximize());
  if (command == "window.start_dragging") return done(window.start_dragging());
  if (command == "window.close") return done(window.close());
  if (command == "window.is_focused") {
    auto focused = window.is_focused();
    return focused ? CommandReply::json_value(*focused) : CommandReply::failure(focused.message());
  }
  if (command == "event.listen" || command == "event.unlisten") {
    // The order matters: indexing a const object with a missing key is undefined, and get_ref
    // throws when the value isn't a string.
    if (!payload.is_object() || !payload.contains("event") || !payload["event"].is_string())
      return CommandReply::failure(invalid_args_text(command, "event", "expected a string"));
    const auto& event = payload["event"].get_ref<const std::string&>();
    if (command == "event.listen")
      page.bridge->listen(event);
    else
      page.bridge->unlisten(event);
    return CommandReply::null();
  }
  // An empty result means the name is unknown; handle_ipc turns it into a not-found reply.
  return std::nullopt;
}

// Each refusal resolves the responder and returns at once. Origin, gate and place are checked
// before the body, so a refused call costs no parsing.
void handle_ipc(PageRequest page, const std::string& command, std::function<void(HttpResponse)> finish) {
  // The call's place is given back once it is answered (or its responder is dropped).
  auto place = std::make_shared<std::shared_ptr<void>>(std::move(page.call_place));
  // The place sits behind a second pointer because it may be filled in only after this callback
  // has captured it. Resetting it after finish frees the place even if copies of the responder
  // live on.
  Responder responder([finish, place](CommandReply reply, const std::vector<Channel>& channels) {
    finish(encode_reply(std::move(reply), channels));
    place->reset();
  });
  auto& request = page.request;
  auto origin = request.headers.get("Origin");
  // A request without an Origin header can pass, but the page's own address must be of the app
  // origin in either case.
  if (request.method != "POST" || (origin && *origin != app_origin) || !same_app_origin(page.page_uri)) {
    responder.resolve(CommandReply::failure("命令只接受来自应用页面的请求"));
    return;
  }
  const auto& settings = page.app->settings();
  // With no gate configured every command is refused.
  if (!settings.gate || !settings.gate->allows(command, page.window->label())) {
    responder.resolve(CommandReply::failure(not_allowed_text(command)));
    return;
  }
  // A place the backend took at arrival is kept; taking another would count the call twice.
  if (!*place && page.bridge) *place = page.bridge->take_call_place();
  if (!*place && page.bridge) {
    responder.resolve(CommandReply::failure(too_many_calls_text()));
    return;
  }

  std::variant<Json, Bytes> payload;
  auto content_type = request.headers.get("Content-Type").value_or("");
  // A prefix match also accepts parameters such as "; charset=utf-8". Any other type is passed on
  // as raw bytes.
  if (content_type.rfind("application/json", 0) == 0) {
    // An empty body stands for null, so a command without arguments needn't send any JSON.
    if (request.body.empty()) {
      payload = Json(nullptr);
    } else {
      // A key given twice refuses the call before any body runs: the reader would keep the
      // last, and the page would never learn that the first was dropped.
      JsonDuplicate duplicate;
      auto parsed = parse_strict(
          std::string_view(reinterpret_cast<const char*>(request.body.data()), request.body.size()), &duplicate);
      if (!parsed) {
        if (duplicate.key.empty()) {
          responder.resolve(CommandReply::failure("命令参数不是有效的 JSON"));
        } else {
          // The outermost key is preferred in the message, with the repeated key itself as the
          // fallback.
          const auto& key = duplicate.top_level_key.empty() ? duplicate.key : duplicate.top_level_key;
          responder.resolve(CommandReply::failure(invalid_args_text(command, key, parsed.message())));
        }
        return;
      }
      payload = std::move(parsed).value();
    }
  } else {
    payload = std::move(request.body);
  }

  if (command.rfind("peer.", 0) == 0) {
    page.bridge->peers(*page.app)->handle(command, payload, request.headers, responder);
    return;
  }
  // These prefixes belong to the platform: an unknown "window." or "event." name is answered as
  // not found here and never reaches the program's handler.
  if (command.rfind("window.", 0) == 0 || command.rfind("event.", 0) == 0) {
    // A raw byte body is treated as null, so event.listen then refuses it for lacking an event
    // name.
    static const Json no_payload;
    const Json& json = std::holds_alternative<Json>(payload) ? std::get<Json>(payload) : no_payload;
    auto reply = window_operation(page, command, json);
    responder.resolve(reply ? std::move(*reply) : CommandReply::failure(not_found_text(command)));
    return;
  }

  CommandInvocation invocation;
  invocation.command = command;
  invocation.app = page.app;
  invocation.window = page.window;
  invocation.payload = std::move(payload);
  invocation.headers = std::move(request.headers);
  // Copied, not moved, because the failure paths below still need it once the invocation has been
  // handed over.
  invocation.responder = responder;
  invocation.channel_sink = page.bridge;
  try {
    // A handler that returns true has taken over the answer and may give it later through its
    // responder.
    bool handled = page.invoke && *page.invoke && (*page.invoke)(std::move(invocation));
    if (!handled) responder.resolve(CommandReply::failure(not_found_text(command)));
  } catch (const std::exception& error) {
    responder.resolve(CommandReply::failure(error.what()));
  } catch (...) {
    responder.resolve(CommandReply::failure("命令执行失败"));
  }
}

}  // namespace

// The receiver queues messages until attach supplies a target, then replays them in order. Only
// the first attach succeeds, and the fixed property keeps later page script from replacing the
// receiver.
std::string_view page_receiver_script() {
  return R"js((() => {
  if (window.top !== window || location.protocol !== "quorvin:" || location.host !== "localhost") return;
  const pending = [];
  let sink = null;
  const receiver = Object.freeze({
    shell: true,
    channel(id, index, message) {
      if (sink) sink.channel(id, index, message); else pending.push(["channel", id, index, message]);
    },
    event(name, payload) {
      if (sink) sink.event(name, payload); else pending.push(["event", name, payload]);
    },
    attach(target) {
      if (sink) return false;
      sink = target;
      for (const item of pending.splice(0)) {
        if (item[0] === "channel") target.channel(item[1], item[2], item[3]); else target.event(item[1], item[2]);
      }
      return true;
    },
  });
  Object.defineProperty(window, "__quorvin_native", { value: receiver, configurable: false, writable: false });
})();)js";
}

// Escaping matters for characters such as U+2028, which older script grammars treat as a line end
// inside a string.
std::string script_literal(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

void PageBridge::deliver(std::uint64_t channel_id, std::uint64_t index, const Json& message) {
  // The "&&" makes the script do nothing in a page without the receiver. Channel 3, index 0 and
  // message true end in ".channel(3,0,true)".
  m_eval(std::string(page_receiver) + "&&" + std::string(page_receiver) + ".channel(" + std::to_string(channel_id) +
         "," + std::to_string(index) + "," + script_literal(message) + ")");
}

void PageBridge::listen(const std::string& event) {
  std::lock_guard lock(m_mutex);
  m_events.insert(event);
}

void PageBridge::unlisten(const std::string& event) {
  std::lock_guard lock(m_mutex);
  // Erasing by iterator removes one subscription; erasing by value would drop them all. An event
  // listened to twice therefore needs two unlisten calls.
  if (auto it = m_events.find(event); it != m_events.end()) m_events.erase(it);
}

bool PageBridge::listens(const std::string& event) const {
  std::lock_guard lock(m_mutex);
  return m_events.contains(event);
}

void PageBridge::clear_listeners() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
}

std::shared_ptr<PeerSessions> PageBridge::peers(App& app) {
  std::lock_guard lock(m_mutex);
  if (!m_peers) {
    // The bridge owns the sessions, so a strong pointer in their callback would form a cycle and
    // neither would be freed.
    std::weak_ptr<PageBridge> weak = weak_from_this();
    m_peers = std::make_shared<PeerSessions>(app, [weak](const std::string& event, const Json& payload) {
      if (auto bridge = weak.lock()) bridge->emit(event, payload);
    });
  }
  return m_peers;
}

// Listeners go first, so events emitted while the connections close are dropped. close_all runs
// outside the lock because an emit on the same thread would lock m_mutex again and deadlock.
void PageBridge::end_document() {
  clear_listeners();
  std::shared_ptr<PeerSessions> peers;
  {
    std::lock_guard lock(m_mutex);
    peers = m_peers;
  }
  if (peers) peers->close_all();
}

std::shared_ptr<void> PageBridge::take_call_place() {
  // The copy is captured by each place's deleter, so the counter stays alive even if a place
  // outlives the bridge.
  auto count = m_calls;
  for (auto held = count->load(); held < max_calls_in_flight;) {
    // A failed exchange reloads held and the loop tests the limit again, so the count can't pass
    // it. With 511 held, one of two racing callers gets the last place and the other gets null.
    if (count->compare_exchange_weak(held, held + 1))
      return std::shared_ptr<void>(count.get(), [count](void*) { count->fetch_sub(1); });
  }
  return nullptr;
}

std::string too_many_calls_text() {
  return "同时进行的命令过多（最多 " + std::to_string(PageBridge::max_calls_in_flight) + " 个），请等已发出的命令完成后再试";
}

void PageBridge::emit(const std::string& event, const Json& payload) {
  // Events nobody subscribed to are dropped, not queued. listens releases the mutex before the
  // script runs.
  if (!listens(event)) return;
  m_eval(std::string(page_receiver) + "&&" + std::string(page_receiver) + ".event(" + script_literal(Json(event)) +
         "," + script_literal(payload) + ")");
}

bool page_download_allowed(std::string_view window_label, std::string_view page_uri, std::string_view download_uri) {
  constexpr std::string_view blob_prefix = "blob:";
  if (window_label != "main" || !same_app_origin(page_uri)) return false;
  if (download_uri.substr(0, blob_prefix.size()) != blob_prefix) return false;
  // A blob URL names its origin: blob:quorvin://localhost/<uuid>.
  auto inner = download_uri.substr(blob_prefix.size());
  // The slash after the origin keeps a longer host name from passing as a prefix; the parsed
  // comparison then confirms scheme, host and port.
  return inner.substr(0, app_origin.size() + 1) == std::string(app_origin) + "/" && same_app_origin(inner);
}

HttpResponse failure_response(const std::string& text) { return encode_reply(CommandReply::failure(text), {}); }

void handle_app_request(PageRequest page, std::function<void(HttpResponse)> finish) {
  auto url = parse_url(page.request.uri);
  // An address that can't be parsed is treated as "/" and so goes to the assets.
  std::string path = url ? url->path : std::string("/");
  if (path.rfind(ipc_prefix, 0) == 0) {
    auto command = percent_decode(std::string_view(path).substr(ipc_prefix.size()));
    // If decoding fails, the undecoded name is used. The gate and the dispatch see the same text
    // either way.
    handle_ipc(std::move(page), command.value_or(std::string(path.substr(ipc_prefix.size()))), std::move(finish));
    return;
  }
  const auto& settings = page.app->settings();
  HttpResponse response;
  if (settings.assets) {
    response = settings.assets->serve(page.request);
  } else {
    response.status = 404;
  }
  if (page.resource_hook && *page.resource_hook) (*page.resource_hook)(page.request, response);
  // Runs after the hook so that the page policy has the last word on the response.
  if (settings.assets) settings.assets->apply_page_policy(response);
  finish(std::move(response));
}

}  // namespace quorvin::platform
