// The bridge GUI test program (never installed): window "main" runs the bridge suite of
// page/suite.ts in WebKit against the commands below, window "message-notifications" runs
// page/popup.ts, a window without the main window's grants, window "replaced" runs
// page/replaced.ts, which replaces its document while a call is in flight. The suite reports through
// `suite_report`, printed as "N passed, M failed"; the exit code is 0 only when all passed.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "shell/command_list.hpp"
#include "tests/gui/bridge/bridge_host.hpp"

namespace quorvin::testing {
namespace {

using platform::Bytes;
using platform::Json;
using shell::CommandRequest;
using shell::arg::Optional;
using shell::arg::Value;
using shell::commands::app;
using shell::commands::async;
using shell::commands::bytes;
using shell::commands::json;
using shell::commands::null;
using shell::commands::on_progress;
using shell::commands::request;
using shell::commands::sync;
using Text = std::string;
using U64 = std::uint64_t;

// What the pop-up window saw, for the main window's suite to check.
class PopupNotes {
 public:
  // Both methods take the lock, and all() returns a copy, so a reader can go through the notes
  // while another call adds one.
  void add(std::string note) {
    std::lock_guard lock(m_mutex);
    m_notes.push_back(std::move(note));
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(m_mutex);
    return m_notes;
  }

 private:
  // Mutable so that the const all() can lock it.
  mutable std::mutex m_mutex;
  std::vector<std::string> m_notes;
};

constexpr shell::arg::State<PopupNotes> notes_state{"notes", "PopupNotes"};

// Numbered gates the page opens, so that it decides the order in which waiting calls finish.
class Gates {
 public:
  void open(std::uint64_t gate) {
    {
      // The lock covers only the insertion; it is released before the notification, so a woken
      // waiter does not at once block on it.
      std::lock_guard lock(m_mutex);
      m_open.insert(gate);
    }
    // All waiters share one condition variable but wait for different gates, so waking just one
    // could pick a call whose gate is still closed.
    m_changed.notify_all();
  }
  bool wait(std::uint64_t gate, std::chrono::seconds limit) {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before sleeping, so a gate opened before the wait began is not
    // missed. The result is false only if the gate is still closed at the limit.
    return m_changed.wait_for(lock, limit, [&] { return m_open.contains(gate); });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Gates are never removed: once open, a number stays open for the whole run, and a wait that is
  // meant to block needs a fresh one.
  std::set<std::uint64_t> m_open;
};

constexpr shell::arg::State<Gates> gates_state{"gates", "Gates"};

constexpr auto bridge_echo = shell::declare<sync, json>("bridge_echo", request);
// The declared names a and b are the keys the page sends; their order here is the order of the
// body's parameters.
constexpr auto bridge_sum = shell::declare<sync, json>("bridge_sum", Value<U64>{"a"}, Value<U64>{"b"});
constexpr auto bridge_raw = shell::declare<sync, json>("bridge_raw", request);
constexpr auto bridge_bytes = shell::declare<sync, bytes>("bridge_bytes", Value<U64>{"size"});
constexpr auto bridge_fail = shell::declare<sync, null>("bridge_fail", Value<Text>{"text"});
constexpr auto bridge_throw = shell::declare<sync, null>("bridge_throw");
// Async because its body blocks. A sync body runs as it is dispatched, so waiting there would hold
// up the bridge_open call it waits for.
constexpr auto bridge_wait = shell::declare<async, json>("bridge_wait", gates_state, Value<U64>{"gate"});
constexpr auto bridge_open = shell::declare<sync, null>("bridge_open", gates_state, Value<U64>{"gate"});
constexpr auto bridge_progress =
    shell::declare<async, json>("bridge_progress", on_progress, Value<U64>{"count"}, Value<Text>{"text"});
constexpr auto bridge_emit =
    shell::declare<sync, null>("bridge_emit", app, Value<Text>{"event"}, Optional<Text>{"window"}, Value<Text>{"text"});
constexpr auto bridge_note = shell::declare<sync, null>("bridge_note", notes_state, Value<Text>{"note"});
constexpr auto bridge_notes = shell::declare<sync, json>("bridge_notes", notes_state);
constexpr auto bridge_drop = shell::declare<sync, null>("bridge_drop");
constexpr auto bridge_arrival = shell::declare<sync, json>("bridge_arrival", request);

// The byte at `index` of a test pattern both sides compute.
std::uint8_t pattern(std::uint64_t index) { return std::uint8_t((index * 31 + 7) & 0xFF); }

// Binds each declaration to its body. The entries also supply the names from which main builds the
// grants, so a command added here is granted to window "main" by default.
std::vector<shell::CommandEntry> test_commands() {
  return {
      shell::bind(bridge_echo,
                  [](CommandRequest call) -> Result<Json> {
                    Json reply = Json::object();
                    // Only a JSON payload is echoed; a raw body leaves the reply an empty object.
                    if (auto* payload = std::get_if<Json>(&call.payload)) reply["payload"] = *payload;
                    return reply;
                  }),
      shell::bind(bridge_sum, [](U64 a, U64 b) -> Result<U64> { return a + b; }),
      shell::bind(bridge_raw,
                  [](CommandRequest call) -> Result<Json> {
                    auto* body = std::get_if<Bytes>(&call.payload);
                    if (!body) return make_error("expected raw bytes");
                    std::uint64_t mismatches = 0;
                    // Each comparison adds 0 or 1, so the reply carries the number of corrupted
                    // bytes and an intact body gives 0.
                    for (std::size_t i = 0; i < body->size(); ++i) mismatches += (*body)[i] != pattern(i);
                    return Json{{"size", body->size()},
                                {"mismatches", mismatches},
                                {"type", call.headers.get("Content-Type").value_or("")},
                                {"tag", call.headers.get("x-bridge-tag").value_or("")}};
                  }),
      shell::bind(bridge_bytes,
                  [](U64 size) -> Result<Bytes> {
                    // The limit is checked before allocating, so an oversized request gets an
                    // error reply. Exactly 64 MiB (67108864 bytes) still passes.
                    if (size > 64 * 1024 * 1024) return make_error("too large");
                    Bytes out(size);
                    // The pattern wraps at a byte: index 0 gives 7, index 1 gives 38, and index 9
                    // gives 286 & 0xFF, which is 30.
                    for (std::size_t i = 0; i < size; ++i) out[i] = pattern(i);
                    return out;
                  }),
      shell::bind(bridge_fail, [](Text text) -> Result<void> { return make_error(text); }),
      shell::bind(bridge_throw, []() -> Result<void> { throw std::runtime_error("body threw: 意外"); }),
      shell::bind(bridge_wait,
                  [](Gates& gates, U64 gate) -> Result<U64> {
                    // The limit turns a gate nobody opens into an error reply, so a broken test
                    // ends instead of hanging.
                    if (!gates.wait(gate, std::chrono::seconds(10))) return make_error("gate never opened");
                    return gate;
                  }),
      shell::bind(bridge_open,
                  [](Gates& gates, U64 gate) -> Result<void> {
                    gates.open(gate);
                    return success();
                  }),
      shell::bind(bridge_progress,
                  [](platform::Channel channel, U64 count, Text text) -> Result<U64> {
                    // Every message is sent before the body returns, with indexes from 0 to count
                    // - 1. A count of 0 sends none and still answers 0.
                    for (U64 i = 0; i < count; ++i) channel.send(Json{{"index", i}, {"text", text}});
                    return count;
                  }),
      shell::bind(bridge_emit,
                  [](platform::App& app, Text event, std::optional<Text> window, Text text) -> Result<void> {
                    Json payload{{"text", text}};
                    // With a window label the event goes to that window alone; without one it is
                    // emitted through the app as a whole.
                    if (window)
                      app.emit_to_window(*window, event, payload);
                    else
                      app.emit_event(event, payload);
                    return success();
                  }),
      shell::bind(bridge_note,
                  [](PopupNotes& notes, Text note) -> Result<void> {
                    notes.add(std::move(note));
                    return success();
                  }),
      shell::bind(bridge_notes, [](PopupNotes& notes) -> Result<std::vector<Text>> { return notes.all(); }),
      // Lets its completion go unanswered: the transport still answers once.
      shell::bind(bridge_drop, [](platform::Completion<void>) {}),
      // The order in which calls reach their bodies (sync bodies run as they are dispatched),
      // and the size of a raw body (-1 for JSON).
      shell::bind(bridge_arrival,
                  [](CommandRequest call) -> Result<Json> {
                    // One counter serves all windows for the life of the process, so a test should
                    // compare the numbers with each other and not expect to start at 0.
                    static std::atomic<std::uint64_t> next{0};
                    auto* body = std::get_if<Bytes>(&call.payload);
                    // The cast makes both branches signed, which -1 for a JSON body needs.
                    return Json{{"at", next++}, {"size", body ? std::int64_t(body->size()) : std::int64_t(-1)}};
                  }),
      suite_report_command(),
  };
}

}  // namespace
}  // namespace quorvin::testing

int main() {
  using namespace quorvin::testing;
  HostOptions options;
  options.commands = test_commands();
  const std::vector<std::string> main_only = {"main"};
  // Every bound command starts out granted to "main" alone. The assignments below replace whole
  // lists, so they must come after this loop.
  for (const auto& entry : options.commands) options.grants[entry.name] = main_only;
  // Takes the command away from "main": the other windows write notes, and the main suite reads
  // them through bridge_notes.
  options.grants["bridge_note"] = {"message-notifications", "replaced"};
  for (const auto* name : {"bridge_wait", "bridge_open", "bridge_notes"}) options.grants[name] = {"main", "replaced"};
  options.grants["bridge_unbound"] = main_only;  // granted, but no such command
  options.manage = [](quorvin::platform::AppBuilder& builder) {
    // These are the instances that notes_state and gates_state hand to the bodies, shared by all
    // windows; that is how one window's note reaches another.
    builder.manage(std::make_shared<PopupNotes>());
    builder.manage(std::make_shared<Gates>());
  };
  // The labels must match those in the grants above, or a window would lose its commands.
  options.windows = {test_window("main", "index.html"), test_window("message-notifications", "popup.html", 360, 240),
                     test_window("replaced", "replaced.html", 360, 240)};
  return run_host(std::move(options));
}
