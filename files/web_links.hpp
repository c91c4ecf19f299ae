#pragma once
// Opening links from messages in the user's default browser, never inside the webview. Only
// http and https addresses with a host are opened, and what is opened is the normalised form
// of the address, not the text as received.

#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/completion.hpp"
#include "platform/result.hpp"

namespace quorvin::files {

/// Checks a link and answers its normalised text (scheme and host in lower case, host in its
/// ASCII form, an empty path as "/", the default port dropped, unsafe characters
/// percent-encoded), or the message for the user.
Result<std::string> validate_web_url(std::string_view text);

/// The user text for a failed browser start with the shell's code.
std::string open_failure_text(int code);

/// Starts the default browser on a normalised address; nullopt or the failure text.
std::optional<std::string> shell_open_url(platform::App& app, const std::string& url);

/// Command body: checks the link, then opens it on a blocking job, which answers.
void open_web_url(platform::App& app, std::string url, platform::Completion<void> done);

}  // namespace quorvin::files
