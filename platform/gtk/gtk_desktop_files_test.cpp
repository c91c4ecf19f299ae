// The save dialog, the opener and the clipboard against a private desktop: xdotool answers the
// dialog, a fake org.freedesktop.FileManager1 and test handlers registered in XDG directories of
// the test's own receive what is shown and opened, xclip is the other clipboard client.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/gtk/gtk_handles.hpp"
#include "platform/gtk/gtk_opener.hpp"
#include "platform/gtk/testing/gui_session.hpp"
#include "platform/image.hpp"
#include "platform/testing/files.hpp"

namespace quorvin::platform::gtk {
namespace {

namespace fs = std::filesystem;
using quorvin::testing::read_text;
using quorvin::testing::write_text;
using testing::pump_until;

/// Runs a program to its end while the main loop keeps serving the clipboard; its output. With
/// `input` the output is not read: xclip's background half, which keeps the selection, would
/// hold the pipe open.
std::string run(const std::vector<std::string>& argv, const std::optional<std::string>& input = std::nullopt) {
  // These pointers refer to the strings in argv, which outlive the spawn; the closing null ends
  // the list for GLib.
  std::vector<const char*> args;
  for (const auto& arg : argv) args.push_back(arg.c_str());
  args.push_back(nullptr);
  ErrorSlot error;
  auto flags = GSubprocessFlags(input ? G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE
                                      : G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  auto process = ObjectRef<GSubprocess>::adopt(g_subprocess_newv(args.data(), flags, error.out()));
  // The failure is returned as if it were output, so a comparison in the calling test shows the
  // reason.
  if (!process) return "spawn failed: " + error.message();
  struct Outcome {
    bool done = false;
    std::string out;
  } outcome;
  // Null when there is no input, matching the flags above that then open no pipe for stdin.
  auto bytes = GBytesPtr(input ? g_bytes_new(input->data(), input->size()) : nullptr);
  g_subprocess_communicate_async(
      process.get(), bytes.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& outcome = *static_cast<Outcome*>(data);
        GBytes* out = nullptr;
        bool finished = g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr);
        // The finish call hands over the bytes, so they are held for release. They are null when
        // the output was silenced, and the result then stays empty.
        GBytesPtr held(out);
        if (finished && held) {
          gsize size = 0;
          auto* raw = static_cast<const char*>(g_bytes_get_data(held.get(), &size));
          // Assigned by size and not as a C string, because image data read through here contains
          // zero bytes.
          outcome.out.assign(raw, size);
        }
        // Set on failure too, so that the wait below ends either way.
        outcome.done = true;
      },
      &outcome);
  EXPECT_TRUE(pump_until([&] { return outcome.done; })) << argv[0];
  return outcome.out;
}

/// Puts `data` on the clipboard from xclip and waits until xclip's background half offers it.
void offer(const std::string& type, const std::string& data) {
  run({"xclip", "-i", "-selection", "clipboard", "-t", type}, data);
  EXPECT_TRUE(pump_until([&] {
    // Each turn of the wait starts another xclip to list the offered types, and the nested run
    // pumps the loop itself.
    return run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}).find(type) != std::string::npos;
  })) << type;
}

// Turns one of the clipboard's asynchronous reads into a blocking one, chosen by member pointer.
// If nothing arrives within 8 seconds the test is marked failed and an access failure stands in
// for the value.
template <class T>
ClipboardRead<T> await_read(void (Clipboard::*read)(std::function<void(ClipboardRead<T>)>)) {
  std::optional<ClipboardRead<T>> got;
  (system_clipboard().get()->*read)([&](ClipboardRead<T> value) { got.emplace(std::move(value)); });
  EXPECT_TRUE(pump_until([&] { return got.has_value(); }, std::chrono::seconds(8)));
  return got ? std::move(*got) : ClipboardRead<T>(ClipboardFailure::access);
}

// Same idea for reveal_in_folder and open_path. The 10 seconds leave room for the 5000 ms that a
// reveal may wait for the file manager before it turns to the folder.
Result<void> await_opener(void (*call)(const fs::path&, OpenerDone), const fs::path& path) {
  std::optional<Result<void>> got;
  call(path, [&](Result<void> result) { got.emplace(std::move(result)); });
  EXPECT_TRUE(pump_until([&] { return got.has_value(); }, std::chrono::seconds(10)));
  return got ? std::move(*got) : Result<void>(make_error("no answer"));
}

// The handler scripts write a .part file and rename it, so once the final name exists its content
// is complete.
bool wait_for_file(const fs::path& path) {
  return pump_until([&] { return fs::exists(path); }, std::chrono::seconds(20));
}

// The session and the directory tree are set up once and shared by the tests of this suite, so
// files left by one test remain visible to the next.
class DesktopFiles : public ::testing::Test {
 protected:
  // The environment has to be complete before GTK is initialised, because GLib keeps the XDG
  // directories it finds on first use.
  static void SetUpTestSuite() {
    auto started = testing::GuiSession::start();
    ASSERT_TRUE(started) << started.message();
    session = std::move(started).value().release();
    // A writable array and not a literal, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/quorvin-desktop-XXXXXX";
    root = ::mkdtemp(pattern);
    // Serves as XDG_CONFIG_DIRS below, so no system-wide default applications get in.
    fs::create_directories(root / "empty");
    // The system's MIME database and icons, but none of its applications.
    fs::create_directories(root / "share");
    fs::create_directory_symlink("/usr/share/mime", root / "share/mime");
    fs::create_directory_symlink("/usr/share/icons", root / "share/icons");
    fs::create_directory_symlink("/usr/share/glib-2.0", root / "share/glib-2.0");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "empty").c_str(), 1);
    // Handlers that write what they were given to a file named after their kind.
    std::string mimeapps = "[Default Applications]\n";
    // Each round makes a script, a desktop entry that runs it and a default for one type. For
    // "text" that is text.sh, quorvin-test-text.desktop and the line
    // "text/plain=quorvin-test-text.desktop"; the script leaves its argument in text.received.
    for (auto [kind, type] : {std::pair{"folder", "inode/directory"}, {"text", "text/plain"}}) {
      auto handler = root / (std::string(kind) + ".sh");
      auto received = root / (std::string(kind) + ".received");
      write_text(handler, "#!/bin/sh\nprintf '%s' \"$1\" > '" + received.string() + ".part'\nmv '" + received.string() +
                              ".part' '" + received.string() + "'\n");
      // The script is started as a program by the desktop entry, so it needs the execute
      // permission.
      fs::permissions(handler, fs::perms::owner_all);
      write_text(root / "data/applications" / ("quorvin-test-" + std::string(kind) + ".desktop"),
                 "[Desktop Entry]\nType=Application\nName=Test\nExec=" + handler.string() + " %u\nMimeType=" + type +
                     ";\nNoDisplay=true\n");
      mimeapps += std::string(type) + "=quorvin-test-" + kind + ".desktop\n";
    }
    write_text(root / "config/mimeapps.list", mimeapps);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // The checking variant reports a missing display to the test, where gtk_init would end the
    // process.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete session;
    // Passing an error code keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  static inline testing::GuiSession* session = nullptr;
  static inline fs::path root;
};

// Exercises both directions: what this process writes is read back by xclip, and what xclip offers
// is read by this process. The order matters, as each write or offer replaces the previous
// clipboard content.
TEST_F(DesktopFiles, ClipboardAgainstAnotherClient) {
  auto clipboard = system_clipboard();
  ASSERT_EQ(clipboard->write_text("中文剪贴板"), std::nullopt);
  EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard"}), "中文剪贴板");

  offer("UTF8_STRING", "外部的文字");
  auto text = await_read(&Clipboard::read_text);
  ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(text));
  // Alternative 0 is a read that worked. The optional inside it tells whether the wanted kind was
  // there, so an empty one is not a failure.
  EXPECT_EQ(std::get<0>(text), std::optional<std::string>("外部的文字"));
  // The clipboard still holds only the text from xclip at this point.
  auto no_files = await_read(&Clipboard::read_files);
  EXPECT_EQ(std::get<0>(no_files), std::nullopt) << "text is no file list";

  // PNG and BMP put on by another client come back as PNG.
  auto pixbuf = ObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2));
  gdk_pixbuf_fill(pixbuf.get(), 0x3366ccff);
  for (auto [format, type] : {std::pair{"png", "image/png"}, {"bmp", "image/bmp"}}) {
    auto file = root / (std::string("image.") + format);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf.get(), file.c_str(), format, nullptr, nullptr));
    // read_text serves for the image file as well, as the string carries its raw bytes to xclip.
    offer(type, read_text(file));
    auto image = await_read(&Clipboard::read_image);
    ASSERT_TRUE(std::holds_alternative<std::optional<std::vector<std::uint8_t>>>(image)) << format;
    ASSERT_TRUE(std::get<0>(image)) << format << ": no image offered";
    auto png = png_image(*std::get<0>(image));
    ASSERT_TRUE(png) << format;
    // The picture is 3 by 2, so width and height mixed up on the way would show.
    EXPECT_EQ(png->width, 3);
    EXPECT_EQ(png->height, 2);
  }

  // The space in the name makes the escaping visible: it has to appear as %20 in the URI forms and
  // as itself in the plain text form.
  auto listed = root / "listed file.txt";
  write_text(listed, "listed");
  offer("text/uri-list", "file://" + root.string() + "/listed%20file.txt\r\n");
  auto files = await_read(&Clipboard::read_files);
  ASSERT_TRUE(std::holds_alternative<std::optional<std::vector<std::string>>>(files));
  // The line end that the offered list carried is not part of the URI that comes back.
  EXPECT_EQ(*std::get<0>(files), std::vector<std::string>{"file://" + root.string() + "/listed%20file.txt"});

  // A file copy offers the three forms file managers paste from.
  ASSERT_EQ(clipboard->write_file(listed), std::nullopt);
  EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"}),
            "file://" + root.string() + "/listed%20file.txt\r\n");
  // This form starts with the operation on a line of its own and, unlike the URI list, has no line
  // break at its end.
  EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard", "-t", "x-special/gnome-copied-files"}),
            "copy\nfile://" + root.string() + "/listed%20file.txt");
  EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}), listed.string());

  std::vector<std::uint8_t> png_bytes;
  {
    gchar* buffer = nullptr;
    gsize size = 0;
    bool saved = gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr);
    // Held before the assertion, which returns from the test on failure, so the buffer is freed on
    // that path too.
    GCharPtr held(buffer);
    ASSERT_TRUE(saved);
    png_bytes.assign(held.get(), held.get() + size);
  }
  ASSERT_EQ(clipboard->write_image(png_bytes), std::nullopt);
  auto offered = run({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"});
  // Checks that the offered data decodes as an image, not that the bytes equal those written.
  EXPECT_TRUE(png_image(std::vector<std::uint8_t>(offered.begin(), offered.end())));
  // Three bytes that form no image must be refused by the write itself.
  EXPECT_EQ(clipboard->write_image({1, 2, 3}), ClipboardFailure::convert);
}

using GDBusNodeInfoPtr = std::unique_ptr<GDBusNodeInfo, HandleDeleter<GDBusNodeInfo, g_dbus_node_info_unref>>;

// The fake file manager: records the URIs ShowItems was given.
struct FakeFileManager {
  // A connection of its own, apart from the shared one that g_bus_get returns to the opener, so a
  // request travels over the bus as it would to another program.
  ObjectRef<GDBusConnection> bus;
  // The ids of the owned name and of the registered object, kept for stop.
  guint owner = 0;
  guint registration = 0;
  std::vector<std::string> shown;

  // The object is registered before the name is requested, so a caller that sees the name owned
  // also finds the method. The fake passes its own address as callback data and must stay in place
  // until stop.
  void start(const std::string& address) {
    ErrorSlot error;
    bus = ObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    ASSERT_TRUE(bus) << error.message();
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";
    // The registration keeps its own reference to the interface.
    GDBusNodeInfoPtr info(g_dbus_node_info_new_for_xml(xml, nullptr));
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto& self = *static_cast<FakeFileManager*>(data);
          GVariantIter* uris = nullptr;
          const gchar* startup = nullptr;
          // The iterator is newly allocated and is held for release, while the startup string only
          // points into the parameters. The URIs are borrowed too, and push_back copies them.
          g_variant_get(parameters, "(as&s)", &uris, &startup);
          GVariantIterPtr held(uris);
          const gchar* uri = nullptr;
          while (g_variant_iter_next(held.get(), "&s", &uri)) self.shown.push_back(uri);
          // An empty reply is enough: items_shown takes any reply as success. Without one the
          // opener would wait for its timeout.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    registration = g_dbus_connection_register_object(bus.get(), "/org/freedesktop/FileManager1", info->interfaces[0],
                                                     &vtable, this, nullptr, nullptr);
    bool owned = false;
    owner = g_bus_own_name_on_connection(
        bus.get(), "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, &owned,
        nullptr);
    // Ownership of the name is reported through the main loop, so it has to be pumped before a
    // test may rely on the fake.
    ASSERT_TRUE(pump_until([&] { return owned; }));
  }
  // To be called explicitly, as nothing else gives up the name. Afterwards the name has no owner
  // on the bus, which is the state the fallback needs.
  void stop() {
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(bus.get(), registration);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    bus = {};
  }
};

// Reveals the same file twice, first with the fake file manager running and then without it, so
// both ways through the opener are taken.
TEST_F(DesktopFiles, RevealAsksTheFileManagerAndFallsBackToTheFolder) {
  auto file = root / "shown dir" / "saved.pdf";
  write_text(file, "pdf");
  FakeFileManager manager;
  manager.start(session->bus_address());
  EXPECT_TRUE(await_opener(reveal_in_folder, file));
  EXPECT_EQ(manager.shown, std::vector<std::string>{"file://" + root.string() + "/shown%20dir/saved.pdf"});
  manager.stop();

  EXPECT_TRUE(await_opener(reveal_in_folder, file)) << "the folder opens instead";
  // The opener's success only says that the handler was started, so its file has to be waited for.
  ASSERT_TRUE(wait_for_file(root / "folder.received"));
  // The handler is expected to get a plain path, with the space itself and not the %20 of the URI.
  EXPECT_EQ(read_text(root / "folder.received"), (root / "shown dir").string());
}

TEST_F(DesktopFiles, OpenStartsTheHandlerOfTheFilesType) {
  auto file = root / "notes.txt";
  write_text(file, "notes");
  EXPECT_TRUE(await_opener(open_path, file));
  ASSERT_TRUE(wait_for_file(root / "text.received"));
  EXPECT_EQ(read_text(root / "text.received"), file.string());
  // This file is not written by the test and no handler is set up for its ending, so the opener
  // must answer with an error.
  EXPECT_FALSE(await_opener(open_path, root / "no-handler.zzq-unknown"));
}

// Drives the real dialog with simulated keys, and the loop must be pumped throughout: the dialog
// is shown on a later turn, and run keeps it responsive while xdotool works.
TEST_F(DesktopFiles, TheSaveDialogAnswersWithTheTypedPath) {
  std::optional<SaveDialogAnswer> answer;
  show_save_dialog(nullptr, "report.pdf", [&](SaveDialogAnswer given) { answer = std::move(given); });
  auto target = root / "chosen.pdf";
  // No window manager: find the dialog by its program, focus it, type the path.
  std::string window;
  ASSERT_TRUE(pump_until(
      [&] {
        auto found = run({"xdotool", "search", "--onlyvisible", "--classname", g_get_prgname()});
        // The search prints one window per line and the first is taken. Without a line break find
        // gives npos and the whole output is kept; empty output means that the dialog is not up
        // yet, so the search is repeated.
        window = found.substr(0, found.find('\n'));
        return !window.empty();
      },
      std::chrono::seconds(20)));
  run({"xdotool", "windowfocus", "--sync", window});
  // Selects the suggested name, so that the typed path replaces it and is not added to it.
  run({"xdotool", "key", "--window", window, "ctrl+a"});
  // The absolute path sets the folder together with the name, whatever folder the dialog opened
  // in.
  run({"xdotool", "type", "--window", window, "--delay", "5", target.string()});
  run({"xdotool", "key", "--window", window, "Return"});
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  EXPECT_FALSE(answer->cancelled);
  EXPECT_EQ(answer->path, target);
}

}  // namespace
}  // namespace quorvin::platform::gtk
