#!/usr/bin/env python3
"""The helper's window as a screen reader sees it, read through the real accessibility bus.

Run inside a private session bus and an X server of its own (dbus-run-session, xvfb-run -a): it starts
the AT-SPI bus launcher, the built helper on the simulated Mac in a temporary HOME (Qt's AT-SPI bridge
forced on) and the simulated Quibex app, which it drives through its standard input. It then checks,
only through AT-SPI:
- the window is a frame named "Quibex Helper", and every text it shows is a label with a text
  interface whose text is the label's own (not only a name on a filler);
- the activity log is a list named "Activity" whose children are list items named by their entries;
- a change of connection and the end of an action are announced: a notification object appears
  ("object:state-changed:showing") named with the text; a failure once, by its title alone.
Exits 0 when all holds, 1 with the reasons otherwise.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import warnings

from helper_session import check, end_helper, finish, free_port, start_helper

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# What CTest counts as skipped: the accessibility packages are missing (scripts/install-deps has them).
SKIPPED = 77

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib
except (ImportError, ValueError) as missing:
    print("skipped: no AT-SPI client here (python3-gi, gir1.2-atspi-2.0): %s" % missing)
    sys.exit(SKIPPED)


def pump(seconds, until=None):
    """Runs the GLib loop (where AT-SPI events arrive) until `until()` holds or the time is up."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if until is not None and until():
            return True
        if time.monotonic() >= deadline:
            return until is None
        time.sleep(0.05)


def wait_for_accessibility_bus():
    for _ in range(100):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], capture_output=True, text=True)
        if result.returncode == 0:
            return True
        time.sleep(0.1)
    return False


def children(node):
    try:
        count = node.get_child_count()
    except GLib.Error:
        return []
    found = []
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except GLib.Error:
            continue
        if child is not None:
            found.append(child)
    return found


def walk(node, depth=0):
    yield node
    if depth < 40:
        for child in children(node):
            yield from walk(child, depth + 1)


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def text_of(node):
    """The text through the text interface, or None when the object has none."""
    if "Text" not in node.get_interfaces():
        return None
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def find_application(pid, seconds=30):
    found = []

    def look():
        desktop = Atspi.get_desktop(0)
        for application in children(desktop):
            try:
                if application.get_process_id() == pid:
                    found.append(application)
                    return True
            except GLib.Error:
                continue
        return False

    pump(seconds, look)
    return found[0] if found else None


class Announcements:
    """Every notification object that appears in the helper's process, by name, in order."""

    def __init__(self, pid):
        self.pid = pid
        self.names = []
        self.listener = Atspi.EventListener.new(self.on_showing)
        self.listener.register("object:state-changed:showing")

    def on_showing(self, event):
        try:
            if not event.detail1 or event.source.get_role() != Atspi.Role.NOTIFICATION:
                return
            if event.source.get_process_id() != self.pid:
                return
            name = event.source.get_name()
        except GLib.Error:
            return
        print("announced:", name, flush=True)
        self.names.append(name)

    def wait_for(self, predicate, seconds, what):
        ok = pump(seconds, lambda: any(predicate(name) for name in self.names))
        return check(ok, "no announcement of %s within %d s (announced: %r)" % (what, seconds, self.names))


class Quibex:
    """The simulated Quibex app, typed to through its standard input."""

    def __init__(self, executable, port, environment):
        self.process = subprocess.Popen([executable, "--port", str(port), "--proxy-port", "0"],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, env=environment, text=True)

    def type(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            try:
                self.type("quit")
                self.process.wait(timeout=10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


def check_texts(window):
    labels = [node for node in walk(window) if node.get_role() in (Atspi.Role.LABEL, Atspi.Role.STATIC)]
    shown = [node for node in labels if showing(node)]
    texts = []
    for node in shown:
        name = node.get_name()
        text = text_of(node)
        check(text is not None, "the label %r has no text interface" % name)
        if text is not None and name:
            check(text == name, "the label named %r reads %r through its text interface" % (name, text))
        if text:
            texts.append(text)
    # Custom-painted texts must not hide in fillers or panels with only a name.
    for node in walk(window):
        if node.get_role() in (Atspi.Role.FILLER, Atspi.Role.PANEL) and showing(node) \
                and node.get_child_count() == 0:
            name = node.get_name()
            check(not name or text_of(node) is not None,
                  "a %s is named %r but has no text" % (node.get_role_name(), name))
    return texts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("--quibex", required=True)
    parser.add_argument("--simmac", required=True)
    arguments = parser.parse_args()
    if not os.access(BUS_LAUNCHER, os.X_OK):
        print("skipped: no %s (at-spi2-core)" % BUS_LAUNCHER)
        return SKIPPED

    home = tempfile.mkdtemp(prefix="quibex-a11y-")
    launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    helper = quibex = None
    try:
        if not check(wait_for_accessibility_bus(), "the AT-SPI bus launcher did not start"):
            return 1
        Atspi.init()

        port = free_port()
        environment = dict(os.environ)
        for name in ("QUIBEX_HELPER_TOOL_ROOT", "QUIBEX_HELPER_BUNDLE", "QT_QPA_PLATFORM"):
            environment.pop(name, None)
        environment.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "QUIBEX_SIMULATED_MAC": os.path.join(home, ".local", "share", "Quibex Helper", "Simulated Mac"),
            "QUIBEX_HELPER_LINK_DIR": os.path.join(home, "bin"),
            "QUIBEX_SYSTEM_LOG": "stderr",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
        })
        helper = start_helper(arguments.helper, home, port, environment)
        announcements = Announcements(helper.pid)
        application = find_application(helper.pid)
        if not check(application is not None, "the helper did not appear on the accessibility bus"):
            alive = "still running" if helper.poll() is None else "exited with %s" % helper.returncode
            with open(os.path.join(home, "helper.log"), errors="replace") as log:
                print("the helper %s; its output:\n%s" % (alive, log.read()[-4000:]))
            return 1

        windows = [node for node in children(application) if node.get_role() == Atspi.Role.FRAME]
        if not check(len(windows) == 1, "the helper shows %d frames, not one: %r" % (
                len(windows), [(n.get_role_name(), n.get_name()) for n in children(application)])):
            return 1
        window = windows[0]
        check(window.get_name() == "Quibex Helper", "the window is named %r" % window.get_name())

        texts = check_texts(window)
        for expected in ("Quibex Helper", "Looking for Quibex\u2026 Open Quibex to connect.",
                         "Quibex runs sandboxed, so it can\u2019t change your Mac",
                         "Quitting the helper puts your Mac\u2019s proxy settings back."):
            check(any(text.startswith(expected) or text.replace("'", "\u2019").startswith(expected)
                      for text in texts), "no label reads %r through its text (read: %r)" % (expected, texts))

        # A screen reader moves through a text by words and lines, not only as a whole.
        explanation = [node for node in walk(window)
                       if (text_of(node) or "").startswith("Quibex runs sandboxed")]
        if check(len(explanation) == 1, "no single label holds the explanation"):
            # Qt 6.4 answers the older boundary call (the one Orca 43 makes), not GetStringAtOffset;
            # libatspi marks the older one deprecated.
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                word = Atspi.Text.get_text_at_offset(explanation[0], 7, Atspi.TextBoundaryType.WORD_START)
            check(word.content.strip() == "runs", "the word at offset 7 reads %r" % word.content)
            count = Atspi.Text.get_character_count(explanation[0])
            tail = Atspi.Text.get_text(explanation[0], count - 8, count)
            check(tail == "happens.", "the explanation ends with %r" % tail)

        quibex = Quibex(arguments.quibex, port, environment)
        announcements.wait_for(lambda name: name == "Found Quibex. Waiting for you to allow the connection.",
                               30, "the wait for approval")
        quibex.type("allow")
        announcements.wait_for(lambda name: name.startswith("Connected to Quibex "), 30, "the connection")
        pump(2)

        # The next change of the proxy setting fails, then one succeeds.
        subprocess.run([arguments.simmac, "fail-next", "networksetup"], env=environment, check=True)
        quibex.type("route api.example.com")
        announcements.wait_for(lambda name: name.startswith("Failed: ") and "api.example.com" in name,
                               30, "the failed action's end")
        quibex.type("route api.example.com www.example.com")
        announcements.wait_for(lambda name: name.startswith("Done: ") and "www.example.com" in name,
                               30, "the action that succeeded")
        # The failure was said once, briefly: not again as the header's error, nor with the tool's output.
        about_failure = [name for name in announcements.names
                         if "failed" in name.lower() and "api.example.com" in name and "www" not in name]
        check(len(about_failure) == 1, "the failure was announced %d times: %r" % (len(about_failure), about_failure))
        check(all(":" not in name[len("Failed: "):] for name in about_failure),
              "the failure's announcement carries more than its title: %r" % about_failure)

        lists = [node for node in walk(window) if node.get_role() == Atspi.Role.LIST]
        logs = [node for node in lists if node.get_name() == "Activity"]
        if check(len(logs) == 1, "no single list named Activity: %r" % [n.get_name() for n in lists]):
            items = children(logs[0])
            names = [item.get_name() for item in items]
            check(items and all(item.get_role() == Atspi.Role.LIST_ITEM for item in items),
                  "the log's children are not all list items: %r" % [i.get_role_name() for i in items])
            check(any(n.startswith("Failed: Pointing this Mac") for n in names),
                  "no entry named for the failed change: %r" % names)
            check(any(n.startswith("Done: Pointing this Mac") for n in names),
                  "no entry named for the change that was done: %r" % names)
            for item in items:
                state, _, title = item.get_name().partition(": ")
                item_texts = [text_of(node) for node in walk(item) if showing(node)]
                check(not showing(item) or title in item_texts,
                      "the entry %r does not read its title %r as text: %r" % (item.get_name(), title, item_texts))
                parent = item.get_parent()
                check(parent is not None and parent.get_role() == Atspi.Role.LIST,
                      "the entry %r has no list for its parent" % item.get_name())
        check_texts(window)
    finally:
        if quibex is not None:
            quibex.stop()
        end_helper(helper)
        launcher.terminate()
        launcher.wait()
    return finish(helper, home, "the window reads as text, its log as a list, and every change is announced")


if __name__ == "__main__":
    sys.exit(main())
