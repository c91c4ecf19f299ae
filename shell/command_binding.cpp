/*
 * Holds command entries as shared immutable objects found by a linear name search, and gives
 * argument readers access to members of a JSON payload.
 */
#include "shell/command_binding.hpp"

#include <algorithm>
#include <cstdlib>

namespace quorvin::shell {

void detail::table_fault(const std::string& text) {
  platform::eprint("command table: " + text);
  std::abort();
}

std::string_view mode_name(CommandMode mode) { return mode == CommandMode::sync ? "sync" : "async"; }

std::string_view reply_name(ReplyKind reply) {
  switch (reply) {
    case ReplyKind::null:
      return "null";
    case ReplyKind::json:
      return "json";
    case ReplyKind::bytes:
      return "bytes";
  }
  return "null";
}

// The result points into the invocation's own payload, so it is valid only until that payload is
// moved or changed.
const Json* detail::payload_member(const platform::CommandInvocation& invocation, std::string_view key) {
  const auto* payload = std::get_if<Json>(&invocation.payload);
  if (!payload || !payload->is_object()) return nullptr;
  auto it = payload->find(key);
  return it == payload->end() ? nullptr : &*it;
}

CommandTable::CommandTable(std::vector<CommandEntry> entries) {
  for (auto& entry : entries) m_entries.push_back(std::make_shared<const CommandEntry>(std::move(entry)));
}

std::shared_ptr<const CommandEntry> CommandTable::find(std::string_view name) const {
  // With duplicate names the first entry wins, as in replace.
  for (const auto& entry : m_entries)
    if (entry->name == name) return entry;
  return nullptr;
}

// Only the table's pointer is swapped, so a caller still holding the old entry from find keeps it
// alive and unchanged.
void CommandTable::replace(CommandEntry entry) {
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e->name == entry.name; });
  // Does not return, so the end iterator is never dereferenced below.
  if (it == m_entries.end()) detail::table_fault("no command " + entry.name + " to replace");
  *it = std::make_shared<const CommandEntry>(std::move(entry));
}

}  // namespace quorvin::shell
