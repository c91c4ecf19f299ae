#!/usr/bin/python3
"""A stand-in notification server for GUI tests, on the session bus of $DBUS_SESSION_BUS_ADDRESS.

It answers org.freedesktop.Notifications as a desktop's server would and records every Notify
call. Arguments: --capabilities=a,b,... (default "actions,body") chooses what GetCapabilities
reports; --silent makes it a server that never answers a call. The test drives it with one line per request on standard input, each answered by one
line on standard output:
  calls               -> the recorded calls as one JSON array
  invoke <id> <key>   -> emits ActionInvoked(id, key) and NotificationClosed(id), as a click
                         on a toast does; answers "ok"
Writes "ready" once the name is owned.
"""

import argparse
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NOTIFICATIONS = "org.freedesktop.Notifications"


def plain(value):
    if isinstance(value, (dbus.Array, list)):
        return [plain(item) for item in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(key): plain(item) for key, item in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, str)):
        return str(value)
    if isinstance(value, (int, dbus.Byte)):
        return int(value)
    return str(value)


class Server(dbus.service.Object):
    def __init__(self, bus, capabilities, silent):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 1
        self.calls = []
        self.capabilities = capabilities
        self.silent = silent

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "fail"))
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout, reply, fail):
        notification_id = self.next_id
        self.next_id += 1
        self.calls.append({"id": notification_id, "app": str(app_name), "summary": str(summary),
                           "body": str(body), "actions": plain(actions), "hints": plain(hints)})
        if not self.silent:
            reply(notification_id)

    @dbus.service.method(NOTIFICATIONS, out_signature="as", async_callbacks=("reply", "fail"))
    def GetCapabilities(self, reply, fail):
        if not self.silent:
            reply(self.capabilities)

    @dbus.service.method(NOTIFICATIONS, out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "quorvin-tests", "1", "1.2")

    @dbus.service.method(NOTIFICATIONS, in_signature="u")
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, 3)

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, notification_id, action):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    def request(self, line):
        words = line.split()
        if words == ["calls"]:
            return json.dumps(self.calls)
        if len(words) == 3 and words[0] == "invoke":
            self.ActionInvoked(int(words[1]), words[2])
            self.NotificationClosed(int(words[1]), 2)
            return "ok"
        return "unknown request"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--capabilities", default="actions,body")
    parser.add_argument("--silent", action="store_true")
    options = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, options.capabilities.split(","), options.silent)
    name = dbus.service.BusName(NOTIFICATIONS, bus, do_not_queue=True)
    loop = GLib.MainLoop()

    def on_input(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        print(server.request(line), flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
