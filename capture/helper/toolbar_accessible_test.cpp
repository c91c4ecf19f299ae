// The capture toolbar as assistive technology reads it: the drawing area's one child, with the
// tool-bar role and its name, showing only while the panel is on screen, at the panel's place.

#include "capture/helper/toolbar_accessible.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/gtk/testing/gui_session.hpp"

namespace quorvin::capture {
namespace {

using platform::gtk::testing::GuiSession;
using platform::gtk::testing::pump_until;

bool has_state(AtkObject* object, AtkStateType state) {
  AtkStateSet* states = atk_object_ref_state_set(object);
  const bool has = atk_state_set_contains_state(states, state);
  g_object_unref(states);
  return has;
}

TEST(CaptureToolbarAccessible, IsTheAreasToolBarChildShowingWithThePanel) {
  auto session = GuiSession::start(1280, 800);
  ASSERT_TRUE(session) << session.message();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  Toolbar toolbar;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_widget_set_size_request(window, 1280, 800);
  GtkWidget* area = capture_area_new(&toolbar);
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_show_all(window);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(area); }, std::chrono::seconds(10)));

  AtkObject* accessible = gtk_widget_get_accessible(area);
  ASSERT_EQ(atk_object_get_n_accessible_children(accessible), 1);
  AtkObject* child = atk_object_ref_accessible_child(accessible, 0);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child, capture_area_toolbar_accessible(area));
  EXPECT_EQ(atk_object_get_role(child), ATK_ROLE_TOOL_BAR);
  EXPECT_EQ(std::string(atk_role_get_name(atk_object_get_role(child))), "tool bar");
  EXPECT_EQ(std::string(atk_object_get_name(child)), "截图工具栏");
  EXPECT_EQ(atk_object_get_parent(child), accessible);
  EXPECT_EQ(atk_object_get_index_in_parent(child), 0);
  ASSERT_TRUE(ATK_IS_COMPONENT(child));

  // Hidden until a selection places it.
  EXPECT_FALSE(has_state(child, ATK_STATE_SHOWING));
  gint x = -1, y = -1, width = -1, height = -1;
  atk_component_get_extents(ATK_COMPONENT(child), &x, &y, &width, &height, ATK_XY_SCREEN);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);

  // Shown: showing and visible, with the panel's rectangle on the screen; a state change is told.
  int showing_changes = 0;
  g_signal_connect(child, "state-change::showing", G_CALLBACK(+[](AtkObject*, gchar*, gboolean, int* count) { ++*count; }),
                   &showing_changes);
  toolbar.show_at({300, 420});
  capture_area_toolbar_changed(area);
  EXPECT_EQ(showing_changes, 1);
  EXPECT_TRUE(has_state(child, ATK_STATE_SHOWING));
  EXPECT_TRUE(has_state(child, ATK_STATE_VISIBLE));
  gint origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(area), &origin_x, &origin_y);
  atk_component_get_extents(ATK_COMPONENT(child), &x, &y, &width, &height, ATK_XY_SCREEN);
  EXPECT_EQ(x, origin_x + 300);
  EXPECT_EQ(y, origin_y + 420);
  EXPECT_EQ(width, Toolbar::kSize.width);
  EXPECT_EQ(height, Toolbar::kSize.height);

  // Hidden again.
  toolbar.hide();
  capture_area_toolbar_changed(area);
  EXPECT_EQ(showing_changes, 2);
  EXPECT_FALSE(has_state(child, ATK_STATE_SHOWING));

  g_object_unref(child);
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace quorvin::capture
