#!/usr/bin/env python3
"""What the window's end-to-end scripts do to X that xdotool cannot (plain Xlib through ctypes).

  x11_peer.py close WINDOW   the window's close button: WM_DELETE_WINDOW, as a window manager sends it
  x11_peer.py watch FILE     appends "iconic WINDOW" for every window that asks to be minimised (the
                             request goes to the window manager, which a bare X server lacks)
"""
import ctypes
import ctypes.util
import sys

x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
Window = Atom = ctypes.c_ulong
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = Window
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = Atom
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]

CLIENT_MESSAGE = 33
# A client asks for its minimising by an event to the root window for those who select its
# structure's changes (the window manager redirects them, we only listen).
STRUCTURE_NOTIFY = 1 << 17
ICONIC_STATE = 3


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def open_display():
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("x11_peer: no display")
    return display


def atom(display, name):
    return x.XInternAtom(display, name.encode(), 0)


def close(window):
    display = open_display()
    event = Event()
    event.client.type = CLIENT_MESSAGE
    event.client.window = window
    event.client.message_type = atom(display, "WM_PROTOCOLS")
    event.client.format = 32
    event.client.data[0] = atom(display, "WM_DELETE_WINDOW")
    x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x.XFlush(display)


def watch(path):
    display = open_display()
    change_state = atom(display, "WM_CHANGE_STATE")
    x.XSelectInput(display, x.XDefaultRootWindow(display), STRUCTURE_NOTIFY)
    x.XFlush(display)
    event = Event()
    with open(path, "a") as out:
        out.write("watching\n")
        out.flush()
        while True:
            x.XNextEvent(display, ctypes.byref(event))
            if event.type == CLIENT_MESSAGE and event.client.message_type == change_state \
                    and event.client.data[0] == ICONIC_STATE:
                out.write("iconic %d\n" % event.client.window)
                out.flush()


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "close" and len(sys.argv) == 3:
        close(int(sys.argv[2], 0))
    elif command == "watch" and len(sys.argv) == 3:
        watch(sys.argv[2])
    else:
        sys.exit(__doc__)
