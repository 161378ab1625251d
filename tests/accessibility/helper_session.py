"""What the session tests share: the list of failed checks, a free loopback port, and ending the
helper and the run the same way (SIGTERM must end the helper with status 0 within 15 s)."""

import json
import os
import shutil
import signal
import socket
import subprocess
import time

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def end_helper(helper):
    if helper is None or helper.poll() is not None:
        return
    helper.send_signal(signal.SIGTERM)
    try:
        check(helper.wait(timeout=15) == 0, "the helper ended with status %r" % helper.returncode)
    except subprocess.TimeoutExpired:
        check(False, "the helper did not end within 15 s of SIGTERM")
        helper.kill()
        helper.wait()


def finish(helper, home, success):
    """Shows the helper's output when a check failed, removes the HOME and returns the exit status."""
    if failures and helper is not None:
        with open(os.path.join(home, "helper.log")) as log:
            print("── the helper's output ──\n" + log.read()[-4000:], flush=True)
    shutil.rmtree(home, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print(success)
    return 0


def start_helper(executable, home, port, environment):
    """Starts the helper with its "core-port" setting at `port`, its output in HOME/helper.log."""
    settings = os.path.join(home, ".config", "Quibex Helper")
    os.makedirs(settings)
    with open(os.path.join(settings, "settings.json"), "w") as file:
        json.dump({"core-port": port}, file)
    log_path = os.path.join(home, "helper.log")
    # Now and then the fresh X server of xvfb-run refuses the first client; Qt then ends the helper
    # at once with this line, before anything of the helper has run. Only that is tried again.
    for attempt in range(3):
        with open(log_path, "w") as log:
            helper = subprocess.Popen([executable], env=environment, stdin=subprocess.DEVNULL,
                                      stdout=log, stderr=subprocess.STDOUT)
        try:
            helper.wait(timeout=1)
        except subprocess.TimeoutExpired:
            return helper
        with open(log_path, errors="replace") as log:
            if "could not connect to display" not in log.read():
                return helper
        print("the X server refused the helper (attempt %d); starting it again" % (attempt + 1))
        time.sleep(0.5)
    return helper
