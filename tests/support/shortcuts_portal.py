#!/usr/bin/env python3
"""A desktop's global shortcuts for the tests: the backend side of the
GlobalShortcuts portal (org.freedesktop.impl.portal.GlobalShortcuts) that
xdg-desktop-portal's frontend calls, on the session bus named by
DBUS_SESSION_BUS_ADDRESS, as a desktop would implement it, and a control
object for the test (org.plumora.test.Shortcuts at /org/plumora/test):

    Bound() -> s            JSON: every BindShortcuts call so far, in order, each
                            {"session": path, "shortcuts": [[id, description,
                            preferred_trigger], ...]}
    Press(s trigger) -> b   Activated then Deactivated for the shortcut of the
                            last binding whose preferred trigger is `trigger`
                            (false when none has it)
    Sessions() -> as        the sessions created and not closed

    shortcuts_portal.py BUS_NAME [refuse]

With `refuse` every request answers response 2 (what a dead or denying
desktop gives), so the client must fall back.
"""

import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IMPL = "org.freedesktop.impl.portal.GlobalShortcuts"
SESSION = "org.freedesktop.impl.portal.Session"
CONTROL = "org.plumora.test.Shortcuts"


class Session(dbus.service.Object):
    def __init__(self, bus, path, owner):
        super().__init__(bus, path)
        self.path = path
        self.owner = owner

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.owner.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="")
    def Closed(self):
        pass


class Backend(dbus.service.Object):
    def __init__(self, bus, refuse):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.refuse = refuse
        self.sessions = {}
        self.binds = []

    @dbus.service.method(IMPL, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        if self.refuse:
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        self.sessions[str(session_handle)] = Session(self.bus, session_handle, self)
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(IMPL, in_signature="ooa(sa{sv})sa{sv}", out_signature="ua{sv}")
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options):
        if self.refuse or str(session_handle) not in self.sessions:
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        bound = [[str(sid), str(props.get("description", "")), str(props.get("preferred_trigger", ""))]
                 for sid, props in shortcuts]
        self.binds.append({"session": str(session_handle), "shortcuts": bound})
        # The desktop grants every trigger as asked.
        result = dbus.Array([dbus.Struct((sid, dbus.Dictionary(
            {"description": dbus.String(desc), "trigger_description": dbus.String(trigger)},
            signature="sv"))) for sid, desc, trigger in bound], signature="(sa{sv})")
        return dbus.UInt32(0), dbus.Dictionary({"shortcuts": result}, signature="sv")

    @dbus.service.method(IMPL, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session_handle):
        for bind in reversed(self.binds):
            if bind["session"] == str(session_handle):
                result = dbus.Array([dbus.Struct((sid, dbus.Dictionary(
                    {"description": dbus.String(desc), "trigger_description": dbus.String(trigger)},
                    signature="sv"))) for sid, desc, trigger in bind["shortcuts"]], signature="(sa{sv})")
                return dbus.UInt32(0), dbus.Dictionary({"shortcuts": result}, signature="sv")
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, backend):
        super().__init__(bus, "/org/plumora/test")
        self.backend = backend

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def Bound(self):
        return json.dumps(self.backend.binds)

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Sessions(self):
        return dbus.Array(sorted(self.backend.sessions), signature="s")

    @dbus.service.method(CONTROL, in_signature="s", out_signature="b")
    def Press(self, trigger):
        for bind in reversed(self.backend.binds):
            if bind["session"] not in self.backend.sessions:
                continue
            for sid, _, preferred in bind["shortcuts"]:
                if preferred == trigger:
                    stamp = dbus.UInt64(int(time.monotonic() * 1000))
                    none = dbus.Dictionary({}, signature="sv")
                    self.backend.Activated(dbus.ObjectPath(bind["session"]), sid, stamp, none)
                    self.backend.Deactivated(dbus.ObjectPath(bind["session"]), sid, stamp, none)
                    return True
            return False
        return False


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    backend = Backend(bus, len(sys.argv) > 2 and sys.argv[2] == "refuse")
    Control(bus, backend)
    # The name last: once it is seen, every object answers.
    backend.bus_name = dbus.service.BusName(sys.argv[1], bus)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
