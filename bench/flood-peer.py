#!/usr/bin/python3 -I
"""The Quibex app's side of the flood benchmark: a WebSocket endpoint on 127.0.0.1 that pairs with the
helper it starts, turns routing on, then sends `configuration` messages as fast as the socket takes
them for a while, and measures what that does to the helper.

    flood-peer.py --helper PATH --settings PATH --simmac PATH --show-socket PATH
                  [--duration SECONDS] [--drain-timeout SECONDS] [--alternate-hosts] [--log PATH]

The helper is started with the environment of this process (the caller prepares the temporary HOME
and the simulated Mac), after the settings file has been written with this endpoint's port. Every
configuration of the flood routes the same PAC address as the one that turned routing on, so the
proxy is left alone and an apply pass costs the helper no command, only a `targets` report; with
--alternate-hosts the host list changes with every message, which adds a note to the activity log
(and a row to the window) each time. The last message of the flood names another PAC address.

Measured: the helper's VmRSS (from /proc) once routing is on and idle, then every second of the flood
and of the drain; how long the helper's main thread takes to answer a "show" request on its local
socket (sent every second); the helper's CPU time; the messages sent; the time from the last send
until the report of the pass that applied the last message. The helper coalesces apply passes, so
reports do not count messages; the last message's PAC address on the simulated Mac's proxy, followed
by a report with the system target active, shows that the last message was handled, and handled last.
"""

import argparse
import asyncio
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, "/usr/lib/python3/dist-packages")
import websockets  # noqa: E402

TOKEN = "flood-token"
PROXY_HOST = "127.0.0.1"
PROXY_PORT = 9090
PAC_URL = "http://127.0.0.1:9090/flood.pac"
FINAL_PAC_URL = "http://127.0.0.1:9090/flood-final.pac"
MESSAGE_BYTES = 14000


def host_list(variant):
    hosts = []
    length = 0
    while length < MESSAGE_BYTES - 200:
        host = "api-%04d.%s.flood.example.com" % (len(hosts), variant)
        hosts.append(host)
        length += len(host) + 3
    return hosts


def configuration(pac, hosts):
    return json.dumps({"type": "configuration",
                       "configuration": {"enabled": True, "proxyHost": PROXY_HOST, "proxyPort": PROXY_PORT,
                                         "pacURL": pac, "hosts": hosts}},
                      sort_keys=True, separators=(",", ":"))


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def cpu_seconds(pid):
    """User and system CPU time of the process, in seconds."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def system_state(message):
    for target in message.get("targets", []):
        if target.get("id") == "system-proxy":
            return target.get("state")
    return None


class Flood:
    def __init__(self, options):
        self.options = options
        self.connected = asyncio.Event()
        self.websocket = None
        self.reports = []          # (arrival time, state of the system target) of every targets message
        self.ended = asyncio.Event()

    async def handler(self, websocket, path=None):
        if self.websocket is not None:
            await websocket.close()
            return
        self.websocket = websocket
        try:
            async for frame in websocket:
                message = json.loads(frame)
                kind = message.get("type")
                if kind == "hello":
                    await websocket.send(json.dumps({"type": "welcome", "version": 1, "coreVersion": "9.9.9",
                                                     "token": TOKEN}))
                    self.connected.set()
                elif kind == "targets":
                    self.reports.append((time.monotonic(), system_state(message)))
        except websockets.ConnectionClosed:
            pass
        finally:
            self.ended.set()


def show_round_trip(path, timeout):
    start = time.monotonic()
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(timeout)
            connection.connect(path)
            connection.sendall(b"show\n")
            while connection.recv(64):
                pass
    except OSError:
        return None
    return time.monotonic() - start


async def show_latency(path, timeout=10.0):
    """Seconds until the helper's main thread has read a "show" line and closed the connection; timed on
    a thread of its own, so that the flood's sending does not delay the clock."""
    return await asyncio.get_running_loop().run_in_executor(None, show_round_trip, path, timeout)


def proxy_url(simmac):
    state = json.loads(subprocess.run([simmac, "show"], check=True, capture_output=True, text=True).stdout)
    for service in state.get("services", []):
        if service.get("autoProxyEnabled"):
            return service.get("autoProxyURL")
    return None


def fail(message):
    print("flood: " + message, file=sys.stderr)
    return 1


async def run(options):
    flood = Flood(options)
    server = await websockets.serve(flood.handler, "127.0.0.1", 0, compression=None, max_size=None,
                                    ping_interval=None)
    port = server.sockets[0].getsockname()[1]
    os.makedirs(os.path.dirname(options.settings), mode=0o700, exist_ok=True)
    with open(os.open(options.settings, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as settings:
        json.dump({"core-port": port}, settings)

    log = open(options.log, "w") if options.log else subprocess.DEVNULL
    helper = subprocess.Popen([options.helper], stdout=log, stderr=log)
    try:
        return await measure(options, flood, helper)
    finally:
        if helper.poll() is None:
            helper.send_signal(signal.SIGTERM)
            try:
                helper.wait(10)
            except subprocess.TimeoutExpired:
                helper.kill()
                helper.wait()
        server.close()


async def measure(options, flood, helper):
    pid = helper.pid
    try:
        await asyncio.wait_for(flood.connected.wait(), 30)
    except asyncio.TimeoutError:
        return fail("the helper did not connect within 30 s")

    hosts = host_list("a")
    await flood.websocket.send(configuration(PAC_URL, hosts))
    deadline = time.monotonic() + 30
    while not (flood.reports and flood.reports[-1][1] == "active" and proxy_url(options.simmac) == PAC_URL):
        if time.monotonic() > deadline or helper.poll() is not None:
            return fail("routing was not on within 30 s")
        await asyncio.sleep(0.2)
    # Let start-up work and the window settle before taking the idle figure.
    await asyncio.sleep(5)
    idle = [rss_kb(pid)]
    for _ in range(2):
        await asyncio.sleep(1)
        idle.append(rss_kb(pid))
    idle_rss = statistics.median(idle)
    idle_show = await show_latency(options.show_socket)
    load_before = os.getloadavg()

    messages = [configuration(PAC_URL, hosts)]
    if options.alternate_hosts:
        messages.append(configuration(PAC_URL, host_list("b")))
    final = configuration(FINAL_PAC_URL, hosts)
    print("Flooding the helper (pid %d) for %d s with configuration messages of %d bytes%s." %
          (pid, options.duration, len(messages[0]), ", hosts alternating" if options.alternate_hosts else ""),
          file=sys.stderr)

    before = len(flood.reports)
    sent = 0
    samples = []               # (seconds since the flood began, RSS kB, messages sent, flooding)
    probes = []                # (seconds since the flood began, show request's time in s or None, flooding)
    flooding = True
    start = time.monotonic()

    async def sender():
        nonlocal sent, flooding
        end = start + options.duration
        websocket = flood.websocket
        while time.monotonic() < end and not flood.ended.is_set():
            await websocket.send(messages[sent % len(messages)])
            sent += 1
        await websocket.send(final)
        sent += 1
        flooding = False

    async def every_second(action):
        # Ticks on whole seconds since the flood began; a tick missed while the action ran is skipped.
        while True:
            now = time.monotonic() - start
            await asyncio.sleep(int(now) + 1 - now)
            if not await action():
                return

    async def sample_memory():
        rss = rss_kb(pid)
        if rss is not None:
            samples.append((time.monotonic() - start, rss, sent, flooding))
        return rss is not None

    async def probe_window():
        began, during = time.monotonic() - start, flooding
        probes.append((began, await show_latency(options.show_socket), during))
        return True

    cpu_start = cpu_seconds(pid)
    sampling = [asyncio.ensure_future(every_second(sample_memory)), asyncio.ensure_future(every_second(probe_window))]
    await sender()
    stopped = time.monotonic()
    cpu_flood = cpu_seconds(pid) - cpu_start
    # Apply passes coalesce, so reports do not count messages: the flood is drained once the proxy has
    # moved to the last message's PAC address and the report of that pass has come (the last one before
    # the helper falls quiet).
    drained = False
    deadline = stopped + options.drain_timeout
    while time.monotonic() < deadline and helper.poll() is None and not flood.ended.is_set():
        if proxy_url(options.simmac) == FINAL_PAC_URL:
            drained = True
            break
        await asyncio.sleep(0.05)
    if drained:
        while time.monotonic() - flood.reports[-1][0] < 2 and time.monotonic() < deadline:
            await asyncio.sleep(0.1)
        drained = flood.reports[-1][0] > stopped and flood.reports[-1][1] == "active"
    drain_end = flood.reports[-1][0]
    cpu_drain = cpu_seconds(pid) - cpu_start - cpu_flood
    # A few more samples after the drain, to see whether the memory comes back.
    await asyncio.sleep(3)
    for task in sampling:
        task.cancel()
    after_show = await show_latency(options.show_socket)
    after_rss = rss_kb(pid)
    load_after = os.getloadavg()
    final_pac = proxy_url(options.simmac)

    print("%6s %10s %10s" % ("t_s", "rss_kB", "sent"))
    for t, rss, count, during in samples:
        print("%6.1f %10d %10d%s" % (t, rss, count, "" if during else "  (drain)"))
    print("Show requests (sent at t_s, answered after ms; - is no answer within 10 s):")
    print("  " + " ".join("%.0f:%s" % (t, "-" if latency is None else "%.0f" % (latency * 1000))
                          for t, latency, _ in probes))

    reports = len(flood.reports) - before
    peak_rss = max([idle_rss] + [rss for _, rss, _, _ in samples])
    flood_latencies = [latency for _, latency, during in probes if during and latency is not None]
    unanswered = sum(1 for _, latency, during in probes if during and latency is None)
    elapsed = stopped - start
    print()
    print("Flood of %d s (%s):" % (options.duration,
                                   "hosts alternating" if options.alternate_hosts else "same hosts"))
    print("  messages sent: %d of %d bytes in %.1f s (%.0f per second)" %
          (sent, len(messages[0]), elapsed, sent / elapsed if elapsed > 0 else 0))
    print("  idle RSS: %d kB" % idle_rss)
    print("  peak RSS: %d kB" % peak_rss)
    print("  RSS growth: %d kB (%.1f MB; goal: within 20 MB)" % (peak_rss - idle_rss, (peak_rss - idle_rss) / 1024))
    print("  RSS after the drain: %d kB" % after_rss)
    if drained:
        print("  time to drain (last send to the targets report of the last message's pass): %.3f s" %
              (drain_end - stopped))
    else:
        print("  time to drain: not drained within %d s" % options.drain_timeout)
    print("  proxy after the flood: %s (the last message's: %s)" % (final_pac, FINAL_PAC_URL))
    print("  targets reports: %d for %d messages (apply passes coalesce)" % (reports, sent))
    print("  helper CPU time: %.1f s while flooding (%.0f%% of one core), %.2f s draining" %
          (cpu_flood, 100 * cpu_flood / elapsed if elapsed > 0 else 0, cpu_drain))
    if flood_latencies or unanswered:
        print("  show request during the flood: %s, %d of %d not answered within 10 s" %
              ("median %.1f ms, max %.1f ms" % (statistics.median(flood_latencies) * 1000, max(flood_latencies) * 1000)
               if flood_latencies else "never answered", unanswered, len(flood_latencies) + unanswered))
    print("  show request answered idle: %s, after the drain: %s" %
          tuple("-" if x is None else "%.1f ms" % (x * 1000) for x in (idle_show, after_show)))
    print("  load average (1, 5, 15 min): before %.2f %.2f %.2f, after %.2f %.2f %.2f" % (load_before + load_after))

    problems = []
    if not drained:
        problems.append("the last message's pass was not reported within %d s" % options.drain_timeout)
    if final_pac != FINAL_PAC_URL:
        problems.append("the proxy is not on the last message's PAC address")
    if helper.poll() is not None or flood.ended.is_set():
        problems.append("the helper ended or dropped the connection during the flood")
    for problem in problems:
        print("  PROBLEM: " + problem)
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--helper", required=True)
    parser.add_argument("--settings", required=True)
    parser.add_argument("--simmac", required=True)
    parser.add_argument("--show-socket", required=True)
    parser.add_argument("--duration", type=int, default=60)
    parser.add_argument("--drain-timeout", type=int, default=120)
    parser.add_argument("--alternate-hosts", action="store_true")
    parser.add_argument("--log", default=None)
    options = parser.parse_args()
    if options.duration <= 0:
        parser.error("--duration must be positive")
    sys.exit(asyncio.run(run(options)))


if __name__ == "__main__":
    main()
