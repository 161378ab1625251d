#!/usr/bin/env bash
# Compares the protocol kit's echo server with Node's ws, Boost.Beast and a plain TCP echo, all driven
# by one load client of our own, in one interleaved run; reports every figure as a ratio.
#
#   bench/kit-echo-compare/run.sh [ROUNDS]     (default 5; about a minute, plus the first build)
#
# The servers, each a process of its own on 127.0.0.1:
#   raw    echo-raw.cpp: returns the bytes it reads (no WebSocket, no JSON), the floor;
#   kit    KitEchoBench --serve: InterceptorServer, each message decoded and re-encoded;
#   beast  echo-beast.cpp: Boost.Beast, each message parsed with Boost.JSON and serialized again;
#   node   echo-node.js serve: Node's ws, each message JSON.parse'd and JSON.stringify'd.
# The client (load-client.cpp, C++) sends the configuration message KitEchoBench --print-message
# prints as masked frames built before the timing starts, 2000 untimed echoes and then the timed
# ones, in two modes: sequential (one message in flight, 10000 timed) and pipelined (64 in flight,
# 100000 timed). It reads the server's CPU time and context switches from /proc over the timed
# echoes only. Every round runs every server in both modes, in an order that turns each round, so
# that other load on the machine falls on all alike; each ratio is the median of the per-round
# ratios. The machine's load average is printed before, during and after.
#
# With perf (Debian's linux-perf) and permission to use it, one more pass counts the system calls
# of each server per echo (perf stat -e raw_syscalls:sys_enter on the server process).
#
# The script builds KitEchoBench with the release preset when needed (JOBS=n, default 1), compiles
# the client and the other servers with g++ into build/release/kit-echo-compare/ (Beast needs
# libboost1.81-dev; without it Beast is left out) and installs ws there with npm (never into the
# source tree). Needs cmake, ninja, g++, node, npm (the npm registry the first time) and python3.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build/release"
rounds=${1:-5}
ws_version=8.23.2

case "$rounds" in
'' | *[!0-9]* | 0) echo "usage: $0 [ROUNDS]" >&2; exit 2 ;;
esac

cd "$root"
if [ ! -f "$build/build.ninja" ]; then
    cmake --preset release >/dev/null
fi
cmake --build --preset release --target KitEchoBench -j"${JOBS:-1}" >/dev/null

work="$build/kit-echo-compare"
mkdir -p "$work/bin"
compile() { # name [extra flags]: recompiles when the source is newer than the program
    local name=$1
    shift
    if [ ! -x "$work/bin/$name" ] || [ "$here/$name.cpp" -nt "$work/bin/$name" ]; then
        g++ -std=c++20 -O2 -DNDEBUG -o "$work/bin/$name" "$here/$name.cpp" "$@"
    fi
}
compile load-client
compile echo-raw -pthread
beast=1
if [ -f /usr/include/boost/beast.hpp ] && [ -f /usr/include/boost/json.hpp ]; then
    compile echo-beast -pthread
else
    beast=0
    echo "Boost.Beast or Boost.JSON missing (Debian: libboost1.81-dev): Beast is left out." >&2
fi
if [ ! -f "$work/node_modules/ws/package.json" ]; then
    npm install --prefix "$work" --no-audit --no-fund --loglevel=error "ws@$ws_version" >/dev/null
fi
perf_ok=0
if command -v perf >/dev/null && perf stat -e raw_syscalls:sys_enter -- true >/dev/null 2>&1; then
    perf_ok=1
fi

message="$work/message.json"
"$build/bench/KitEchoBench" --print-message >"$message"

KIT="$build/bench/KitEchoBench" BIN="$work/bin" NODE_PATH="$work/node_modules" BEAST=$beast PERF=$perf_ok \
    python3 - "$here/echo-node.js" "$message" "$rounds" <<'EOF_PY'
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import time

node_script, message, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
kit, bin_dir = os.environ["KIT"], os.environ["BIN"]
warm_up = 2000
modes = {"sequential": (1, 10000), "pipelined": (64, 100000)}
# The counting pass needs no timing, only enough echoes for the start-up to vanish in the count.
counted = {"sequential": (1, 5000), "pipelined": (64, 50000)}
servers = ["raw", "kit"] + (["beast"] if os.environ["BEAST"] == "1" else []) + ["node"]
node_name = None


def load():
    with open("/proc/loadavg", encoding="ascii") as stream:
        return stream.read().split()[0]


def server_command(server, echoes):
    if server == "raw":
        return [os.path.join(bin_dir, "echo-raw")]
    if server == "beast":
        return [os.path.join(bin_dir, "echo-beast")]
    if server == "kit":
        return [kit, "--serve", "--warm-up=%d" % warm_up, "--echoes=%d" % echoes]
    return ["node", node_script, "serve", message, str(warm_up), str(echoes)]


def run_once(server, mode, count_calls=False):
    global node_name
    in_flight, echoes = (counted if count_calls else modes)[mode]
    process = subprocess.Popen(server_command(server, echoes), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True)
    perf = None
    try:
        port = json.loads(process.stdout.readline())["port"]
        if count_calls:
            perf = subprocess.Popen(["perf", "stat", "-x", ",", "-e", "raw_syscalls:sys_enter", "-p",
                                     str(process.pid)], stderr=subprocess.PIPE, text=True)
            time.sleep(0.3)  # perf attaches before the first connection
        client = [os.path.join(bin_dir, "load-client"), str(port), message, str(warm_up), str(echoes),
                  str(in_flight), str(process.pid)] + (["raw"] if server == "raw" else [])
        result = json.loads(subprocess.run(client, stdout=subprocess.PIPE, text=True, check=True,
                                           timeout=600).stdout.strip().splitlines()[-1])
        if perf is not None:
            perf.send_signal(signal.SIGINT)
            perf_output = perf.communicate(timeout=30)[1]
            match = re.search(r"^([0-9]+),+raw_syscalls:sys_enter", perf_output, re.M)
            if match:
                result["syscalls_per_echo"] = int(match.group(1)) / (warm_up + echoes)
        if server in ("kit", "node"):
            own = json.loads(process.stdout.readline())  # the server's own figures over the timed echoes
            if "allocations_per_echo" in own and own["allocations_per_echo"] is not None:
                result["allocations_per_echo"] = own["allocations_per_echo"]
            node_name = own.get("implementation", node_name)
        return result
    finally:
        if perf is not None and perf.poll() is None:
            perf.kill()
        process.stdin.close()
        process.wait(timeout=30)


load_at_start = load()
print("Echoing a %d-byte configuration message; %d rounds of %s; load average %s at the start."
      % (os.path.getsize(message) - 1, rounds, ", ".join(servers), load_at_start), flush=True)
results = {(server, mode): [] for server in servers for mode in modes}
loads = []
for round_index in range(rounds):
    # Each round starts with another server, so that no server always follows the same one.
    order = servers[round_index % len(servers):] + servers[:round_index % len(servers)]
    for mode in modes:
        for server in order:
            results[(server, mode)].append(run_once(server, mode))
    loads.append(load())
    print("round %d done, load average %s" % (round_index + 1, loads[-1]), file=sys.stderr, flush=True)

calls = {}
if os.environ["PERF"] == "1":
    for mode in modes:
        for server in servers:
            calls[(server, mode)] = run_once(server, mode, count_calls=True).get("syscalls_per_echo")


def median(server, mode, key):
    values = [row[key] for row in results[(server, mode)] if row.get(key) is not None]
    return statistics.median(values) if values else None


def round_ratio(mode, key, mine, theirs):
    values = [a[key] / b[key] for a, b in zip(results[(mine, mode)], results[(theirs, mode)]) if b.get(key)]
    return statistics.median(values) if values else None


names = {"raw": "raw TCP echo (floor)", "kit": "kit", "beast": "Boost.Beast + Boost.JSON",
         "node": node_name or "node ws"}
print()
print("%-11s %-28s %11s %8s %8s %10s %9s %9s %8s" % ("mode", "server", "echoes/s", "p50 us", "p99 us",
                                                      "CPU us/e", "wakes/e", "calls/e", "allocs/e"))
for mode in modes:
    for server in servers:
        def shown(key, form):
            value = median(server, mode, key)
            return form % value if value is not None else "-"
        call = calls.get((server, mode))
        print("%-11s %-28s %11s %8s %8s %10s %9s %9s %8s" % (
            mode, names[server], shown("echoes_per_s", "%.0f"), shown("p50_us", "%.1f"), shown("p99_us", "%.1f"),
            shown("server_cpu_us_per_echo", "%.2f"), shown("server_wakeups_per_echo", "%.3f"),
            "%.2f" % call if call is not None else "-", shown("allocations_per_echo", "%.1f")))
print("(medians over %d rounds; CPU, wake-ups (voluntary context switches) and system calls are the"
      " server's, per echo)" % rounds)

checks = [
    ("sequential echoes/s, kit / raw TCP echo", round_ratio("sequential", "echoes_per_s", "kit", "raw"), ">=", 0.9),
    ("sequential echoes/s, kit / Beast", round_ratio("sequential", "echoes_per_s", "kit", "beast")
     if "beast" in servers else None, ">=", 1.1),
    ("sequential echoes/s, kit / node", round_ratio("sequential", "echoes_per_s", "kit", "node"), None, None),
    ("pipelined echoes/s, kit / Beast", round_ratio("pipelined", "echoes_per_s", "kit", "beast")
     if "beast" in servers else None, ">=", 4.0),
    ("pipelined echoes/s, kit / node", round_ratio("pipelined", "echoes_per_s", "kit", "node"), ">=", 5.0),
    ("pipelined echoes/s, kit / raw TCP echo", round_ratio("pipelined", "echoes_per_s", "kit", "raw"), None, None),
    ("kit server CPU per pipelined echo (us)", median("kit", "pipelined", "server_cpu_us_per_echo"), "<=", 2.0),
    ("kit server wake-ups per sequential echo", median("kit", "sequential", "server_wakeups_per_echo"), "<=", 1.0),
    ("kit server system calls per sequential echo", calls.get(("kit", "sequential")), "<=", 4.0),
    ("kit allocations per sequential echo", median("kit", "sequential", "allocations_per_echo"), "<=", 12.0),
    ("kit allocations per pipelined echo", median("kit", "pipelined", "allocations_per_echo"), "<=", 10.0),
]
print()
print("kit against the others (median of per-round ratios) and the goals")
for name, value, relation, goal in checks:
    if value is None:
        print("%-46s %8s" % (name, "-"))
        continue
    verdict = ""
    if relation is not None:
        met = value >= goal if relation == ">=" else value <= goal
        verdict = "goal %s %g: %s" % (relation, goal, "met" if met else "NOT met")
    print("%-46s %8.2f   %s" % (name, value, verdict))
print()
print("load average (1 min): %s at the start, %s after each round, %s at the end"
      % (load_at_start, " ".join(loads), load()))
EOF_PY
