#!/usr/bin/python3
"""Sets up a second keyring collection for the vault tests, over the Secret
Service D-Bus interface of gnome-keyring (no prompts needed).

  keyring_collection.py create LABEL PASSWORD SECRET   new collection holding the
                                                       vault key entry; prints its path
  keyring_collection.py unlock PATH PASSWORD
"""
import sys

import dbus

SERVICE = "org.freedesktop.secrets"
INTERNAL = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"


def main() -> int:
    bus = dbus.SessionBus()
    service = bus.get_object(SERVICE, "/org/freedesktop/secrets")
    _, session = service.OpenSession("plain", dbus.String("", variant_level=1),
                                     dbus_interface="org.freedesktop.Secret.Service")

    def secret(text: str) -> dbus.Struct:
        return dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(text.encode()), "text/plain"),
                           signature="oayays")

    internal = dbus.Interface(service, INTERNAL)
    command = sys.argv[1]
    if command == "create":
        label, password, value = sys.argv[2:5]
        path = internal.CreateWithMasterPassword({"org.freedesktop.Secret.Collection.Label": label}, secret(password))
        collection = bus.get_object(SERVICE, path)
        properties = {
            "org.freedesktop.Secret.Item.Label": "Quelmar Mail Geraeteschluessel",
            "org.freedesktop.Secret.Item.Attributes": dbus.Dictionary(
                {"service": "Quelmar Mail", "username": "Geraeteschluessel"}, signature="ss"),
        }
        collection.CreateItem(properties, secret(value), False, dbus_interface="org.freedesktop.Secret.Collection")
        print(path, end="")
        return 0
    if command == "unlock":
        path, password = sys.argv[2:4]
        internal.UnlockWithMasterPassword(dbus.ObjectPath(path), secret(password))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
