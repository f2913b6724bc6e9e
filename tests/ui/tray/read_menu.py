#!/usr/bin/python3
"""Opens a popup menu with a right click and prints its entries.

Usage: read_menu.py PID X Y

Listens on the accessibility bus for a popup menu of process PID being
shown, right-clicks at (X, Y) with xdotool, and prints one JSON object per
entry of that menu, in order: role, name and the entry's place on the screen
(x, y, width, height). The menu stays open. Exits 1 when no menu showed
within the time allowed (the click is repeated a few times meanwhile).
"""

import json
import subprocess
import sys

import pyatspi
from gi.repository import GLib

CLICK_DELAY_MS = 300
RETRY_MS = 2500
ATTEMPTS = 4


def main():
    pid, x, y = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    menus = []
    attempts = [0]

    def on_showing(event):
        if menus or not event.detail1:
            return
        try:
            source = event.source
            if source.getRole() == pyatspi.ROLE_POPUP_MENU and source.get_process_id() == pid:
                menus.append(source)
                GLib.idle_add(stop)
        except Exception:  # an object that is already gone
            pass

    def click():
        if menus:
            return False
        if attempts[0] >= ATTEMPTS:
            stop()
            return False
        if attempts[0] > 0:
            subprocess.run(["xdotool", "key", "Escape"], check=False)
        attempts[0] += 1
        subprocess.run(["xdotool", "mousemove", x, y, "click", "3"], check=False)
        GLib.timeout_add(RETRY_MS, click)
        return False

    def stop():
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
    GLib.timeout_add(CLICK_DELAY_MS, click)
    pyatspi.Registry.start()

    if not menus:
        print("read_menu: no menu of process %d showed" % pid, file=sys.stderr)
        return 1
    menu = menus[0]
    for index in range(menu.childCount):
        entry = menu.getChildAtIndex(index)
        box = entry.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print(json.dumps({
            "role": entry.getRoleName(),
            "name": entry.name,
            "x": box.x, "y": box.y, "width": box.width, "height": box.height,
        }, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
