// The child of the update crash test. In the application-data folder it is given it leaves a
// first state behind: bundle 30.0.1 applied and confirmed, and 30.0.2 staged from one archive.
// It then prints "ready", arms the kill points and runs the next update: 30.0.2 staged again from
// another archive (a changed digest), applied and confirmed. With a stop point it stops there
// (the test kills it); without one it prints "done <operations counted>" and ends, so the test
// learns how many points a round has.

#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/headless/headless.hpp"
#include "platform/sha256.hpp"
#include "platform/testing/kill_points.hpp"
#include "updater/testing/update_crash_bundles.hpp"
#include "updater/update_commands.hpp"
#include "updater/updates.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvin;
using namespace quorvin::updater;

std::string digest_of(const fs::path& path) {
  platform::Sha256 hash;
  hash.update(testing::update_crash::read_all(path));
  return platform::hex_lower(hash.finalize());
}

// One update as the commands run it: the verified archive staged, applied, confirmed.
std::string update(platform::App& app, UpdaterState& state, const fs::path& archive, const std::string& version) {
  const auto digest = digest_of(archive);
  if (auto staged = stage_bundle_archive(state, archive, version, digest); !staged) return "stage: " + staged.message();
  {
    auto guard = state.inner().lock();
    Manifest manifest;
    manifest.schema_version = 1;
    manifest.res_version = version;
    manifest.resources["desktop"] = Artifact{"https://updates.test/b.zip", digest, 10, "", ""};
    (**guard.value()).manifest = std::move(manifest);
  }
  if (auto applied = update_apply(app, state); !applied) return "apply: " + applied.message();
  if (auto healthy = update_healthy(version, state); !healthy) return "healthy: " + healthy.message();
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: update_crash_child <application-data folder> <stop before operation, 0: none>\n";
    return 2;
  }
  const fs::path app_data = argv[1];
  const long stop = std::atol(argv[2]);
  namespace bundles = testing::update_crash;

  platform::headless::HeadlessApp app(platform::AppBuilder{}, platform::AppSettings{}, platform::headless::Options{});
  app.pump();  // this thread is the main thread
  platform::WindowBuilder builder;
  builder.config.label = "main";
  if (!app.window_build(builder)) return 3;

  UpdaterConfig config;
  config.origin = "https://updates.test";
  config.watchdog_delay = std::chrono::hours(1);
  auto state = init_updates_in(app_data, config);
  if (!state) {
    std::cerr << "start: " << state.message() << "\n";
    return 3;
  }
  const auto archives = app_data / "archives";
  std::string failed = update(app, **state, bundles::write_archive(archives, bundles::first), bundles::first.version);
  if (failed.empty()) {
    const auto staged = bundles::write_archive(archives, bundles::staged);
    auto done = stage_bundle_archive(**state, staged, bundles::staged.version, digest_of(staged));
    if (!done) failed = "stage: " + done.message();
  }
  const auto next = bundles::write_archive(archives, bundles::second);
  if (!failed.empty()) {
    std::cerr << "first state: " << failed << "\n";
    return 3;
  }
  std::cout << "ready" << std::endl;

  testing::kill_points::arm(stop);
  failed = update(app, **state, next, bundles::second.version);
  const long counted = testing::kill_points::disarm();
  if (!failed.empty()) {
    std::cerr << "update: " << failed << "\n";
    std::_Exit(3);
  }
  std::cout << "done " << counted << std::endl;
  // The watchdog thread sleeps on; nothing is to be torn down.
  std::_Exit(0);
}
