/* Draws a tray menu as a GTK tray host would: the entries given as one argument ("a|b|c", as the
 * fake tray host's "labels" answers them), popped up below a small panel window at the screen's
 * top right. Prints "shown" once the menu is mapped and stays until killed; the caller takes the
 * screenshot. GTK_THEME chooses the look (Adwaita or Adwaita:dark). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static void on_mapped(GtkWidget* menu, gpointer data) {
  (void)menu;
  (void)data;
  printf("shown\n");
  fflush(stdout);
}

static gboolean pop_up(gpointer data) {
  GtkWidget** parts = data;
  GdkRectangle below = {0, 0, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(parts[1]), gtk_widget_get_window(parts[0]), &below, GDK_GRAVITY_SOUTH_EAST, GDK_GRAVITY_NORTH_EAST, NULL);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tray_menu_view 'entry|entry|…'\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* panel = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(panel), 24, 24);
  GdkRectangle area;
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
  gtk_window_move(GTK_WINDOW(panel), area.x + area.width - 64, area.y + 8);
  gtk_widget_show_all(panel);

  GtkWidget* menu = gtk_menu_new();
  gchar** labels = g_strsplit(argv[1], "|", -1);
  for (gchar** label = labels; *label; label++) gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label(*label));
  g_strfreev(labels);
  gtk_widget_show_all(menu);
  g_signal_connect(gtk_widget_get_toplevel(menu), "map", G_CALLBACK(on_mapped), NULL);

  static GtkWidget* parts[2];
  parts[0] = panel;
  parts[1] = menu;
  g_timeout_add(300, pop_up, parts);
  gtk_main();
  return 0;
}
