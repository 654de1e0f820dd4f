#!/usr/bin/env python3
"""A StatusNotifierWatcher for tests on a private session bus.

Owns org.kde.StatusNotifierWatcher as a desktop's tray area would, takes the
registrations of status notifier items, and lets the test read them through
the interface com.quelmar.Test at /test: Items() gives (bus name, object
path) of every item whose owner is still on the bus, oldest first.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.kde.StatusNotifierWatcher"
IFACE = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
PROPS = "org.freedesktop.DBus.Properties"


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.items = []
        bus.add_signal_receiver(self.owner_changed, signal_name="NameOwnerChanged",
                                dbus_interface="org.freedesktop.DBus", path="/org/freedesktop/DBus")

    def owner_changed(self, name, old_owner, new_owner):
        if new_owner:
            return
        gone = [item for item in self.items if item[0] == name]
        self.items = [item for item in self.items if item[0] != name]
        for service, path in gone:
            self.StatusNotifierItemUnregistered(service + path)

    @dbus.service.method(IFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        if service.startswith("/"):
            item = (str(sender), str(service))
        else:
            item = (str(service), "/StatusNotifierItem")
        if item not in self.items:
            self.items.append(item)
            self.StatusNotifierItemRegistered(item[0] + item[1])

    @dbus.service.method(IFACE, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(IFACE, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([s + p for s, p in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != IFACE or name not in self.properties():
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return self.properties()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == IFACE else {}


class Test(dbus.service.Object):
    def __init__(self, bus, watcher):
        super().__init__(bus, "/test")
        self.watcher = watcher

    @dbus.service.method("com.quelmar.Test", in_signature="", out_signature="a(so)")
    def Items(self):
        return dbus.Array([(s, dbus.ObjectPath(p)) for s, p in self.watcher.items], signature="(so)")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    Test(bus, watcher)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    # The name last: the test waits for it, and by then the objects answer.
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit(1)
    loop.run()


if __name__ == "__main__":
    main()
