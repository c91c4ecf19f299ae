// The rules every update command shares: addresses, redirects, the client, the resource
// artifact, the program-version gate and progress messages.

#include "updater/update_commands.hpp"

namespace quorvin::updater {

// The scheme and the user and password flags are tested on the parsed form, not on the raw text.
// Callers should go on with the returned address, which is the one that was checked.
Result<platform::ParsedUrl> check_update_url(std::string_view text) {
  auto parsed = platform::url_parse(text);
  if (!parsed) return parsed.error();
  if (parsed->scheme != "https" || parsed->has_user || parsed->has_password) return make_error("更新地址协议无效");
  return parsed;
}

// An empty result means follow; a text refuses the redirect with that message. With 4 addresses
// already requested a fifth is allowed, with 5 the chain ends.
std::optional<std::string> update_redirect_policy(const platform::ParsedUrl& target,
                                                  const std::vector<std::string>& requested) {
  if (requested.size() < 5 && check_update_url(target.text)) return std::nullopt;
  return std::string("更新重定向不安全");
}

Result<std::unique_ptr<platform::HttpClient>> build_update_client(const UpdaterConfig& config) {
  platform::HttpClientSettings settings;
  settings.connect_timeout = config.connect_timeout;
  settings.wait_timeout = config.wait_timeout;
  // Applies the https rule to each redirect target. The first address of a request is not checked
  // here.
  settings.redirect_policy = &update_redirect_policy;
  settings.extra_ca_file = config.extra_ca_file;
  return platform::HttpClient::build(std::move(settings));
}

// The pointer leads into the manifest, so it must not outlive it. When both keys exist, "desktop"
// wins.
const Artifact* lookup_platform_entry(const Manifest& manifest) {
  for (const char* key : {"desktop", "native"}) {
    if (auto it = manifest.resources.find(key); it != manifest.resources.end()) return &it->second;
  }
  return nullptr;
}

// Passes when no installer is listed for this platform or its version is equal or lower. A version
// that does not parse is an error, which blocks the update too.
Result<void> check_app_version_gate(const Manifest& manifest) {
  auto it = manifest.installers.find(std::string(platform_key));
  if (it == manifest.installers.end()) return success();
  auto offered = parse_version(it->second.app_version);
  if (!offered) return offered.error();
  static const Version app = parse_version(APP_VERSION).value();
  if (*offered > app) return make_error("发现新应用版本，请先下载安装包升级应用，不能仅更新资源");
  return success();
}

// Changes only A to Z, independent of the locale; other bytes stay as they are.
std::string lower_hex(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void send_update_progress(platform::Channel& channel, std::string_view phase, std::uint64_t downloaded,
                          std::uint64_t total) {
  try {
    channel.send(to_ordered_json(UpdateProgress{std::string(phase), downloaded, total}));
  } catch (...) {
    // A message that cannot be delivered is dropped; the job goes on.
  }
}

}  // namespace quorvin::updater
