#!/usr/bin/python3
"""Drives a headless mutter from its own D-Bus interfaces, for the tests and the benchmarks.

  gnome-remote.py screenshot FILE.png
      the monitor as mutter's screen cast sees it
  gnome-remote.py answer share|share-window|cancel SECONDS
      waits up to SECONDS for the desktop portal's "Screen Share" dialog and presses Share
      (with the virtual pointer) or Cancel; share-window first turns to the dialog's "Single
      Window" page (where it offers monitors and windows) and shares the first window; exit 0
      once the dialog is gone again, 3 when none was seen, 4 when it stayed, 5 when it
      offered nothing to choose
  gnome-remote.py shown SECONDS
      exit 0 when a dialog is seen within SECONDS, 3 otherwise
  gnome-remote.py portal-cast [--window] [--token TOKEN] [--close-at-dialog] [--hold]
      a client of the desktop portal's ScreenCast (a monitor, or a window with --window;
      persist mode 2): prints
      "response N", then "token T" and "node N" when it started; --close-at-dialog closes
      the session as soon as the dialog shows instead of waiting for an answer; --hold keeps
      the cast until a termination
  gnome-remote.py backend-owner
      prints the bus name of the portal's running GNOME backend ("" when none runs)
  gnome-remote.py portal-ready SECONDS [FORMER]
      waits (a while) until the backend FORMER (a bus name backend-owner printed) has
      ended, when one is named; then has the bus start the portal's GNOME backend if it is not running (it ends when a
      client closes its session while the dialog is open) and waits until it serves the
      screen cast; exit 0 then, 3 when it did not within SECONDS
  gnome-remote.py cast
      prints the PipeWire node of a screen cast of the monitor (cursor embedded) and keeps
      it until a termination (SIGTERM, SIGINT)

The session bus, PIPEWIRE_RUNTIME_DIR and the rest come from the environment. Every wait is
bounded; errors go to stderr with exit 1.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

MUTTER_RD = "org.gnome.Mutter.RemoteDesktop"
MUTTER_SC = "org.gnome.Mutter.ScreenCast"
RD_PATH = "/org/gnome/Mutter/RemoteDesktop"
SC_PATH = "/org/gnome/Mutter/ScreenCast"
BTN_LEFT = 0x110
KEY_ESCAPE = 0xFF1B
# Mutter's cursor modes: 0 hidden, 1 embedded, 2 metadata.
CURSOR_HIDDEN, CURSOR_EMBEDDED = 0, 1
CALL_TIMEOUT_MS = 10000
NODE_TIMEOUT_S = 10
SHOT_TIMEOUT_S = 15
INPUT_GAP_S = 0.1

# The Share button of the dialog is Adwaita's suggested action: a pale blue while nothing is
# chosen, the accent blue once a monitor or window is. The desktop behind it is a darker blue.
def is_button_blue(r, g, b):
    return b > 200 and g > 100 and b - r > 50


def is_accent(r, g, b):
    return b > 190 and r < 110 and b - r > 110


def is_light(r, g, b):
    return r > 200 and g > 200 and b > 200


def is_white(r, g, b):
    return r >= 253 and g >= 253 and b >= 253


# What a button of the header bar measures, in pixels.
BUTTON_MIN_W, BUTTON_MAX_W, BUTTON_MIN_H, BUTTON_MAX_H = 40, 220, 20, 60
# The steps (pixels) of the first scan for blue.
SCAN_STEP = 2
# The list's first row is below the header, within this many pixels.
ROW_SEARCH = 400
ROW_MIN_RUN = 16
ROW_MARGIN, ROW_COLUMN_STEP = 40, 24
# Below the top of the header bar's buttons, above their labels.
TAB_INSET = 3

EXIT_OK, EXIT_ERROR, EXIT_NONE, EXIT_STAYED, EXIT_EMPTY = 0, 1, 3, 4, 5


def fail(text):
    sys.stderr.write("gnome-remote: " + text + "\n")
    sys.exit(EXIT_ERROR)


class Mutter:
    """One connection, one remote-desktop session with a screen cast of the monitor."""

    def __init__(self, cursor=CURSOR_HIDDEN, remote=True):
        try:
            self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        except GLib.Error as e:
            fail("no session bus: " + e.message)
        self.node = None
        self.rd_session = None
        props = {"cursor-mode": GLib.Variant("u", cursor)}
        if remote:
            self.rd_session = self.call(MUTTER_RD, RD_PATH, "org.gnome.Mutter.RemoteDesktop",
                                        "CreateSession", None, "(o)")[0]
            session_id = self.property(MUTTER_RD, self.rd_session,
                                       "org.gnome.Mutter.RemoteDesktop.Session", "SessionId")
            options = {"remote-desktop-session-id": GLib.Variant("s", session_id)}
        else:
            options = {}
        self.sc_session = self.call(MUTTER_SC, SC_PATH, "org.gnome.Mutter.ScreenCast",
                                    "CreateSession", GLib.Variant("(a{sv})", (options,)), "(o)")[0]
        # An empty connector is the primary monitor.
        self.stream = self.call(MUTTER_SC, self.sc_session, "org.gnome.Mutter.ScreenCast.Session",
                                "RecordMonitor", GLib.Variant("(sa{sv})", ("", props)), "(o)")[0]
        self.bus.signal_subscribe(MUTTER_SC, "org.gnome.Mutter.ScreenCast.Stream",
                                  "PipeWireStreamAdded", self.stream, None,
                                  Gio.DBusSignalFlags.NONE, self.on_node)
        if remote:
            self.call(MUTTER_RD, self.rd_session, "org.gnome.Mutter.RemoteDesktop.Session", "Start")
        else:
            self.call(MUTTER_SC, self.sc_session, "org.gnome.Mutter.ScreenCast.Session", "Start")
        deadline = time.monotonic() + NODE_TIMEOUT_S
        ctx = GLib.MainContext.default()
        while self.node is None and time.monotonic() < deadline:
            ctx.iteration(False) or time.sleep(0.01)
        if self.node is None:
            fail("mutter's screen cast gave no PipeWire node")

    def on_node(self, _conn, _sender, _path, _iface, _signal, params):
        self.node = params.unpack()[0]

    def call(self, name, path, iface, method, args=None, reply=None):
        try:
            result = self.bus.call_sync(name, path, iface, method, args,
                                        GLib.VariantType(reply) if reply else None,
                                        Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        except GLib.Error as e:
            fail(method + " failed: " + e.message)
        return result.unpack() if result is not None else None

    def property(self, name, path, iface, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (iface, prop)), "(v)")[0]

    def pointer_click(self, x, y):
        session = "org.gnome.Mutter.RemoteDesktop.Session"
        self.call(MUTTER_RD, self.rd_session, session, "NotifyPointerMotionAbsolute",
                  GLib.Variant("(sdd)", (self.stream, float(x), float(y))))
        for pressed in (True, False):
            # A press that comes with the pointer's first entry into a window, or a release
            # right on the press, is lost on the way to GTK.
            time.sleep(INPUT_GAP_S)
            self.call(MUTTER_RD, self.rd_session, session, "NotifyPointerButton",
                      GLib.Variant("(ib)", (BTN_LEFT, pressed)))

    def key(self, keysym):
        for pressed in (True, False):
            time.sleep(INPUT_GAP_S)
            self.call(MUTTER_RD, self.rd_session, "org.gnome.Mutter.RemoteDesktop.Session",
                      "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, pressed)))

    def screenshot(self, path):
        # One picture of the cast, as a PNG; a fresh pipeline each time, so the picture is
        # one made after the call.
        try:
            subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % self.node,
                            "num-buffers=1", "!", "videoconvert", "!", "video/x-raw,format=RGB",
                            "!", "pngenc", "!", "filesink", "location=" + path],
                           check=True, timeout=SHOT_TIMEOUT_S, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        except subprocess.TimeoutExpired:
            fail("no picture from the screen cast in %d s" % SHOT_TIMEOUT_S)
        except subprocess.CalledProcessError as e:
            fail("gst-launch-1.0 failed: " + e.stderr.decode(errors="replace"))

    def close(self):
        if self.rd_session:
            self.call(MUTTER_RD, self.rd_session, "org.gnome.Mutter.RemoteDesktop.Session", "Stop")
        else:
            self.call(MUTTER_SC, self.sc_session, "org.gnome.Mutter.ScreenCast.Session", "Stop")


def hold_until_stopped(bus):
    """Runs until a termination (True) or until the session bus goes (False): a signal's own
    handler would not run while the main thread waits, and GDBus ends a process whose bus
    goes with a SIGTERM to one of its own threads, which nothing here would see."""
    loop = GLib.MainLoop()
    stopped = []

    def stop(*_):
        stopped.append(True)
        loop.quit()
        return GLib.SOURCE_REMOVE

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, stop)
    bus.set_exit_on_close(False)
    bus.connect("closed", lambda *_: loop.quit())
    loop.run()
    return bool(stopped)


def read_picture(path):
    """(width, height, bytes per row, channels, pixels) of a picture file."""
    try:
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    except GLib.Error as e:
        fail("cannot read " + path + ": " + e.message)
    return (pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride(),
            pixbuf.get_n_channels(), pixbuf.get_pixels())


class Picture:
    def __init__(self, path):
        self.width, self.height, self.stride, self.channels, self.pixels = read_picture(path)

    def at(self, x, y):
        i = y * self.stride + x * self.channels
        return self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]


class Dialog:
    """Where the "Screen Share" dialog's parts are on a picture of the monitor."""

    def __init__(self, picture, share):
        self.share = share  # (x0, y0, x1, y1) of the Share button
        x0, y0, x1, y1 = share
        # Just above the buttons the header bar is plain: its ends are the dialog's sides.
        y = max(y0 - 3, 0)
        left, right = x0, x1
        while left > 0 and is_light(*picture.at(left - 1, y)):
            left -= 1
        while right < picture.width - 1 and is_light(*picture.at(right + 1, y)):
            right += 1
        self.left, self.right = left, right
        self.sensitive = sum(is_accent(*picture.at(x, (y0 + y1) // 2)) for x in range(x0, x1 + 1)) > (x1 - x0) // 3
        # Cancel sits at the other end of the header bar, as far in from it.
        self.cancel = (left + right - (x0 + x1) // 2, (y0 + y1) // 2)
        self.row = None
        # The first row of the list, where it can be seen: a column of the dialog that meets
        # the row's white (another window may cover part of the dialog).
        for cx in range(left + ROW_MARGIN, right - ROW_MARGIN, ROW_COLUMN_STEP):
            run = 0
            for y in range(y1 + 1, min(y1 + ROW_SEARCH, picture.height)):
                run = run + 1 if is_white(*picture.at(cx, y)) else 0
                if run == ROW_MIN_RUN:
                    self.row = (cx, y)
                    break
            if self.row:
                break

    def window_page(self):
        """Where the page switcher's "Single Window" is: the switcher sits in the middle of
        the header bar, its window page the left half, between Cancel and the middle."""
        x, y = self.cancel
        return (x + (self.left + self.right) // 2) // 2, y

    def share_centre(self):
        x0, y0, x1, y1 = self.share
        return (x0 + x1) // 2, (y0 + y1) // 2


def find_dialog(path):
    """The dialog on the picture, or None: found by its Share button, a blue block of a
    button's size with the light header bar on both sides."""
    picture = Picture(path)
    seen = set()
    for y in range(0, picture.height, SCAN_STEP):
        for x in range(0, picture.width, SCAN_STEP):
            if (x, y) in seen or not is_button_blue(*picture.at(x, y)):
                continue
            # The block this blue belongs to, on the coarse grid.
            stack, cells = [(x, y)], []
            seen.add((x, y))
            while stack:
                cx, cy = stack.pop()
                cells.append((cx, cy))
                for nx, ny in ((cx + SCAN_STEP, cy), (cx - SCAN_STEP, cy), (cx, cy + SCAN_STEP), (cx, cy - SCAN_STEP)):
                    if 0 <= nx < picture.width and 0 <= ny < picture.height and (nx, ny) not in seen \
                            and is_button_blue(*picture.at(nx, ny)):
                        seen.add((nx, ny))
                        stack.append((nx, ny))
            xs = [c[0] for c in cells]
            ys = [c[1] for c in cells]
            box = (min(xs), min(ys), max(xs), max(ys))
            w, h = box[2] - box[0] + 1, box[3] - box[1] + 1
            if not (BUTTON_MIN_W <= w <= BUTTON_MAX_W and BUTTON_MIN_H <= h <= BUTTON_MAX_H):
                continue
            # Mostly filled (the label's white letters are holes).
            if len(cells) * SCAN_STEP * SCAN_STEP < 0.6 * w * h:
                continue
            mid = (box[1] + box[3]) // 2
            if box[0] < 4 or box[2] > picture.width - 4:
                continue
            if not (is_light(*picture.at(box[0] - 4, mid)) and is_light(*picture.at(box[2] + 3, mid))):
                continue
            dialog = Dialog(picture, box)
            if dialog.right - dialog.left > 2 * w:
                return dialog
    return None


def wait_for_dialog(mutter, seconds, shot):
    deadline = time.monotonic() + seconds
    while True:
        mutter.screenshot(shot)
        dialog = find_dialog(shot)
        if dialog or time.monotonic() >= deadline:
            return dialog
        time.sleep(0.2)


def turn_to_windows(mutter, dialog, deadline, shot):
    """Presses the window page and waits until it shows (the monitor's tab, mirrored about
    the middle, no longer darkened as the chosen one; the pressed tab darkens already under
    the pointer): a row pressed while the pages still slide would be the monitor's."""
    x, y = dialog.window_page()
    mutter.pointer_click(x, y)
    while dialog and time.monotonic() < deadline:
        mutter.screenshot(shot)
        dialog = find_dialog(shot)
        # Above the tab's label, where only the tab's own shade is.
        other = dialog and dialog.left + dialog.right - x
        if dialog and is_light(*Picture(shot).at(other, dialog.share[1] + TAB_INSET)):
            return dialog
        time.sleep(0.2)
    return dialog


PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
PORTAL_CAST = "org.freedesktop.portal.ScreenCast"
PORTAL_BACKEND = "org.freedesktop.impl.portal.desktop.gnome"
# How long a backend that served a closed session may take to end.
FORMER_BACKEND_S = 10
BACKEND_CAST = "org.freedesktop.impl.portal.ScreenCast"
# What a user takes for an answer: the dialog is left open this long at most.
PORTAL_ANSWER_S = 120
SOURCE_WINDOW = 2
SOURCE_MONITOR, PORTAL_CURSOR_EMBEDDED, PERSIST_UNTIL_REVOKED = 1, 2, 2
RESPONSE_TIMEOUT = 255


class PortalClient:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.count = 0

    def request(self, method, signature, args, options, seconds, on_wait=None):
        """Calls a method of the portal that answers through a Request's Response signal."""
        self.count += 1
        token = "lumacap%d" % self.count
        path = "%s/request/%s/%s" % (PORTAL_PATH, self.sender, token)
        answer = []
        sub = self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response",
                                        path, None, Gio.DBusSignalFlags.NONE,
                                        lambda *a: answer.append(a[-1].unpack()))
        options["handle_token"] = GLib.Variant("s", token)
        try:
            self.bus.call_sync(PORTAL, PORTAL_PATH, PORTAL_CAST, method,
                               GLib.Variant("(%sa{sv})" % signature, tuple(args) + (options,)), None,
                               Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        except GLib.Error as e:
            fail(method + " failed: " + e.message)
        deadline = time.monotonic() + seconds
        ctx = GLib.MainContext.default()
        while not answer and time.monotonic() < deadline:
            if on_wait and on_wait():
                break
            ctx.iteration(False) or time.sleep(0.01)
        self.bus.signal_unsubscribe(sub)
        return answer[0] if answer else (RESPONSE_TIMEOUT, {})

    def close(self, session):
        try:
            self.bus.call_sync(PORTAL, session, "org.freedesktop.portal.Session", "Close", None,
                               None, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        except GLib.Error as e:
            fail("Close failed: " + e.message)


def backend_owner(bus):
    """The unique bus name of the running backend, "" when none runs."""
    try:
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetNameOwner", GLib.Variant("(s)", (PORTAL_BACKEND,)),
                              GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        return reply.unpack()[0]
    except GLib.Error:
        return ""


def portal_ready(seconds, former=""):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    deadline = time.monotonic() + seconds
    # A backend that closes after a session closed under its dialog still answers for a
    # moment and then refuses what comes: it is waited out, for a while, before asking anew.
    if former:
        leave = time.monotonic() + min(seconds, FORMER_BACKEND_S)
        while backend_owner(bus) == former and time.monotonic() < leave:
            time.sleep(0.05)
    while time.monotonic() < deadline:
        try:
            # Without NO_AUTO_START: the bus starts the backend for this call.
            reply = bus.call_sync(PORTAL_BACKEND, PORTAL_PATH, "org.freedesktop.DBus.Introspectable",
                                  "Introspect", None, GLib.VariantType("(s)"),
                                  Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
            if BACKEND_CAST in reply.unpack()[0]:
                return EXIT_OK
        except GLib.Error:
            pass
        time.sleep(0.05)
    return EXIT_NONE


def portal_cast(args):
    token, close_at_dialog, hold, source = None, False, False, SOURCE_MONITOR
    while args:
        word = args.pop(0)
        if word == "--token" and args:
            token = args.pop(0)
        elif word == "--close-at-dialog":
            close_at_dialog = True
        elif word == "--hold":
            hold = True
        elif word == "--window":
            source = SOURCE_WINDOW
        else:
            fail("unknown portal-cast argument: " + word)
    client = PortalClient()
    code, results = client.request("CreateSession", "", (),
                                   {"session_handle_token": GLib.Variant("s", "lumacap")}, 10)
    if code != 0:
        print("response %d" % code, flush=True)
        return EXIT_OK
    session = results["session_handle"]
    options = {"types": GLib.Variant("u", source), "multiple": GLib.Variant("b", False),
               "cursor_mode": GLib.Variant("u", PORTAL_CURSOR_EMBEDDED),
               "persist_mode": GLib.Variant("u", PERSIST_UNTIL_REVOKED)}
    if token:
        options["restore_token"] = GLib.Variant("s", token)
    code, _ = client.request("SelectSources", "o", (session,), options, 10)
    if code == 0:
        watch = None
        if close_at_dialog:
            mutter = Mutter()
            shot = tempfile.NamedTemporaryFile(suffix=".png")
            watch = lambda: find_dialog(mutter.screenshot(shot.name) or shot.name) is not None
        code, results = client.request("Start", "os", (session, ""), {}, PORTAL_ANSWER_S, watch)
        if watch and code == RESPONSE_TIMEOUT:
            client.close(session)
            print("closed at dialog", flush=True)
            return EXIT_OK
    print("response %d" % code, flush=True)
    if code == 0:
        if "restore_token" in results:
            print("token " + results["restore_token"], flush=True)
        for node, _props in results.get("streams", []):
            print("node %d" % node, flush=True)
        if hold and not hold_until_stopped(client.bus):
            return EXIT_OK
    client.close(session)
    return EXIT_OK


def main(argv):
    if len(argv) < 2:
        fail("usage: gnome-remote.py screenshot FILE | answer share|share-window|cancel SECONDS | "
             "shown SECONDS | cast")
    what = argv[1]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(EXIT_ERROR))
    if what == "cast":
        mutter = Mutter(cursor=CURSOR_EMBEDDED, remote=False)
        print(mutter.node, flush=True)
        if hold_until_stopped(mutter.bus):
            mutter.close()
        return EXIT_OK
    if what == "portal-ready" and len(argv) in (3, 4):
        return portal_ready(float(argv[2]), argv[3] if len(argv) == 4 else "")
    if what == "backend-owner" and len(argv) == 2:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        print(backend_owner(bus), flush=True)
        return EXIT_OK
    if what == "portal-cast":
        return portal_cast(argv[2:])
    if what == "screenshot" and len(argv) == 3:
        mutter = Mutter()
        mutter.screenshot(argv[2])
        mutter.close()
        return EXIT_OK
    with tempfile.TemporaryDirectory(prefix="gnome-remote-") as scratch:
        shot = os.path.join(scratch, "shot.png")
        if what == "shown" and len(argv) == 3:
            mutter = Mutter()
            seen = wait_for_dialog(mutter, float(argv[2]), shot)
            mutter.close()
            return EXIT_OK if seen else EXIT_NONE
        if what == "answer" and len(argv) == 4 and argv[2] in ("share", "share-window", "cancel"):
            mutter = Mutter()
            dialog = wait_for_dialog(mutter, float(argv[3]), shot)
            if not dialog:
                mutter.close()
                return EXIT_NONE
            deadline = time.monotonic() + NODE_TIMEOUT_S
            if argv[2] == "cancel":
                mutter.pointer_click(*dialog.cancel)
            else:
                if argv[2] == "share-window":
                    dialog = turn_to_windows(mutter, dialog, deadline, shot)
                # Share is pressable once a monitor (or window) is chosen: the first row.
                # (Its list may fill a moment after the dialog shows.)
                while dialog and not dialog.sensitive and time.monotonic() < deadline:
                    if dialog.row:
                        mutter.pointer_click(*dialog.row)
                    mutter.screenshot(shot)
                    dialog = find_dialog(shot)
                if dialog and not dialog.sensitive and not dialog.row:
                    mutter.close()
                    return EXIT_EMPTY
                if dialog and dialog.sensitive:
                    mutter.pointer_click(*dialog.share_centre())
            gone = False
            while not gone and time.monotonic() < deadline:
                mutter.screenshot(shot)
                gone = find_dialog(shot) is None
            mutter.close()
            return EXIT_OK if gone else EXIT_STAYED
    fail("unknown command: " + " ".join(argv[1:]))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
