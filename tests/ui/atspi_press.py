#!/usr/bin/python3
"""Finds controls of a running application through AT-SPI and presses them.

Usage: atspi_press.py --pid PID STEP...

Each STEP is "press ROLE=NAME", "exists ROLE=NAME", "focus ROLE=NAME",
"text ROLE=NAME", "gone ROLE=NAME" or "dump". ROLE is an AT-SPI role name
("push button", "check box", "radio button", "text", "label"...), NAME the
accessible name (the visible text of most controls; "NAME*" for any name
that starts with NAME). "press" runs the
control's press or toggle action and waits until its checked state settles;
"exists" only finds the control (one that is showing, with --showing);
"focus" gives it the keyboard focus (for typing into it afterwards);
"text" prints its text ("ok STEP text=..."); "gone" waits until no such
control is showing; "dump" prints the application's tree. Controls are
looked for during --find-timeout seconds. For every step one line is
printed: "ok STEP [checked=True|False]" or "FAIL STEP: reason", and the
script exits with 1 after the first failure.
First of all it prints "registry-pid N", the process of the accessibility
registry that serves it.

Needs Debian's python3-pyatspi, so run it with /usr/bin/python3, and an
accessibility bus (at-spi-bus-launcher) on the session bus.
"""
import argparse
import sys
import time

from gi.repository import Gio, GLib


def wait_for_accessibility_bus(timeout):
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        reply = session.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            GLib.Variant("(s)", ("org.a11y.Bus",)), GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0]:
            return True
        time.sleep(0.1)
    return False


def registry_pid():
    """The process of the registry on the accessibility bus, or 0."""
    try:
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync(
            "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, GLib.VariantType("(s)"),
            Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        return bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
            GLib.Variant("(s)", ("org.a11y.atspi.Registry",)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1,
            None).unpack()[0]
    except GLib.Error:
        return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--find-timeout", type=float, default=5.0)
    parser.add_argument("--showing", action="store_true", help="only controls that are showing count")
    parser.add_argument("steps", nargs="+")
    args = parser.parse_args()

    if not wait_for_accessibility_bus(args.timeout):
        print("FAIL no accessibility bus (org.a11y.Bus) on the session bus", flush=True)
        return 1
    import pyatspi  # only once the bus is there: it connects on import

    def application():
        deadline = time.monotonic() + args.timeout
        while time.monotonic() < deadline:
            desktop = pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                app = desktop.getChildAtIndex(index)
                try:
                    if app is not None and app.get_process_id() == args.pid and app.childCount > 0:
                        return app
                except GLib.Error:
                    pass
            time.sleep(0.2)
        return None

    def showing(a):
        return a.getState().contains(pyatspi.STATE_SHOWING)

    def named(a, name):
        # "NAME*" matches every name that starts with NAME.
        if name.endswith("*"):
            return a.name is not None and a.name.startswith(name[:-1])
        return a.name == name

    def matches(a, role, name):
        return (a is not None and a.getRoleName() == role and named(a, name)
                and (not args.showing or showing(a)))

    def find(root, role, name, timeout=None):
        deadline = time.monotonic() + (args.find_timeout if timeout is None else timeout)
        while time.monotonic() < deadline:
            found = pyatspi.findDescendant(root, lambda a: matches(a, role, name))
            if found is not None:
                return found
            root.clear_cache()
            time.sleep(0.2)
        return None

    def checked(control):
        control.clear_cache()
        return control.getState().contains(pyatspi.STATE_CHECKED)

    def dump(node, depth=0):
        print("  " * depth + "%s %r %s" % (node.getRoleName(), node.name,
                                           [pyatspi.stateToString(s) for s in node.getState().getStates()]),
              flush=True)
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is not None:
                dump(child, depth + 1)

    app = application()
    print("registry-pid %d" % registry_pid(), flush=True)
    if app is None:
        print("FAIL no accessible application with process %d" % args.pid, flush=True)
        return 1

    for step in args.steps:
        if step == "dump":
            dump(app)
            continue
        verb, _, target = step.partition(" ")
        role, _, name = target.partition("=")
        if verb == "gone":
            deadline = time.monotonic() + args.find_timeout
            while find(app, role, name, timeout=0.3) is not None:
                if time.monotonic() > deadline:
                    print("FAIL %s: still there" % step, flush=True)
                    return 1
                app.clear_cache()
            print("ok %s" % step, flush=True)
            continue
        control = find(app, role, name)
        if control is None:
            named = pyatspi.findAllDescendants(app, lambda a: a is not None and a.name == name)
            print("FAIL %s: not found (named so: %s)" % (step, [a.getRoleName() for a in named]), flush=True)
            return 1
        if verb == "exists":
            print("ok %s" % step, flush=True)
            continue
        if verb == "focus":
            if not control.queryComponent().grabFocus():
                print("FAIL %s: the focus was refused" % step, flush=True)
                return 1
            deadline = time.monotonic() + 5.0
            while not control.getState().contains(pyatspi.STATE_FOCUSED) and time.monotonic() < deadline:
                time.sleep(0.05)
                control.clear_cache()
            print("ok %s" % step, flush=True)
            continue
        if verb == "text":
            try:
                text = control.queryText()
                value = text.getText(0, text.characterCount)
            except NotImplementedError:
                value = control.name  # a label: its text is its name
            print("ok %s text=%s" % (step, value.replace("\n", "\\n")), flush=True)
            continue
        if verb != "press":
            print("FAIL %s: unknown step" % step, flush=True)
            return 1
        action = control.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        wanted = [i for i, n in enumerate(names) if n.lower() in ("press", "toggle", "click")]
        if not wanted:
            print("FAIL %s: no press or toggle action in %s" % (step, names), flush=True)
            return 1
        before = checked(control)
        checkable = (before or control.getState().contains(pyatspi.STATE_CHECKABLE)
                     or role in ("check box", "radio button", "toggle button"))
        if not action.doAction(wanted[0]):
            print("FAIL %s: the action %s failed" % (step, names[wanted[0]]), flush=True)
            return 1
        if checkable:
            # A toggle flips the state; a radio button or an already chosen
            # option ends up checked.
            deadline = time.monotonic() + 5.0
            while checked(control) == before and not (before and role == "radio button"):
                if time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            print("ok %s checked=%s" % (step, checked(control)), flush=True)
        elif checked(control):
            # A checkable button that was not checked (Qt does not say
            # "checkable" over AT-SPI).
            print("ok %s checked=True" % step, flush=True)
        else:
            print("ok %s" % step, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
