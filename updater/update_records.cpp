/*
 * Turns JSON text into the updater's records and the records back into JSON. Each read function
 * parses the text strictly, pulls the fields through a FieldReader and checks for an error once at
 * the end, because the reader remembers the first problem and answers later reads with empty
 * values. Nested artifacts get a reader of their own, whose error is handed up to the outer one.
 * The writers insert keys in the order they appear in the output, and the key names must match
 * those the readers look up.
 */
#include "updater/update_records.hpp"

#include <limits>

#include "platform/json.hpp"
#include "updater/versions.hpp"

namespace quorvin::updater {
namespace {

using json = platform::Json;
using platform::parse_strict;

// Reads the fields of one object; the first problem is kept and later reads do nothing.
class FieldReader {
 public:
  // Keeps a reference to the object, so the parsed document must outlive the reader. A value that
  // is not an object sets the error here, which makes every later lookup return early.
  FieldReader(const json& object, std::string where) : m_object(object), m_where(std::move(where)) {
    if (!object.is_object()) fail("expected an object");
  }

  bool ok() const { return !m_error; }
  // Call only when ok() is false, as it dereferences the stored error.
  Error error() const { return make_error(*m_error); }

  // The empty string returned on failure is only a filler; callers must check ok() before they use
  // the record.
  std::string required_text(const char* key) {
    const json* value = find(key, true);
    if (!value) return {};
    if (!value->is_string()) return wrong_type(key, "a string"), std::string();
    return value->get<std::string>();
  }

  // A missing key gives an empty string, but an explicit null is a type error, unlike in
  // text_or_null.
  std::string text_or_empty(const char* key) {
    const json* value = find(key, false);
    if (!value) return {};
    if (!value->is_string()) return wrong_type(key, "a string"), std::string();
    return value->get<std::string>();
  }

  // Missing and null mean the same here, so a record written with null for an absent value reads
  // back as absent.
  std::optional<std::string> text_or_null(const char* key) {
    const json* value = find(key, false);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) return wrong_type(key, "a string or null"), std::nullopt;
    return value->get<std::string>();
  }

  bool required_bool(const char* key) {
    const json* value = find(key, true);
    if (!value) return false;
    if (!value->is_boolean()) return wrong_type(key, "a boolean"), false;
    return value->get<bool>();
  }

  // The upper bound also picks the wording of the error. With the u32 bound, 4294967295 is
  // accepted and 4294967296 fails with "expected a u32 integer".
  std::uint64_t required_unsigned(const char* key, std::uint64_t max) {
    const json* value = find(key, true);
    if (!value) return 0;
    // A plain non-negative integer only: nlohmann reads fractions and exponents as floats
    // and negative numbers as signed integers.
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() > max) {
      wrong_type(key, max == std::numeric_limits<std::uint32_t>::max() ? "a u32 integer" : "a u64 integer");
      return 0;
    }
    return value->get<std::uint64_t>();
  }

  std::vector<std::string> text_list_or_empty(const char* key) {
    std::vector<std::string> list;
    const json* value = find(key, false);
    if (!value) return list;
    if (!value->is_array()) return wrong_type(key, "a list of strings"), list;
    for (const auto& item : *value) {
      // One wrong item rejects the whole list: the strings collected so far are dropped and the
      // reader is left in error.
      if (!item.is_string()) return wrong_type(key, "a list of strings"), std::vector<std::string>();
      list.push_back(item.get<std::string>());
    }
    return list;
  }

  // For maps and nested records: the raw value, or nullptr when missing (and optional).
  const json* object(const char* key, bool required) {
    // The pointer leads into the parsed document and is valid only as long as that is. Null can
    // mean missing or failed; ok() tells the two apart.
    const json* value = find(key, required);
    if (value && !value->is_object()) return wrong_type(key, "an object"), nullptr;
    return value;
  }

  // Only the first problem is stored, so the message names the cause and not what followed from
  // it. An artifact without a url gives "missing field `url` in resources.desktop"; top-level
  // readers have an empty place and add no suffix.
  void fail(std::string text) {
    if (!m_error) m_error = m_where.empty() ? std::move(text) : text + " in " + m_where;
  }
  // Takes over a nested reader's message unchanged, since that text already names its place.
  void fail_with(const Error& error) {
    if (!m_error) m_error = error.message;
  }

 private:
  // Every typed read goes through here, which is what makes the first error stick: once it is set,
  // nothing is looked up any more.
  const json* find(const char* key, bool required) {
    if (m_error) return nullptr;
    auto it = m_object.find(key);
    if (it == m_object.end()) {
      if (required) fail(std::string("missing field `") + key + "`");
      return nullptr;
    }
    return &*it;
  }

  void wrong_type(const char* key, const char* expected) {
    fail(std::string("invalid type for field `") + key + "`, expected " + expected);
  }

  const json& m_object;
  std::string m_where;
  std::optional<std::string> m_error;
};

Result<Artifact> read_artifact(const json& value, const std::string& where) {
  FieldReader fields(value, where);
  Artifact artifact;
  artifact.url = fields.required_text("url");
  artifact.sha256 = fields.required_text("sha256");
  artifact.size = fields.required_unsigned("size", std::numeric_limits<std::uint64_t>::max());
  artifact.app_version = fields.text_or_empty("appVersion");
  artifact.format = fields.text_or_empty("format");
  if (!fields.ok()) return fields.error();
  return artifact;
}

// A missing optional map leaves the output empty without an error. The first bad entry stops the
// loop; entries added before it stay in the output, but the caller then returns the error and
// discards the record.
void read_artifact_map(FieldReader& fields, const char* key, bool required, std::map<std::string, Artifact>& out) {
  const json* map = fields.object(key, required);
  if (!map) return;
  for (auto it = map->begin(); it != map->end(); ++it) {
    auto artifact = read_artifact(it.value(), std::string(key) + "." + it.key());
    if (!artifact) return fields.fail_with(artifact.error());
    out.emplace(it.key(), std::move(*artifact));
  }
}

// Absent values are written as null instead of being left out, so the set of keys in the output is
// constant.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json artifact_map(const std::map<std::string, Artifact>& map) {
  auto object = nlohmann::ordered_json::object();
  for (const auto& [key, artifact] : map) object[key] = to_ordered_json(artifact);
  return object;
}

}  // namespace

// The u32 bound makes the narrowing cast lossless. Only the form is checked here: the schema
// number may have any u32 value, and addresses and digests are taken as plain text.
Result<Manifest> read_manifest(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed) return parsed.error();
  FieldReader fields(*parsed, "");
  Manifest manifest;
  manifest.schema_version =
      static_cast<std::uint32_t>(fields.required_unsigned("schemaVersion", std::numeric_limits<std::uint32_t>::max()));
  manifest.res_version = fields.required_text("resVersion");
  read_artifact_map(fields, "resources", true, manifest.resources);
  read_artifact_map(fields, "installers", false, manifest.installers);
  manifest.notes = fields.text_or_empty("notes");
  if (!fields.ok()) return fields.error();
  return manifest;
}

// The values are not judged here; validate_bundle compares the schema number and the version with
// what it expects.
Result<Metadata> read_metadata(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed) return parsed.error();
  FieldReader fields(*parsed, "");
  Metadata metadata;
  metadata.schema_version =
      static_cast<std::uint32_t>(fields.required_unsigned("schemaVersion", std::numeric_limits<std::uint32_t>::max()));
  metadata.res_version = fields.required_text("resVersion");
  if (!fields.ok()) return fields.error();
  return metadata;
}

// Only "pending" must be present. The versions and the digest may be missing or null, and a
// missing "failed" list reads as empty.
Result<DiskState> read_disk_state(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed) return parsed.error();
  FieldReader fields(*parsed, "");
  DiskState state;
  state.current = fields.text_or_null("current");
  state.previous = fields.text_or_null("previous");
  state.staged = fields.text_or_null("staged");
  state.pending = fields.required_bool("pending");
  state.staged_sha256 = fields.text_or_null("stagedSha256");
  state.failed = fields.text_list_or_empty("failed");
  if (!fields.ok()) return fields.error();
  return state;
}

// With no current bundle the reported version is BUILTIN_RES_VERSION, so the interface gets a
// version in either case. A staged version is passed on as it is, absent included.
UpdateStatus make_update_status(const DiskState& state) {
  return UpdateStatus{
      .app_version = std::string(APP_VERSION),
      .res_version = state.current.value_or(std::string(BUILTIN_RES_VERSION)),
      .staged_version = state.staged,
      .failed_versions = state.failed,
      .environment = std::string(update_environment),
      .platform = std::string(platform_key),
  };
}

nlohmann::ordered_json to_ordered_json(const Artifact& artifact) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["url"] = artifact.url;
  out["sha256"] = artifact.sha256;
  out["size"] = artifact.size;
  out["appVersion"] = artifact.app_version;
  out["format"] = artifact.format;
  return out;
}

nlohmann::ordered_json to_ordered_json(const Manifest& manifest) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["schemaVersion"] = manifest.schema_version;
  out["resVersion"] = manifest.res_version;
  out["resources"] = artifact_map(manifest.resources);
  out["installers"] = artifact_map(manifest.installers);
  out["notes"] = manifest.notes;
  return out;
}

// This is the text save_disk_state puts on disk, and read_disk_state must accept it. A new field
// needs a line in both, or it is lost at the next start.
nlohmann::ordered_json to_ordered_json(const DiskState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["current"] = text_or_null(state.current);
  out["previous"] = text_or_null(state.previous);
  out["staged"] = text_or_null(state.staged);
  out["pending"] = state.pending;
  out["stagedSha256"] = text_or_null(state.staged_sha256);
  out["failed"] = state.failed;
  return out;
}

nlohmann::ordered_json to_ordered_json(const UpdateStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["appVersion"] = status.app_version;
  out["resVersion"] = status.res_version;
  out["stagedVersion"] = text_or_null(status.staged_version);
  out["failedVersions"] = status.failed_versions;
  out["environment"] = status.environment;
  out["platform"] = status.platform;
  return out;
}

nlohmann::ordered_json to_ordered_json(const UpdateProgress& progress) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["phase"] = progress.phase;
  out["downloadedBytes"] = progress.downloaded_bytes;
  out["totalBytes"] = progress.total_bytes;
  return out;
}

}  // namespace quorvin::updater
