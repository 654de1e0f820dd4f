#!/usr/bin/env python3
"""A notification server for tests on a private session bus.

Owns org.freedesktop.Notifications, records every Notify call with its exact
arguments, and lets the test answer a notification through the interface
com.quelmar.Test at /test: Invoke(id, key) emits ActionInvoked, Close(id,
reason) emits NotificationClosed, Calls() gives the recorded calls as JSON.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def plain(value):
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, str)):
        return str(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, int)):
        return int(value)
    return repr(value)


class Server(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.calls = []
        self.next_id = 41

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        self.next_id += 1
        self.calls.append({
            "id": self.next_id,
            "app_name": plain(app_name),
            "replaces_id": plain(replaces_id),
            "app_icon": plain(app_icon),
            "summary": plain(summary),
            "body": plain(body),
            "actions": plain(actions),
            "hints": plain(hints),
            "expire_timeout": plain(expire_timeout),
            "signature": "susssasa{sv}i",
        })
        return dbus.UInt32(self.next_id)

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test", "quelmar", "1", "1.2")

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, dbus.UInt32(3))

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, server):
        super().__init__(bus, "/test")
        self.server = server

    @dbus.service.method("com.quelmar.Test", in_signature="", out_signature="s")
    def Calls(self):
        return json.dumps(self.server.calls)

    @dbus.service.method("com.quelmar.Test", in_signature="us", out_signature="")
    def Invoke(self, notification_id, key):
        self.server.ActionInvoked(dbus.UInt32(notification_id), key)

    @dbus.service.method("com.quelmar.Test", in_signature="uu", out_signature="")
    def Close(self, notification_id, reason):
        self.server.NotificationClosed(dbus.UInt32(notification_id), dbus.UInt32(reason))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus)
    Control(bus, server)
    # The name last: once it is seen on the bus, both objects answer.
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(240, loop.quit)
    loop.run()
    del name


if __name__ == "__main__":
    main()
