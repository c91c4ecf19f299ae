/*
 * Declares the page's commands as compile-time constants and offers the table built from them.
 * Each declare<mode, reply>(name, arguments...) fixes what a call looks like without naming the
 * C++ function behind it, which keeps the subsystem headers out of here. The tuple `all` gathers
 * the declarations, and build_command_table() walks it to pair each one with a bound body of the
 * same name. Adding a command therefore takes a declaration, an entry in `all` and a body in the
 * list that program_commands() is built from; without the entry in `all` the body is refused as
 * undeclared.
 */
#pragma once
// The program's 57 commands, in the order of the command reference: for each its name, its
// arguments in reading order (the order decides which error a call with several faulty
// arguments gets), its mode and its reply form.

#include "shell/command_table.hpp"

namespace quorvin::context {
// This and the types below are only named as template arguments of arg::State, so incomplete
// declarations are enough; command_table.cpp includes the subsystem headers where the bodies are
// bound.
struct IdentityKeyPath;
}
namespace quorvin::cache {
class MessageCache;
}
namespace quorvin::files {
class AttachmentHandles;
}
namespace quorvin::capture {
class ScreenshotRouteState;
}
namespace quorvin::updater {
class UpdaterState;
}

namespace quorvin::shell {

class NotificationState;

// The declarations, in the order of the command reference.
namespace commands {

using arg::Optional;
using arg::Value;
using Text = std::string;
using U64 = std::uint64_t;
using Texts = std::vector<std::string>;
// Short forms for the template arguments of declare(). They live inside `commands`, so names as
// common as `sync`, `null` and `bytes` do not reach the rest of quorvin::shell.
constexpr auto sync = CommandMode::sync;
constexpr auto async = CommandMode::async;
constexpr auto null = ReplyKind::null;
constexpr auto json = ReplyKind::json;
constexpr auto bytes = ReplyKind::bytes;

// app, on_progress and request are declared without a key, unlike a Value or an Optional, which
// names the JSON key it is read from. As inline constexpr objects they are one definition shared
// by the files that include this header.
inline constexpr arg::App app{};
inline constexpr arg::Progress on_progress{};
inline constexpr arg::Request request{};
inline constexpr arg::State<NotificationState> notification_state{"state", "NotificationState"};
inline constexpr arg::State<context::IdentityKeyPath> key_path{"path", "IdentityKeyPath"};
inline constexpr arg::State<cache::MessageCache> message_cache{"cache", "MessageCache"};
inline constexpr arg::State<files::AttachmentHandles> handles{"handles", "AttachmentHandles"};
inline constexpr arg::State<capture::ScreenshotRouteState> screenshot_state{"state", "ScreenshotRouteState"};
inline constexpr arg::State<updater::UpdaterState> updater_state{"state", "UpdaterState"};

// Notifications and the device name.
inline constexpr auto message_notifications = declare<sync, json>("message_notifications", notification_state);
// The whole notification travels as one record under its own key and is read before
// viewingConversationId, so a fault in the record is the one reported when both are bad.
inline constexpr auto show_message_notification =
    declare<sync, null>("show_message_notification", app, notification_state,
                        Value<MessageNotification>{"notification"}, Optional<Text>{"viewingConversationId"});
inline constexpr auto set_notification_hovered =
    declare<sync, null>("set_notification_hovered", app, notification_state, Value<bool>{"hovered"});
inline constexpr auto set_notification_privacy = declare<sync, null>(
    "set_notification_privacy", app, notification_state, Value<Text>{"sessionId"}, Value<bool>{"hideContent"});
// Same argument list as set_notification_privacy: only the name tells the two apart, so a body
// bound to the wrong declaration would still fit its types.
inline constexpr auto set_notification_session = declare<sync, null>(
    "set_notification_session", app, notification_state, Value<Text>{"sessionId"}, Value<bool>{"hideContent"});
// invalidMessageIds is a Value, not an Optional, so a page with nothing to report there sends an
// empty list. Each element of conversations is a NotificationUnread, whose three fields are all
// required.
inline constexpr auto sync_notification_unread =
    declare<sync, null>("sync_notification_unread", app, notification_state, Value<Text>{"sessionId"},
                        Value<std::vector<NotificationUnread>>{"conversations"}, Value<Texts>{"invalidMessageIds"});
inline constexpr auto open_message_notification =
    declare<sync, null>("open_message_notification", app, notification_state, Value<Text>{"id"});
inline constexpr auto clear_notification_session =
    declare<sync, null>("clear_notification_session", app, notification_state, Value<Text>{"sessionId"});
inline constexpr auto dismiss_message_notification =
    declare<sync, null>("dismiss_message_notification", app, notification_state, Value<Text>{"id"});
// conversationId comes before sessionId here, while the session commands above lead with
// sessionId. Both are Text, so a body taking them the other way round would compile and mix them
// up.
inline constexpr auto dismiss_conversation_notifications =
    declare<sync, null>("dismiss_conversation_notifications", app, notification_state, Value<Text>{"conversationId"},
                        Value<Text>{"sessionId"});
inline constexpr auto get_device_name = declare<sync, json>("get_device_name");

// Identity key and remembered login.
inline constexpr auto load_identity_key = declare<sync, json>("load_identity_key", key_path);
inline constexpr auto save_identity_key =
    declare<sync, null>("save_identity_key", key_path, Value<Text>{"secret"}, Value<Text>{"public"});
// The seal and open commands mirror each other: the first two arguments are the same pair of ids,
// the third is `secret` for seal and `sealed` for open. All three are Text, so only their order
// ties them to the right parameters of the body.
inline constexpr auto seal_recovered_key = declare<sync, json>(
    "seal_recovered_key", key_path, Value<Text>{"userId"}, Value<Text>{"deviceId"}, Value<Text>{"secret"});
inline constexpr auto open_recovered_key = declare<sync, json>(
    "open_recovered_key", key_path, Value<Text>{"userId"}, Value<Text>{"deviceId"}, Value<Text>{"sealed"});
inline constexpr auto seal_upload_key = declare<sync, json>(
    "seal_upload_key", key_path, Value<Text>{"userId"}, Value<Text>{"fileId"}, Value<Text>{"secret"});
inline constexpr auto open_upload_key = declare<sync, json>(
    "open_upload_key", key_path, Value<Text>{"userId"}, Value<Text>{"fileId"}, Value<Text>{"sealed"});
inline constexpr auto load_login_credential = declare<sync, json>("load_login_credential");
inline constexpr auto save_login_credential = declare<sync, null>("save_login_credential", Value<Text>{"value"});
inline constexpr auto clear_login_credential = declare<sync, null>("clear_login_credential");

// Local message cache.
inline constexpr auto cache_account_messages = declare<async, null>(
    "cache_account_messages", message_cache, Value<Text>{"userId"}, Value<std::vector<CachedMessage>>{"messages"});
inline constexpr auto account_cached_messages = declare<async, json>(
    "account_cached_messages", message_cache, Value<Text>{"userId"}, Value<Text>{"conversationId"});
inline constexpr auto delete_account_cached_messages =
    declare<async, null>("delete_account_cached_messages", message_cache, Value<Text>{"userId"},
                         Value<Text>{"conversationId"}, Value<Texts>{"ids"});

// Downloads and the attachment cache.
inline constexpr auto begin_download_file =
    declare<async, json>("begin_download_file", app, Value<Text>{"userId"}, Value<Text>{"fileId"},
                         Value<Text>{"filename"}, Value<U64>{"size"}, Optional<bool>{"saveAs"});
// No JSON arguments: the body gets the payload and headers of the request. store_downloaded_file
// and copy_file_to_clipboard work the same way but take the app as well, ahead of the request.
inline constexpr auto write_download_file = declare<sync, null>("write_download_file", request);
inline constexpr auto finish_download_file = declare<sync, null>("finish_download_file", app, Value<Text>{"token"});
inline constexpr auto abort_download_file = declare<sync, null>("abort_download_file", Value<Text>{"token"});
// start, end and expectedSize are all U64, so swapped numbers pass the type check; the order here
// has to match the body's parameters.
inline constexpr auto read_downloaded_file =
    declare<sync, bytes>("read_downloaded_file", app, Value<Text>{"userId"}, Value<Text>{"fileId"}, Value<U64>{"start"},
                         Value<U64>{"end"}, Value<U64>{"expectedSize"});
inline constexpr auto store_downloaded_file = declare<sync, null>("store_downloaded_file", app, request);
inline constexpr auto save_downloaded_file =
    declare<async, json>("save_downloaded_file", app, Value<Text>{"userId"}, Value<Text>{"fileId"},
                         Value<U64>{"expectedSize"}, Value<Text>{"expectedDigest"});
inline constexpr auto open_downloaded_file =
    declare<sync, null>("open_downloaded_file", app, Value<Text>{"userId"}, Value<Text>{"fileId"});
inline constexpr auto reveal_downloaded_file =
    declare<sync, null>("reveal_downloaded_file", app, Value<Text>{"userId"}, Value<Text>{"fileId"});
inline constexpr auto delete_downloaded_file =
    declare<sync, null>("delete_downloaded_file", app, Value<Text>{"userId"}, Value<Text>{"fileId"});
inline constexpr auto cached_file_exists =
    declare<sync, json>("cached_file_exists", app, Value<Text>{"userId"}, Value<Text>{"fileId"});
// No userId here or in clear_attachment_cache, unlike the commands above that name a fileId, so
// neither call can be narrowed to one account by its arguments.
inline constexpr auto attachment_cache_size = declare<async, json>("attachment_cache_size", app);
inline constexpr auto clear_attachment_cache = declare<async, null>("clear_attachment_cache", app);

// Attachment handles, clipboard and links.
inline constexpr auto dropped_files = declare<sync, json>("dropped_files", handles, Value<Texts>{"paths"});
inline constexpr auto release_attachment = declare<sync, null>("release_attachment", handles, Value<Text>{"handle"});
inline constexpr auto read_attachment_range = declare<sync, bytes>(
    "read_attachment_range", handles, Value<Text>{"handle"}, Value<U64>{"start"}, Value<U64>{"end"});
inline constexpr auto clipboard_text = declare<sync, json>("clipboard_text", app);
inline constexpr auto clipboard_image = declare<sync, bytes>("clipboard_image", app);
inline constexpr auto clipboard_files = declare<sync, json>("clipboard_files", app, handles);
inline constexpr auto copy_text_to_clipboard = declare<sync, null>("copy_text_to_clipboard", app, Value<Text>{"text"});
inline constexpr auto copy_file_to_clipboard = declare<sync, null>("copy_file_to_clipboard", app, request);
inline constexpr auto open_web_url = declare<async, null>("open_web_url", app, Value<Text>{"url"});

// Screen capture.
inline constexpr auto capture_screenshot = declare<async, bytes>("capture_screenshot", app);
inline constexpr auto set_screenshot_shortcut =
    declare<async, null>("set_screenshot_shortcut", app, Value<bool>{"enabled"}, Optional<Text>{"shortcut"});
inline constexpr auto set_screenshot_access =
    declare<sync, null>("set_screenshot_access", screenshot_state, Optional<Text>{"token"}, Value<bool>{"unlocked"});
inline constexpr auto set_screenshot_inbox = declare<sync, null>(
    "set_screenshot_inbox", screenshot_state, Value<Text>{"token"}, Optional<Text>{"conversationId"});
// app and state come before the page's values, and id before token; both are Text, so swapping
// them in the body would go unnoticed by the compiler.
inline constexpr auto take_pending_screenshot =
    declare<sync, bytes>("take_pending_screenshot", app, screenshot_state, Value<Text>{"id"}, Value<Text>{"token"});

// Updater.
inline constexpr auto update_status = declare<sync, json>("update_status", updater_state);
inline constexpr auto update_check = declare<async, json>("update_check", updater_state);
inline constexpr auto update_download = declare<async, null>("update_download", updater_state, on_progress);
inline constexpr auto update_download_installer =
    declare<async, null>("update_download_installer", updater_state, on_progress);
inline constexpr auto update_open_installer = declare<async, null>("update_open_installer", app, updater_state);
inline constexpr auto update_apply = declare<sync, null>("update_apply", app, updater_state);
// The one declaration where a value of the page precedes the state; the body's parameters have to
// follow the same order.
inline constexpr auto update_healthy = declare<sync, null>("update_healthy", Value<Text>{"resVersion"}, updater_state);

/// Every declaration, in table order.
inline constexpr auto all = std::tuple(
    message_notifications, show_message_notification, set_notification_hovered, set_notification_privacy,
    set_notification_session, sync_notification_unread, open_message_notification, clear_notification_session,
    dismiss_message_notification, dismiss_conversation_notifications, get_device_name, load_identity_key,
    save_identity_key, seal_recovered_key, open_recovered_key, seal_upload_key, open_upload_key,
    load_login_credential, save_login_credential,
    clear_login_credential, cache_account_messages,
    account_cached_messages, delete_account_cached_messages, begin_download_file, write_download_file,
    finish_download_file, abort_download_file, read_downloaded_file, store_downloaded_file, save_downloaded_file,
    open_downloaded_file, reveal_downloaded_file, delete_downloaded_file, cached_file_exists, attachment_cache_size,
    clear_attachment_cache, dropped_files, release_attachment, read_attachment_range, clipboard_text, clipboard_image,
    clipboard_files, copy_text_to_clipboard, copy_file_to_clipboard, open_web_url, capture_screenshot,
    set_screenshot_shortcut, set_screenshot_access, set_screenshot_inbox, take_pending_screenshot, update_status,
    update_check, update_download, update_download_installer, update_open_installer, update_apply, update_healthy);

}  // namespace commands

/// The program's table: every declared command with its bound body.
const CommandTable& program_commands();

/// Builds a table from the declarations and the bound bodies. Ends the process when a declared
/// command has no body or a body belongs to no declared command.
CommandTable build_command_table(std::vector<CommandEntry> bound);

}  // namespace quorvin::shell
