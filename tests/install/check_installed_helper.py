#!/usr/bin/python3
"""Runs an installed Quibex Helper the way a desktop does, in a temporary HOME, and checks that it
works from where it is installed rather than from a build tree:

1. a watchdog run (--restore-if-orphaned) with nothing to do exits 0 without a window or a pid file,
   and the quibex tool in the installed bundle answers --help;
2. a normal start through the menu entry's Exec line (on the offscreen platform) pairs with the
   simulated Quibex app and routes, which writes the restore agent's autostart entry: its Exec must
   name the installed executable, and that entry must be a valid desktop entry;
3. killed with SIGKILL while routing, the helper leaves the proxy changed; the watchdog run that
   the autostart entry starts puts it back and removes that entry;
4. a second normal start ends on SIGTERM with status 0.

    check_installed_helper.py --prefix PREFIX --tool-root SIMULATED-MAC --simulated-quibex PROGRAM

The simulated Mac and the simulated Quibex app may come from the install (the DevTools component)
or from a build tree; the helper itself always comes from PREFIX.
"""

import argparse
import configparser
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

APP_ID = "com.quietharbor.QuibxHelper"
BUNDLE = "lib/quibex-helper/Quibex Helper.app"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise Failure(f"timed out after {seconds} s waiting for {what}")


class LineReader:
    """Collects a child's output lines on a thread, so waits never block on a silent child."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def text(self):
        with self.lock:
            return "\n".join(self.lines)

    def first(self, predicate):
        with self.lock:
            return next((line for line in self.lines if predicate(line)), None)


class Check:
    def __init__(self, prefix, tool_root, simulated_quibex):
        self.prefix = os.path.abspath(prefix)
        self.tool_root = os.path.abspath(tool_root)
        self.simulated_quibex = os.path.abspath(simulated_quibex)
        self.root = tempfile.mkdtemp(prefix="quibex-installed-")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = {
            "PATH": os.path.join(self.prefix, "bin") + ":/usr/bin:/bin",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": runtime,
            "LANG": "C.UTF-8",
            "QT_QPA_PLATFORM": "offscreen",
            "QUIBEX_SYSTEM_LOG": "stderr",
            "QUIBEX_HELPER_TOOL_ROOT": self.tool_root,
            "QUIBEX_SIMULATED_MAC": os.path.join(self.root, "simulated-mac"),
            "QUIBEX_HELPER_LINK_DIR": os.path.join(self.root, "link"),
        }
        # A sanitizer build's options (CI turns leak detection off) reach the helper unchanged.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.executable = os.path.join(self.prefix, BUNDLE, "Contents", "MacOS", "QuibexHelper")
        self.command = os.path.join(self.prefix, "bin", "quibex-helper")
        self.children = []

    # Locations inside the temporary HOME.
    def helper_folder(self):
        return os.path.join(self.home, ".local", "share", "Quibex Helper")

    def autostart_entry(self):
        return os.path.join(self.home, ".config", "autostart", APP_ID + ".restore.desktop")

    def restore_file(self):
        return os.path.join(self.helper_folder(), "system-proxy-restore.json")

    def start(self, argv, **kwargs):
        child = subprocess.Popen(argv, env=self.env, cwd=self.root, text=True, **kwargs)
        self.children.append(child)
        return child

    def run(self, argv, seconds=30):
        return subprocess.run(argv, env=self.env, cwd=self.root, text=True, capture_output=True, timeout=seconds)

    def simulated_mac(self):
        result = self.run([os.path.join(self.tool_root, "simmac"), "show"])
        check(result.returncode == 0, "simmac show failed: " + result.stderr)
        return json.loads(result.stdout)

    def launcher_command(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(os.path.join(self.prefix, "share", "applications", APP_ID + ".desktop"), encoding="utf-8")
        argv = shlex.split(entry["Desktop Entry"]["Exec"])
        check(not any(a.startswith("%") for a in argv), f"the launcher's Exec takes field codes: {argv}")
        return argv

    def autostart_exec(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.autostart_entry(), encoding="utf-8")
        # The Exec value is a desktop-entry string (backslashes doubled) holding a quoted command line.
        value = entry["Desktop Entry"]["Exec"].replace("\\\\", "\\")
        return shlex.split(value)

    def start_quibex(self):
        quibex = self.start([self.simulated_quibex, "--port", "0", "--auto-allow", "--state",
                             os.path.join(self.root, "quibex-state")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = LineReader(quibex.stdout)
        wait_until(lambda: output.first(lambda l: l.startswith("Listening on 127.0.0.1:")), 30,
                   "the simulated Quibex app to listen")
        line = output.first(lambda l: l.startswith("Listening on 127.0.0.1:"))
        port = int(line.split(":", 1)[1].split(";", 1)[0])
        settings = os.path.join(self.home, ".config", "Quibex Helper")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"core-port": port}, f)
        return quibex, output

    def step_watchdog_with_nothing_to_do(self):
        result = self.run([self.command, "--restore-if-orphaned"])
        check(result.returncode == 0, f"the watchdog run exited {result.returncode}: {result.stderr}")
        check(not os.path.exists(os.path.join(self.helper_folder(), "helper.pid")),
              "the watchdog run wrote a pid file")

    def step_quibex_tool_runs(self):
        tool = os.path.join(self.prefix, BUNDLE, "Contents", "Resources", "quibex")
        result = self.run([tool, "--help"])
        check(result.returncode == 0 and result.stdout.startswith("Usage: quibex"),
              f"the installed quibex tool's --help exited {result.returncode}: {result.stdout}{result.stderr}")

    def step_route_then_orphan(self):
        quibex, quibex_output = self.start_quibex()
        launcher = self.launcher_command()
        helper = self.start(launcher, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        helper_log = LineReader(helper.stderr)
        try:
            wait_until(lambda: quibex_output.first(lambda l: "hello" in l), 60, "the helper's hello")
            quibex.stdin.write("route api.example.com\n")
            quibex.stdin.flush()
            wait_until(lambda: any(s["autoProxyEnabled"] for s in self.simulated_mac()["services"]), 60,
                       "routing to switch the simulated machine's automatic proxy on")
        except Failure as error:
            raise Failure(f"{error}\n-- simulated Quibex:\n{quibex_output.text()}\n-- helper:\n{helper_log.text()}")

        check(os.path.exists(self.autostart_entry()), "routing wrote no autostart entry")
        argv = self.autostart_exec()
        # The entry names the helper's folder, so the agent finds the record whatever its environment.
        check(len(argv) == 4 and argv[0] in (self.executable, os.path.realpath(self.executable)) and
              argv[1:3] == ["--restore-if-orphaned", "--helper-folder"] and os.path.isabs(argv[3]),
              f"the autostart entry runs {argv}, not the installed {self.executable} with its folder")
        check(os.access(argv[0], os.X_OK), f"the autostart entry's program {argv[0]} cannot be run")
        if shutil.which("desktop-file-validate"):
            result = self.run(["desktop-file-validate", self.autostart_entry()])
            check(result.returncode == 0, "the autostart entry is not valid: " + result.stdout + result.stderr)
        helper.kill()
        helper.wait(timeout=30)
        quibex.stdin.write("quit\n")
        quibex.stdin.flush()
        quibex.wait(timeout=30)

        # The helper is gone and the proxy still points at Quibex; the login entry's run puts it back.
        check(os.path.exists(self.restore_file()), "the restore file went away with the killed helper")
        result = self.run(argv)
        check(result.returncode == 0, f"the watchdog run exited {result.returncode}: {result.stderr}")
        check(not os.path.exists(self.restore_file()), "the watchdog run left the restore file")
        check(not os.path.exists(self.autostart_entry()), "the watchdog run left the autostart entry")
        check(not any(s["autoProxyEnabled"] for s in self.simulated_mac()["services"]),
              "the watchdog run did not switch the automatic proxy back off")

    def step_quit_on_sigterm(self):
        helper = self.start([self.command], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        helper_log = LineReader(helper.stderr)
        pid_file = os.path.join(self.helper_folder(), "helper.pid")

        def names_helper():
            try:
                with open(pid_file, encoding="utf-8") as f:
                    return f.read().strip() == str(helper.pid)
            except OSError:
                return False

        wait_until(names_helper, 30, "the helper to write its pid file")
        time.sleep(1)
        check(helper.poll() is None, f"the helper ended by itself ({helper.returncode}):\n{helper_log.text()}")
        helper.send_signal(signal.SIGTERM)
        status = helper.wait(timeout=30)
        check(status == 0, f"the helper exited {status} on SIGTERM:\n{helper_log.text()}")

    def cleanup(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
                child.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--tool-root", required=True)
    parser.add_argument("--simulated-quibex", required=True)
    options = parser.parse_args()
    run = Check(options.prefix, options.tool_root, options.simulated_quibex)
    try:
        steps = (run.step_watchdog_with_nothing_to_do, run.step_quibex_tool_runs, run.step_route_then_orphan,
                 run.step_quit_on_sigterm)
        for step in steps:
            print(f"== {step.__name__[5:].replace('_', ' ')}", flush=True)
            step()
    except (Failure, subprocess.TimeoutExpired) as error:
        print(f"FAILED: {error}", file=sys.stderr)
        return 1
    finally:
        run.cleanup()
    print("the installed helper works from", run.prefix)
    return 0


if __name__ == "__main__":
    sys.exit(main())
