// The CLIPBOARD selection through GTK's asynchronous requests. A read first asks for the
// targets, then for the one kind of content wanted; each read gives up after 5 s, because an
// owner that never answers would otherwise hold it for GTK's own 30 s. The gtk_clipboard_wait_*
// calls are never used: they nest the main loop.

#include <filesystem>
#include <memory>
#include <set>

#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_opener.hpp"
#include "platform/uri_list.hpp"

namespace quorvin::platform::gtk {
namespace {

constexpr guint read_timeout_seconds = 5;
constexpr const char* uri_list_target = "text/uri-list";
constexpr const char* gnome_files_target = "x-special/gnome-copied-files";

// Null where the display has no seat (a Wayland compositor without input devices): a Wayland
// clipboard belongs to a seat, and GTK crashes setting one without.
GtkClipboard* clipboard_selection() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !gdk_display_get_default_seat(display)) return nullptr;
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

/// One read: answered once, by its content or by the time-out, whichever comes first. GTK's
/// callbacks each hold a reference, so the state outlives a late answer.
template <class T>
struct PendingRead : std::enable_shared_from_this<PendingRead<T>> {
  std::function<void(ClipboardRead<T>)> done;
  bool answered = false;
  guint timeout = 0;

  void answer(ClipboardRead<T> value) {
    if (answered) return;
    answered = true;
    if (timeout) g_source_remove(timeout);
    timeout = 0;
    done(std::move(value));
  }
};

template <class T>
using ReadRef = std::shared_ptr<PendingRead<T>>;

template <class T>
gpointer hold(const ReadRef<T>& read) {
  return new ReadRef<T>(read);
}

template <class T>
ReadRef<T> take(gpointer data) {
  std::unique_ptr<ReadRef<T>> held(static_cast<ReadRef<T>*>(data));
  return *held;
}

template <class T>
ReadRef<T> start_read(std::function<void(ClipboardRead<T>)> done) {
  auto read = std::make_shared<PendingRead<T>>();
  read->done = std::move(done);
  read->timeout = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, read_timeout_seconds,
      [](gpointer data) -> gboolean {
        auto& read = *static_cast<ReadRef<T>*>(data);
        read->timeout = 0;
        read->answer(ClipboardFailure::access);
        return G_SOURCE_REMOVE;
      },
      hold(read), [](gpointer data) { delete static_cast<ReadRef<T>*>(data); });
  return read;
}

/// Asks for the targets, then hands them to `next` unless the read was answered meanwhile.
template <class T>
void with_targets(ReadRef<T> read, void (*next)(ReadRef<T>, GdkAtom* atoms, gint count)) {
  GtkClipboard* clipboard = clipboard_selection();
  if (!clipboard) {
    read->answer(ClipboardFailure::open);
    return;
  }
  struct Step {
    ReadRef<T> read;
    void (*next)(ReadRef<T>, GdkAtom*, gint);
  };
  gtk_clipboard_request_targets(
      clipboard,
      [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
        std::unique_ptr<Step> step(static_cast<Step*>(data));
        if (step->read->answered) return;
        step->next(step->read, atoms, atoms ? count : 0);
      },
      new Step{std::move(read), next});
}

bool has_target(GdkAtom* atoms, gint count, const char* name) {
  GdkAtom wanted = gdk_atom_intern(name, FALSE);
  for (gint i = 0; i < count; ++i)
    if (atoms[i] == wanted) return true;
  return false;
}

using Text = std::optional<std::string>;
using Image = std::optional<std::vector<std::uint8_t>>;
using Files = std::optional<std::vector<std::string>>;

void read_text_content(ReadRef<Text> read, GdkAtom* atoms, gint count) {
  if (!gtk_targets_include_text(atoms, count)) return read->answer(Text());
  gtk_clipboard_request_text(
      clipboard_selection(),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        auto read = take<Text>(data);
        if (!text) return read->answer(ClipboardFailure::access);
        read->answer(Text(text));
      },
      hold(read));
}

void read_image_content(ReadRef<Image> read, GdkAtom* atoms, gint count) {
  // Any target gdk-pixbuf can load counts as an image.
  if (!gtk_targets_include_image(atoms, count, FALSE)) return read->answer(Image());
  gtk_clipboard_request_image(
      clipboard_selection(),
      [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
        auto read = take<Image>(data);
        if (!pixbuf) return read->answer(ClipboardFailure::access);
        gchar* buffer = nullptr;
        gsize size = 0;
        bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
        GCharPtr held(buffer);
        if (!saved) return read->answer(ClipboardFailure::convert);
        std::vector<std::uint8_t> png(held.get(), held.get() + size);
        read->answer(Image(std::move(png)));
      },
      hold(read));
}

/// What a file copy offers, kept until another owner takes the clipboard.
struct OfferedFile {
  std::string uri;
  std::string path;
};

/// The file copy of ours the clipboard offers now; null once another owner (the page included)
/// has taken it. Main thread only.
OfferedFile* live_offer = nullptr;

/// Whether a window of this process owns the CLIPBOARD. A page's copy of a uri-list is offered
/// by our own process (WebKit's UI process puts it there), so a file list read while we own the
/// selection and offer no copy of ours came from a page: it names whatever the page chose. GDK
/// answers another client's owner as a foreign window.
bool owned_here() {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* owner = display ? gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
  return owner && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN;
}

/// Every entry of a file list a page of this process put on the clipboard this run, as its
/// local path where it names one. Such a list may come back through another owner (a clipboard
/// manager that read it before it was replaced, an xclip re-offering it): it is still the page's.
/// Main thread only.
std::set<std::string> page_entries;

std::string entry_key(const std::string& entry) {
  if (auto path = file_uri_local_path(entry)) return std::filesystem::path(*path).lexically_normal().string();
  return entry;
}

std::vector<std::string> without_page_entries(std::vector<std::string> entries) {
  std::erase_if(entries, [](const std::string& entry) { return page_entries.contains(entry_key(entry)); });
  return entries;
}

void read_files_content(ReadRef<Files> read, GdkAtom* atoms, gint count) {
  const char* target = has_target(atoms, count, uri_list_target)     ? uri_list_target
                       : has_target(atoms, count, gnome_files_target) ? gnome_files_target
                                                                      : nullptr;
  if (!target) return read->answer(Files());
  if (owned_here()) {
    if (!live_offer) return read->answer(Files());
    return read->answer(Files(std::vector<std::string>{live_offer->uri}));
  }
  gtk_clipboard_request_contents(
      clipboard_selection(), gdk_atom_intern(target, FALSE),
      [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
        auto read = take<Files>(data);
        gint length = selection ? gtk_selection_data_get_length(selection) : -1;
        if (length < 0) return read->answer(ClipboardFailure::access);
        std::string_view text(reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)),
                              static_cast<std::size_t>(length));
        // Ownership may have passed to a page meanwhile.
        if (owned_here() && !live_offer) return read->answer(Files());
        auto lines = uri_list_entries(text);
        // x-special/gnome-copied-files begins with the operation ("copy" or "cut").
        auto name = GCharPtr(gdk_atom_name(gtk_selection_data_get_target(selection)));
        if (name && std::string_view(name.get()) == gnome_files_target && !lines.empty()) lines.erase(lines.begin());
        read->answer(Files(without_page_entries(std::move(lines))));
      },
      hold(read));
}

enum OfferedTarget : guint { offer_uri_list, offer_gnome_files, offer_text };

void provide_file(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto& file = *static_cast<OfferedFile*>(data);
  std::string text;
  switch (info) {
    case offer_uri_list:
      text = file.uri + "\r\n";
      break;
    case offer_gnome_files:
      text = "copy\n" + file.uri;
      break;
    default:
      gtk_selection_data_set_text(selection, file.path.c_str(), -1);
      return;
  }
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
}

void release_file(GtkClipboard*, gpointer data) {
  auto* offered = static_cast<OfferedFile*>(data);
  if (live_offer == offered) live_offer = nullptr;
  delete offered;
}

/// A clipboard manager, where one runs, keeps the content after the program ends.
void allow_store(GtkClipboard* clipboard) { gtk_clipboard_set_can_store(clipboard, nullptr, 0); }

/// The text and HTML of a page's copy, offered again without its file list.
struct PageCopy {
  std::optional<std::string> text;
  std::optional<std::string> html;
};

enum PageCopyTarget : guint { page_copy_text, page_copy_html };
constexpr const char* html_target = "text/html";

void provide_page_copy(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto& copy = *static_cast<PageCopy*>(data);
  if (info == page_copy_html && copy.html) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(copy.html->data()), static_cast<gint>(copy.html->size()));
  } else if (info == page_copy_text && copy.text) {
    gtk_selection_data_set_text(selection, copy.text->c_str(), static_cast<gint>(copy.text->size()));
  }
}

/// Counts the changes of the CLIPBOARD's owner: a sweep of a page's copy that took several reads
/// puts nothing back once the content changed meanwhile.
unsigned owner_changes = 0;

/// A page's copy whose content is being read, before it is offered again.
struct PageSweep {
  unsigned change = 0;
  PageCopy copy;
  int pending = 0;
};

using GtkTargetListPtr = std::unique_ptr<GtkTargetList, HandleDeleter<GtkTargetList, gtk_target_list_unref>>;

/// A target table of gtk_target_table_new_from_list; the clipboard copies what it is given.
struct TargetTable {
  GtkTargetEntry* entries = nullptr;
  gint count = 0;
  TargetTable() = default;
  TargetTable(const TargetTable&) = delete;
  TargetTable& operator=(const TargetTable&) = delete;
  ~TargetTable() {
    if (entries) gtk_target_table_free(entries, count);
  }
};

void finish_sweep(const std::shared_ptr<PageSweep>& sweep) {
  if (--sweep->pending > 0 || sweep->change != owner_changes || !owned_here() || live_offer) return;
  auto* clipboard = clipboard_selection();
  if (!sweep->copy.text && !sweep->copy.html) {
    gtk_clipboard_clear(clipboard);
    return;
  }
  TargetTable targets;
  {
    GtkTargetListPtr list(gtk_target_list_new(nullptr, 0));
    if (sweep->copy.text) gtk_target_list_add_text_targets(list.get(), page_copy_text);
    if (sweep->copy.html)
      gtk_target_list_add(list.get(), gdk_atom_intern_static_string(html_target), 0, page_copy_html);
    targets.entries = gtk_target_table_new_from_list(list.get(), &targets.count);
  }
  auto* copy = new PageCopy(std::move(sweep->copy));
  if (gtk_clipboard_set_with_data(clipboard, targets.entries, static_cast<guint>(targets.count), provide_page_copy,
                                  [](GtkClipboard*, gpointer data) { delete static_cast<PageCopy*>(data); }, copy))
    allow_store(clipboard);
  else
    delete copy;
}

/// The page's content of one target, or none.
void read_page_target(const std::shared_ptr<PageSweep>& sweep, const char* target,
                      void (*keep)(PageSweep&, std::string)) {
  struct Step {
    std::shared_ptr<PageSweep> sweep;
    void (*keep)(PageSweep&, std::string);
  };
  ++sweep->pending;
  gtk_clipboard_request_contents(
      clipboard_selection(), gdk_atom_intern(target, FALSE),
      [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
        std::unique_ptr<Step> step(static_cast<Step*>(data));
        gint length = selection ? gtk_selection_data_get_length(selection) : -1;
        if (length >= 0)
          step->keep(*step->sweep, std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)),
                                               static_cast<std::size_t>(length)));
        finish_sweep(step->sweep);
      },
      new Step{sweep, keep});
}

/// A file list offered while this process owns the CLIPBOARD and no file copy of ours is live
/// came from a page (WebKit's UI process exports a page's copy): its entries are remembered and
/// the clipboard is given back its text and HTML alone, so the list never leaves the process.
void sweep_page_copy(GdkAtom* atoms, gint count) {
  bool files = has_target(atoms, count, uri_list_target) || has_target(atoms, count, gnome_files_target);
  if (!files || !owned_here() || live_offer) return;
  auto sweep = std::make_shared<PageSweep>();
  sweep->change = owner_changes;
  sweep->pending = 1;
  for (const char* target : {uri_list_target, gnome_files_target}) {
    if (!has_target(atoms, count, target)) continue;
    read_page_target(sweep, target, [](PageSweep&, std::string list) {
      for (const auto& entry : uri_list_entries(list))
        if (entry != "copy" && entry != "cut") page_entries.insert(entry_key(entry));
    });
  }
  if (gtk_targets_include_text(atoms, count)) {
    ++sweep->pending;
    gtk_clipboard_request_text(
        clipboard_selection(),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<std::shared_ptr<PageSweep>> held(static_cast<std::shared_ptr<PageSweep>*>(data));
          if (text) (*held)->copy.text = text;
          finish_sweep(*held);
        },
        new std::shared_ptr<PageSweep>(sweep));
  }
  if (has_target(atoms, count, html_target))
    read_page_target(sweep, html_target, [](PageSweep& sweep, std::string html) { sweep.copy.html = std::move(html); });
  finish_sweep(sweep);
}

void clipboard_owner_changed(GtkClipboard* clipboard, GdkEvent*, gpointer) {
  ++owner_changes;
  if (!owned_here() || live_offer) return;
  gtk_clipboard_request_targets(
      clipboard, [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer) { sweep_page_copy(atoms, atoms ? count : 0); },
      nullptr);
}

class GtkSystemClipboard final : public Clipboard {
 public:
  void read_text(std::function<void(ClipboardRead<Text>)> done) override {
    with_targets(start_read<Text>(std::move(done)), read_text_content);
  }
  void read_image(std::function<void(ClipboardRead<Image>)> done) override {
    with_targets(start_read<Image>(std::move(done)), read_image_content);
  }
  void read_files(std::function<void(ClipboardRead<Files>)> done) override {
    with_targets(start_read<Files>(std::move(done)), read_files_content);
  }

  std::optional<ClipboardFailure> write_text(const std::string& text) override {
    auto* clipboard = clipboard_selection();
    if (!clipboard) return ClipboardFailure::open;
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    allow_store(clipboard);
    return std::nullopt;
  }

  std::optional<ClipboardFailure> write_image(const std::vector<std::uint8_t>& bytes) override {
    auto loader = ObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    bool loaded = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), nullptr);
    loaded = gdk_pixbuf_loader_close(loader.get(), nullptr) && loaded;
    GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!pixbuf) return ClipboardFailure::convert;
    auto* clipboard = clipboard_selection();
    if (!clipboard) return ClipboardFailure::open;
    // GTK offers image/png and the other formats gdk-pixbuf can write.
    gtk_clipboard_set_image(clipboard, pixbuf);
    allow_store(clipboard);
    return std::nullopt;
  }

  std::optional<ClipboardFailure> write_file(const std::filesystem::path& path) override {
    auto* clipboard = clipboard_selection();
    if (!clipboard) return ClipboardFailure::open;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) return ClipboardFailure::access;
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>(uri_list_target), 0, offer_uri_list},
        {const_cast<gchar*>(gnome_files_target), 0, offer_gnome_files},
        {const_cast<gchar*>("UTF8_STRING"), 0, offer_text},
    };
    auto* offered = new OfferedFile{uri.get(), path.string()};
    if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), provide_file, release_file, offered)) {
      delete offered;
      return ClipboardFailure::access;
    }
    // Set after the call: replacing the content releases the previous offer first.
    live_offer = offered;
    allow_store(clipboard);
    return std::nullopt;
  }
};

}  // namespace

void watch_page_clipboard() {
  static bool watching = false;
  GtkClipboard* clipboard = clipboard_selection();
  if (watching || !clipboard) return;
  watching = true;
  g_signal_connect(clipboard, "owner-change", G_CALLBACK(clipboard_owner_changed), nullptr);
}

std::shared_ptr<Clipboard> system_clipboard() {
  static auto shared = std::make_shared<GtkSystemClipboard>();
  return shared;
}

std::shared_ptr<Clipboard> GtkApp::clipboard() { return system_clipboard(); }

}  // namespace quorvin::platform::gtk
