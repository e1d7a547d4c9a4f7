#!/usr/bin/python3
"""What a window manager would do for the tests, on a display that has none.

  xwin.py list                 one line per top-level window: id, map state, title
  xwin.py close WINDOW_ID      asks the window to close (WM_DELETE_WINDOW), as a frame's close
                               button does; the program decides what happens then

Uses the display named by DISPLAY.
"""
import sys

from Xlib import X, display
from Xlib.protocol import event


def title(d, w):
    for atom in ("_NET_WM_NAME", "WM_NAME"):
        prop = w.get_full_property(d.intern_atom(atom), X.AnyPropertyType)
        if prop and prop.value:
            value = prop.value
            return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
    return ""


def main(argv):
    d = display.Display()
    root = d.screen().root
    if argv[1:2] == ["list"]:
        for w in root.query_tree().children:
            state = {X.IsViewable: "viewable", X.IsUnviewable: "unviewable"}.get(
                w.get_attributes().map_state, "unmapped")
            print(f"{w.id} {state} {title(d, w)}")
        return 0
    if argv[1:2] == ["close"] and len(argv) == 3:
        w = d.create_resource_object("window", int(argv[2], 0))
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        msg = event.ClientMessage(window=w, client_type=protocols,
                                  data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(msg, event_mask=X.NoEventMask)
        d.sync()
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
