#pragma once
// The capture toolbar's model: ten buttons and two separators in one row of a 410 × 48 panel,
// their states, colours and tooltips. It is drawn by the capture window itself (capture_paint).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/helper/geometry.hpp"

namespace quorvin::capture {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kAccent{31, 161, 98};
inline constexpr Rgb kToolbarSurface{252, 253, 252};
inline constexpr Rgb kPanelOutline{222, 228, 224};
inline constexpr Rgb kSeparatorLine{225, 230, 227};

struct ToolButton {
  std::string_view action;
  std::string_view label;
  Rect bounds;  // relative to the panel
  bool active = false;
  bool enabled = true;
  bool hovered = false;
  bool pressed = false;
  bool focused = false;
};

struct ButtonColours {
  Rgb icon;
  Rgb fill;
  friend bool operator==(const ButtonColours&, const ButtonColours&) = default;
};

ButtonColours button_colours(const ToolButton& button);

class Toolbar {
 public:
  static constexpr Size kSize{410, 48};
  static constexpr int kPadding = 6;

  Toolbar();

  const std::vector<ToolButton>& buttons() const { return m_buttons; }
  std::vector<ToolButton>& buttons() { return m_buttons; }
  /// Separators, relative to the panel.
  const std::vector<Rect>& separators() const { return m_separators; }

  bool visible() const { return m_visible; }
  Point origin() const { return m_origin; }
  Rect bounds() const { return {m_origin.x, m_origin.y, kSize.width, kSize.height}; }
  void show_at(Point origin);
  void hide();

  /// Index of the button under a window point, if the toolbar is shown.
  std::optional<std::size_t> button_at(Point window_point) const;
  /// A button's rectangle in window coordinates.
  Rect button_bounds(std::size_t index) const;
  ToolButton* find(std::string_view action);

  /// Active marks the current tool's button; undo is enabled only while marks exist.
  void update(std::string_view tool, bool has_marks);
  /// Sets hovered on the button under the point and clears it elsewhere; answers whether anything changed.
  bool hover(std::optional<std::size_t> index);
  /// Keyboard focus: none (the window has it) or one button.
  std::optional<std::size_t> focused() const { return m_focused; }
  void focus(std::optional<std::size_t> index);
  /// Moves the focus to the next (or previous) enabled button, from the window to the first one.
  void focus_next(bool backwards);

 private:
  std::vector<ToolButton> m_buttons;
  std::vector<Rect> m_separators;
  bool m_visible = false;
  Point m_origin;
  std::optional<std::size_t> m_focused;
};

}  // namespace quorvin::capture
