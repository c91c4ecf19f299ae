// The save dialog, showing a file in its folder and opening a file with its default
// application.

#include <gio/gio.h>

#include <chrono>
#include <future>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_opener.hpp"

namespace quorvin::platform::gtk {
namespace {

using DialogAnswered = std::function<void(SaveDialogAnswer)>;

// Translates the chooser's response into a SaveDialogAnswer and hands it to the callback that
// show_save_dialog stored. An accepted choice without a local path leaves the answer as it was
// constructed: neither a path nor the cancelled mark is set.
void dialog_responded(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Our reference from creation, dropped once answered; the handler's data goes with the dialog.
  auto created = ObjectRef<GtkNativeDialog>::adopt(dialog);
  auto& answered = *static_cast<DialogAnswered*>(data);
  SaveDialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The chooser hands over a new reference here, so it is adopted and not counted again.
    auto file = ObjectRef<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    if (file) {
      // GIO gives null for a file that has no local path, such as one on some remote locations.
      GCharPtr path(g_file_get_path(file.get()));
      if (path) answer.path = std::filesystem::path(path.get());
    }
  } else {
    // Every response other than accept lands here, closing the dialog included.
    answer.cancelled = true;
  }
  answered(std::move(answer));
}

// Has the signature of a GClosureNotify, so GLib runs it when the signal connection's closure is
// finished with; this pairs with the new in show_save_dialog.
void free_answered(gpointer data, GClosure*) { delete static_cast<DialogAnswered*>(data); }

/// The state of one opener call across its asynchronous steps.
struct OpenerCall {
  std::string uri;
  std::string folder_uri;
  OpenerDone done;
};

// Last step of both opening and revealing by fallback. It takes back the ownership that launch_uri
// released, so the call is freed on return whichever way the launch went, and done gets its one
// answer here.
void launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<OpenerCall> call(static_cast<OpenerCall*>(data));
  ErrorSlot error;
  if (g_app_info_launch_default_for_uri_finish(result, error.out()))
    call->done(success());
  else
    call->done(make_error(error.message()));
}

// Ownership passes through the C callback's data pointer: release() here is matched by the
// unique_ptr in launched.
void launch_uri(std::unique_ptr<OpenerCall> call, const std::string& uri) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, launched, call.release());
}

// Only whether a reply came matters; its content is not read. A null reply covers a D-Bus error as
// well as the timeout set in bus_ready.
void items_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<OpenerCall> call(static_cast<OpenerCall*>(data));
  ErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (reply) return call->done(success());
  // No file manager owns the name, or it failed: open the folder itself, without a selection.
  auto folder = call->folder_uri;
  launch_uri(std::move(call), folder);
}

// Second step of reveal_in_folder, once the session bus is there or has failed. Without a bus no
// file manager can be asked, so the folder is opened directly.
void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<OpenerCall> call(static_cast<OpenerCall*>(data));
  ErrorSlot error;
  auto bus = ObjectRef<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  if (!bus) {
    // Copied before the move: reading call->folder_uri in the same argument list as
    // std::move(call) could go through a pointer already emptied.
    auto folder = call->folder_uri;
    return launch_uri(std::move(call), folder);
  }
  // The ^as format takes a null-terminated array and copies the strings into the variant, so these
  // pointers into the call need not outlive this statement. The timeout is 5000 ms, after which
  // items_shown falls back to the folder.
  const gchar* uris[] = {call->uri.c_str(), nullptr};
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, items_shown, call.release());
}

std::string file_uri(const std::filesystem::path& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

}  // namespace

// Returns before the dialog is visible; the answer comes later from the main loop, through
// dialog_responded. The parent may be null.
void show_save_dialog(GtkWindow* parent, const std::string& suggested_name,
                      std::function<void(SaveDialogAnswer)> answered) {
  // A native chooser is not a widget and no window owns it, so this creation reference is what
  // keeps it alive until the response.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect_data(dialog, "response", G_CALLBACK(dialog_responded), new DialogAnswered(std::move(answered)),
                        free_answered, GConnectFlags(0));
  // Building the chooser and showing it each hold the main loop for about 45 ms (measured in the
  // download benchmark): shown on a later turn, so that what is queued in between runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // The creation reference still holds the dialog here, as it cannot be answered before it
        // is shown. Removing the source makes this run once.
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(data));
        return G_SOURCE_REMOVE;
      },
      dialog, nullptr);
}

// A path that has no URI is answered at once, inside this call; otherwise done runs later from the
// main loop, after bus_ready and perhaps items_shown and launched.
void reveal_in_folder(const std::filesystem::path& path, OpenerDone done) {
  auto uri = file_uri(path);
  auto folder = file_uri(path.parent_path());
  if (uri.empty() || folder.empty()) return done(make_error("not an absolute path"));
  auto call = std::make_unique<OpenerCall>(OpenerCall{uri, folder, std::move(done)});
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, call.release());
}

void open_path(const std::filesystem::path& path, OpenerDone done) {
  auto uri = file_uri(path);
  if (uri.empty()) return done(make_error("not an absolute path"));
  // The folder stays empty because only the reveal steps read it.
  launch_uri(std::make_unique<OpenerCall>(OpenerCall{uri, {}, std::move(done)}), uri);
}

// Blocks the calling thread while the dialog runs on the main one, and returns its answer through
// a promise.
Result<SaveDialogAnswer> GtkApp::dialog_save_file(const std::string& suggested_name) {
  // Waiting here on the main thread would deadlock; nesting the loop would let other commands
  // run inside this one.
  if (on_main_thread()) return make_error("the save dialog cannot be awaited on the main thread");
  // Shared because std::function needs copyable captures and a promise is not copyable. It also
  // lets a late answer find a live promise after this function has given up.
  auto promise = std::make_shared<std::promise<SaveDialogAnswer>>();
  auto future = promise->get_future();
  auto posted = m_main.post([this, suggested_name, promise] {
    GtkWindow* parent = nullptr;
    if (auto main = gtk_window("main"); main && !main->destroyed()) parent = main->gtk_window();
    show_save_dialog(parent, suggested_name, [promise](SaveDialogAnswer answer) { promise->set_value(std::move(answer)); });
  });
  if (!posted) return posted.error();
  // The wait wakes every 200 ms to see whether the loop has ended, since no answer could arrive
  // after that.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    if (m_main.ended()) return make_error(std::string(loop_ended_text));
  return future.get();
}

// May be called from any thread: done hears true only for the accept button, and false when the
// question could not be posted, in that case on the caller's own thread.
void GtkApp::dialog_ask(const std::string& title, const std::string& detail, const std::string& accept_label,
                        std::function<void(bool)> done) {
  auto posted = m_main.run_or_post([this, title, detail, accept_label, done] {
    GtkWindow* parent = nullptr;
    if (auto main = gtk_window("main"); main && !main->destroyed()) parent = main->gtk_window();
    // The text goes through "%s" so that a percent sign in a title is not taken for a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL, accept_label.c_str(), GTK_RESPONSE_ACCEPT,
                           nullptr);
    // Return or a stray click never opens the file.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    using Answer = std::function<void(bool)>;
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer data) {
          // The callback is copied out first, since its storage belongs to the signal connection
          // of the dialog being destroyed. It then runs with the dialog already gone.
          auto answer = *static_cast<Answer*>(data);
          gtk_widget_destroy(GTK_WIDGET(shown));
          answer(response == GTK_RESPONSE_ACCEPT);
        }),
        new Answer(done), [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, GConnectFlags(0));
    gtk_widget_show_all(dialog);
  });
  if (!posted) done(false);
}

// Does nothing off the main thread, and returns without waiting for the dialog to be closed.
void GtkApp::show_failure_dialog(const std::string& title, const std::string& text) {
  if (!on_main_thread()) return;
  GtkWindow* parent = nullptr;
  if (auto main = gtk_window("main"); main && !main->destroyed()) parent = main->gtk_window();
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  ++m_failure_dialogs;
  // Not run in a nested loop: the response closes it, and an exit asked for meanwhile ends the
  // loop only then.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
                     auto* app = static_cast<GtkApp*>(data);
                     gtk_widget_destroy(GTK_WIDGET(self));
                     // Only the last open dialog may end the loop. With two open and an exit
                     // requested, the first close takes the count from 2 to 1 and the loop goes
                     // on; the second reaches 0 and quits.
                     if (--app->m_failure_dialogs == 0 && app->m_exit_requested && app->m_running) gtk_main_quit();
                   }),
                   this);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

// Path and callback are captured by value because a posted task can run after the caller's
// references are gone. If posting fails, done gets that error right here.
void GtkApp::opener_reveal_in_folder(const std::filesystem::path& path, OpenerDone done) {
  auto posted = m_main.run_or_post([path, done] { reveal_in_folder(path, done); });
  if (!posted) done(posted.error());
}

void GtkApp::opener_open_path(const std::filesystem::path& path, OpenerDone done) {
  auto posted = m_main.run_or_post([path, done] { open_path(path, done); });
  if (!posted) done(posted.error());
}

}  // namespace quorvin::platform::gtk
