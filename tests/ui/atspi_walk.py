#!/usr/bin/python3
"""Walks the whole accessible tree of a running application, as a screen
reader exploring it does, or edits one of its text fields through AT-SPI.

Usage: atspi_walk.py --pid PID walk [--rounds N] [--events]
       atspi_walk.py --pid PID set-text ROLE=NAME TEXT
       atspi_walk.py --pid PID insert-text ROLE=NAME POSITION TEXT

"walk" goes through every object of the application again and again, from
its root down, straight over D-Bus (nothing is cached on this side): for
each object its children (all at once, and one by one up to one past the
count it read, the index a client asks for when the object lost a child
since it counted), parent, index in its parent, role, name, description,
states, relations, attributes, interfaces, extents, actions, text and value.
With --events it also listens to the events a screen reader listens to and
reads the object each one names at once. After every round it prints
"round N nodes M seconds S errors E events V"; it stops after --rounds
rounds or when its standard input closes, and exits with 0, or with 2 as
soon as the application left the bus. Objects that vanish between two calls
are normal while the application changes: their errors are only counted.
"set-text" replaces the text of the showing control of that role and name
(EditableText.SetTextContents), "insert-text" inserts into it
(EditableText.InsertText); both print "ok" and exit with 0, or "FAIL ..." and
exit with 1.
First of all it prints "registry-pid N", the process of the accessibility
registry that serves it.

Needs Debian's python3-pyatspi (run it with /usr/bin/python3) and an
accessibility bus (at-spi-bus-launcher) on the session bus.
"""
import argparse
import sys
import threading
import time

from gi.repository import Gio, GLib

# Beside this script; it loads pyatspi only when run itself.
from atspi_press import wait_for_accessibility_bus

ACCESSIBLE = "org.a11y.atspi.Accessible"
ROOT_PATH = "/org/a11y/atspi/accessible/root"
NULL_PATH = "/org/a11y/atspi/null"
REGISTRY = "org.a11y.atspi.Registry"
STATE_SHOWING = 25  # ATSPI_STATE_SHOWING
CALL_TIMEOUT_MS = 20000
# Events whose objects a screen reader reads as soon as they arrive.
EVENTS = ("object:children-changed", "object:state-changed", "object:property-change", "object:text-changed",
          "object:text-caret-moved", "object:visible-data-changed", "object:selection-changed", "focus:",
          "window:activate", "window:deactivate")


class AppGone(Exception):
    pass


def session_bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def accessibility_bus():
    address = session_bus().call_sync(
        "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, GLib.VariantType("(s)"),
        Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


class Client:
    """Plain D-Bus calls on the accessibility bus, counting failed ones."""

    def __init__(self, bus, pid):
        self.bus = bus
        self.pid = pid
        self.errors = 0
        self.events = 0
        self.name = None

    def dbus(self, method, args, reply_type):
        return self.bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
            GLib.VariantType(reply_type), Gio.DBusCallFlags.NONE, -1, None).unpack()

    def registry_pid(self):
        try:
            return self.dbus("GetConnectionUnixProcessID", GLib.Variant("(s)", (REGISTRY,)), "(u)")[0]
        except GLib.Error:
            return 0

    def find_application(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                apps = self.bus.call_sync(REGISTRY, ROOT_PATH, ACCESSIBLE, "GetChildren", None,
                                          GLib.VariantType("(a(so))"), Gio.DBusCallFlags.NONE, 5000,
                                          None).unpack()[0]
            except GLib.Error:
                apps = []
            for name, path in apps:
                try:
                    if self.dbus("GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")[0] == self.pid:
                        self.name = name
                        if self.call(path, ACCESSIBLE, "GetChildren", None, "(a(so))", default=[[]])[0]:
                            return path
                except GLib.Error:
                    pass
            time.sleep(0.2)
        return None

    def alive(self):
        try:
            return self.dbus("NameHasOwner", GLib.Variant("(s)", (self.name,)), "(b)")[0]
        except GLib.Error:
            return False

    def call(self, path, interface, method, args, reply_type, default=None):
        try:
            return self.bus.call_sync(self.name, path, interface, method, args,
                                      GLib.VariantType(reply_type) if reply_type else None, Gio.DBusCallFlags.NONE,
                                      CALL_TIMEOUT_MS, None).unpack()
        except GLib.Error as error:
            if not self.alive():
                raise AppGone(str(error))
            self.errors += 1
            return default

    def prop(self, path, interface, name, default=None):
        reply = self.call(path, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (interface, name)),
                          "(v)")
        return default if reply is None else reply[0]


def read_node(client, path):
    """Everything a screen reader asks of one object; its children's paths."""
    children = client.call(path, ACCESSIBLE, "GetChildren", None, "(a(so))", default=[[]])[0]
    count = client.prop(path, ACCESSIBLE, "ChildCount", 0) or 0
    # One by one too, as libatspi does, by the count just read, and once
    # past it: what a client's count names after the object lost a child.
    for index in range(count + 1):
        client.call(path, ACCESSIBLE, "GetChildAtIndex", GLib.Variant("(i)", (index,)), "((so))")
    client.prop(path, ACCESSIBLE, "Parent")
    client.prop(path, ACCESSIBLE, "Name")
    client.prop(path, ACCESSIBLE, "Description")
    client.call(path, ACCESSIBLE, "GetIndexInParent", None, "(i)")
    client.call(path, ACCESSIBLE, "GetRole", None, "(u)")
    client.call(path, ACCESSIBLE, "GetRoleName", None, "(s)")
    client.call(path, ACCESSIBLE, "GetState", None, "(au)")
    client.call(path, ACCESSIBLE, "GetRelationSet", None, "(a(ua(so)))")
    client.call(path, ACCESSIBLE, "GetAttributes", None, "(a{ss})")
    client.call(path, ACCESSIBLE, "GetApplication", None, "((so))")
    interfaces = client.call(path, ACCESSIBLE, "GetInterfaces", None, "(as)", default=[[]])[0]
    if "org.a11y.atspi.Component" in interfaces:
        client.call(path, "org.a11y.atspi.Component", "GetExtents", GLib.Variant("(u)", (0,)), "((iiii))")
    if "org.a11y.atspi.Action" in interfaces:
        client.call(path, "org.a11y.atspi.Action", "GetActions", None, "(a(sss))")
    if "org.a11y.atspi.Text" in interfaces:
        client.prop(path, "org.a11y.atspi.Text", "CharacterCount")
        client.prop(path, "org.a11y.atspi.Text", "CaretOffset")
        client.call(path, "org.a11y.atspi.Text", "GetText", GLib.Variant("(ii)", (0, -1)), "(s)")
    if "org.a11y.atspi.Value" in interfaces:
        client.prop(path, "org.a11y.atspi.Value", "CurrentValue")
    return [child for _, child in children if child != NULL_PATH]


def walk_once(client, root, between):
    """One round over the tree from the root; how many objects it read."""
    seen = set()
    stack = [root]
    while stack and len(seen) < 50000:
        path = stack.pop()
        if path in seen:
            continue
        seen.add(path)
        stack.extend(reversed(read_node(client, path)))
        between()
    return len(seen)


def find_control(client, root, role, name):
    """The showing object of that role name and name, or None."""
    stack = [root]
    seen = set()
    while stack:
        path = stack.pop()
        if path in seen:
            continue
        seen.add(path)
        role_name = client.call(path, ACCESSIBLE, "GetRoleName", None, "(s)", default=[""])[0]
        if role_name == role and client.prop(path, ACCESSIBLE, "Name", "") == name:
            states = client.call(path, ACCESSIBLE, "GetState", None, "(au)", default=[[0, 0]])[0]
            if len(states) > 0 and states[0] & (1 << STATE_SHOWING):
                return path
        children = client.call(path, ACCESSIBLE, "GetChildren", None, "(a(so))", default=[[]])[0]
        stack.extend(child for _, child in children if child != NULL_PATH)
    return None


def listen_to_events(client):
    """Registers for the events a screen reader follows; each event's object
    is read at once. Returns the function that delivers pending events."""
    import pyatspi  # only once the bus is there: it connects on import

    def on_event(event):
        client.events += 1
        try:
            source = event.source
            if source is None:
                return
            source.clear_cache()
            source.name
            source.getRoleName()
            source.getState()
            source.childCount
        except Exception:  # the object went away meanwhile
            client.errors += 1

    pyatspi.Registry.registerEventListener(on_event, *EVENTS)
    context = GLib.MainContext.default()

    def deliver():
        for _ in range(20):
            if not context.iteration(False):
                break

    return deliver


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--rounds", type=int, default=0, help="stop after so many rounds (0: when stdin closes)")
    parser.add_argument("--events", action="store_true", help="also read the object of every event")
    parser.add_argument("command", choices=("walk", "set-text", "insert-text"))
    parser.add_argument("arguments", nargs="*")
    args = parser.parse_args()

    if not wait_for_accessibility_bus(args.timeout):
        print("FAIL no accessibility bus (org.a11y.Bus) on the session bus", flush=True)
        return 1
    client = Client(accessibility_bus(), args.pid)
    print("registry-pid %d" % client.registry_pid(), flush=True)
    root = client.find_application(args.timeout)
    if root is None:
        print("FAIL no accessible application with process %d" % args.pid, flush=True)
        return 1

    try:
        if args.command == "walk":
            return walk(client, root, args.rounds, args.events)
        return edit(client, root, args.command, args.arguments)
    except AppGone as error:
        print("FAIL the application left the bus: %s" % error, flush=True)
        return 2


def walk(client, root, rounds, events):
    stop = threading.Event()
    if rounds == 0:
        def watch_input():
            while sys.stdin.buffer.read(4096):
                pass
            stop.set()
        threading.Thread(target=watch_input, daemon=True).start()
    deliver = listen_to_events(client) if events else (lambda: None)
    done = 0
    while not stop.is_set() and (rounds == 0 or done < rounds):
        start = time.monotonic()
        nodes = walk_once(client, root, deliver)
        done += 1
        print("round %d nodes %d seconds %.1f errors %d events %d"
              % (done, nodes, time.monotonic() - start, client.errors, client.events), flush=True)
    return 0


def edit(client, root, command, arguments):
    wanted = 2 if command == "set-text" else 3
    if len(arguments) != wanted:
        print("FAIL %s takes %d arguments" % (command, wanted), flush=True)
        return 1
    role, _, name = arguments[0].partition("=")
    deadline = time.monotonic() + 10.0
    path = find_control(client, root, role, name)
    while path is None and time.monotonic() < deadline:
        time.sleep(0.2)
        path = find_control(client, root, role, name)
    if path is None:
        print("FAIL %s: no showing %s named %r" % (command, role, name), flush=True)
        return 1
    if command == "set-text":
        reply = client.call(path, "org.a11y.atspi.EditableText", "SetTextContents",
                            GLib.Variant("(s)", (arguments[1],)), "(b)")
    else:
        text = arguments[2]
        reply = client.call(path, "org.a11y.atspi.EditableText", "InsertText",
                            GLib.Variant("(isi)", (int(arguments[1]), text, len(text.encode("utf-16-le")) // 2)), "(b)")
    if reply is None or not reply[0]:
        print("FAIL %s: refused" % command, flush=True)
        return 1
    print("ok %s" % command, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
