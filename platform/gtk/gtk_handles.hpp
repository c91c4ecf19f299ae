#pragma once
// The GLib handle owners of platform/glib_handles.hpp under the GTK backend's names.

#include "platform/glib_handles.hpp"

namespace quorvin::platform::gtk {

using glib::ErrorSlot;
using glib::free_gchar;
using glib::GBytesPtr;
using glib::GCharPtr;
using glib::GErrorPtr;
using glib::GHashTablePtr;
using glib::GMainContextPtr;
using glib::GMainLoopPtr;
using glib::GObjectListPtr;
using glib::GSourcePtr;
using glib::GStrvPtr;
using glib::GVariantIterPtr;
using glib::GVariantPtr;
using glib::HandleDeleter;
using glib::ObjectRef;

}  // namespace quorvin::platform::gtk
