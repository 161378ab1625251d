#!/usr/bin/python3 -I
"""The simulated Mac: stand-ins for the macOS tools the helper runs.

One program installed under several names, like the macOS tools it stands in for:

    <root>/usr/sbin/networksetup   -listallhardwareports | -getautoproxyurl S | -setautoproxyurl S URL
                                   | -setautoproxystate S on|off
    <root>/sbin/route              -n get default
    <root>/usr/bin/xcrun           simctl list devices [booted] -j | simctl keychain UDID add-root-cert PATH
    <root>/usr/bin/osascript       -e 'do shell script "..." with administrator privileges'
    <root>/simmac                  the control command (run it with "help")

They act on one machine kept in a JSON state file in $QUIBEX_SIMULATED_MAC (default:
${XDG_DATA_HOME:-~/.local/share}/Quibex Helper/Simulated Mac), created with defaults on first use.
Every invocation holds an exclusive lock on the folder's lock file while it reads and changes the
state, and writes the state to a temporary file that replaces the old one, so concurrent runs never
see or leave a half-written machine.
"""

import base64
import binascii
import copy
import fcntl
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

# Where each name lives below the root, as on a Mac.
TOOL_FOLDERS = {
    "networksetup": "usr/sbin",
    "route": "sbin",
    "xcrun": "usr/bin",
    "osascript": "usr/bin",
    "simmac": "",
}
MAC_TOOL_PATHS = ("/usr/sbin/networksetup", "/sbin/route", "/usr/bin/xcrun", "/usr/bin/osascript")
# Set for the commands an accepted administrator prompt runs.
ADMINISTRATOR_VARIABLE = "QUIBEX_SIMULATED_MAC_ADMINISTRATOR"
HISTORY_LIMIT = 200

DEFAULT_STATE = {
    "services": [
        {"name": "Wi-Fi", "device": "en0", "ethernetAddress": "a4:83:e7:1c:52:0e",
         "autoProxyURL": "", "autoProxyEnabled": False},
        {"name": "Thunderbolt Ethernet", "device": "en1", "ethernetAddress": "a4:83:e7:1c:52:0f",
         "autoProxyURL": "", "autoProxyEnabled": False},
    ],
    "defaultInterface": "en0",
    "requireAdministrator": False,
    "administratorPrompt": "accept",
    "cancelNextPrompt": False,
    "failures": {},
    "simulators": [
        {"name": "iPhone 15", "udid": "5D7A2C1E-8B3F-4A6D-9E21-7C4B0F8A3D15", "state": "Booted",
         "runtime": "com.apple.CoreSimulator.SimRuntime.iOS-17-5", "roots": []},
        {"name": "iPad Air 11-inch (M2)", "udid": "B2E94F07-3C5A-4D81-A6F2-1E8D7C9B4A60", "state": "Shutdown",
         "runtime": "com.apple.CoreSimulator.SimRuntime.iOS-17-5", "roots": []},
    ],
    "history": [],
}


class ToolExit(Exception):
    """Ends the tool with a message on standard error and an exit status."""

    def __init__(self, status, message=""):
        super().__init__(message)
        self.status = status
        self.message = message


# ---------------------------------------------------------------------------------------------------
# The machine's state


def state_folder():
    folder = os.environ.get("QUIBEX_SIMULATED_MAC", "")
    if folder:
        return folder
    data = os.environ.get("XDG_DATA_HOME", "")
    if not os.path.isabs(data):
        data = os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(data, "Quibex Helper", "Simulated Mac")


def state_file():
    return os.path.join(state_folder(), "state.json")


class Machine:
    """The state, locked for the life of the `with` block and saved at its end when changed."""

    def __init__(self):
        self.state = None
        self._lock = None
        self._original = None

    def __enter__(self):
        folder = state_folder()
        os.makedirs(folder, exist_ok=True)
        self._lock = open(os.path.join(folder, "state.lock"), "a+")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        try:
            with open(state_file(), "r", encoding="utf-8") as stream:
                self.state = json.load(stream)
            self._original = copy.deepcopy(self.state)
        except FileNotFoundError:
            self.state = copy.deepcopy(DEFAULT_STATE)
            self._original = None
        except (OSError, ValueError) as error:
            self._release()
            raise ToolExit(70, "simulated Mac: the state file %s is damaged (%s); run simmac reset"
                           % (state_file(), error))
        return self

    def __exit__(self, kind, value, traceback):
        try:
            if self.state != self._original:
                self._save()
        finally:
            self._release()
        return False

    def _release(self):
        if self._lock is not None:
            fcntl.flock(self._lock, fcntl.LOCK_UN)
            self._lock.close()
            self._lock = None

    def _save(self):
        folder = state_folder()
        descriptor, temporary = tempfile.mkstemp(prefix=".state-", dir=folder)
        try:
            with os.fdopen(descriptor, "w", encoding="utf-8") as stream:
                # ASCII escapes keep names with undecodable bytes (surrogates) writable.
                json.dump(self.state, stream, indent=2, ensure_ascii=True)
                stream.write("\n")
                stream.flush()
                os.fsync(stream.fileno())
            os.replace(temporary, state_file())
        except BaseException:
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise

    # Helpers shared by the tools.

    def record(self, tool, arguments, administrator, failed):
        history = self.state.setdefault("history", [])
        history.append({"tool": tool, "arguments": list(arguments), "administrator": administrator,
                        "failed": failed})
        del history[:-HISTORY_LIMIT]

    def take_failure(self, keys):
        failures = self.state.setdefault("failures", {})
        for key in keys:
            remaining = failures.get(key, 0)
            if remaining > 0:
                if remaining == 1:
                    del failures[key]
                else:
                    failures[key] = remaining - 1
                return key
        return None

    def service(self, name):
        for service in self.state["services"]:
            if service["name"] == name:
                return service
        return None

    def simulator(self, name_or_udid):
        for device in self.state["simulators"]:
            if device["udid"] == name_or_udid:
                return device
        for device in self.state["simulators"]:
            if device["name"] == name_or_udid:
                return device
        return None


def pause_if_slowed(keys):
    """Waits first when a test made the next run matching one of the keys slow (simmac slow-next).

    The wait happens outside the lock, so the machine stays usable meanwhile; the run then goes on as
    usual. A long enough wait stands in for a tool that hangs."""
    with Machine() as machine:
        delays = machine.state.get("delays")
        if not delays:
            return
        seconds = None
        for key in keys:
            entry = delays.get(key)
            if entry:
                seconds = entry["seconds"]
                if entry["times"] <= 1:
                    del delays[key]
                else:
                    entry["times"] -= 1
                break
        if not delays:
            del machine.state["delays"]
    if seconds:
        time.sleep(seconds)


def running_as_administrator():
    return os.environ.get(ADMINISTRATOR_VARIABLE) == "1"


# ---------------------------------------------------------------------------------------------------
# networksetup


def networksetup(arguments):
    option = arguments[0] if arguments else ""
    administrator = running_as_administrator()
    pause_if_slowed(["networksetup", option])
    with Machine() as machine:
        failed = True
        try:
            if machine.take_failure(["networksetup", option]):
                raise ToolExit(10, "** Error: Unable to commit changes to the network configuration.")
            output = networksetup_command(machine, option, arguments[1:], administrator)
            failed = False
            return output
        finally:
            machine.record("networksetup", arguments, administrator, failed)


def require_parameters(values, count, usage):
    if len(values) != count:
        raise ToolExit(4, "Usage: networksetup %s\n** Error: The parameters were not valid." % usage)


def existing_service(machine, name):
    service = machine.service(name)
    if service is None:
        raise ToolExit(4, "%s is not a recognized network service.\n** Error: The parameters were not valid."
                       % name)
    return service


def require_administrator(machine, administrator):
    if machine.state.get("requireAdministrator") and not administrator:
        raise ToolExit(14, "** Error: Command requires admin privileges.")


def networksetup_command(machine, option, values, administrator):
    if option == "-listallhardwareports":
        require_parameters(values, 0, "-listallhardwareports")
        lines = [""]
        for service in machine.state["services"]:
            lines += ["Hardware Port: " + service["name"], "Device: " + service["device"],
                      "Ethernet Address: " + service.get("ethernetAddress", "N/A"), ""]
        lines += ["VLAN Configurations", "==================="]
        return "\n".join(lines) + "\n"
    if option == "-getautoproxyurl":
        require_parameters(values, 1, "-getautoproxyurl <networkservice>")
        service = existing_service(machine, values[0])
        url = service.get("autoProxyURL") or "(null)"
        return "URL: %s\nEnabled: %s\n" % (url, "Yes" if service.get("autoProxyEnabled") else "No")
    if option == "-setautoproxyurl":
        require_parameters(values, 2, "-setautoproxyurl <networkservice> <url>")
        service = existing_service(machine, values[0])
        require_administrator(machine, administrator)
        service["autoProxyURL"] = values[1]
        return ""
    if option == "-setautoproxystate":
        require_parameters(values, 2, "-setautoproxystate <networkservice> <on off>")
        service = existing_service(machine, values[0])
        if values[1] not in ("on", "off"):
            raise ToolExit(4, "%s is not a valid value. Use on or off.\n** Error: The parameters were not valid."
                           % values[1])
        require_administrator(machine, administrator)
        service["autoProxyEnabled"] = values[1] == "on"
        return ""
    raise ToolExit(1, "Error: %s is not a recognized command. Run networksetup -help for the list."
                   % (option or "(none)"))


# ---------------------------------------------------------------------------------------------------
# route


def route(arguments):
    pause_if_slowed(["route", "get"])
    with Machine() as machine:
        failed = True
        try:
            if machine.take_failure(["route", "get"]):
                raise ToolExit(1, "route: writing to routing socket: Operation not permitted")
            if arguments != ["-n", "get", "default"]:
                raise ToolExit(64, "usage: route [-dnqtv] command [[modifiers] args]")
            interface = machine.state.get("defaultInterface")
            failed = False
            if not interface:
                # route get reports a missing route on standard error and still exits 0.
                sys.stderr.write("route: writing to routing socket: not in table\n")
                return ""
            return ("   route to: default\ndestination: default\n       mask: default\n"
                    "    gateway: 192.168.1.1\n  interface: %s\n"
                    "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>\n"
                    " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
                    "       0         0         0         0         0         0      1500         0\n"
                    % interface)
        finally:
            machine.record("route", arguments, running_as_administrator(), failed)


# ---------------------------------------------------------------------------------------------------
# xcrun simctl


def simulator_error(status, domain, code, message):
    return ToolExit(status, "An error was encountered processing the command (domain=%s, code=%d):\n%s"
                    % (domain, code, message))


def certificate_fingerprint(path):
    try:
        with open(path, "rb") as stream:
            text = stream.read().decode("ascii", errors="replace")
    except OSError as error:
        raise simulator_error(1, "NSCocoaErrorDomain", 260,
                              "The file \u201c%s\u201d couldn\u2019t be opened: %s."
                              % (os.path.basename(path), error.strerror))
    match = re.search(r"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", text, re.S)
    try:
        if not match:
            raise ValueError
        der = base64.b64decode("".join(match.group(1).split()), validate=True)
        if not der:
            raise ValueError
    except (ValueError, binascii.Error):
        raise simulator_error(1, "SimulatorKit.SimKeychainError", 2, "Invalid certificate")
    return hashlib.sha256(der).hexdigest().upper()


def xcrun(arguments):
    administrator = running_as_administrator()
    if not arguments or arguments[0] != "simctl":
        raise ToolExit(72, 'xcrun: error: unable to find utility "%s", not a developer tool or in PATH'
                       % (arguments[0] if arguments else ""))
    subcommand = arguments[1] if len(arguments) > 1 else ""
    keys = ["xcrun", "simctl", subcommand]
    if subcommand == "keychain" and len(arguments) > 3:
        keys.append(arguments[3])
    pause_if_slowed(keys)
    with Machine() as machine:
        failed = True
        try:
            if machine.take_failure(keys):
                raise simulator_error(1, "com.apple.CoreSimulator.SimError", 164, "Simulated failure.")
            output = simctl(machine, arguments[1:])
            failed = False
            return output
        finally:
            machine.record("xcrun", arguments, administrator, failed)


def simctl(machine, arguments):
    if arguments[:2] == ["list", "devices"] and arguments[-1:] == ["-j"] and len(arguments) in (3, 4):
        only_booted = len(arguments) == 4
        if only_booted and arguments[2] != "booted":
            raise ToolExit(2, "Invalid device state: %s" % arguments[2])
        runtimes = {}
        for device in machine.state["simulators"]:
            entries = runtimes.setdefault(device["runtime"], [])
            if only_booted and device["state"] != "Booted":
                continue
            entries.append({
                "lastBootedAt": "2024-06-03T09:41:00Z",
                "dataPath": "/Users/Shared/CoreSimulator/Devices/%s/data" % device["udid"],
                "dataPathSize": 1048576,
                "logPath": "/Users/Shared/Logs/CoreSimulator/%s" % device["udid"],
                "udid": device["udid"],
                "isAvailable": True,
                "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType." + device["name"].replace(" ", "-"),
                "state": device["state"],
                "name": device["name"],
            })
        return json.dumps({"devices": runtimes}, indent=2, separators=(",", " : "), ensure_ascii=False) + "\n"
    if len(arguments) == 4 and arguments[0] == "keychain" and arguments[2] == "add-root-cert":
        identifier, path = arguments[1], arguments[3]
        if identifier == "booted":
            device = next((d for d in machine.state["simulators"] if d["state"] == "Booted"), None)
            if device is None:
                raise ToolExit(149, "No devices are booted.")
        else:
            device = machine.simulator(identifier)
            if device is None or device["udid"] != identifier:
                raise ToolExit(148, "Invalid device: %s" % identifier)
        if device["state"] != "Booted":
            raise simulator_error(149, "com.apple.CoreSimulator.SimError", 405,
                                  "Unable to lookup in current state: %s" % device["state"])
        fingerprint = certificate_fingerprint(path)
        roots = [root for root in device.setdefault("roots", []) if root["sha256"] != fingerprint]
        roots.append({"path": os.path.abspath(path), "sha256": fingerprint})
        device["roots"] = roots
        return ""
    raise ToolExit(64, "Usage: simctl [--set <path>] [--profiles <path>] <subcommand> ...\n"
                   "Unrecognized subcommand usage: %s" % " ".join(arguments))


# ---------------------------------------------------------------------------------------------------
# osascript


SCRIPT_PATTERN = re.compile(r'\Ado shell script "((?:[^"\\]|\\.)*)" with administrator privileges\Z', re.S)
ESCAPES = {"\\": "\\", '"': '"', "n": "\n", "t": "\t", "r": "\r"}


def unescape_applescript(literal):
    text = []
    index = 0
    while index < len(literal):
        character = literal[index]
        if character == "\\":
            following = literal[index + 1]
            if following not in ESCAPES:
                raise ToolExit(1, "%d:%d: syntax error: Expected \u201c\"\u201d but found unknown token. (-2741)"
                               % (index, index + 2))
            text.append(ESCAPES[following])
            index += 2
        else:
            text.append(character)
            index += 1
    return "".join(text)


SHELL_DELIMITERS = " \t\n;&|()<>"


def map_tool_paths(command, root):
    """Points the macOS tool paths the command names at the stand-ins beside this one.

    Only whole shell words that are exactly one of those paths, written without quotes, change: a
    quoted argument that happens to contain such a path is the user's text and stays as it is."""
    result = []
    word = []
    plain = True

    def finish_word():
        nonlocal plain
        text = "".join(word)
        if plain and text in MAC_TOOL_PATHS:
            text = shlex.quote(os.path.join(root, text.lstrip("/")))
        result.append(text)
        word.clear()
        plain = True

    index = 0
    length = len(command)
    while index < length:
        character = command[index]
        if character in SHELL_DELIMITERS:
            finish_word()
            result.append(character)
            index += 1
        elif character == "#" and not word:
            end = command.find("\n", index)
            end = length if end < 0 else end
            result.append(command[index:end])
            index = end
        elif character == "'":
            end = command.find("'", index + 1)
            end = length if end < 0 else end + 1
            word.append(command[index:end])
            plain = False
            index = end
        elif character == '"':
            end = index + 1
            while end < length and command[end] != '"':
                end += 2 if command[end] == "\\" else 1
            end = min(end + 1, length)
            word.append(command[index:end])
            plain = False
            index = end
        elif character == "\\":
            word.append(command[index:index + 2])
            plain = False
            index += 2
        else:
            word.append(character)
            if character in "$`":
                plain = False
            index += 1
    finish_word()
    return "".join(result)


def osascript(arguments, root):
    if len(arguments) != 2 or arguments[0] != "-e":
        raise ToolExit(1, "usage: osascript [-l language] [-e script] [-i] [-s {ehso}] [programfile] [argument ...]")
    match = SCRIPT_PATTERN.match(arguments[1])
    if not match:
        raise ToolExit(1, "0:%d: syntax error: This simulated Mac only runs "
                       "do shell script \u2026 with administrator privileges. (-2740)" % len(arguments[1]))
    command = unescape_applescript(match.group(1))
    # The password prompt, up until its user answers.
    pause_if_slowed(["osascript"])
    with Machine() as machine:
        cancelled = machine.state.get("cancelNextPrompt") or machine.state.get("administratorPrompt") == "cancel"
        machine.state["cancelNextPrompt"] = False
        failure = machine.take_failure(["osascript"])
        machine.record("osascript", arguments, False, bool(cancelled or failure))
    # The lock is released here: the command's own tools take it again.
    if cancelled:
        raise ToolExit(1, "0:0: execution error: User canceled. (-128)")
    if failure:
        raise ToolExit(1, "0:0: execution error: The administrator user name or password was incorrect. (-60007)")
    environment = dict(os.environ)
    environment[ADMINISTRATOR_VARIABLE] = "1"
    # The command keeps the descriptors osascript was given (a lock its caller holds, say), as the
    # commands of a shell script do.
    completed = subprocess.run(["/bin/sh", "-c", map_tool_paths(command, root)], env=environment,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               close_fds=False)
    if completed.returncode != 0:
        text = (completed.stderr or completed.stdout).decode("utf-8", errors="replace").rstrip("\n")
        raise ToolExit(1, "0:0: execution error: %s (%d)" % (text, completed.returncode))
    sys.stdout.buffer.write(completed.stdout)
    sys.stdout.buffer.flush()
    return ""


# ---------------------------------------------------------------------------------------------------
# simmac, the control command


CONTROL_USAGE = """usage: simmac COMMAND [ARGUMENTS]

  show                              print the simulated machine as JSON
  path                              print the state file's path
  reset                             back to the first-use defaults
  boot NAME|UDID                    boot a Simulator
  shutdown NAME|UDID                shut a Simulator down
  add-simulator NAME RUNTIME [UDID] add a booted Simulator
  set-default-interface IF|none     the interface of the default route, or no default route
  add-service NAME DEVICE           add a network service on a hardware port
  remove-service NAME               remove a network service
  set-proxy SERVICE URL on|off      set a service's automatic proxy directly
  require-admin on|off              whether changing proxy settings needs the administrator
  prompt accept|cancel              how the administrator password prompt is answered
  cancel-next-prompt                the next administrator prompt is cancelled
  fail-next KEY [TIMES]             the next run(s) matching KEY fail: a tool name (route, osascript,
                                    xcrun, networksetup) or its command (-setautoproxyurl,
                                    -getautoproxyurl, -listallhardwareports, list, add-root-cert)
  slow-next KEY SECONDS [TIMES]     the next run(s) matching KEY (as for fail-next) wait SECONDS
                                    before they act (a long wait stands in for a hung tool)
"""


def on_off(value):
    if value not in ("on", "off"):
        raise ToolExit(2, "simmac: expected on or off, not %s" % value)
    return value == "on"


def expect(arguments, counts):
    if len(arguments) not in counts:
        raise ToolExit(2, CONTROL_USAGE.rstrip("\n"))


def simmac(arguments):
    if not arguments or arguments[0] in ("help", "-h", "--help"):
        sys.stdout.write(CONTROL_USAGE)
        return "" if arguments else None
    command, values = arguments[0], arguments[1:]
    if command == "path":
        return state_file() + "\n"
    with Machine() as machine:
        state = machine.state
        if command == "show":
            expect(values, (0,))
            return json.dumps(state, indent=2, ensure_ascii=False) + "\n"
        if command == "reset":
            expect(values, (0,))
            machine.state = copy.deepcopy(DEFAULT_STATE)
        elif command in ("boot", "shutdown"):
            expect(values, (1,))
            device = machine.simulator(values[0])
            if device is None:
                raise ToolExit(1, "simmac: no Simulator named %s" % values[0])
            device["state"] = "Booted" if command == "boot" else "Shutdown"
        elif command == "add-simulator":
            expect(values, (2, 3))
            udid = values[2] if len(values) == 3 else str(__import__("uuid").uuid4()).upper()
            state["simulators"].append({"name": values[0], "udid": udid, "state": "Booted",
                                        "runtime": values[1], "roots": []})
            return udid + "\n"
        elif command == "set-default-interface":
            expect(values, (1,))
            state["defaultInterface"] = None if values[0] == "none" else values[0]
        elif command == "add-service":
            expect(values, (2,))
            if machine.service(values[0]) is not None:
                raise ToolExit(1, "simmac: the service %s exists already" % values[0])
            state["services"].append({"name": values[0], "device": values[1], "ethernetAddress": "N/A",
                                      "autoProxyURL": "", "autoProxyEnabled": False})
        elif command == "remove-service":
            expect(values, (1,))
            existing_service(machine, values[0])
            state["services"] = [s for s in state["services"] if s["name"] != values[0]]
        elif command == "set-proxy":
            expect(values, (3,))
            service = existing_service(machine, values[0])
            service["autoProxyURL"] = values[1]
            service["autoProxyEnabled"] = on_off(values[2])
        elif command == "require-admin":
            expect(values, (1,))
            state["requireAdministrator"] = on_off(values[0])
        elif command == "prompt":
            expect(values, (1,))
            if values[0] not in ("accept", "cancel"):
                raise ToolExit(2, "simmac: expected accept or cancel, not %s" % values[0])
            state["administratorPrompt"] = values[0]
        elif command == "cancel-next-prompt":
            expect(values, (0,))
            state["cancelNextPrompt"] = True
        elif command == "fail-next":
            expect(values, (1, 2))
            try:
                times = int(values[1]) if len(values) == 2 else 1
            except ValueError:
                raise ToolExit(2, "simmac: TIMES must be a number, not %s" % values[1])
            failures = state.setdefault("failures", {})
            failures[values[0]] = failures.get(values[0], 0) + times
        elif command == "slow-next":
            expect(values, (2, 3))
            try:
                seconds = float(values[1])
                times = int(values[2]) if len(values) == 3 else 1
            except ValueError:
                raise ToolExit(2, "simmac: SECONDS and TIMES must be numbers")
            state.setdefault("delays", {})[values[0]] = {"seconds": seconds, "times": times}
        else:
            raise ToolExit(2, "simmac: unknown command %s\n%s" % (command, CONTROL_USAGE.rstrip("\n")))
    return ""


# ---------------------------------------------------------------------------------------------------


def main():
    here = os.path.realpath(__file__)
    name = os.path.basename(here)
    if name not in TOOL_FOLDERS:
        name = "simmac"
    root = os.path.dirname(here)
    for _ in TOOL_FOLDERS[name].split("/") if TOOL_FOLDERS[name] else []:
        root = os.path.dirname(root)
    arguments = sys.argv[1:]
    # Arguments with bytes that are not UTF-8 go back out exactly as they came in.
    sys.stdout.reconfigure(errors="surrogateescape")
    sys.stderr.reconfigure(errors="surrogateescape")
    try:
        if name == "networksetup":
            output = networksetup(arguments)
        elif name == "route":
            output = route(arguments)
        elif name == "xcrun":
            output = xcrun(arguments)
        elif name == "osascript":
            output = osascript(arguments, root)
        else:
            output = simmac(arguments)
            if output is None:
                return 2
    except ToolExit as stop:
        if stop.message:
            sys.stderr.write(stop.message + "\n")
        return stop.status
    sys.stdout.write(output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
