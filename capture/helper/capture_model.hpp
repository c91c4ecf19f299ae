#pragma once
// The capture window as a pure model: the frozen image, the selection, the marks and the toolbar.
// The view feeds it input events; each event answers the effects the view must carry out.
// No display is needed, so the event scripts are tested as they are.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/helper/cairo_handles.hpp"
#include "capture/helper/geometry.hpp"
#include "capture/helper/mark_paint.hpp"
#include "capture/helper/toolbar.hpp"

namespace quorvin::capture {

enum class MouseButton { Left, Middle, Right, Other };

enum class Key { Escape, Enter, Tab, Space, Letter, Other };

struct KeyInput {
  Key key = Key::Other;
  char letter = 0;  // lower case, for Key::Letter
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  bool any_modifier() const { return ctrl || shift || alt || super; }
};

/// What the view must do after an event.
struct Effects {
  enum Flag : unsigned {
    kRepaint = 1,
    kSetCursor = 2,
    kFinished = 4,   // the PNG is at the output path: close, exit 0
    kCancelled = 8,  // close without output, exit 0
    kSaveAs = 16,    // ask for a place, then call save_copy
  };
  unsigned flags = 0;
  Cursor cursor = Cursor::Cross;

  bool has(Flag f) const { return (flags & f) != 0; }
  void add(Flag f) { flags |= f; }
  void set_cursor(Cursor c) {
    flags |= kSetCursor;
    cursor = c;
  }
  void merge(const Effects& other);
};

inline constexpr std::string_view kSaveFailed = "无法保存截图，请检查磁盘空间后重试";
inline constexpr std::string_view kSaveAsFailed = "另存为失败，请选择其他目录后重试";

class CaptureModel {
 public:
  /// `desktop` is the frozen image (an RGB24 image surface); `monitors` in window coordinates.
  CaptureModel(Surface desktop, std::vector<Rect> monitors, std::filesystem::path output_path);

  Effects press(MouseButton button, Point location);
  /// The second press of a double click (after its press).
  Effects double_click(Point location);
  Effects move(Point location);
  /// `second_click`: this release ends the second click of a double click.
  Effects release(MouseButton button, Point location, bool second_click);
  /// Another client took the pointer, or the grab ended otherwise.
  Effects capture_lost();
  Effects key(const KeyInput& key);
  /// A toolbar action by name; also reached from the keys.
  Effects action(std::string_view name);
  /// The save-as dialog's answer: writes a copy there; the window stays.
  Effects save_copy(const std::filesystem::path& path);

  /// The label and window rectangle of the toolbar button under a point, for tooltips.
  std::optional<std::pair<std::string_view, Rect>> tooltip_at(Point p) const;

  const Surface& desktop() const { return m_desktop; }
  Size size() const { return m_size; }
  const std::vector<Rect>& monitors() const { return m_monitors; }
  const Rect& selection() const { return m_selection; }
  bool selected() const { return m_selected; }
  bool dragging() const { return !m_drag_mode.empty(); }
  std::string_view drag_mode() const { return m_drag_mode; }
  std::string_view tool() const { return m_tool; }
  const std::vector<Mark>& marks() const { return m_marks; }
  const std::optional<Mark>& pending() const { return m_pending; }
  const std::string& message() const { return m_message; }
  Point pointer() const { return m_pointer; }
  const Toolbar& toolbar() const { return m_toolbar; }
  Rect local_monitor(Point p) const;
  /// The selection of the frozen image with the marks drawn on it, as an RGB24 surface.
  Surface picture() const { return render_selection(m_desktop, m_size, m_selection, m_marks); }

 private:
  Effects finish();
  Effects save_as();
  void reset_selection(Effects& fx);
  void update_tools();
  void place_toolbar();
  void apply_drag(Point location);
  void end_drag(bool keep_pending);
  Effects toolbar_release(Point location);
  Effects hover_cursor(Point p);

  Surface m_desktop;
  Size m_size;
  std::vector<Rect> m_monitors;
  std::filesystem::path m_output_path;
  Toolbar m_toolbar;

  std::vector<Mark> m_marks;
  Rect m_selection;
  Rect m_drag_rect;
  Point m_drag_start;
  int m_drag_edges = 0;
  std::string m_drag_mode;
  std::string m_tool = "select";
  std::optional<Mark> m_pending;
  bool m_selected = false;
  bool m_finishing = false;
  std::string m_message;
  Point m_pointer;
  std::optional<std::size_t> m_toolbar_press;  // the button a left press on the toolbar went to
};

}  // namespace quorvin::capture
