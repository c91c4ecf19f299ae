#!/usr/bin/python3
"""A drag source for GUI tests: another program offering files to a window as a file manager does.

    drop_source.py [--at X,Y] PATH...

Shows a small undecorated window at X,Y (0,0 by default) that starts a drag when pressed with
the first button, offering the given paths as text/uri-list (file URIs) and nothing else. Writes
"ready <window id>" once the window is shown, then one line when the drag ends: "dropped" when the
target took the drop, "failed <reason>" otherwise (no target, refused, cancelled, timed out); then
exits. One drag per run: a test starts one per drop and drives the pointer with xdotool.
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gio, Gtk  # noqa: E402

FAILURES = {
    Gtk.DragResult.NO_TARGET: "no-target",
    Gtk.DragResult.USER_CANCELLED: "cancelled",
    Gtk.DragResult.TIMEOUT_EXPIRED: "timeout",
    Gtk.DragResult.GRAB_BROKEN: "grab-broken",
    Gtk.DragResult.ERROR: "error",
}


def parse(argv):
    at = (0, 0)
    paths = []
    rest = iter(argv)
    for arg in rest:
        if arg == "--at":
            x, y = next(rest).split(",")
            at = (int(x), int(y))
        else:
            paths.append(arg)
    if not paths:
        sys.exit("usage: drop_source.py [--at X,Y] PATH...")
    return at, paths


def main():
    (x, y), paths = parse(sys.argv[1:])
    # Absolute file URIs, as a file manager sends them (spaces and non-ASCII names escaped).
    uris = [Gio.File.new_for_commandline_arg(path).get_uri() for path in paths]
    outcome = {"line": None}

    def report(line):
        if outcome["line"] is None:
            outcome["line"] = line
            print(line, flush=True)

    window = Gtk.Window(title="drop source")
    window.set_decorated(False)
    window.set_default_size(160, 80)
    window.move(x, y)
    window.connect("destroy", Gtk.main_quit)

    area = Gtk.EventBox()
    area.add(Gtk.Label(label=f"{len(uris)} file(s)"))
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    area.drag_source_add_uri_targets()

    def data_get(_widget, _context, selection, _info, _time):
        selection.set_uris(uris)

    def failed(_widget, _context, result):
        report("failed " + FAILURES.get(result, str(int(result))))
        return True  # no snap-back animation to wait for

    def ended(_widget, _context):
        # drag-failed comes before drag-end when the drop did not happen.
        report("dropped")
        GLib.idle_add(window.destroy)

    area.connect("drag-data-get", data_get)
    area.connect("drag-failed", failed)
    area.connect("drag-end", ended)
    window.add(area)

    def shown(_widget, _event):
        # Reported from an idle after the map, so the window can take a press when the line is read.
        def ready():
            print(f"ready {window.get_window().get_xid()}", flush=True)
            return False

        GLib.idle_add(ready)
        return False

    window.connect("map-event", shown)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
