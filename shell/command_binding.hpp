#pragma once
// Command tables: argument kinds, command declarations and binding bodies to them. The
// program's 53 commands are declared once in command_list.hpp (`commands::<name>`); a body is
// bound to a declaration in command_table.cpp, and the compiler checks that the body takes the
// declared arguments and answers the declared reply.
//
// Body convention: a free function in its subsystem's files,
//   Result<R> body(<one parameter per declared argument, in order>)
// with the parameter types
//   app                      platform::App&
//   state of type T          T&  (or std::shared_ptr<T> to keep it beyond the call)
//   text / u64 / boolean     std::string / std::uint64_t / bool
//   optional text / boolean  std::optional<std::string> / std::optional<bool>
//   list of texts            std::vector<std::string>
//   records                  MessageNotification / std::vector<NotificationUnread> /
//                            std::vector<CachedMessage>   (shell/command_records.hpp)
//   onProgress               platform::Channel
//   request                  CommandRequest  (payload and headers, unread)
// and R: void for a null reply, platform::Bytes for a byte reply, otherwise any value that
// converts to JSON (std::optional<T> answers null when empty), or platform::JsonText for a JSON
// reply the body wrote out itself (a large one, built once). The error text of a failed
// Result reaches the page unchanged.
//
// A body that completes later takes one more parameter, last, platform::Completion<R>, and
// returns void: it hands its work elsewhere (the main loop, a thread of its subsystem) and the
// work answers through the completion, once, from any thread. The reply is as above.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/app.hpp"
#include "platform/completion.hpp"
#include "shell/command_args.hpp"
#include "shell/command_records.hpp"

namespace quorvin::shell {

enum class CommandMode { sync, async };
enum class ReplyKind { null, json, bytes };

std::string_view mode_name(CommandMode mode);
std::string_view reply_name(ReplyKind reply);

/// One declared argument as the contract file describes it.
struct ArgInfo {
  std::string key;
  std::string kind;  // "app", "state", "json", "channel" or "request"
  std::string type;  // the JSON type, or the state's type name
  bool optional = false;
};

/// The request of a raw-body command: the payload and the headers, handed over unread.
struct CommandRequest {
  std::variant<Json, platform::Bytes> payload;
  platform::HttpHeaders headers;
};

/// The call whose arguments are being read.
struct ArgCall {
  platform::CommandInvocation& invocation;
  std::string_view command;
};

/// A managed state handed to a body: converts to `T&` and to `std::shared_ptr<T>`.
template <class T>
class StateRef {
 public:
  explicit StateRef(std::shared_ptr<T> state) : m_state(std::move(state)) {}
  operator T&() const { return *m_state; }
  operator std::shared_ptr<T>() const { return m_state; }

 private:
  std::shared_ptr<T> m_state;
};

/// The application handle handed to a body: converts to `platform::App&`, and names the window
/// whose page called.
class AppRef {
 public:
  explicit AppRef(platform::App& app, std::string window_label = {})
      : m_app(&app), m_window_label(std::move(window_label)) {}
  operator platform::App&() const { return *m_app; }
  platform::App& app() const { return *m_app; }
  const std::string& window_label() const { return m_window_label; }

 private:
  platform::App* m_app;
  std::string m_window_label;
};

namespace detail {
/// The payload member `key`: nullptr when the payload is not an object or has no such member.
const Json* payload_member(const platform::CommandInvocation& invocation, std::string_view key);
/// A table that does not match its declarations is a build fault: says which and ends the process.
[[noreturn]] void table_fault(const std::string& text);
}  // namespace detail

// The argument kinds. Each reads its value from the call or answers the argument error.
namespace arg {

struct App {
  using type = AppRef;
  ArgInfo info() const { return {"app", "app", "", false}; }
  Result<AppRef> read(ArgCall& call) const {
    if (!call.invocation.app) return make_error(missing_state_text(call.command, "app"));
    return AppRef(*call.invocation.app, call.invocation.window ? call.invocation.window->label() : std::string());
  }
};

template <class T>
struct State {
  using type = StateRef<T>;
  std::string_view key;
  std::string_view type_name;
  ArgInfo info() const { return {std::string(key), "state", std::string(type_name), false}; }
  Result<StateRef<T>> read(ArgCall& call) const {
    auto state = call.invocation.app ? call.invocation.app->template state<T>() : nullptr;
    if (!state) return make_error(missing_state_text(call.command, key));
    return StateRef<T>(std::move(state));
  }
};

template <class T>
struct Value {
  using type = T;
  std::string_view key;
  ArgInfo info() const { return {std::string(key), "json", JsonType<T>::name(), false}; }
  Result<T> read(ArgCall& call) const {
    if (call.invocation.has_raw_payload()) return make_error(raw_payload_text(call.command, key));
    const Json* member = detail::payload_member(call.invocation, key);
    if (!member) return make_error(missing_key_text(call.command, key));
    auto value = JsonType<T>::read(*member);
    if (!value) return make_error(invalid_arg_text(call.command, key, value.message()));
    return value;
  }
};

/// A missing member and JSON null both give an absent value.
template <class T>
struct Optional {
  using type = std::optional<T>;
  std::string_view key;
  ArgInfo info() const { return {std::string(key), "json", JsonType<T>::name(), true}; }
  Result<std::optional<T>> read(ArgCall& call) const {
    if (call.invocation.has_raw_payload()) return make_error(raw_payload_text(call.command, key));
    const Json* member = detail::payload_member(call.invocation, key);
    if (!member || member->is_null()) return std::optional<T>();
    auto value = JsonType<T>::read(*member);
    if (!value) return make_error(invalid_arg_text(call.command, key, value.message()));
    return std::optional<T>(std::move(value).value());
  }
};

struct Progress {
  using type = platform::Channel;
  std::string_view key = "onProgress";
  ArgInfo info() const { return {std::string(key), "channel", "", false}; }
  Result<platform::Channel> read(ArgCall& call) const {
    if (call.invocation.has_raw_payload()) return make_error(raw_payload_text(call.command, key));
    const Json* member = detail::payload_member(call.invocation, key);
    if (!member) return make_error(missing_key_text(call.command, key));
    auto channel = platform::command_arg_channel(call.invocation, *member);
    if (!channel) return make_error(invalid_arg_text(call.command, key, channel.message()));
    return channel;
  }
};

/// Takes the payload and the headers out of the call; always the last argument.
struct Request {
  using type = CommandRequest;
  ArgInfo info() const { return {"request", "request", "", false}; }
  Result<CommandRequest> read(ArgCall& call) const {
    return CommandRequest{std::move(call.invocation.payload), std::move(call.invocation.headers)};
  }
};

}  // namespace arg

/// One declared command.
template <CommandMode Mode, ReplyKind Reply, class... Args>
struct CommandDecl {
  static constexpr CommandMode mode = Mode;
  static constexpr ReplyKind reply = Reply;
  std::string_view name;
  std::tuple<Args...> args;
};

template <CommandMode Mode, ReplyKind Reply, class... Args>
constexpr CommandDecl<Mode, Reply, Args...> declare(std::string_view name, Args... args) {
  return {name, std::tuple<Args...>(args...)};
}

/// One command of a table, ready to run.
struct CommandEntry {
  std::string name;
  CommandMode mode = CommandMode::sync;
  ReplyKind reply = ReplyKind::null;
  std::vector<ArgInfo> args;
  bool provided = false;
  /// The body takes a completion and returns at once, its work handed elsewhere: the call
  /// runs in place whatever its mode, so a pool whose workers all wait never delays it.
  bool hands_off = false;
  /// Reads the arguments in order and runs the body: the reply, or none when the body answers
  /// later through the call's responder. Throws only what the body throws.
  std::function<std::optional<platform::CommandReply>(platform::CommandInvocation&)> run;
};

/// The commands by exact name.
class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandEntry> entries);
  /// nullptr for a name that is not a command; compared byte for byte.
  std::shared_ptr<const CommandEntry> find(std::string_view name) const;
  /// Replaces the entry of the same name (tests bind their own bodies this way).
  void replace(CommandEntry entry);
  const std::vector<std::shared_ptr<const CommandEntry>>& entries() const { return m_entries; }

 private:
  std::vector<std::shared_ptr<const CommandEntry>> m_entries;
};

namespace detail {

template <class>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {
  using value_type = T;
};

template <class>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

/// A reply value as JSON; an empty optional is null.
template <class T>
Json reply_json(T&& value) {
  if constexpr (is_optional<std::decay_t<T>>::value) {
    if (!value) return Json(nullptr);
    return reply_json(std::move(*value));
  } else {
    return Json(std::forward<T>(value));
  }
}

template <ReplyKind Reply, class R>
platform::CommandReply to_reply(R&& result) {
  using Plain = std::decay_t<R>;
  static_assert(is_result<Plain>::value, "a command body answers quorvin::Result<T>");
  using T = typename is_result<Plain>::value_type;
  if (!result) return platform::CommandReply::failure(result.message());
  if constexpr (Reply == ReplyKind::null) {
    static_assert(std::is_void_v<T>, "a command with a null reply answers Result<void>");
    return platform::CommandReply::null();
  } else if constexpr (Reply == ReplyKind::bytes) {
    static_assert(std::is_same_v<T, platform::Bytes>, "a command with a byte reply answers Result<Bytes>");
    return platform::CommandReply::raw(std::move(result).value());
  } else if constexpr (std::is_same_v<T, platform::JsonText>) {
    return platform::CommandReply::json_text(std::move(result).value());
  } else {
    static_assert(!std::is_void_v<T> && !std::is_same_v<T, platform::Bytes>,
                  "a command with a JSON reply answers a JSON-convertible value");
    return platform::CommandReply::json_value(reply_json(std::move(result).value()));
  }
}

/// Reads argument I and the ones after it, stopping at the first failure, then calls `next`.
template <std::size_t I, class Tuple, class Next, class... Values>
std::optional<platform::CommandReply> read_then(const Tuple& args, ArgCall& call, Next& next, Values&&... values) {
  if constexpr (I == std::tuple_size_v<Tuple>) {
    return next(std::forward<Values>(values)...);
  } else {
    auto value = std::get<I>(args).read(call);
    if (!value) return platform::CommandReply::failure(value.message());
    return read_then<I + 1>(args, call, next, std::forward<Values>(values)..., std::move(value).value());
  }
}

template <class Decl>
CommandEntry describe(const Decl& decl) {
  CommandEntry entry;
  entry.name = std::string(decl.name);
  entry.mode = Decl::mode;
  entry.reply = Decl::reply;
  std::apply([&](const auto&... args) { (entry.args.push_back(args.info()), ...); }, decl.args);
  return entry;
}

template <class Tuple>
struct arg_types;
template <class... Args>
struct arg_types<std::tuple<Args...>> {
  template <class Body, class... Done>
  static constexpr bool invocable = std::is_invocable_v<Body&, typename Args::type&&..., Done...>;
};

template <class>
struct is_completion : std::false_type {};
template <class T>
struct is_completion<platform::Completion<T>> : std::true_type {
  using value_type = T;
};

/// The parameter types of a body: a function pointer, or an object with one call operator
/// (void when they cannot be known, as for a generic lambda).
template <class F, class = void>
struct body_params {
  using type = void;
};
template <class R, class... P>
struct body_params<R (*)(P...), void> {
  using type = std::tuple<P...>;
};
template <class C, class R, class... P>
struct body_params<R (C::*)(P...), void> {
  using type = std::tuple<P...>;
};
template <class C, class R, class... P>
struct body_params<R (C::*)(P...) const, void> {
  using type = std::tuple<P...>;
};
template <class F>
struct body_params<F, std::void_t<decltype(&F::operator())>> : body_params<decltype(&F::operator())> {};

/// The completion a body takes as its last parameter, or void for a body that answers at once.
template <class Params>
struct completion_param {
  using type = void;
};
template <class First, class... Rest>
struct completion_param<std::tuple<First, Rest...>> {
  using last = std::decay_t<std::tuple_element_t<sizeof...(Rest), std::tuple<First, Rest...>>>;
  using type = std::conditional_t<is_completion<last>::value, last, void>;
};

}  // namespace detail

/// Binds a body to a declared command.
template <class Decl, class Body>
CommandEntry bind(const Decl& decl, Body body) {
  using Done = typename detail::completion_param<typename detail::body_params<Body>::type>::type;
  using Args = detail::arg_types<decltype(decl.args)>;
  if constexpr (std::is_void_v<Done>)
    static_assert(Args::template invocable<Body>,
                  "the body does not take the declared arguments (see the convention in command_binding.hpp)");
  else
    static_assert(Args::template invocable<Body, Done>,
                  "the body does not take the declared arguments before its completion (see command_binding.hpp)");
  auto entry = detail::describe(decl);
  entry.provided = true;
  entry.hands_off = !std::is_void_v<Done>;
  entry.run = [args = decl.args, name = decl.name, body](platform::CommandInvocation& invocation) mutable {
    ArgCall call{invocation, name};
    auto next = [&](auto&&... values) -> std::optional<platform::CommandReply> {
      if constexpr (std::is_void_v<Done>) {
        return detail::to_reply<Decl::reply>(std::invoke(body, std::forward<decltype(values)>(values)...));
      } else {
        using T = typename detail::is_completion<Done>::value_type;
        Done done([responder = invocation.responder](Result<T> result) {
          responder.resolve(detail::to_reply<Decl::reply>(std::move(result)));
        });
        std::invoke(body, std::forward<decltype(values)>(values)..., std::move(done));
        return std::nullopt;
      }
    };
    return detail::read_then<0>(args, call, next);
  };
  return entry;
}

}  // namespace quorvin::shell
