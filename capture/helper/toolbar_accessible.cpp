/*
 * Gives the painted toolbar, which has no widget of its own, a place in the accessibility tree.
 * The CaptureArea class names AreaAccessible as its accessible type, and capture_area_new hangs
 * one ToolbarAccessible below the instance GTK creates. States and extents are worked out from the
 * live Toolbar at each query, so nothing has to be copied over when the panel moves. Only changes
 * of visibility are pushed: after show_at or hide, capture_area_toolbar_changed compares the
 * present state with the one last announced and sends the signals.
 */
#include "capture/helper/toolbar_accessible.hpp"

#include <gtk/gtk-a11y.h>

namespace quorvin::capture {
namespace {

// ---- The toolbar's accessible: a plain AtkObject with AtkComponent extents ----

struct ToolbarAccessible {
  // The parent instance has to stay the first member: GObject treats a pointer to this struct as a
  // pointer to its AtkObject, and the casts below rely on that.
  AtkObject parent;
  GtkWidget* area;  // not owned; cleared when the area goes
  const Toolbar* toolbar;
  // The state last announced by capture_area_toolbar_changed, not the present one; queries call
  // toolbar_showing instead.
  bool showing;
};
struct ToolbarAccessibleClass {
  AtkObjectClass parent_class;
};

// Declared ahead of its body because the type macro below refers to it.
void toolbar_component_init(AtkComponentIface* iface);
G_DEFINE_TYPE_WITH_CODE(ToolbarAccessible, toolbar_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, toolbar_component_init))

bool toolbar_showing(const ToolbarAccessible* self) {
  // The pointers are tested before they are used. A visible toolbar in an unmapped area does not
  // count as showing, since nothing of it is on screen.
  return self->area && self->toolbar && self->toolbar->visible() && gtk_widget_get_mapped(self->area);
}

AtkStateSet* toolbar_ref_state_set(AtkObject* object) {
  auto* self = reinterpret_cast<ToolbarAccessible*>(object);
  // The parent class makes the set and its states are kept; the caller owns the returned reference
  // and has to release it.
  AtkStateSet* states = ATK_OBJECT_CLASS(toolbar_accessible_parent_class)->ref_state_set(object);
  // Without an area the object reports itself defunct and skips the states below, which describe a
  // usable toolbar.
  if (!self->area) {
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
  }
  atk_state_set_add_state(states, ATK_STATE_ENABLED);
  atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
  atk_state_set_add_state(states, ATK_STATE_HORIZONTAL);
  if (toolbar_showing(self)) {
    atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    atk_state_set_add_state(states, ATK_STATE_SHOWING);
  }
  return states;
}

// The toolbar is the area's only child, so its index is fixed; it has to agree with
// area_ref_child, which answers index 0 alone.
gint toolbar_get_index_in_parent(AtkObject*) { return 0; }

void toolbar_accessible_class_init(ToolbarAccessibleClass* klass) {
  auto* atk = ATK_OBJECT_CLASS(klass);
  atk->ref_state_set = toolbar_ref_state_set;
  atk->get_index_in_parent = toolbar_get_index_in_parent;
}

void toolbar_accessible_init(ToolbarAccessible* self) {
  self->area = nullptr;
  self->toolbar = nullptr;
  self->showing = false;
}

// The panel in the coordinates asked for; nothing (0 × 0) while it is hidden.
void toolbar_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords) {
  auto* self = reinterpret_cast<ToolbarAccessible*>(component);
  *x = *y = *width = *height = 0;
  if (!toolbar_showing(self)) return;
  const Rect panel = self->toolbar->bounds();
  gint origin_x = 0, origin_y = 0;
  GdkWindow* window = gtk_widget_get_window(self->area);
  // The panel's rectangle is already relative to the area, which is the parent, so ATK_XY_PARENT
  // needs no offset. For the screen, a panel at (300, 420) in an area whose window starts at (10,
  // 20) is reported at (310, 440).
  if (window && coords != ATK_XY_PARENT) {
    if (coords == ATK_XY_SCREEN) {
      gdk_window_get_origin(window, &origin_x, &origin_y);
    } else {  // ATK_XY_WINDOW: relative to the top-level window
      gtk_widget_translate_coordinates(self->area, gtk_widget_get_toplevel(self->area), 0, 0, &origin_x, &origin_y);
    }
  }
  *x = origin_x + panel.x;
  *y = origin_y + panel.y;
  *width = panel.width;
  *height = panel.height;
}

void toolbar_component_init(AtkComponentIface* iface) { iface->get_extents = toolbar_get_extents; }

AtkObject* toolbar_accessible_new(GtkWidget* area, const Toolbar* toolbar) {
  auto* self = static_cast<ToolbarAccessible*>(g_object_new(toolbar_accessible_get_type(), nullptr));
  self->area = area;
  self->toolbar = toolbar;
  auto* object = ATK_OBJECT(self);
  atk_object_set_role(object, ATK_ROLE_TOOL_BAR);
  atk_object_set_name(object, kToolbarAccessibleName);
  return object;
}

// ---- The area's accessible: GTK's widget accessible with the toolbar as its only child ----

struct AreaAccessible {
  GtkWidgetAccessible parent;
  AtkObject* toolbar;  // owned
};
struct AreaAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

G_DEFINE_TYPE(AreaAccessible, area_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)

gint area_get_n_children(AtkObject* object) { return reinterpret_cast<AreaAccessible*>(object)->toolbar ? 1 : 0; }

AtkObject* area_ref_child(AtkObject* object, gint index) {
  auto* self = reinterpret_cast<AreaAccessible*>(object);
  if (index != 0 || !self->toolbar) return nullptr;
  // ATK expects a new reference from ref_child, which the caller drops; handing out the stored
  // pointer without one would let the caller release the area's own.
  return ATK_OBJECT(g_object_ref(self->toolbar));
}

void area_finalize(GObject* object) {
  auto* self = reinterpret_cast<AreaAccessible*>(object);
  if (self->toolbar) {
    reinterpret_cast<ToolbarAccessible*>(self->toolbar)->area = nullptr;
    g_object_unref(self->toolbar);
  }
  G_OBJECT_CLASS(area_accessible_parent_class)->finalize(object);
}

void area_accessible_class_init(AreaAccessibleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = area_finalize;
  auto* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = area_get_n_children;
  atk->ref_child = area_ref_child;
}

void area_accessible_init(AreaAccessible* self) { self->toolbar = nullptr; }

// ---- The area: a drawing area whose accessible is the one above ----

struct CaptureArea {
  GtkDrawingArea parent;
};
struct CaptureAreaClass {
  GtkDrawingAreaClass parent_class;
};

G_DEFINE_TYPE(CaptureArea, capture_area, GTK_TYPE_DRAWING_AREA)

void capture_area_class_init(CaptureAreaClass* klass) {
  // Set on the class, so it is in place before the first gtk_widget_get_accessible on an area
  // creates the object.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), area_accessible_get_type());
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), ATK_ROLE_DRAWING_AREA);
}

void capture_area_init(CaptureArea*) {}

// Asking GTK for the accessible creates it if need be. One of another type gives null, which the
// callers take as an area without a toolbar child.
AreaAccessible* area_accessible(GtkWidget* area) {
  AtkObject* accessible = gtk_widget_get_accessible(area);
  return G_TYPE_CHECK_INSTANCE_TYPE(accessible, area_accessible_get_type()) ? reinterpret_cast<AreaAccessible*>(accessible)
                                                                           : nullptr;
}

}  // namespace

GtkWidget* capture_area_new(const Toolbar* toolbar) {
  // A new widget carries a floating reference, which the container it is added to takes over.
  GtkWidget* area = GTK_WIDGET(g_object_new(capture_area_get_type(), nullptr));
  if (AreaAccessible* accessible = area_accessible(area)) {
    accessible->toolbar = toolbar_accessible_new(area, toolbar);
    atk_object_set_parent(accessible->toolbar, ATK_OBJECT(accessible));
  }
  return area;
}

AtkObject* capture_area_toolbar_accessible(GtkWidget* area) {
  AreaAccessible* accessible = area_accessible(area);
  return accessible ? accessible->toolbar : nullptr;
}

void capture_area_toolbar_changed(GtkWidget* area) {
  AtkObject* object = capture_area_toolbar_accessible(area);
  if (!object) return;
  auto* self = reinterpret_cast<ToolbarAccessible*>(object);
  const bool showing = toolbar_showing(self);
  // Calls that change nothing send nothing, so moving a shown panel with a second show_at stays
  // silent. Showing also needs a mapped area: a call made before mapping finds false, and another
  // is needed afterwards to announce the panel.
  if (showing == self->showing) return;
  // Stored before the signals go out, so a handler that calls back in here finds the state already
  // recorded and stops at the comparison above.
  self->showing = showing;
  // Both states are announced because toolbar_ref_state_set adds them together.
  atk_object_notify_state_change(object, ATK_STATE_VISIBLE, showing);
  atk_object_notify_state_change(object, ATK_STATE_SHOWING, showing);
}

}  // namespace quorvin::capture
