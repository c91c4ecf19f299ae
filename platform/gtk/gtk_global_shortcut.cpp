// Global shortcuts on X11: a passive key grab on the root window, read back through a GDK event
// filter so that the handler runs on the main thread. Other displays (Wayland) go through the
// desktop's portal (gtk_portal_shortcuts.cpp).

#include "platform/global_shortcut.hpp"
#include "platform/gtk/gtk_app.hpp"

// After our own headers: Xlib defines macros such as None and Status.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <mutex>
#include <vector>

namespace quorvin::platform::gtk {
namespace {

// Turns a hotkey's name into a key code and modifier mask, grabs it, and matches incoming key
// events against the recorded grabs to call the deliver callback. Registering and unregistering
// may start on other threads; on_main moves that work to the main thread, where filter also runs,
// so m_grabs needs no lock. A grab is recorded only once the server has accepted it for each lock
// state. The factory at the end picks this class or the portal by the type of GDK's display.
constexpr unsigned int chord_mask = ControlMask | Mod1Mask | Mod4Mask | ShiftMask;
// The grab holds whatever the state of Caps Lock and Num Lock.
constexpr unsigned int ignored_masks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

struct Grab {
  HotKey hotkey;
  KeyCode keycode = 0;
  unsigned int mask = 0;
};

class X11GlobalShortcuts final : public GlobalShortcutFacility {
 public:
  X11GlobalShortcuts(GtkApp& app, std::function<void(const HotKey&, bool)> deliver)
      : m_app(app), m_deliver(std::move(deliver)) {
    m_display = gdk_display_get_default();
    m_xdisplay = GDK_DISPLAY_XDISPLAY(m_display);
    Bool supported = False;
    // Where the server supports it, a held key then repeats as KeyPress events alone; otherwise
    // each repeat also brings a KeyRelease, which filter would deliver as a real release.
    XkbSetDetectableAutoRepeat(m_xdisplay, True, &supported);
    // The filter holds a bare pointer to this object; the destructor has to remove it with the
    // same function and data.
    gdk_window_add_filter(gdk_get_default_root_window(), &X11GlobalShortcuts::filter, this);
  }
  ~X11GlobalShortcuts() override {
    gdk_window_remove_filter(gdk_get_default_root_window(), &X11GlobalShortcuts::filter, this);
  }

  Result<void> register_hotkey(const HotKey& hotkey) override {
    return on_main([&] { return grab(hotkey); });
  }
  Result<void> unregister_hotkey(const HotKey& hotkey) override {
    return on_main([&] { return ungrab(hotkey); });
  }

 private:
  template <class F>
  Result<void> on_main(F work) {
    // Waiting here for a posted closure would block the very loop that has to run it, so on the
    // main thread the work runs directly.
    if (m_app.on_main_thread()) return work();
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto answer = promise->get_future();
    auto posted = m_app.run_on_main_thread([promise, work] { promise->set_value(work()); });
    if (!posted) return posted;
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return make_error(std::string("the main loop ended"));
    }
  }

  Result<void> grab(const HotKey& hotkey) {
    Grab entry{hotkey, 0, 0};
    std::string name;
    // "KeyA" becomes "a" and "Digit5" becomes "5", the names Xlib knows these keysyms by. Another
    // form leaves the name empty and ends in the missing key code error.
    if (hotkey.key.size() == 4 && hotkey.key.starts_with("Key"))
      name = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(hotkey.key[3]))));
    else if (hotkey.key.size() == 6 && hotkey.key.starts_with("Digit"))
      name = hotkey.key.substr(5);
    KeySym keysym = name.empty() ? NoSymbol : XStringToKeysym(name.c_str());
    entry.keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(m_xdisplay, keysym);
    if (entry.keycode == 0) return make_error("no key code for " + hotkey.key);
    if (hotkey.modifiers & HotKey::control) entry.mask |= ControlMask;
    if (hotkey.modifiers & HotKey::alt) entry.mask |= Mod1Mask;
    if (hotkey.modifiers & HotKey::super) entry.mask |= Mod4Mask;
    if (hotkey.modifiers & HotKey::shift) entry.mask |= ShiftMask;
    if (std::any_of(m_grabs.begin(), m_grabs.end(), [&](const Grab& g) { return g.hotkey == hotkey; }))
      return make_error(std::string("the combination is registered already"));

    ::Window root = GDK_WINDOW_XID(gdk_get_default_root_window());
    gdk_x11_display_error_trap_push(m_display);
    // X matches a grab's modifiers exactly, so each lock state needs its own request. Control+Alt
    // is mask 12 and is grabbed as 12, 14, 28 and 30. The requests bring no reply; a refusal shows
    // only when the error trap is popped.
    for (auto extra : ignored_masks) XGrabKey(m_xdisplay, entry.keycode, entry.mask | extra, root, False, GrabModeAsync, GrabModeAsync);
    int error = gdk_x11_display_error_trap_pop(m_display);  // syncs with the server
    if (error != 0) {
      // Some of the four requests may have succeeded before the error, so all are undone; the trap
      // in release swallows errors.
      release(entry);
      return make_error(error == BadAccess ? std::string("the combination is held by another client")
                                           : "the grab failed with X error " + std::to_string(error));
    }
    m_grabs.push_back(entry);
    return {};
  }

  Result<void> ungrab(const HotKey& hotkey) {
    auto it = std::find_if(m_grabs.begin(), m_grabs.end(), [&](const Grab& g) { return g.hotkey == hotkey; });
    if (it == m_grabs.end()) return make_error(std::string("the combination is not registered"));
    release(*it);
    m_grabs.erase(it);
    return {};
  }

  void release(const Grab& entry) {
    ::Window root = GDK_WINDOW_XID(gdk_get_default_root_window());
    gdk_x11_display_error_trap_push(m_display);
    for (auto extra : ignored_masks) XUngrabKey(m_xdisplay, entry.keycode, entry.mask | extra, root);
    gdk_x11_display_error_trap_pop_ignored(m_display);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11GlobalShortcuts*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const auto& key = event->xkey;
    for (const auto& entry : self->m_grabs) {
      // Lock bits are dropped before comparing: Control+Alt with Num Lock on arrives as state 28
      // and is reduced to 12, the recorded mask.
      if (entry.keycode != key.keycode || (key.state & chord_mask) != entry.mask) continue;
      // A copy, because the handler may unregister this combination, which erases the entry on
      // this same thread. The loop is left right after the call for the same reason.
      auto hotkey = entry.hotkey;
      self->m_deliver(hotkey, event->type == KeyPress);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  GtkApp& m_app;
  std::function<void(const HotKey&, bool)> m_deliver;
  GdkDisplay* m_display = nullptr;
  Display* m_xdisplay = nullptr;
  std::vector<Grab> m_grabs;  // main thread only
};

}  // namespace

std::shared_ptr<GlobalShortcutFacility> GtkApp::create_global_shortcuts(std::function<void(const HotKey&, bool)> deliver) {
  auto* display = gdk_display_get_default();
  if (!display) return nullptr;
  if (!GDK_IS_X11_DISPLAY(display)) return create_portal_global_shortcuts(std::move(deliver));
  return std::make_shared<X11GlobalShortcuts>(*this, std::move(deliver));
}

}  // namespace quorvin::platform::gtk
