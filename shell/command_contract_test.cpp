// The contract file shared with the page's bridge tests: generated from the command table and
// the permission authority, and checked against them here. To regenerate it after a change of
// the table: QUORVIN_WRITE_CONTRACT=1 ./dispatcher_test --gtest_filter='Contract.*'

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "context/permissions.hpp"
#include "shell/command_list.hpp"
#include "shell/command_records.hpp"

namespace quorvin::shell {
namespace {

using Ordered = nlohmann::ordered_json;

// Derives the contract from the command table and a fresh PermissionAuthority, then checks the
// file on disk and the table itself. contract_from_table() walks the entries in table order and
// adds the grants, record shapes and error texts, so its values come from the running code.
// FileMatchesTheTableAndTheGrants first rewrites the file when asked to and then compares it. The
// other tests read program_commands() directly, and the death test feeds altered copies of its
// entries to build_command_table().
Ordered contract_from_table() {
  context::PermissionAuthority authority;
  Ordered contract;
  // Set up as an empty array first, so that a list that gets no items is written as [] rather than
  // left out; args, operations and ungranted do the same.
  contract["commands"] = Ordered::array();
  for (const auto& entry : program_commands().entries()) {
    Ordered command;
    command["name"] = entry->name;
    command["mode"] = mode_name(entry->mode);
    command["reply"] = reply_name(entry->reply);
    command["args"] = Ordered::array();
    for (const auto& arg : entry->args) {
      Ordered item;
      item["key"] = arg.key;
      item["kind"] = arg.kind;
      if (!arg.type.empty()) item["type"] = arg.type;
      // Only a "json" argument has an optional flag in the file, so a missing flag means another
      // kind of argument, not a required one.
      if (arg.kind == "json") item["optional"] = arg.optional;
      command["args"].push_back(item);
    }
    command["windows"] = authority.granted_windows(entry->name);
    contract["commands"].push_back(command);
  }
  contract["operations"] = Ordered::array();
  for (const auto& [name, grants] : authority.grants()) {
    // A granted name that is also a command already has its windows listed above, so only the
    // grants of other operations remain.
    if (program_commands().find(name)) continue;
    contract["operations"].push_back({{"name", name}, {"windows", authority.granted_windows(name)}});
  }
  contract["records"] = record_shapes();
  contract["texts"] = argument_error_forms();
  // Must follow the assignment above, which replaces the whole value of "texts" and would drop
  // this key if it came second.
  contract["texts"]["decimal"] = decimal_error_texts();
  contract["ungranted"] = Ordered::array();
  for (const auto& name : context::manifest_command_names())
    if (authority.granted_windows(name).empty()) contract["ungranted"].push_back(name);
  return contract;
}

TEST(Contract, FileMatchesTheTableAndTheGrants) {
  auto expected = contract_from_table();
  // Only the presence of the variable counts, so QUORVIN_WRITE_CONTRACT=0 rewrites the file too.
  if (std::getenv("QUORVIN_WRITE_CONTRACT")) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened again for reading below.
    std::ofstream(QUORVIN_CONTRACT_FILE) << expected.dump(2) << "\n";
  }
  std::ifstream file(QUORVIN_CONTRACT_FILE);
  ASSERT_TRUE(file) << QUORVIN_CONTRACT_FILE;
  std::stringstream text;
  text << file.rdbuf();
  // With exceptions turned off, malformed text gives a discarded value that differs from the
  // expected contract, so the comparison fails with its hint instead of throwing.
  auto actual = platform::Json::parse(text.str(), nullptr, false);
  // The expected side is dumped and parsed again so that both sides have the type platform::Json
  // and have gone through the same parser.
  EXPECT_EQ(actual, platform::Json::parse(expected.dump()))
      << "tests/contract/commands.json is out of date; regenerate it with QUORVIN_WRITE_CONTRACT=1";
}

TEST(Contract, TableCounts) {
  const auto& entries = program_commands().entries();
  EXPECT_EQ(entries.size(), 58u);
  auto count = [&](auto predicate) {
    return std::count_if(entries.begin(), entries.end(), [&](const auto& e) { return predicate(*e); });
  };
  EXPECT_EQ(count([](const CommandEntry& e) { return e.mode == CommandMode::async; }), 14);
  // The five are read_downloaded_file, read_attachment_range, clipboard_image, capture_screenshot
  // and take_pending_screenshot.
  EXPECT_EQ(count([](const CommandEntry& e) { return e.reply == ReplyKind::bytes; }), 5);
  // Builds a predicate for one argument kind; any_of makes a command count once however many
  // arguments of that kind it has.
  auto takes = [](const char* kind) {
    return [kind](const CommandEntry& e) {
      return std::any_of(e.args.begin(), e.args.end(), [&](const ArgInfo& a) { return a.kind == kind; });
    };
  };
  EXPECT_EQ(count(takes("request")), 3);
  EXPECT_EQ(count(takes("channel")), 2);
  // Every name of the manifest but the three retired ones is a command, and no other name.
  std::set<std::string> names;
  for (const auto& entry : entries) names.insert(entry->name);
  std::set<std::string> manifest(context::manifest_command_names().begin(), context::manifest_command_names().end());
  for (const char* retired : {"cache_messages", "cached_messages", "delete_cached_messages"}) manifest.erase(retired);
  EXPECT_EQ(names, manifest);
}

// The commands the program answers itself, by subsystem: every command of the table.
TEST(Contract, TheProgramsOwnCommands) {
  const std::set<std::string> own = {
      // Device name, identity key and remembered login.
      "get_device_name",
      "load_identity_key",
      "save_identity_key",
      "set_aside_identity_key",
      "seal_recovered_key",
      "open_recovered_key",
      "seal_upload_key",
      "open_upload_key",
      "load_login_credential",
      "save_login_credential",
      "clear_login_credential",
      // Notifications.
      "message_notifications",
      "show_message_notification",
      "dismiss_message_notification",
      "dismiss_conversation_notifications",
      "open_message_notification",
      "set_notification_hovered",
      "set_notification_privacy",
      "set_notification_session",
      "clear_notification_session",
      "sync_notification_unread",
      // Message cache.
      "cache_account_messages",
      "account_cached_messages",
      "delete_account_cached_messages",
      // Downloads, attachment cache and handles, links.
      "begin_download_file",
      "write_download_file",
      "finish_download_file",
      "abort_download_file",
      "read_downloaded_file",
      "store_downloaded_file",
      "save_downloaded_file",
      "open_downloaded_file",
      "reveal_downloaded_file",
      "delete_downloaded_file",
      "cached_file_exists",
      "attachment_cache_size",
      "clear_attachment_cache",
      "read_attachment_range",
      "release_attachment",
      "dropped_files",
      "open_web_url",
      // Clipboard.
      "clipboard_text",
      "clipboard_image",
      "clipboard_files",
      "copy_text_to_clipboard",
      "copy_file_to_clipboard",
      // Screen capture.
      "capture_screenshot",
      "set_screenshot_shortcut",
      "set_screenshot_access",
      "set_screenshot_inbox",
      "take_pending_screenshot",
      // Updater.
      "update_status",
      "update_check",
      "update_download",
      "update_download_installer",
      "update_open_installer",
      "update_apply",
      "update_healthy",
  };
  std::set<std::string> provided;
  for (const auto& entry : program_commands().entries())
    if (entry->provided) provided.insert(entry->name);
  EXPECT_EQ(provided, own);
}

TEST(ContractDeathTest, EveryCommandIsBoundAndEveryBodyDeclared) {
  // With no bodies the builder stops at the first declaration of commands::all, which is why this
  // name is expected.
  EXPECT_DEATH(build_command_table({}), "message_notifications has no body");
  // The program's own bodies, so that only the fault under test stops the build.
  std::vector<CommandEntry> bodies;
  for (const auto& entry : program_commands().entries()) bodies.push_back(*entry);
  auto without = bodies;
  std::erase_if(without, [](const CommandEntry& e) { return e.name == "clipboard_text"; });
  EXPECT_DEATH(build_command_table(without), "clipboard_text has no body");
  auto extra = bodies;
  // The declared names still find their bodies, so the renamed copy is what is left over and the
  // second check of the builder is reached.
  extra.push_back(*program_commands().find("clipboard_text"));
  extra.back().name = "clipboard_txt";
  EXPECT_DEATH(build_command_table(extra), "clipboard_txt is not a declared command");
}

}  // namespace
}  // namespace quorvin::shell
