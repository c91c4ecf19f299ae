/*
 * Lays out the fixed row of tool buttons once, at construction, and afterwards only changes their
 * state flags. Button rectangles stay relative to the panel; button_bounds adds the origin given
 * to show_at, and button_at hit-tests with the result, so moving the panel never touches the
 * layout. Hover, press and focus belong to a visible panel and are dropped by hide, while active
 * and enabled follow the model through update. button_colours turns these flags into colours and
 * keeps no state.
 */
#include "capture/helper/toolbar.hpp"

namespace quorvin::capture {
namespace {

struct Entry {
  std::string_view action;
  std::string_view label;
};

// Empty action: a separator.
constexpr Entry kEntries[] = {
    {"select", "移动选区 (V)"},    {"rectangle", "矩形标注 (R)"},
    {"arrow", "箭头标注 (A)"},     {"pen", "画笔 (P)"},
    {"mosaic", "马赛克 (M)"},      {"", ""},
    {"undo", "撤销标注 (Ctrl+Z)"}, {"save", "另存为 PNG (Ctrl+S)"},
    {"reset", "重新选择区域"},     {"", ""},
    {"cancel", "取消截屏 (Esc)"},  {"confirm", "完成并复制截图 (Enter)"},
};

// The row has to fill Toolbar::kSize exactly: 6 + 10 × (36 + 2) + 2 × 9 + 6 = 410 wide and 6 + 36
// + 6 = 48 high. A new entry or another size here needs kSize changed too.
constexpr int kButtonSize = 36;
constexpr int kButtonMargin = 1;  // left and right
constexpr int kSeparatorWidth = 9;

}  // namespace

ButtonColours button_colours(const ToolButton& b) {
  const bool confirm = b.action == "confirm";
  const bool cancel = b.action == "cancel";
  // Disabled wins over every other state, so a hovered or active button that is disabled still
  // looks grey and flat.
  if (!b.enabled) return {{170, 178, 173}, kToolbarSurface};
  ButtonColours c;
  c.icon = (confirm || b.active) ? kAccent : (cancel && b.hovered) ? Rgb{194, 63, 63} : Rgb{49, 58, 53};
  // Confirm is painted like an active button at all times; pressed is tested before hovered
  // because a pressed button is normally hovered as well.
  if (b.active || confirm)
    c.fill = b.pressed ? Rgb{199, 232, 213} : b.hovered ? Rgb{212, 238, 222} : Rgb{226, 244, 234};
  else if (cancel && b.hovered)
    c.fill = {252, 233, 233};
  else
    c.fill = b.pressed ? Rgb{220, 227, 223} : b.hovered ? Rgb{236, 241, 238} : kToolbarSurface;
  return c;
}

Toolbar::Toolbar() {
  int x = kPadding;
  for (const Entry& e : kEntries) {
    if (e.action.empty()) {
      m_separators.push_back({x, kPadding, kSeparatorWidth, kButtonSize});
      x += kSeparatorWidth;
    } else {
      m_buttons.push_back({e.action, e.label, {x + kButtonMargin, kPadding, kButtonSize, kButtonSize}});
      x += kButtonSize + 2 * kButtonMargin;
    }
  }
}

void Toolbar::show_at(Point origin) {
  m_origin = origin;
  m_visible = true;
}

void Toolbar::hide() {
  m_visible = false;
  hover(std::nullopt);
  for (ToolButton& b : m_buttons) b.pressed = false;
  focus(std::nullopt);
}

std::optional<std::size_t> Toolbar::button_at(Point p) const {
  if (!m_visible) return std::nullopt;
  for (std::size_t i = 0; i < m_buttons.size(); ++i)
    if (button_bounds(i).contains(p)) return i;
  return std::nullopt;
}

Rect Toolbar::button_bounds(std::size_t index) const {
  Rect r = m_buttons[index].bounds;
  return {r.x + m_origin.x, r.y + m_origin.y, r.width, r.height};
}

ToolButton* Toolbar::find(std::string_view action) {
  for (ToolButton& b : m_buttons)
    if (b.action == action) return &b;
  return nullptr;
}

void Toolbar::update(std::string_view tool, bool has_marks) {
  for (ToolButton& b : m_buttons) {
    b.active = b.action == tool;
    b.enabled = b.action != "undo" || has_marks;
  }
  if (m_focused && !m_buttons[*m_focused].enabled) focus(std::nullopt);
}

// The answer covers hovered only: a pressed flag cleared on the way does not count as a change.
bool Toolbar::hover(std::optional<std::size_t> index) {
  bool changed = false;
  for (std::size_t i = 0; i < m_buttons.size(); ++i) {
    bool now = index && *index == i;
    if (m_buttons[i].hovered != now) changed = true;
    m_buttons[i].hovered = now;
    if (!now) m_buttons[i].pressed = false;  // leaving clears pressed too
  }
  return changed;
}

void Toolbar::focus(std::optional<std::size_t> index) {
  m_focused = index;
  for (std::size_t i = 0; i < m_buttons.size(); ++i) m_buttons[i].focused = index && *index == i;
}

void Toolbar::focus_next(bool backwards) {
  const std::size_t n = m_buttons.size();
  // The start lies one step before the wanted button: with n = 10, forwards goes from 9 to (9 + 1)
  // % 10 = 0, backwards from 0 to (0 + 9) % 10 = 9.
  std::size_t i = m_focused ? *m_focused : (backwards ? 0 : n - 1);
  // The n-th step comes back to the focused button itself, so it keeps the focus when no other is
  // enabled.
  for (std::size_t step = 0; step < n; ++step) {
    i = backwards ? (i + n - 1) % n : (i + 1) % n;
    if (m_buttons[i].enabled) {
      focus(i);
      return;
    }
  }
  focus(std::nullopt);
}

}  // namespace quorvin::capture
