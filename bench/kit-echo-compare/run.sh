#!/usr/bin/env bash
# Compares the protocol kit's loopback echo with the same echo written against Node's ws, side by
# side in one run, and reports every figure as a ratio to Node's.
#
#   bench/kit-echo-compare/run.sh [ECHOES [RUNS]]     (defaults 50000 and 3)
#
# Each implementation runs as two processes, a server that sends every message back (decoding and
# re-encoding it) and a client: KitEchoBench --serve / --client for the kit, echo-node.js serve /
# client for ws. All echo the same configuration message (the JSON text KitEchoBench
# --print-message prints), first 2000 untimed echoes, then ECHOES timed ones, in two ways:
#   sequential  one message in flight: round trips per second, p50 and p99 round-trip time;
#   pipelined   64 messages in flight: echoes per second, and the server's CPU time per echo
#               (user + system of the server process over the timed echoes) and, for the kit, the
#               C++ allocations per echo in the server.
# The kit and Node take turns, RUNS times, so that other load on the machine falls on both alike;
# each figure is the median of its RUNS values. Then the message micro-benchmarks (decode, encode)
# run once. Last come the ratios kit / Node and the goals each figure is held to.
#
# The script configures and builds KitEchoBench with the release preset when needed (JOBS=n sets the
# build's parallelism, default 1) and installs ws with npm into build/release/kit-echo-compare
# (never into the source tree). Needs cmake, ninja, node, npm (with access to the npm registry the
# first time) and python3.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build/release"
echoes=${1:-50000}
runs=${2:-3}
ws_version=8.23.2

for count in "$echoes" "$runs"; do
    case "$count" in
    '' | *[!0-9]* | 0) echo "usage: $0 [ECHOES [RUNS]]" >&2; exit 2 ;;
    esac
done

cd "$root"
if [ ! -f "$build/build.ninja" ]; then
    cmake --preset release >/dev/null
fi
cmake --build --preset release --target KitEchoBench -j"${JOBS:-1}" >/dev/null

work="$build/kit-echo-compare"
mkdir -p "$work"
if [ ! -f "$work/node_modules/ws/package.json" ]; then
    npm install --prefix "$work" --no-audit --no-fund --loglevel=error "ws@$ws_version" >/dev/null
fi

message="$work/message.json"
"$build/bench/KitEchoBench" --print-message >"$message"
"$build/bench/KitEchoBench" --benchmark_filter='^Message/' --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/micro.json" 2>/dev/null

echo "Echoing a $(($(wc -c <"$message") - 1))-byte configuration message: $echoes timed echoes after 2000" \
    "untimed, $runs runs each." >&2

KIT="$build/bench/KitEchoBench" NODE_PATH="$work/node_modules" python3 - "$here/echo-node.js" "$message" "$echoes" \
    "$runs" "$work/micro.json" <<'EOF_PY'
import json
import os
import statistics
import subprocess
import sys

node_script, message, echoes, runs, micro_path = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
kit = os.environ["KIT"]
warm_up = 2000
modes = {"sequential": 1, "pipelined": 64}


def commands(implementation, in_flight, port=None):
    if implementation == "kit":
        common = ["--warm-up=%d" % warm_up, "--echoes=%d" % echoes]
        if port is None:
            return [kit, "--serve"] + common
        return [kit, "--client=%d" % port, "--in-flight=%d" % in_flight] + common
    common = [message, str(warm_up), str(echoes)]
    if port is None:
        return ["node", node_script, "serve"] + common
    return ["node", node_script, "client"] + common + [str(in_flight), str(port)]


def run_once(implementation, in_flight):
    server = subprocess.Popen(commands(implementation, in_flight), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        port = json.loads(server.stdout.readline())["port"]
        client = subprocess.run(commands(implementation, in_flight, port), stdout=subprocess.PIPE, text=True,
                                check=True, timeout=600)
        result = json.loads(client.stdout.strip().splitlines()[-1])
        result.update(json.loads(server.stdout.readline()))
        return result
    finally:
        server.stdin.close()
        server.wait(timeout=30)


results = {(implementation, mode): [] for implementation in ("kit", "node") for mode in modes}
for run in range(runs):
    for mode, in_flight in modes.items():
        for implementation in ("kit", "node"):
            results[(implementation, mode)].append(run_once(implementation, in_flight))


def median(implementation, mode, key):
    values = [row[key] for row in results[(implementation, mode)] if row.get(key) is not None]
    return statistics.median(values) if values else None


node_name = results[("node", "sequential")][0]["implementation"]
print("%-12s %-26s %14s %9s %9s %16s %14s" % ("mode", "implementation", "echoes/s", "p50 us", "p99 us",
                                            "server us/echo", "allocs/echo"))
for mode in modes:
    for implementation in ("kit", "node"):
        def shown(key, form):
            value = median(implementation, mode, key)
            return form % value if value is not None else "-"
        print("%-12s %-26s %14s %9s %9s %16s %14s" % (
            mode, "kit" if implementation == "kit" else node_name, shown("echoes_per_s", "%.0f"),
            shown("p50_us", "%.1f"), shown("p99_us", "%.1f"), shown("server_cpu_us_per_echo", "%.2f"),
            shown("allocations_per_echo", "%.1f")))

micro = {}
with open(micro_path, encoding="utf-8") as stream:
    for row in json.load(stream)["benchmarks"]:
        if row.get("aggregate_name") == "median":
            # CPU time: on a busy machine the wall time of a sub-microsecond loop counts others' turns.
            micro[row["run_name"]] = row["cpu_time"] if row["time_unit"] == "ns" else None
print()
for name, value in sorted(micro.items()):
    print("%-34s %10.0f ns CPU (median of 3)" % (name, value))


def ratio(mode, key):
    mine, theirs = median("kit", mode, key), median("node", mode, key)
    return mine / theirs if mine is not None and theirs else None


checks = [
    ("pipelined echoes/s, kit / node", ratio("pipelined", "echoes_per_s"), ">=", 2.0),
    ("sequential round trips/s, kit / node", ratio("sequential", "echoes_per_s"), ">=", 1.0),
    ("sequential p50, kit / node", ratio("sequential", "p50_us"), None, None),
    ("sequential p99, kit / node", ratio("sequential", "p99_us"), None, None),
    ("server CPU per pipelined echo, kit / node", ratio("pipelined", "server_cpu_us_per_echo"), None, None),
    ("server CPU per pipelined echo, kit (us)", median("kit", "pipelined", "server_cpu_us_per_echo"), "<=", 4.0),
    ("allocations per echo, kit server", median("kit", "pipelined", "allocations_per_echo"), "<=", 20.0),
    ("message decode (ns)", micro.get("Message/readFromJsonString"), "<=", 600.0),
    ("message encode (ns)", micro.get("Message/writeJsonString"), "<=", 400.0),
]
print()
print("kit against %s and the goals" % node_name)
for name, value, relation, goal in checks:
    if value is None:
        print("%-44s %10s" % (name, "-"))
        continue
    verdict = ""
    if relation is not None:
        met = value >= goal if relation == ">=" else value <= goal
        verdict = "goal %s %g: %s" % (relation, goal, "met" if met else "NOT met")
    print("%-44s %10.2f   %s" % (name, value, verdict))
EOF_PY
