#!/usr/bin/python3
"""A stand-in for the desktop portal's global shortcuts, for the tests: owns
org.freedesktop.portal.Desktop on the session bus it is started on and answers CreateSession and
BindShortcuts as a desktop's portal does (CreateSession is refused without both handle tokens,
as KDE's is), then reports a bound shortcut pressed once.

portal_stand_in.py LOG READY [DESKTOP]
  LOG      one line per call: "CreateSession <handle_token> <session_handle_token>",
           "BindShortcuts <id> <preferred_trigger>", then "Activated <id>" once it is sent
  READY    written once the name is owned
  DESKTOP  how BindShortcuts is answered:
           kde              at once, the shortcut bound (the default)
           gnome            as GNOME 48 does: the portal's own dialog asks the user, and the
                            answer (bound) arrives as the request's Response when it closes
           gnome-cancelled  the user closes that dialog without binding: Response code 1
           gnome-failed     the portal gives up at once: Response code 2
           gnome-refused    an error in reply to BindShortcuts itself
           gnome-unlisted   the dialog closes with code 0 but our shortcut left out of the list
It runs until it is killed.
"""
import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/portal/desktop"
INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
  </interface>
</node>
"""
DIALOG_MS = 1500  # how long the user takes to answer GNOME's dialog


def main():
    log = open(sys.argv[1], "a", buffering=1)
    ready_path = sys.argv[2]
    desktop = sys.argv[3] if len(sys.argv) > 3 else "kde"
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def respond(connection, request, code, results):
        connection.emit_signal(None, request, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (code, results)))
        return False

    def bound_list(shortcuts):
        return GLib.Variant("a(sa{sv})", [(shortcut_id, {"description": GLib.Variant("s", properties["description"]),
                                                         "trigger_description": GLib.Variant("s", "Ctrl+Alt+G")})
                                          for shortcut_id, properties in shortcuts])

    def call(connection, sender, path, interface, method, params, invocation):
        who = sender.lstrip(":").replace(".", "_")
        if method == "CreateSession":
            options = params.unpack()[0]
            if "handle_token" not in options or "session_handle_token" not in options:
                invocation.return_dbus_error("org.freedesktop.portal.Error.InvalidArgument", "tokens missing")
                return
            log.write("CreateSession %s %s\n" % (options["handle_token"], options["session_handle_token"]))
            request = "%s/request/%s/%s" % (PATH, who, options["handle_token"])
            session = "%s/session/%s/%s" % (PATH, who, options["session_handle_token"])
            invocation.return_value(GLib.Variant("(o)", (request,)))
            GLib.idle_add(respond, connection, request, 0, {"session_handle": GLib.Variant("s", session)})
        elif method == "BindShortcuts":
            session, shortcuts, _parent, options = params.unpack()
            for shortcut_id, properties in shortcuts:
                log.write("BindShortcuts %s %s\n" % (shortcut_id, properties.get("preferred_trigger", "")))
            if desktop == "gnome-refused":
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotAllowed", "not allowed")
                return
            request = "%s/request/%s/%s" % (PATH, who, options.get("handle_token", "bind"))
            invocation.return_value(GLib.Variant("(o)", (request,)))
            if desktop == "kde":
                GLib.idle_add(respond, connection, request, 0, {"shortcuts": bound_list(shortcuts)})
            elif desktop == "gnome":
                GLib.timeout_add(DIALOG_MS, respond, connection, request, 0, {"shortcuts": bound_list(shortcuts)})
            elif desktop == "gnome-cancelled":
                GLib.timeout_add(DIALOG_MS, respond, connection, request, 1, {})
            elif desktop == "gnome-failed":
                GLib.idle_add(respond, connection, request, 2, {})
            elif desktop == "gnome-unlisted":
                GLib.timeout_add(DIALOG_MS, respond, connection, request, 0, {"shortcuts": bound_list([])})
            if desktop not in ("kde", "gnome"):
                return

            def activate():
                connection.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", "Activated",
                                       GLib.Variant("(osta{sv})", (session, shortcuts[0][0], 0, {})))
                log.write("Activated %s\n" % shortcuts[0][0])
                return False

            GLib.timeout_add(1000 + (DIALOG_MS if desktop == "gnome" else 0), activate)

    def bus_acquired(connection, name):
        connection.register_object(PATH, node.interfaces[0], call, None, None)

    def acquired(connection, name):
        open(ready_path, "w").write("ready\n")

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                     bus_acquired, acquired, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
