#!/usr/bin/python3
"""A stand-in file manager for the cached-files GUI test, on $DBUS_SESSION_BUS_ADDRESS.

It owns org.freedesktop.FileManager1 and answers the first ShowItems call: the URIs and the
start-up id go to the file given as the argument, one per line, before the reply; then it
releases the name and exits, so that later calls find no file manager. Writes "ready" once the
name is owned.
"""

import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, record, loop):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.record = record
        self.loop = loop

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        with open(self.record + ".part", "w", encoding="utf-8") as out:
            for uri in uris:
                out.write(str(uri) + "\n")
            out.write("startup:" + str(startup_id) + "\n")
        os.replace(self.record + ".part", self.record)
        GLib.idle_add(self.loop.quit)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    manager = FileManager(bus, sys.argv[1], loop)
    print("ready", flush=True)
    loop.run()
    del name, manager


if __name__ == "__main__":
    main()
