/*
 * Builds the updater's settings from build-time macros and keeps one copy for the whole program.
 * The copy is created on first request, unless a replacement was stored earlier; one mutex guards
 * both paths.
 */
#include "updater/update_config.hpp"

#include <memory>
#include <mutex>

#ifndef QUORVIN_UPDATE_ORIGIN
#error "QUORVIN_UPDATE_ORIGIN must be set by the build"
#endif

namespace quorvin::updater {
namespace {

std::mutex config_mutex;
std::unique_ptr<UpdaterConfig> program_config;

}  // namespace

UpdaterConfig build_update_config() {
  UpdaterConfig config;
  config.origin = QUORVIN_UPDATE_ORIGIN;
#ifdef QUORVIN_UPDATE_CA_FILE
  if (std::string_view(QUORVIN_UPDATE_CA_FILE).size() > 0) config.extra_ca_file = QUORVIN_UPDATE_CA_FILE;
#endif
  return config;
}

const UpdaterConfig& program_update_config() {
  std::lock_guard lock(config_mutex);
  if (!program_config) program_config = std::make_unique<UpdaterConfig>(build_update_config());
  return *program_config;
}

// Replacing destroys the previous object, so call this before anyone holds a reference from
// program_update_config.
void set_program_update_config(UpdaterConfig config) {
  std::lock_guard lock(config_mutex);
  program_config = std::make_unique<UpdaterConfig>(std::move(config));
}

}  // namespace quorvin::updater
