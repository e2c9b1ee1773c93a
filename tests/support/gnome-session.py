#!/usr/bin/python3
"""A GNOME-like headless session in a runtime folder of its own, for as long as this runs.

  gnome-session.py --runtime DIR --ready FILE [--size WxH] [--no-x] [--shell]

Starts a session D-Bus, pipewire, wireplumber, `mutter --headless --wayland` on a virtual
monitor (with its Xwayland unless --no-x), or with --shell `gnome-shell --headless` (its
overview left; a system bus of its own, where it finds no login manager), and the desktop
portal with its GNOME backend
(started through D-Bus, so that the bus starts the backend again should it end). Once the
portal answers, FILE gets NAME=VALUE lines of what a client needs to reach the session
(written in one move). On SIGTERM, SIGINT, SIGHUP, or when mutter or the bus ends, every
process of the session goes, also the ones the bus started and those left behind by their
parents (this process is their subreaper), and then this one; exit 0 after a termination
asked for, 1 otherwise.

Every server's output is DIR/NAME.log; what the bus starts writes into DIR/dbus.log.
"""
import argparse
import ctypes
import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
START_SECONDS = 30
STOP_SECONDS = 5
WAYLAND_NAME = "wayland-gnome"
MUTTER_X_LINE = "Using public X11 display "
NAMES_WAITED = ("org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.RemoteDesktop")
# The shell lists the windows that the portal offers (bare mutter lists none).
SHELL = "org.gnome.Shell"
SHELL_PATH = "/org/gnome/Shell"
OVERVIEW_SECONDS = 10
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_BACKEND = "org.freedesktop.impl.portal.desktop.gnome"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
BACKEND_CAST = "org.freedesktop.impl.portal.ScreenCast"
# What the session's programs are kept from: the user's display and sound server, and
# helpers that would outlive the bus or write into the user's home (GIO's volume monitor,
# dconf, the accessibility bus).
DROPPED = ("DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS",
           "XAUTHORITY", "SWAYSOCK", "SESSION_MANAGER")
QUIET = {"GIO_USE_VFS": "local", "GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "1",
         "GTK_A11Y": "none", "XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland"}

# Services the bus is kept from starting: the document portal mounts a FUSE file system in
# the runtime folder that would outlive a killed session; the others would write into the
# user's home, start a bus of their own or stay after the bus. The portal does without them.
REFUSED_SERVICES = ("org.freedesktop.portal.Documents", "org.gtk.vfs.Daemon",
                    "org.gtk.vfs.Metadata", "org.a11y.Bus", "org.freedesktop.secrets",
                    "org.gnome.keyring", "org.freedesktop.impl.portal.Secret", "ca.desrt.dconf")
DOCUMENTS_MOUNT = "doc"

libc = ctypes.CDLL(None, use_errno=True)


STOPS = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP}
WAITED = STOPS | {signal.SIGCHLD}


def child_setup():
    # A child gets the signals this process waits on, and ends with it.
    signal.pthread_sigmask(signal.SIG_UNBLOCK, WAITED)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def quiet_run(argv, env):
    return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          preexec_fn=child_setup)


class Failed(Exception):
    pass


class Session:
    def __init__(self, runtime, size, with_x, shell):
        self.shell = shell
        self.runtime = runtime
        self.size = size
        self.with_x = with_x
        self.children = {}  # pid: what
        self.logs = {}
        env = {k: v for k, v in os.environ.items() if k not in DROPPED}
        for sub in ("home", "config", "data", "cache", "state"):
            os.makedirs(os.path.join(runtime, sub), exist_ok=True)
        env.update(QUIET)
        env.update({
            "XDG_RUNTIME_DIR": runtime, "PIPEWIRE_RUNTIME_DIR": runtime,
            "HOME": os.path.join(runtime, "home"),
            "XDG_CONFIG_HOME": os.path.join(runtime, "config"),
            "XDG_DATA_HOME": os.path.join(runtime, "data"),
            "XDG_CACHE_HOME": os.path.join(runtime, "cache"),
            "XDG_STATE_HOME": os.path.join(runtime, "state"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(runtime, "bus"),
        })
        self.env = env
        # The first service folder of the bus, ahead of the system's: the same names, not
        # started.
        services = os.path.join(env["XDG_DATA_HOME"], "dbus-1", "services")
        os.makedirs(services, exist_ok=True)
        for name in REFUSED_SERVICES:
            with open(os.path.join(services, name + ".service"), "w") as f:
                f.write("[D-BUS Service]\nName=%s\nExec=/bin/false\n" % name)
        self.client = {"DBUS_SESSION_BUS_ADDRESS": env["DBUS_SESSION_BUS_ADDRESS"],
                       "XDG_RUNTIME_DIR": runtime, "PIPEWIRE_RUNTIME_DIR": runtime,
                       "WAYLAND_DISPLAY": WAYLAND_NAME}
        self.bus = None

    def log_path(self, what):
        return os.path.join(self.runtime, what + ".log")

    def start(self, what, argv):
        log = open(self.log_path(what), "wb")
        try:
            child = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                     stderr=subprocess.STDOUT,
                                     preexec_fn=child_setup)
        except OSError as e:
            raise Failed("cannot start %s: %s" % (argv[0], e))
        finally:
            log.close()
        self.children[child.pid] = what
        return child.pid

    def wait(self, what, ready, pid=None):
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            if ready():
                return
            if pid is not None and self.ended(pid):
                raise Failed("%s ended while starting:\n%s" % (what, self.tail(what)))
            time.sleep(0.05)
        raise Failed("%s did not come up in %d s:\n%s" % (what, START_SECONDS, self.tail(what)))

    def ended(self, pid):
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            return True
        return done == pid

    def tail(self, what):
        try:
            with open(self.log_path(what), errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def has_name(self, name):
        try:
            reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "NameHasOwner",
                                       GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                                       Gio.DBusCallFlags.NONE, 2000, None)
        except GLib.Error:
            return False
        return reply.unpack()[0]

    def bus_call(self, method, args, reply=None):
        try:
            return self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", method, args,
                                      GLib.VariantType(reply) if reply else None,
                                      Gio.DBusCallFlags.NONE, START_SECONDS * 1000, None)
        except GLib.Error as e:
            raise Failed("%s failed: %s\n%s" % (method, e.message, self.tail("dbus")))

    def run(self):
        pid = self.start("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                  "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"]])
        self.bus_pid = pid
        # Its socket is there before the bus listens on it: it is up once it lets one in.
        self.wait("dbus", self.connect_bus, pid)
        self.bus.set_exit_on_close(False)
        if self.shell:
            system = "unix:path=" + os.path.join(self.runtime, "system-bus")
            self.env["DBUS_SYSTEM_BUS_ADDRESS"] = system
            pid = self.start("system-dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                             "--address=" + system])
            self.wait("system-dbus", lambda: quiet_run(
                ["gdbus", "call", "--address", system, "--dest", "org.freedesktop.DBus",
                 "--object-path", "/org/freedesktop/DBus", "--method",
                 "org.freedesktop.DBus.GetId"], self.env).returncode == 0, pid)

        pid = self.start("pipewire", ["pipewire"])
        # Up once it answers on its socket (which is there a moment before it listens).
        self.wait("pipewire", lambda: quiet_run(["pw-cli", "info", "0"], self.env).returncode == 0, pid)
        pid = self.start("wireplumber", ["wireplumber"])
        # The session manager has taken the graph over once its default metadata exists.
        self.wait("wireplumber", lambda: b'"default"' in quiet_run(
            ["pw-cli", "ls", "Metadata"], self.env).stdout, pid)

        # What the bus starts sees the session, not this process's start: the portal and its
        # backend (GTK puts that one on the display), and what the shell has started while it
        # starts, before Xwayland is known.
        self.update_activation({"WAYLAND_DISPLAY": WAYLAND_NAME})
        argv = ["gnome-shell" if self.shell else "mutter", "--headless", "--wayland",
                "--virtual-monitor", self.size, "--wayland-display=" + WAYLAND_NAME]
        if not self.with_x:
            argv.append("--no-x11")
        self.mutter_pid = self.start("mutter", argv)
        names = NAMES_WAITED + ((SHELL,) if self.shell else ())
        self.wait("mutter", lambda: all(self.has_name(n) for n in names), self.mutter_pid)
        if self.shell:
            # It starts in its overview, which covers the windows: left once it has been
            # shown (one left before comes back with the start-up animation).
            deadline = time.monotonic() + OVERVIEW_SECONDS
            while not self.overview_active() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.wait("mutter", self.leave_overview, self.mutter_pid)
        self.env["WAYLAND_DISPLAY"] = WAYLAND_NAME
        if self.with_x:
            self.wait("mutter", self.find_x_display, self.mutter_pid)
            self.env["DISPLAY"] = self.client["DISPLAY"]
            self.env["XAUTHORITY"] = self.xauthority
            # Xwayland knows the cookie of mutter's file; programs of this user are let in
            # without it, so that a client need not be told the file.
            self.wait("mutter", lambda: quiet_run(
                ["xhost", "+si:localuser:" + self.user()], self.env).returncode == 0,
                self.mutter_pid)

        self.update_activation({})
        # The backend owns its name before it serves the screen cast; a portal call that
        # comes in between fails.
        self.bus_call("StartServiceByName", GLib.Variant("(su)", (PORTAL_BACKEND, 0)), "(u)")
        self.wait("dbus", self.backend_serves, self.bus_pid)
        self.bus_call("StartServiceByName", GLib.Variant("(su)", (PORTAL, 0)), "(u)")
        self.wait("dbus", lambda: self.has_name(PORTAL), self.bus_pid)

    def backend_serves(self):
        try:
            reply = self.bus.call_sync(PORTAL_BACKEND, PORTAL_PATH,
                                       "org.freedesktop.DBus.Introspectable", "Introspect", None,
                                       GLib.VariantType("(s)"), Gio.DBusCallFlags.NO_AUTO_START,
                                       2000, None)
        except GLib.Error:
            return False
        return BACKEND_CAST in reply.unpack()[0]

    def update_activation(self, extra):
        activation = {k: v for k, v in self.env.items()
                      if k in QUIET or k.startswith("XDG_") or k in (
                          "HOME", "PIPEWIRE_RUNTIME_DIR", "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY",
                          "DBUS_SYSTEM_BUS_ADDRESS")}
        activation.update(extra)
        self.bus_call("UpdateActivationEnvironment", GLib.Variant("(a{ss})", (activation,)))

    def overview_active(self):
        try:
            reply = self.bus.call_sync(SHELL, SHELL_PATH, "org.freedesktop.DBus.Properties", "Get",
                                       GLib.Variant("(ss)", (SHELL, "OverviewActive")),
                                       GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 2000, None)
        except GLib.Error:
            return None
        return reply.unpack()[0]

    def leave_overview(self):
        try:
            self.bus.call_sync(SHELL, SHELL_PATH, "org.freedesktop.DBus.Properties", "Set",
                               GLib.Variant("(ssv)", (SHELL, "OverviewActive", GLib.Variant("b", False))),
                               None, Gio.DBusCallFlags.NONE, 2000, None)
        except GLib.Error:
            return False
        return self.overview_active() is False

    def connect_bus(self):
        try:
            self.bus = Gio.DBusConnection.new_for_address_sync(
                self.env["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        except GLib.Error:
            return False
        return True

    def user(self):
        import pwd
        return pwd.getpwuid(os.geteuid()).pw_name

    def find_x_display(self):
        text = self.tail("mutter")
        at = text.find(MUTTER_X_LINE)
        if at < 0:
            return False
        display = text[at + len(MUTTER_X_LINE):].split(",")[0].strip()
        auth = [f for f in os.listdir(self.runtime) if f.startswith(".mutter-Xwaylandauth.")]
        if not auth:
            return False
        self.xauthority = os.path.join(self.runtime, auth[0])
        env = dict(self.env, DISPLAY=display, XAUTHORITY=self.xauthority)
        if quiet_run(["xdpyinfo"], env).returncode != 0:
            return False
        self.client["DISPLAY"] = display
        return True

    def write_ready(self, path):
        part = path + ".part"
        with open(part, "w") as f:
            for name, value in self.client.items():
                f.write("%s=%s\n" % (name, value))
        os.rename(part, path)

    def descendants(self):
        """Pids below this process (the subreaper gets the orphans, so all of the session)."""
        parents = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            fields = stat[stat.rfind(")") + 2:].split()
            if fields[0] != "Z":
                parents[int(entry)] = int(fields[1])
        mine, found = {os.getpid()}, True
        while found:
            found = False
            for pid, parent in parents.items():
                if parent in mine and pid not in mine:
                    mine.add(pid)
                    found = True
        mine.discard(os.getpid())
        return mine

    def reap(self):
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return

    def stop(self):
        bus = getattr(self, "bus_pid", None)
        # The clients of the bus first (they end cleanly while it is there), the bus last,
        # then whatever it leaves behind.
        for keep_bus in (True, False):
            deadline = time.monotonic() + STOP_SECONDS
            sig = signal.SIGTERM
            while True:
                self.reap()
                left = [p for p in self.descendants() if not (keep_bus and p == bus)]
                if not left:
                    break
                if time.monotonic() > deadline:
                    sig = signal.SIGKILL
                for pid in left:
                    try:
                        os.kill(pid, sig)
                    except ProcessLookupError:
                        pass
                time.sleep(0.05)
        self.reap()
        mount = os.path.join(self.runtime, DOCUMENTS_MOUNT)
        if os.path.ismount(mount):
            quiet_run(["umount", "-l", mount], self.env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--size", default="1280x720")
    parser.add_argument("--no-x", action="store_true")
    parser.add_argument("--shell", action="store_true")
    args = parser.parse_args()
    width, _, height = args.size.partition("x")
    if not (width.isdigit() and height.isdigit() and int(width) > 0 and int(height) > 0):
        sys.stderr.write("gnome-session: --size needs WxH in pixels, not %s\n" % args.size)
        return 2
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1) != 0:
        sys.stderr.write("gnome-session: cannot become the session's subreaper\n")
        return 1
    signal.pthread_sigmask(signal.SIG_BLOCK, WAITED)
    session = Session(os.path.abspath(args.runtime), args.size, not args.no_x, args.shell)
    status = 0
    try:
        session.run()
        session.write_ready(args.ready)
        while True:
            got = signal.sigwait(WAITED)
            if got in STOPS:
                break
            if session.ended(session.mutter_pid) or session.ended(session.bus_pid):
                sys.stderr.write("gnome-session: mutter or the bus ended:\n" + session.tail("mutter"))
                status = 1
                break
            session.reap()
    except Failed as e:
        sys.stderr.write("gnome-session: %s\n" % e)
        status = 1
    finally:
        session.stop()
    return status


if __name__ == "__main__":
    sys.exit(main())
