/*
 * Turns pointer and key input over a desktop picture into a selection, marks drawn on it and a
 * written PNG. Each handler changes the model and returns Effects, which tell the caller to
 * repaint, change the cursor, cancel, finish or ask for a path. A left press fixes the drag mode
 * and its starting values, apply_drag works from those, and release or capture_lost ends the drag
 * and decides whether the selection stands. Toolbar buttons and letter keys meet in action, and
 * finish and the save methods refuse to work during a drag.
 */
#include "capture/helper/capture_model.hpp"

#include "capture/helper/png_output.hpp"

namespace quorvin::capture {

namespace sg = selection_geometry;

void Effects::merge(const Effects& other) {
  flags |= other.flags;
  // The cursor is copied only when the other side set one, so merging a plain repaint keeps the
  // cursor chosen before.
  if (other.has(kSetCursor)) cursor = other.cursor;
}

CaptureModel::CaptureModel(Surface desktop, std::vector<Rect> monitors, std::filesystem::path output_path)
    : m_desktop(std::move(desktop)),
      m_size{m_desktop.width(), m_desktop.height()},
      m_monitors(std::move(monitors)),
      m_output_path(std::move(output_path)) {
  update_tools();
}

Rect CaptureModel::local_monitor(Point p) const { return capture::local_monitor(p, m_monitors, m_size); }

Effects CaptureModel::press(MouseButton button, Point location) {
  Effects fx;
  m_pointer = location;
  if (!dragging() && m_toolbar.visible() && m_toolbar.bounds().contains(location)) {
    // The toolbar takes its own presses; only the left button presses a button.
    for (ToolButton& b : m_toolbar.buttons()) b.pressed = false;
    // A press of another button also drops a left press still held on the toolbar, so the later
    // left release triggers nothing.
    m_toolbar_press.reset();
    if (button == MouseButton::Left) {
      if (auto index = m_toolbar.button_at(location); index && m_toolbar.buttons()[*index].enabled) {
        m_toolbar.buttons()[*index].pressed = true;
        m_toolbar_press = index;
      }
    }
    fx.add(Effects::kRepaint);
    return fx;
  }
  if (button == MouseButton::Right) {
    // A right click during a drag would reset the selection under a running drag mode.
    if (dragging()) return fx;
    // The first right click clears a selection and the next one, with nothing selected, cancels
    // the capture.
    if (m_selected) {
      reset_selection(fx);
      fx.add(Effects::kRepaint);
    } else {
      fx.add(Effects::kCancelled);
    }
    return fx;
  }
  if (button != MouseButton::Left || dragging()) return fx;

  m_toolbar.focus(std::nullopt);
  m_message.clear();
  m_drag_start = sg::clamp(location, m_size);
  // The rectangle as it was at the press. Resizing and moving apply the whole distance from the
  // press to it, so clamped steps do not add up to a drift.
  m_drag_rect = m_selection;
  m_drag_edges = hit_edges(m_selection, m_selected, location);
  // Edges are tested before the inside, so a press on an edge resizes even while a drawing tool is
  // chosen.
  if (m_selected && m_drag_edges != 0) {
    m_drag_mode = "resize";
  } else if (m_selected && m_selection.contains(location)) {
    if (m_tool == "select") {
      m_drag_mode = "move";
    } else {
      m_drag_mode = "mark";
      // A mark starts with two equal points: the pen appends to them, the other tools overwrite
      // the second.
      m_pending = Mark{m_tool, {m_drag_start, m_drag_start}};
    }
  } else {
    // A press outside starts over, which also drops the marks and returns to the select tool. It
    // has to come before the new rectangle is set, because it empties m_selection.
    reset_selection(fx);
    m_selection = {m_drag_start.x, m_drag_start.y, 0, 0};
    m_drag_mode = "new";
  }
  m_toolbar.hide();
  fx.add(Effects::kRepaint);
  return fx;
}

Effects CaptureModel::double_click(Point location) {
  if (m_tool == "select" && m_selected && m_selection.contains(location)) return finish();
  return {};
}

void CaptureModel::apply_drag(Point location) {
  Point p = sg::clamp(location, m_size);
  Point delta{p.x - m_drag_start.x, p.y - m_drag_start.y};
  if (m_drag_mode == "new") {
    m_selection = sg::between(m_drag_start, p, m_size);
  } else if (m_drag_mode == "resize") {
    m_selection = sg::resize(m_drag_rect, delta, m_drag_edges, m_size);
  } else if (m_drag_mode == "move") {
    Rect r = sg::move(m_drag_rect, delta, m_size);
    // The shift is measured from the current selection, not from the one at the press, because the
    // marks have already followed the earlier steps. If the drag began at x 100, stands at 110 and
    // now goes to 115, the marks move by 5, not 15.
    Point shift{r.x - m_selection.x, r.y - m_selection.y};
    for (Mark& mark : m_marks) mark.translate(shift);
    m_selection = r;
  } else if (m_drag_mode == "mark" && m_pending) {
    // Keeps the point inside the selection, whose right and bottom are exclusive: with right() at
    // 30, x is at most 29.
    Point q{std::max(m_selection.left(), std::min(m_selection.right() - 1, p.x)),
            std::max(m_selection.top(), std::min(m_selection.bottom() - 1, p.y))};
    if (m_pending->tool == "pen")
      m_pending->points.push_back(q);
    else
      m_pending->points.back() = q;
  }
}

Effects CaptureModel::hover_cursor(Point location) {
  Effects fx;
  if (m_toolbar.visible() && m_toolbar.bounds().contains(location)) {
    auto index = m_toolbar.button_at(location);
    // A disabled button gets no highlight, though the cursor is still a hand over it.
    m_toolbar.hover(index && m_toolbar.buttons()[*index].enabled ? index : std::nullopt);
    fx.set_cursor(index ? Cursor::Hand : Cursor::Default);
    return fx;
  }
  m_toolbar.hover(std::nullopt);
  Point p = sg::clamp(location, m_size);
  int edges = hit_edges(m_selection, m_selected, p);
  if (edges != 0)
    fx.set_cursor(edge_cursor(edges));
  else if (m_selected && m_selection.contains(p) && m_tool == "select")
    fx.set_cursor(Cursor::Move);
  else
    fx.set_cursor(Cursor::Cross);
  return fx;
}

Effects CaptureModel::move(Point location) {
  Effects fx;
  m_pointer = location;
  if (m_toolbar_press) {
    // A press on a button follows the pointer there: leaving the button clears pressed.
    auto index = m_toolbar.button_at(location);
    // m_toolbar_press stays set while the pointer is elsewhere, so coming back to the button
    // before the release still triggers it.
    m_toolbar.hover(index == m_toolbar_press ? index : std::nullopt);
  } else if (dragging()) {
    apply_drag(location);
  } else {
    fx = hover_cursor(location);
  }
  fx.add(Effects::kRepaint);
  return fx;
}

void CaptureModel::end_drag(bool keep_pending) {
  if (m_pending && keep_pending) m_marks.push_back(std::move(*m_pending));
  m_pending.reset();
  m_drag_mode.clear();
  // Both sides need at least 2 pixels: 2 by 2 stands, 1 by 40 does not. This also runs after a
  // resize, which can therefore end the selection.
  m_selected = m_selection.width >= 2 && m_selection.height >= 2;
}

Effects CaptureModel::toolbar_release(Point location) {
  // The index is copied out before the press is cleared. The action then runs with no press
  // pending, and only if the pointer is still on the same button and that button is enabled.
  std::size_t index = *m_toolbar_press;
  m_toolbar_press.reset();
  m_toolbar.buttons()[index].pressed = false;
  Effects fx;
  fx.add(Effects::kRepaint);
  if (m_toolbar.button_at(location) == index && m_toolbar.buttons()[index].enabled)
    fx.merge(action(m_toolbar.buttons()[index].action));
  return fx;
}

Effects CaptureModel::release(MouseButton button, Point location, bool second_click) {
  m_pointer = location;
  if (button != MouseButton::Left) return {};
  if (m_toolbar_press) return toolbar_release(location);
  if (!dragging()) return {};
  Effects fx;
  // The release position counts even if no move came before it. The drag must then end before
  // finish is called below, since finish returns at once while dragging.
  apply_drag(location);
  end_drag(true);
  update_tools();
  if (m_selected)
    place_toolbar();
  else
    reset_selection(fx);
  fx.add(Effects::kRepaint);
  if (second_click && m_selected && m_tool == "select") fx.merge(finish());
  return fx;
}

Effects CaptureModel::capture_lost() {
  Effects fx;
  // A toolbar press is forgotten even when no drag is running, so a later release cannot trigger
  // its button.
  m_toolbar_press.reset();
  if (!dragging()) return fx;
  // Like a release at the last position, without the mark being drawn: a tiny selection goes.
  end_drag(false);
  update_tools();
  if (m_selected)
    place_toolbar();
  else
    reset_selection(fx);
  fx.add(Effects::kRepaint);
  return fx;
}

Effects CaptureModel::key(const KeyInput& k) {
  // Letter shortcuts need a finished selection. Escape cancels even in the middle of a drag, and
  // Enter relies on the checks in finish.
  const bool ready = m_selected && !dragging();
  switch (k.key) {
    case Key::Escape: {
      Effects fx;
      fx.add(Effects::kCancelled);
      return fx;
    }
    case Key::Enter:
      return finish();
    case Key::Letter:
      if (!ready) return {};
      // Ctrl has to be the only modifier here, while the tool letters below accept none at all.
      if (k.ctrl && !k.alt && !k.super && !k.shift) {
        if (k.letter == 'z') return action("undo");
        if (k.letter == 's') return action("save");
        return {};
      }
      if (k.any_modifier()) return {};
      switch (k.letter) {
        case 'v':
          return action("select");
        case 'r':
          return action("rectangle");
        case 'a':
          return action("arrow");
        case 'p':
          return action("pen");
        case 'm':
          return action("mosaic");
        default:
          return {};
      }
    case Key::Tab:
      if (!m_toolbar.visible() || dragging()) return {};
      m_toolbar.focus_next(k.shift);
      return Effects{Effects::kRepaint};
    case Key::Space:
      if (auto focused = m_toolbar.focused(); focused && m_toolbar.visible() && !dragging())
        return action(m_toolbar.buttons()[*focused].action);
      return {};
    case Key::Other:
      return {};
  }
  return {};
}

Effects CaptureModel::action(std::string_view name) {
  if (m_finishing) return {};
  if (name == "cancel") return Effects{Effects::kCancelled};
  if (name == "confirm") return finish();
  if (name == "save") return save_as();
  Effects fx;
  if (name == "undo") {
    if (!m_marks.empty()) m_marks.pop_back();
  } else if (name == "reset") {
    reset_selection(fx);
  } else {
    // Every name not handled above becomes the current tool, so a new command needs its own branch
    // before this one.
    m_tool = std::string(name);
  }
  m_message.clear();
  update_tools();
  m_toolbar.focus(std::nullopt);
  fx.add(Effects::kRepaint);
  return fx;
}

Effects CaptureModel::finish() {
  if (!m_selected || m_finishing || dragging()) return {};
  // Stays set after a successful write, so a second Enter or a button cannot write again. A failed
  // write clears it, which lets the user retry with the selection and marks intact.
  m_finishing = true;
  Surface output = picture();
  Result<void> written =
      output.ok() ? write_png_atomically(output, m_output_path, false) : Result<void>(make_error("render failed"));
  if (written) return Effects{Effects::kFinished};
  m_finishing = false;
  m_message = std::string(kSaveFailed);
  return Effects{Effects::kRepaint};
}

Effects CaptureModel::save_as() {
  if (!m_selected || dragging()) return {};
  return Effects{Effects::kSaveAs};
}

Effects CaptureModel::save_copy(const std::filesystem::path& path) {
  if (!m_selected || dragging()) return {};
  Surface output = picture();
  Result<void> written =
      output.ok() ? write_png_atomically(output, path, true) : Result<void>(make_error("render failed"));
  // Success clears an earlier failure message. The capture goes on either way, as m_finishing is
  // not touched.
  m_message = written ? std::string() : std::string(kSaveAsFailed);
  return Effects{Effects::kRepaint};
}

// Sets only the cursor effect; the callers add the repaint. The toolbar is updated after the marks
// and the tool are reset, because update_tools reads both.
void CaptureModel::reset_selection(Effects& fx) {
  m_selected = false;
  m_selection = {};
  m_marks.clear();
  m_pending.reset();
  m_tool = "select";
  m_toolbar.hide();
  m_toolbar_press.reset();
  update_tools();
  fx.set_cursor(Cursor::Cross);
}

void CaptureModel::update_tools() { m_toolbar.update(m_tool, !m_marks.empty()); }

void CaptureModel::place_toolbar() {
  // A selection across several monitors gets its toolbar on the one holding its last pixel at the
  // bottom right. Subtracting 1 keeps a selection that ends at a monitor's border from being
  // counted to the next one.
  Rect monitor = local_monitor({m_selection.right() - 1, m_selection.bottom() - 1});
  m_toolbar.show_at(capture::place_toolbar(m_selection, monitor, Toolbar::kSize));
}

std::optional<std::pair<std::string_view, Rect>> CaptureModel::tooltip_at(Point p) const {
  auto index = m_toolbar.button_at(p);
  if (!index) return std::nullopt;
  return std::make_pair(m_toolbar.buttons()[*index].label, m_toolbar.button_bounds(*index));
}

}  // namespace quorvin::capture
