#pragma once
// The desktop's default handler for a web address (gtk_opener.cpp).

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_files.hpp"
#include "platform/opener.hpp"

namespace quorvin::platform::gtk {

/// Starts the handler registered for the address's scheme; blocks until it was started or
/// refused.
std::optional<OpenUrlFailure> launch_default_for_uri(const std::string& url);

// Main thread only (gtk_desktop_files.cpp, gtk_clipboard.cpp); answers arrive on the main loop.

/// A GtkFileChooserNative to save with, transient for `parent`, overwrite confirmation on.
void show_save_dialog(GtkWindow* parent, const std::string& suggested_name,
                      std::function<void(SaveDialogAnswer)> answered);
/// org.freedesktop.FileManager1.ShowItems; without an answer in 5 s or an owner, the folder
/// itself opens with its default handler.
void reveal_in_folder(const std::filesystem::path& path, OpenerDone done);
/// The default application for the file's type, through GIO.
void open_path(const std::filesystem::path& path, OpenerDone done);
/// The CLIPBOARD selection.
std::shared_ptr<Clipboard> system_clipboard();
/// From now on, a file list a page copies is kept inside the process: the clipboard is given
/// back the copy's text and HTML alone, and the list's entries are refused for the run when
/// another owner offers them.
void watch_page_clipboard();

}  // namespace quorvin::platform::gtk
