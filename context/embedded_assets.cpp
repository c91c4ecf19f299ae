/*
 * Turns a request for the app origin into a file from the embedded table. serve takes the path
 * from the URL, resolve maps it to a stored key, the table returns the plain bytes, and the
 * content type is chosen from those bytes and the key. Pages also get the policy with their script
 * hashes added. Nothing shown here changes the table or the policy after construction.
 */
#include "context/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace quorvin::context {
namespace {

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 127 can become.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // A name that starts with its only dot, such as .profile, counts as having no extension. Dots in
  // folder names are ignored: /a.b/c has none either.
  if (dot == std::string_view::npos || dot == 0) return {};
  return lower(name.substr(dot + 1));
}

}  // namespace

EmbeddedAssetTable::EmbeddedAssetTable(const AssetDescriptor& descriptor) : m_descriptor(descriptor) {
  m_index.reserve(descriptor.assets.size());
  // The index holds views of the paths and pointers to the assets, so the descriptor's underlying
  // arrays must outlive the table. If a path occurs twice, the first entry stays.
  for (const auto& asset : descriptor.assets) m_index.emplace(asset.path, &asset);
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view path) const {
  auto it = m_index.find(path);
  if (it == m_index.end()) return std::nullopt;
  const auto& asset = *it->second;
  if (!asset.compressed) {
    // For a file stored as is, both sizes must agree; a mismatch is treated like a missing file.
    if (asset.size != asset.plain_size) return std::nullopt;
    return std::vector<std::uint8_t>(asset.data, asset.data + asset.size);
  }
  // The buffer has exactly the recorded size, and the whole stream is decoded in a single call.
  std::vector<std::uint8_t> plain(asset.plain_size);
  std::size_t available_in = asset.size;
  const std::uint8_t* next_in = asset.data;
  std::size_t available_out = plain.size();
  std::uint8_t* next_out = plain.data();
  auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  auto result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
  // Released before the result is checked, so both outcomes free the decoder.
  BrotliDecoderDestroyInstance(state);
  // A stream longer than plain_size does not finish with success, and a shorter one leaves output
  // space over. Either way the file is reported as absent.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_out != 0) return std::nullopt;
  return plain;
}

std::optional<std::vector<std::string>> EmbeddedAssetTable::script_hashes_for(std::string_view page) const {
  for (const auto& entry : m_descriptor.page_hashes) {
    if (entry.page != page) continue;
    // The shared hashes come first, then the page's own.
    std::vector<std::string> hashes(m_descriptor.script_hashes.begin(), m_descriptor.script_hashes.end());
    hashes.insert(hashes.end(), entry.hashes.begin(), entry.hashes.end());
    return hashes;
  }
  return std::nullopt;
}

std::string asset_content_type(std::string_view path, std::span<const std::uint8_t> bytes) {
  auto extension = extension_of(path);
  // SVG is text and has no fixed first bytes to test, so its extension decides alone.
  if (extension != "svg") {
    if (starts_with_bytes(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})) return "image/png";
    if (starts_with_bytes(bytes, {0xff, 0xd8, 0xff})) return "image/jpeg";
    if (starts_with_bytes(bytes, {'I', 'D', '3'})) return "audio/mpeg";
    if (starts_with_bytes(bytes, {0x00, 0x00, 0x01, 0x00})) return "image/vnd.microsoft.icon";
  }
  static const std::pair<std::string_view, std::string_view> by_extension[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"json", "application/json"},
      {"ico", "image/vnd.microsoft.icon"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"bin", "application/octet-stream"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"mp3", "audio/mpeg"},
      {"wasm", "application/wasm"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"map", "application/json"},
  };
  for (const auto& [ext, type] : by_extension)
    if (ext == extension) return std::string(type);
  // Unknown and missing extensions both end here.
  return "text/html";
}

EmbeddedAssetServer::EmbeddedAssetServer(std::shared_ptr<const EmbeddedAssetTable> table, std::string policy)
    : m_table(std::move(table)), m_policy(std::move(policy)) {}

std::optional<std::string> EmbeddedAssetServer::resolve(std::string_view request_path) const {
  std::string_view path = request_path;
  // Removes one trailing slash, so "/" becomes empty and ends up as index.html, and /chat/ is
  // treated like /chat.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto decoded = platform::percent_decode(path);
  // A malformed escape gives no key, which serve answers with 404.
  if (!decoded) return std::nullopt;
  std::string_view name = *decoded;
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (name.empty()) name = "index.html";
  std::string key = "/" + std::string(name);
  if (m_table->contains(key)) return key;
  // A path that names no file is one of the interface's own routes and gets the page; a
  // missing file with an extension stays missing, so a lost script is a clear 404.
  if (!extension_of(key).empty()) return std::nullopt;
  // The order matters: /chat/abc tries /chat/abc.html, then /chat/abc/index.html, and only then
  // the start page.
  for (const auto& candidate : {key + ".html", key + "/index.html", std::string("/index.html")})
    if (m_table->contains(candidate)) return candidate;
  return std::nullopt;
}

platform::HttpResponse EmbeddedAssetServer::serve(const platform::HttpRequest& request) const {
  platform::HttpResponse response;
  auto url = platform::parse_url(request.uri);
  // A URI that cannot be parsed is treated as a request for the start page.
  auto key = resolve(url ? url->path : std::string("/"));
  std::optional<std::vector<std::uint8_t>> body;
  if (key) body = m_table->get(*key);
  // Covers both a path with no key and a stored file that could not be unpacked.
  if (!body) {
    response.status = 404;
    response.headers.set("Content-Type", "text/plain");
    return response;
  }
  response.status = 200;
  response.headers.set("Content-Type", asset_content_type(*key, *body));
  if (key->ends_with(".html")) {
    auto policy = m_policy;
    if (auto hashes = m_table->script_hashes_for(*key)) {
      // The page's script hashes join the script sources of the policy.
      std::string sources;
      for (const auto& hash : *hashes) sources += " " + hash;
      // The space after script-src keeps the search from stopping at script-src-elem.
      auto at = policy.find("script-src ");
      if (at != std::string::npos) {
        auto end = policy.find(';', at);
        // Inserts before the semicolon, so script-src 'self' data:; becomes script-src 'self'
        // data: followed by the hashes and the semicolon. If the directive is the last one and has
        // no semicolon, the hashes go at the end.
        policy.insert(end == std::string::npos ? policy.size() : end, sources);
      }
    }
    response.headers.set("Content-Security-Policy", policy);
  }
  // The move comes last because choosing the content type still reads the body.
  response.body = std::move(*body);
  return response;
}

void EmbeddedAssetServer::apply_page_policy(platform::HttpResponse& response) const {
  auto type = response.headers.get("Content-Type").value_or("");
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  // Only the start of the type is compared, so text/html; charset=utf-8 also counts as a page.
  auto html = type.rfind("text/html", 0) == 0 || type.rfind("application/xhtml+xml", 0) == 0;
  // A policy that is already present is kept, including one that serve extended with hashes;
  // otherwise the plain policy is set.
  if (html && !response.headers.contains("Content-Security-Policy"))
    response.headers.set("Content-Security-Policy", m_policy);
}

}  // namespace quorvin::context
