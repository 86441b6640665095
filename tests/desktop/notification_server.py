#!/usr/bin/python3
"""A desktop notification server of the tests' own: owns org.freedesktop.Notifications on the
session bus it is given, answers like a real server and records every notification, one JSON
object a line, to the file named by its argument. Writes "ready" to standard output once the
name is owned; ends after its time limit, or when told to (SIGTERM). SIGUSR1 stands for a
person choosing the last notification's first action: ActionInvoked, then NotificationClosed."""
import json
import signal
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
  </interface>
</node>
"""


def main():
    record_path = sys.argv[1]
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 120
    loop = GLib.MainLoop()
    next_id = [0]
    last = {}  # the last notification's id and actions
    bus = []
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app, _replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            next_id[0] += 1
            with open(record_path, "a") as f:
                f.write(json.dumps({"id": next_id[0], "app": app, "icon": icon, "summary": summary, "body": body,
                                    "actions": list(actions), "hints": {k: str(v) for k, v in hints.items()},
                                    "timeout": timeout}) + "\n")
            last.update(id=next_id[0], actions=list(actions))
            invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
        elif method == "CloseNotification":
            (closed,) = params.unpack()
            with open(record_path + ".closed", "a") as f:
                f.write("%d\n" % closed)
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("horlix-test", "horlix", "1", "1.2")))

    def choose():
        if bus and last.get("actions"):
            path, iface = "/org/freedesktop/Notifications", "org.freedesktop.Notifications"
            bus[0].emit_signal(None, path, iface, "ActionInvoked", GLib.Variant("(us)", (last["id"], last["actions"][0])))
            bus[0].emit_signal(None, path, iface, "NotificationClosed", GLib.Variant("(uu)", (last["id"], 2)))
        return True

    def on_bus(connection, name):
        bus.append(connection)
        connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)

    def on_name(connection, name):
        print("ready", flush=True)

    def on_lost(connection, name):
        print("name lost", flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                     on_bus, on_name, on_lost)
    GLib.timeout_add_seconds(limit, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, choose)
    loop.run()


if __name__ == "__main__":
    main()
