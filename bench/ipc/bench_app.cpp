// The IPC benchmark program (never installed): the real GTK platform, transport and
// dispatcher; its page (page/bench.ts) measures round trips and throughput in WebKit and
// reports the figures through `bench_report`, printed to stdout.


#include "shell/command_list.hpp"
#include "tests/gui/bridge/bridge_host.hpp"

namespace quorvin::testing {
namespace {

using platform::Bytes;
using shell::CommandRequest;
using shell::arg::Value;
using shell::commands::bytes;
using shell::commands::json;
using shell::commands::request;
using shell::commands::sync;
using U64 = std::uint64_t;

constexpr U64 largest_reply = 64ull << 20;

constexpr auto bench_ping = shell::declare<sync, json>("bench_ping", Value<U64>{"n"});
constexpr auto bench_sink = shell::declare<sync, json>("bench_sink", request);
constexpr auto bench_bytes = shell::declare<sync, bytes>("bench_bytes", Value<U64>{"size"});

const Bytes& reply_source() {
  static const Bytes source = [] {
    Bytes bytes(largest_reply);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t((i * 31 + 7) & 0xFF);
    return bytes;
  }();
  return source;
}

std::vector<shell::CommandEntry> bench_commands() {
  return {
      shell::bind(bench_ping, [](U64 n) -> Result<U64> { return n; }),
      shell::bind(bench_sink,
                  [](CommandRequest call) -> Result<U64> {
                    auto* body = std::get_if<Bytes>(&call.payload);
                    return body ? body->size() : 0;
                  }),
      // A copy, as a command that reads a file answers a buffer of its own.
      shell::bind(bench_bytes,
                  [](U64 size) -> Result<Bytes> {
                    if (size > largest_reply) return make_error("too large");
                    return Bytes(reply_source().begin(), reply_source().begin() + std::ptrdiff_t(size));
                  }),
      text_report_command(),
  };
}

}  // namespace
}  // namespace quorvin::testing

int main() {
  using namespace quorvin::testing;
  (void)reply_source();
  HostOptions options;
  options.commands = bench_commands();
  for (const auto& entry : options.commands) options.grants[entry.name] = {"main"};
  options.windows = {test_window("main", "index.html")};
  options.time_limit = std::chrono::seconds(240);
  return run_host(std::move(options));
}
