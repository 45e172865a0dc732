#!/usr/bin/python3
"""A Wayland-native drop target for the end-to-end tests under nested compositors: a GTK 3 window
(run with GDK_BACKEND=wayland) that takes file drops like a file manager and records them.

wayland_drop_target.py --dir DIR [--title TITLE] [--width PIXELS | --maximize]
  --width     the window's width (default 1280, the output's); it is as high as the output
  --maximize  maximised instead, like a file manager covering the screen
  SIGUSR1     hides the window (as a user closing it would), so what lies beneath is in view
  DIR/target.log   one line per event: "types <t1> <t2> ...", "drop", "data <bytes, CR LF escaped>"
  DIR/target.data  the text/uri-list received at the drop, byte for byte
  DIR/target.ready written once the window is shown
It runs until it is killed.
"""
import argparse
import os
import signal
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

URI_LIST = "text/uri-list"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--title", default="wayland drop target")
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--maximize", action="store_true")
    args = parser.parse_args()
    log = open(os.path.join(args.dir, "target.log"), "a", buffering=1)

    def say(line):
        log.write(line + "\n")

    window = Gtk.Window(title=args.title)
    window.set_default_size(args.width, 800)
    window.connect("destroy", Gtk.main_quit)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drop here"))
    window.add(area)

    # Like a file manager: only a URI list is taken, and the data is asked for at the drop.
    area.drag_dest_set(0, [Gtk.TargetEntry.new(URI_LIST, 0, 0)], Gdk.DragAction.COPY)
    seen = {"types": None}

    def on_motion(widget, context, x, y, time):
        types = " ".join(str(t) for t in context.list_targets())
        if types != seen["types"]:
            seen["types"] = types
            say("types " + types)
        if Gdk.Atom.intern(URI_LIST, False) in context.list_targets():
            Gdk.drag_status(context, Gdk.DragAction.COPY, time)
            return True
        Gdk.drag_status(context, 0, time)
        return True

    def on_drop(widget, context, x, y, time):
        say("drop")
        widget.drag_get_data(context, Gdk.Atom.intern(URI_LIST, False), time)
        return True

    def on_data(widget, context, x, y, data, info, time):
        raw = data.get_data() or b""
        with open(os.path.join(args.dir, "target.data"), "wb") as out:
            out.write(raw)
        say("data " + raw.decode("utf-8", "replace").replace("\r", "\\r").replace("\n", "\\n"))
        Gtk.drag_finish(context, len(raw) > 0, False, time)

    area.connect("drag-motion", on_motion)
    area.connect("drag-drop", on_drop)
    area.connect("drag-data-received", on_data)

    def shown(*_):
        ready = os.path.join(args.dir, "target.ready")
        with open(ready + ".tmp", "w") as out:
            out.write("shown\n")
        os.rename(ready + ".tmp", ready)
        return False

    def hide():
        window.hide()
        say("hidden")
        return GLib.SOURCE_REMOVE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, hide)
    window.connect("map-event", lambda *a: GLib.timeout_add(300, shown))
    window.move(0, 0)
    if args.maximize:
        window.maximize()
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
