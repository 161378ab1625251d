#!/usr/bin/env python3
"""The helper on a Linux desktop tells the desktop's notification service what needs the user.

Run inside a private session bus and an X server of its own (dbus-run-session, xvfb-run -a): it starts
a recording notification service (tests/system/session/notification_service.py) on that bus, the built
helper as the Linux desktop of a temporary HOME (GNOME settings in a keyfile) and the simulated Quibex
app, which it drives through its standard input. The helper's window is never the active window here (no window
manager gives it the focus), so each event after the start-up is notified, with a default action that
shows the window: routing on, and routing off replacing it. Quibex's request for the Allow, made while
the helper starts, is not notified. Exits 0 when all holds, 1 with the reasons
otherwise.
"""

import argparse
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

from helper_session import check, end_helper, finish, free_port, start_helper

# What CTest counts as skipped: the notification service's package is missing (scripts/install-deps has it).
SKIPPED = 77


class Recorder:
    """The notification service's calls, one JSON object each, as they arrive."""

    def __init__(self, script):
        self.process = subprocess.Popen(["/usr/bin/python3", script], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def next(self, seconds=30):
        try:
            line = self.lines.get(timeout=seconds)
        except queue.Empty:
            return None
        if line is None or line == "READY":
            return line
        return json.loads(line)

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("--quibex", required=True)
    parser.add_argument("--service", required=True)
    arguments = parser.parse_args()
    probe = subprocess.run(["/usr/bin/python3", "-c", "import dbus.service, gi.repository.GLib"],
                           capture_output=True)
    if probe.returncode != 0:
        print("skipped: the recording notification service needs python3-dbus and python3-gi")
        return SKIPPED

    home = tempfile.mkdtemp(prefix="quibex-notify-")
    recorder = Recorder(arguments.service)
    helper = quibex = None
    try:
        if not check(recorder.next(10) == "READY", "the recording notification service did not start"):
            return 1
        port = free_port()
        environment = dict(os.environ)
        for name in ("QUIBEX_HELPER_TOOL_ROOT", "QUIBEX_SIMULATED_MAC", "QUIBEX_HELPER_BUNDLE",
                     "QT_QPA_PLATFORM", "KDE_FULL_SESSION"):
            environment.pop(name, None)
        environment.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "QUIBEX_HELPER_LINK_DIR": os.path.join(home, "bin"),
            "QUIBEX_SYSTEM_LOG": "stderr",
            "GSETTINGS_BACKEND": "keyfile",
            "XDG_CURRENT_DESKTOP": "GNOME",
            "DESKTOP_SESSION": "gnome",
        })
        helper = start_helper(arguments.helper, home, port, environment)
        quibex = subprocess.Popen([arguments.quibex, "--port", str(port), "--proxy-port", "0"],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, env=environment, text=True)

        def type_to_quibex(line):
            quibex.stdin.write(line + "\n")
            quibex.stdin.flush()

        # Quibex asks for the Allow while the helper starts: the window that is appearing shows it, and
        # the desktop hears nothing of it.
        started = time.monotonic()
        early = recorder.next(4)
        check(early is None, "notified while the helper starts: %r" % early)
        type_to_quibex("allow")
        early = recorder.next(1)
        check(early is None, "notified of an Allow it never asked for: %r" % early)
        # Once started, what happens while the user looks elsewhere is notified.
        time.sleep(max(0.0, 6.0 - (time.monotonic() - started)))

        type_to_quibex("route localhost")
        on = recorder.next()
        check(on is not None and on.get("summary") == "Routing through Quibex is on",
              "no notification that routing is on: %r" % on)
        type_to_quibex("unroute")
        off = recorder.next()
        check(off is not None and off.get("summary") == "Routing through Quibex is off",
              "no notification that routing is off: %r" % off)
        if on and off:
            check(off.get("replaces_id") == on.get("id"), "routing off did not replace routing on: %r" % off)
            check(on.get("app_name") == "Quibex Helper", "the application is named %r" % on.get("app_name"))
            check(on["hints"].get("desktop-entry") == "com.quietharbor.QuibxHelper",
                  "the notification names the menu entry %r" % on["hints"].get("desktop-entry"))
            for shown in (on, off):
                check(shown.get("actions") == ["default", "Show"],
                      "no default action that shows the window: %r" % shown.get("actions"))
        # One notification per event: nothing else arrived meanwhile.
        extra = recorder.next(2)
        check(extra is None, "an extra notification arrived: %r" % extra)
    finally:
        if quibex is not None and quibex.poll() is None:
            try:
                quibex.stdin.write("quit\n")
                quibex.stdin.flush()
                quibex.wait(timeout=10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                quibex.kill()
                quibex.wait()
        end_helper(helper)
        recorder.stop()
    return finish(helper, home, "the desktop heard nothing during the start-up, then of routing on and off, once each")


if __name__ == "__main__":
    sys.exit(main())
