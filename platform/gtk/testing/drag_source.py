#!/usr/bin/python3
"""A drag source in a process of its own, for the GTK backend's drop test: an undecorated
120 x 120 window at (0, 0) whose drag carries the URIs given as arguments as text/uri-list.
Prints "ready" once the window is mapped; exits when its drag ends, or after 60 s."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = sys.argv[1:]
window = Gtk.Window(type=Gtk.WindowType.TOPLEVEL)
window.set_decorated(False)
window.set_default_size(120, 120)
window.move(0, 0)
area = Gtk.EventBox()
window.add(area)
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
area.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
area.connect("drag-end", lambda *_: GLib.timeout_add(500, Gtk.main_quit))
window.connect("map-event", lambda *_: print("ready", flush=True))
window.show_all()
GLib.timeout_add_seconds(60, Gtk.main_quit)
Gtk.main()
