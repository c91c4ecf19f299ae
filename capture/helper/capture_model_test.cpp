/*
 * Scripts pointer and key events against the capture model and checks the state and effect flags
 * that come back, without a display. The fixture builds a 400 x 300 model over a patterned image,
 * and most tests start from a finished selection so that the toolbar and tool keys respond.
 * Gestures are sent as press, move and release, because marks, selection and toolbar clicks change
 * over the whole sequence and not on one event. Tests that finish or save also inspect a temporary
 * folder, where both the picture and any leftover file would show up.
 */
#include "capture/helper/capture_model.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "capture/helper/test_support.hpp"

namespace quorvin::capture {
namespace {

using namespace testing;

class CaptureModelTest : public ::testing::Test {
 protected:
  // The noise flag goes to the image generator; the failed-save test sets it so that the PNG
  // cannot shrink below its file-size limit.
  CaptureModel make(bool noise = false) {
    return CaptureModel(pattern_surface(400, 300, noise), {{0, 0, 400, 300}}, output());
  }
  std::filesystem::path output() const { return m_dir.path() / "out.png"; }
  // A selection of (50, 50) to (250, 200) with the toolbar shown.
  CaptureModel selected(bool noise = false) {
    CaptureModel model = make(noise);
    // The far corner is exclusive: the result is the rectangle at (50, 50) that is 250 - 50 = 200
    // wide and 200 - 50 = 150 high. Most expected numbers below start from it.
    drag(model, {50, 50}, {250, 200});
    return model;
  }

  // GoogleTest builds a new fixture for each test, so the entry counts see only what the running
  // test wrote.
  TempDir m_dir;
};

TEST_F(CaptureModelTest, SelectionNeedsTwoByTwoPixels) {
  struct Case {
    const char* name;
    Point from, to;
    bool selected;
  } cases[] = {
      {"a click", {10, 10}, {10, 10}, false},
      {"1 x 50", {10, 10}, {11, 60}, false},
      {"50 x 1", {10, 10}, {60, 11}, false},
      {"2 x 2", {10, 10}, {12, 12}, true},
  };
  // Width and height are the differences between the two points, so (10, 10) to (12, 12) is
  // exactly 2 x 2 and the smallest drag that counts. Both sides must reach 2: the 50 pixel side
  // does not rescue the 1 x 50 case.
  for (const Case& c : cases) {
    CaptureModel model = make();
    drag(model, c.from, c.to);
    EXPECT_EQ(model.selected(), c.selected) << c.name;
    EXPECT_EQ(model.toolbar().visible(), c.selected) << c.name;
    if (!c.selected) {
      EXPECT_TRUE(model.selection().empty()) << c.name;
    }
    EXPECT_FALSE(model.dragging()) << c.name;
  }
}

TEST_F(CaptureModelTest, DraggingPastTheScreenClampsAtTheImageBorder) {
  CaptureModel model = make();
  // The end point is clamped to x = 400 and y = 0, and the corners are then put in order: x runs
  // from 300 to 400 and y from 0 to 200.
  drag(model, {300, 200}, {900, -50});
  EXPECT_EQ(model.selection(), (Rect{300, 0, 100, 200}));
  EXPECT_EQ(model.selection().right(), 400) << "the full width is reachable";
}

TEST_F(CaptureModelTest, MovingCarriesTheMarksAlsoWhenStoppedAtTheBorder) {
  CaptureModel model = selected();
  model.key(letter('r'));
  drag(model, {60, 60}, {80, 90});
  ASSERT_EQ(model.marks().size(), 1u);
  EXPECT_EQ(model.marks()[0].points, (std::vector<Point>{{60, 60}, {80, 90}}));
  model.key(letter('v'));

  // The drag moves by (10, 20), so the selection goes from (50, 50) to (60, 70) and each mark
  // point shifts by the same amount, such as (60, 60) to (70, 80).
  drag(model, {100, 100}, {110, 120});
  EXPECT_EQ(model.selection(), (Rect{60, 70, 200, 150}));
  EXPECT_EQ(model.marks()[0].points, (std::vector<Point>{{70, 80}, {90, 110}}));

  // Far past the right and bottom: the selection stops at (200, 150), the marks move as far.
  drag(model, {100, 100}, {1000, 1000});
  EXPECT_EQ(model.selection(), (Rect{200, 150, 200, 150}));
  // The marks follow the distance the selection really moved, not the pointer's. The limits are
  // 400 - 200 = 200 and 300 - 150 = 150, so the step is (140, 80) and (70, 80) becomes (210, 160).
  EXPECT_EQ(model.marks()[0].points, (std::vector<Point>{{210, 160}, {230, 190}}));
}

TEST_F(CaptureModelTest, ResizingLeavesTheMarksWhereTheyAre) {
  CaptureModel model = selected();
  model.key(letter('a'));
  drag(model, {100, 100}, {150, 120});
  const auto before = model.marks()[0].points;
  drag(model, {250, 120}, {300, 120});  // the right edge
  EXPECT_EQ(model.selection(), (Rect{50, 50, 250, 150}));
  // The press is 2 pixels off the corner at (50, 50), and the drag applies the pointer's travel
  // rather than its position. The travel of (-28, -22) puts the corner at (22, 28) and grows the
  // size from 250 x 150 to 278 x 172.
  drag(model, {48, 52}, {20, 30});  // the top-left corner
  EXPECT_EQ(model.selection(), (Rect{22, 28, 278, 172}));
  EXPECT_EQ(model.marks()[0].points, before);
}

TEST_F(CaptureModelTest, MarkPointsStayInsideTheSelection) {
  CaptureModel model = selected();
  model.key(letter('p'));
  Effects fx = model.press(MouseButton::Left, {100, 100});
  model.move({120, 110});
  model.move({900, -40});
  model.release(MouseButton::Left, {900, -40}, false);
  ASSERT_EQ(model.marks().size(), 1u);
  EXPECT_EQ(model.marks()[0].tool, "pen");
  // The press stores its point twice, and each move and the release then append one. (900, -40) is
  // clamped to the last pixel inside the selection, x = 50 + 200 - 1 = 249 and y = 50, and appears
  // twice because the release repeats the last move.
  EXPECT_EQ(model.marks()[0].points, (std::vector<Point>{{100, 100}, {100, 100}, {120, 110}, {249, 50}, {249, 50}}));
  (void)fx;
}

TEST_F(CaptureModelTest, ToolKeysNeedASelection) {
  CaptureModel model = make();
  model.key(letter('r'));
  EXPECT_EQ(model.tool(), "select");
  drag(model, {10, 10}, {100, 100});
  // The list ends with the select tool on purpose of the check after it: if Shift+R were taken as
  // a tool key, the tool would visibly change to rectangle.
  for (auto [letter_key, tool] : std::initializer_list<std::pair<char, std::string_view>>{
           {'r', "rectangle"}, {'a', "arrow"}, {'p', "pen"}, {'m', "mosaic"}, {'v', "select"}}) {
    model.key(letter(letter_key));
    EXPECT_EQ(model.tool(), tool);
  }
  KeyInput shifted = letter('r');
  shifted.shift = true;
  model.key(shifted);
  EXPECT_EQ(model.tool(), "select") << "letters with a modifier are not tools";
}

TEST_F(CaptureModelTest, RectangleClickAddsAnEmptyMarkThatUndoRemoves) {
  CaptureModel model = selected();
  // The same pointer is read after later events, so the model has to update the buttons in place;
  // rebuilding the list would break this test.
  const ToolButton* undo = &model.toolbar().buttons()[5];
  ASSERT_EQ(undo->action, "undo");
  EXPECT_FALSE(undo->enabled);
  model.key(letter('r'));
  model.press(MouseButton::Left, {100, 100});
  // A mark has no minimum size, unlike a selection: a click without movement is stored with two
  // equal points and takes one undo to remove.
  model.release(MouseButton::Left, {100, 100}, false);
  ASSERT_EQ(model.marks().size(), 1u);
  EXPECT_EQ(model.marks()[0].points, (std::vector<Point>{{100, 100}, {100, 100}}));
  EXPECT_TRUE(undo->enabled);
  model.key(letter('z', true));
  EXPECT_TRUE(model.marks().empty());
  EXPECT_FALSE(undo->enabled) << "disabled again after the last undo";
  EXPECT_EQ(model.tool(), "rectangle");
}

TEST_F(CaptureModelTest, RightClickClearsThenCloses) {
  CaptureModel model = selected();
  // With a selection present the right button only drops it and hides the toolbar. The second
  // press finds nothing selected and therefore cancels.
  Effects first = model.press(MouseButton::Right, {100, 100});
  EXPECT_FALSE(first.has(Effects::kCancelled));
  EXPECT_FALSE(model.selected());
  EXPECT_FALSE(model.toolbar().visible());
  EXPECT_TRUE(model.press(MouseButton::Right, {100, 100}).has(Effects::kCancelled));
}

TEST_F(CaptureModelTest, EscapeAndEnter) {
  CaptureModel model = make();
  // Cancelling is only reported to the caller. The model still accepts events afterwards, which
  // the rest of this test relies on.
  EXPECT_TRUE(model.key(key(Key::Escape)).has(Effects::kCancelled));
  EXPECT_EQ(model.key(key(Key::Enter)).flags, 0u) << "Enter without a selection does nothing";
  EXPECT_FALSE(std::filesystem::exists(output()));

  drag(model, {50, 40}, {170, 130});
  EXPECT_TRUE(model.key(key(Key::Enter)).has(Effects::kFinished));
  ASSERT_TRUE(std::filesystem::exists(output()));
  Surface png = Surface::adopt(cairo_image_surface_create_from_png(output().c_str()));
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png.width(), 120);
  EXPECT_EQ(png.height(), 90);
  // The picture's origin is the selection's corner, so its first pixel is the pattern at (50, 40),
  // whose blue part is 50 + 40 = 90.
  EXPECT_EQ(pixel(png, 0, 0), (Rgb{50, 40, 90}));
  EXPECT_EQ(m_dir.entries(), 1u) << "no temporary is left";
}

TEST_F(CaptureModelTest, UndoAndSaveKeysOnlyWhenSelectedAndNotDragging) {
  CaptureModel model = make();
  EXPECT_EQ(model.key(letter('s', true)).flags, 0u);
  drag(model, {10, 10}, {100, 100});
  EXPECT_TRUE(model.key(letter('s', true)).has(Effects::kSaveAs));
  model.key(letter('r'));
  drag(model, {20, 20}, {40, 40});
  model.press(MouseButton::Left, {30, 30});  // a second mark being drawn
  model.move({50, 50});
  EXPECT_EQ(model.key(letter('s', true)).flags, 0u);
  EXPECT_EQ(model.key(letter('z', true)).flags, 0u);
  // The mark being drawn is held as pending and does not count yet. Only the release adds it as
  // the second mark, so the undo after that brings the count back to one.
  EXPECT_EQ(model.marks().size(), 1u);
  model.release(MouseButton::Left, {50, 50}, false);
  model.key(letter('z', true));
  EXPECT_EQ(model.marks().size(), 1u);
}

TEST_F(CaptureModelTest, DoubleClickInsideFinishes) {
  CaptureModel model = selected();
  model.press(MouseButton::Left, {100, 100});
  model.release(MouseButton::Left, {100, 100}, false);
  model.press(MouseButton::Left, {100, 100});
  // The finish waits for the release of the second click, because its press has already begun a
  // move of the selection that must end first.
  EXPECT_EQ(model.double_click({100, 100}).flags, 0u) << "the second press started a move";
  EXPECT_TRUE(model.release(MouseButton::Left, {100, 100}, true).has(Effects::kFinished));
  EXPECT_TRUE(std::filesystem::exists(output()));
}

TEST_F(CaptureModelTest, FailedSaveThenCancelLeavesNoFile) {
  // A file-size limit makes the PNG write fail half-way, as a full disk would.
  CaptureModel model = selected(/*noise=*/true);
  // Without this the kernel's signal for exceeding the limit would kill the test process; ignored,
  // the write returns an error that the save code can handle.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again without privileges.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  Effects fx = model.key(key(Key::Enter));
  // The limit applies to the whole process, so it is lifted before the checks and before the retry
  // writes its file.
  setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_FALSE(fx.has(Effects::kFinished));
  EXPECT_EQ(model.message(), kSaveFailed);
  EXPECT_TRUE(model.selected()) << "the window stays";
  EXPECT_EQ(m_dir.entries(), 0u) << "neither the output nor a temporary is left";
  EXPECT_TRUE(model.key(key(Key::Escape)).has(Effects::kCancelled));
  EXPECT_FALSE(std::filesystem::exists(output()));

  // A retry once the disk has room again succeeds.
  CaptureModel retry = selected(true);
  EXPECT_TRUE(retry.key(key(Key::Enter)).has(Effects::kFinished));
  EXPECT_TRUE(std::filesystem::exists(output()));
}

TEST_F(CaptureModelTest, UnwritableFolderAndSaveAsPlace) {
  // The parent folder does not exist and saving must not create it, which the entry count of zero
  // confirms. The monitor list is empty here, and selecting still works.
  CaptureModel model(pattern_surface(400, 300), {}, m_dir.path() / "missing" / "out.png");
  drag(model, {10, 10}, {100, 100});
  EXPECT_FALSE(model.key(key(Key::Enter)).has(Effects::kFinished));
  EXPECT_EQ(model.message(), kSaveFailed);
  EXPECT_EQ(m_dir.entries(), 0u);
  model.press(MouseButton::Left, {50, 50});  // a new press clears the message
  model.release(MouseButton::Left, {50, 50}, false);
  EXPECT_EQ(model.message(), "");

  model.save_copy(m_dir.path() / "missing" / "copy.png");
  EXPECT_EQ(model.message(), kSaveAsFailed);
  model.save_copy(m_dir.path() / "copy.png");
  // A successful copy also clears the message that the failed one left.
  EXPECT_EQ(model.message(), "");
  EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "copy.png"));
  EXPECT_TRUE(model.selected()) << "save-as keeps the window";
}

TEST_F(CaptureModelTest, RightClickDuringADragIsIgnored) {
  CaptureModel model = selected();
  model.key(letter('r'));
  drag(model, {60, 60}, {90, 90});
  model.key(letter('v'));
  model.press(MouseButton::Left, {100, 100});
  model.move({110, 100});
  // The left drag goes on as if nothing had happened. Its full travel from x = 100 to x = 120
  // moves the selection from 50 to 70 and the mark from 60 to 80.
  EXPECT_EQ(model.press(MouseButton::Right, {110, 100}).flags, 0u);
  model.move({120, 100});
  model.release(MouseButton::Left, {120, 100}, false);
  EXPECT_EQ(model.selection(), (Rect{70, 50, 200, 150}));
  ASSERT_EQ(model.marks().size(), 1u) << "the marks survive";
  EXPECT_EQ(model.marks()[0].points[0], (Point{80, 60}));
}

TEST_F(CaptureModelTest, LostGrabActsLikeAReleaseAtTheLastPosition) {
  CaptureModel tiny = make();
  tiny.press(MouseButton::Left, {10, 10});
  tiny.move({11, 60});
  // The event carries no position, so the last move decides: (10, 10) to (11, 60) is only 1 pixel
  // wide and is dropped.
  tiny.capture_lost();
  EXPECT_FALSE(tiny.dragging());
  EXPECT_FALSE(tiny.selected());
  EXPECT_TRUE(tiny.selection().empty()) << "a selection under 2 x 2 is reset";

  CaptureModel model = selected();
  model.key(letter('r'));
  model.press(MouseButton::Left, {60, 60});
  model.move({100, 100});
  // Here a lost grab differs from a release, which would have kept the mark. The selection made
  // earlier is untouched.
  model.capture_lost();
  EXPECT_TRUE(model.selected());
  EXPECT_TRUE(model.toolbar().visible());
  EXPECT_TRUE(model.marks().empty()) << "the mark being drawn is dropped";
  EXPECT_FALSE(model.pending());
}

TEST_F(CaptureModelTest, ToolbarButtonStatesAndClicks) {
  CaptureModel model = selected();
  const Toolbar& bar = model.toolbar();
  // Returns a reference into the live toolbar, so each call sees the current state; an unknown
  // action throws, as there is no button to refer to.
  auto button = [&](std::string_view action) -> const ToolButton& {
    for (const ToolButton& b : bar.buttons())
      if (b.action == action) return b;
    throw std::runtime_error("no button");
  };
  auto centre = [&](std::string_view action) {
    for (std::size_t i = 0; i < bar.buttons().size(); ++i)
      if (bar.buttons()[i].action == action) {
        Rect r = bar.button_bounds(i);
        return Point{r.x + r.width / 2, r.y + r.height / 2};
      }
    return Point{};
  };
  EXPECT_TRUE(button("select").active);
  EXPECT_EQ(button_colours(button("confirm")).icon, kAccent);

  // A click on the arrow button: the tool changes and is highlighted; the window keeps the keys.
  Effects fx = model.press(MouseButton::Left, centre("arrow"));
  EXPECT_TRUE(button("arrow").pressed);
  // The action runs on the release, and only when it lands on the button that took the press;
  // until then the button is just shown as pressed.
  fx = model.release(MouseButton::Left, centre("arrow"), false);
  EXPECT_EQ(model.tool(), "arrow");
  EXPECT_TRUE(button("arrow").active);
  EXPECT_FALSE(button("select").active);
  // Moves the pointer off the toolbar so that the next check sees the active colours without any
  // hover effect.
  model.move({10, 10});
  EXPECT_EQ(button_colours(button("arrow")), (ButtonColours{kAccent, {226, 244, 234}}));
  EXPECT_FALSE(bar.focused());
  EXPECT_TRUE(model.selected()) << "a toolbar click is not a press on the window";

  // Hover: the hand cursor, cancel turns red, confirm stays green.
  fx = model.move(centre("cancel"));
  EXPECT_EQ(fx.cursor, Cursor::Hand);
  EXPECT_EQ(button_colours(button("cancel")), (ButtonColours{{194, 63, 63}, {252, 233, 233}}));
  model.move(centre("confirm"));
  EXPECT_EQ(button_colours(button("cancel")).icon, (Rgb{49, 58, 53}));
  EXPECT_EQ(button_colours(button("confirm")), (ButtonColours{kAccent, {212, 238, 222}}));
  // No mark has been drawn, so undo is disabled and keeps the muted icon on the plain surface.
  EXPECT_EQ(button_colours(button("undo")), (ButtonColours{{170, 178, 173}, kToolbarSurface}));

  auto tip = model.tooltip_at(centre("save"));
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->first, "另存为 PNG (Ctrl+S)");

  // Pressed, then released elsewhere: no click.
  model.press(MouseButton::Left, centre("cancel"));
  model.move({10, 10});
  EXPECT_EQ(model.release(MouseButton::Left, {10, 10}, false).has(Effects::kCancelled), false);
  EXPECT_TRUE(model.press(MouseButton::Left, centre("cancel")).flags);
  EXPECT_TRUE(model.release(MouseButton::Left, centre("cancel"), false).has(Effects::kCancelled));
}

TEST_F(CaptureModelTest, TabFocusesButtonsAndSpaceRunsThem) {
  CaptureModel model = selected();
  KeyInput tab = key(Key::Tab);
  model.key(tab);
  // The first Tab enters the toolbar at button 0 and the next goes on to button 1, the rectangle,
  // which Space then runs.
  EXPECT_EQ(model.toolbar().focused(), 0u);
  model.key(tab);
  EXPECT_EQ(model.toolbar().focused(), 1u);
  model.key(key(Key::Space));
  EXPECT_EQ(model.tool(), "rectangle");
  EXPECT_FALSE(model.toolbar().focused()) << "the action gives the focus back to the window";
  tab.shift = true;
  // With no button focused, Shift+Tab enters from the far end and lands on the last button.
  model.key(tab);
  EXPECT_EQ(model.toolbar().buttons()[*model.toolbar().focused()].action, "confirm");
}

}  // namespace
}  // namespace quorvin::capture
