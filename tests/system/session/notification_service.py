#!/usr/bin/env python3
"""A desktop notification service that records: it owns org.freedesktop.Notifications on the session
bus named by DBUS_SESSION_BUS_ADDRESS, prints "READY" once it does, then one JSON line per call
(Notify with its arguments and the id it answered; CloseNotification with its id), and answers as a
notification server does. Its capabilities are "body" and those named in NOTIFICATION_CAPABILITIES
(comma-separated). A line "invoke ID KEY" on its input is the user choosing the action KEY of the
notification ID (the ActionInvoked signal); "invoke ID KEY TOKEN" sends the ActivationToken signal with
TOKEN just before it, as a server does that hands out xdg-activation tokens. A line "dismiss ID" is
the user closing the notification ID (the NotificationClosed signal, reason 2). Ends on end of input or
SIGTERM."""

import json
import os
import sys
import threading

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def plain(value):
    """D-Bus values as JSON does them."""
    if isinstance(value, dbus.Dictionary):
        return {str(key): plain(item) for key, item in value.items()}
    if isinstance(value, (dbus.Array, list)):
        return [plain(item) for item in value]
    if isinstance(value, dbus.Byte):
        return int(value)
    if isinstance(value, (dbus.String, str)):
        return str(value)
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    return int(value)


def record(entry):
    print(json.dumps(entry), flush=True)


class Service(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.last_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        if replaces_id:
            answered = int(replaces_id)
        else:
            self.last_id += 1
            answered = self.last_id
        record({"call": "Notify", "app_name": str(app_name), "replaces_id": int(replaces_id),
                "app_icon": str(app_icon), "summary": str(summary), "body": str(body),
                "actions": [str(action) for action in actions],
                "hints": plain(hints), "expire_timeout": int(expire_timeout), "id": answered})
        return dbus.UInt32(answered)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, identifier):
        record({"call": "CloseNotification", "id": int(identifier)})

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        more = os.environ.get("NOTIFICATION_CAPABILITIES", "")
        return ["body"] + [name for name in more.split(",") if name]

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, identifier, key):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActivationToken(self, identifier, token):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, identifier, reason):
        pass

    def dismiss(self, identifier):
        self.NotificationClosed(identifier, dbus.UInt32(2))
        return False

    def invoke(self, identifier, key, token):
        if token is not None:
            self.ActivationToken(identifier, token)
        self.ActionInvoked(identifier, key)
        return False

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["recording notification service", "quibex tests", "1", "1.2"]


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus)
    owned = bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if owned != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("could not own %s" % NAME, file=sys.stderr, flush=True)
        return 1
    loop = GLib.MainLoop()

    def watch_input():
        for line in sys.stdin:
            words = line.split()
            if len(words) in (3, 4) and words[0] == "invoke":
                token = words[3] if len(words) == 4 else None
                GLib.idle_add(service.invoke, dbus.UInt32(int(words[1])), words[2], token)
            elif len(words) == 2 and words[0] == "dismiss":
                GLib.idle_add(service.dismiss, dbus.UInt32(int(words[1])))
        GLib.idle_add(loop.quit)

    threading.Thread(target=watch_input, daemon=True).start()
    print("READY", flush=True)
    loop.run()
    service.remove_from_connection()
    return 0


if __name__ == "__main__":
    sys.exit(main())
