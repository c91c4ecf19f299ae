#!/usr/bin/python3
"""A stand-in desktop portal for GUI tests, on the session bus of $DBUS_SESSION_BUS_ADDRESS.

It owns org.freedesktop.portal.Desktop and serves org.freedesktop.portal.Screenshot and, unless
--no-shortcuts, org.freedesktop.portal.GlobalShortcuts, answering each request on its Request
object's Response signal as a desktop's portal does. Arguments: --image=PNG is the screenshot it
hands out (as a file:// uri). The test drives it with one line per request on standard input,
each answered by one line on standard output:
  answer ok|cancel|refuse  -> how the next Screenshot requests are answered (0, 1 or 2); "ok"
  calls                    -> the calls taken so far as one JSON array
  activate <id>            -> emits Activated then Deactivated for the shortcut <id> of every
                              open session that bound it; "ok", or "unbound"
Writes "ready" once the name is owned.
"""

import argparse
import json
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

DESKTOP = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SCREENSHOT = "org.freedesktop.portal.Screenshot"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"


def plain(value):
    if isinstance(value, (dbus.Array, list)):
        return [plain(item) for item in value]
    if isinstance(value, (dbus.Struct, tuple)):
        return [plain(item) for item in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(key): plain(item) for key, item in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return str(value)
    if isinstance(value, (int, dbus.Byte)):
        return int(value)
    return str(value)


def sender_part(sender):
    return str(sender).lstrip(":").replace(".", "_")


class Request(dbus.service.Object):
    """One request: answers on its own path once the method's reply has gone out."""

    def __init__(self, bus, path, code, results):
        super().__init__(bus, path)
        GLib.idle_add(self.answer, code, results)

    def answer(self, code, results):
        self.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
        self.remove_from_connection()
        return False

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, portal, path):
        super().__init__(portal.bus, path)
        self.portal = portal
        self.path = path
        self.bound = []

    @dbus.service.method(SESSION)
    def Close(self):
        self.portal.calls.append({"method": "Close", "session": self.path})
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, image):
        super().__init__(bus, PATH)
        self.bus = bus
        self.image = image
        self.code = 0
        self.calls = []
        self.sessions = {}
        self.serial = 0

    def request_path(self, sender, options):
        self.serial += 1
        token = str(options.get("handle_token", "t%d" % self.serial))
        return "%s/request/%s/%s" % (PATH, sender_part(sender), token)

    @dbus.service.method(SCREENSHOT, in_signature="sa{sv}", out_signature="o", sender_keyword="sender")
    def Screenshot(self, parent, options, sender=None):
        self.calls.append({"method": "Screenshot", "parent": str(parent), "options": plain(options)})
        path = self.request_path(sender, options)
        results = {"uri": "file://" + self.image} if self.code == 0 else {}
        Request(self.bus, path, self.code, results)
        return dbus.ObjectPath(path)

    def request(self, line):
        words = line.split()
        if len(words) == 2 and words[0] == "answer" and words[1] in ("ok", "cancel", "refuse"):
            self.code = {"ok": 0, "cancel": 1, "refuse": 2}[words[1]]
            return "ok"
        if words == ["calls"]:
            return json.dumps(self.calls)
        if len(words) == 2 and words[0] == "activate":
            return self.activate(words[1])
        return "unknown request"

    def activate(self, shortcut):
        return "unbound"


class PortalWithShortcuts(Portal):
    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.calls.append({"method": "CreateSession", "options": plain(options)})
        path = self.request_path(sender, options)
        token = str(options.get("session_handle_token", "s%d" % self.serial))
        session = "%s/session/%s/%s" % (PATH, sender_part(sender), token)
        self.sessions[session] = Session(self, session)
        Request(self.bus, path, 0, {"session_handle": session})
        return dbus.ObjectPath(path)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        self.calls.append({"method": "BindShortcuts", "session": str(session), "shortcuts": plain(shortcuts)})
        path = self.request_path(sender, options)
        held = self.sessions.get(str(session))
        if held is None:
            Request(self.bus, path, 2, {})
        else:
            held.bound = [str(item[0]) for item in shortcuts]
            bound = [(item[0], {"description": item[1].get("description", ""),
                                "trigger_description": item[1].get("preferred_trigger", "")}) for item in shortcuts]
            Request(self.bus, path, 0, {"shortcuts": dbus.Array(bound, signature="(sa{sv})")})
        return dbus.ObjectPath(path)

    @dbus.service.signal(SHORTCUTS, signature="ost" + "a{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="ost" + "a{sv}")
    def Deactivated(self, session, shortcut, timestamp, options):
        pass

    def activate(self, shortcut):
        hit = False
        for path, session in list(self.sessions.items()):
            if shortcut in session.bound:
                stamp = dbus.UInt64(int(time.time() * 1000))
                self.Activated(dbus.ObjectPath(path), shortcut, stamp, dbus.Dictionary({}, signature="sv"))
                self.Deactivated(dbus.ObjectPath(path), shortcut, stamp, dbus.Dictionary({}, signature="sv"))
                hit = True
        return "ok" if hit else "unbound"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True)
    parser.add_argument("--no-shortcuts", action="store_true")
    options = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = (Portal if options.no_shortcuts else PortalWithShortcuts)(bus, options.image)
    name = dbus.service.BusName(DESKTOP, bus, do_not_queue=True)
    loop = GLib.MainLoop()

    def on_input(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        print(portal.request(line), flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
