#!/usr/bin/python3
"""A stand-in desktop notification server for the end-to-end tests: owns
org.freedesktop.Notifications on the session bus it is started on and writes the summary of
every Notify call to a file, one per line.

notification_server.py LOG READY
  LOG    one line per notification: its summary
  READY  written once the name is owned
It runs until it is killed.
"""
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def main():
    log_path, ready_path = sys.argv[1], sys.argv[2]
    log = open(log_path, "a", buffering=1)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    count = [0]

    def call(connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            log.write(params.unpack()[3] + "\n")
            count[0] += 1
            invocation.return_value(GLib.Variant("(u)", (count[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", ([],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tests", "1", "1.2")))

    def acquired(connection, name):
        open(ready_path, "w").write("ready\n")

    def bus_acquired(connection, name):
        connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                     bus_acquired, acquired, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
