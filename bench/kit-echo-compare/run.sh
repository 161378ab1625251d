#!/usr/bin/env bash
# Compares the protocol kit's loopback echo with the same echo written against Node's ws and
# Python's websockets (python3-websockets).
#
#   bench/kit-echo-compare/run.sh [ROUND_TRIPS [RUNS]]     (defaults 20000 and 3)
#
# Every implementation runs its own client and server in one process: the server sends each message
# back, the client sends the next one when the echo has arrived, and both sides decode and re-encode
# every message. All three echo the same configuration message (the JSON text KitEchoBench
# --print-message prints), do 1000 untimed round trips first, then time ROUND_TRIPS of them, and
# print round trips per second (msgs/s) and the p50 and p99 round-trip latency. The three take turns,
# RUNS times, so that other load on the machine falls on all of them alike; each figure shown is
# the median of its RUNS values.
#
# The script configures and builds KitEchoBench with the release preset when needed (JOBS=n sets the
# build's parallelism, default 1), installs ws with npm into build/release/kit-echo-compare (never
# into the source tree), and finally prints the kit's figures as ratios to each other
# implementation's: msgs/s above 1 and latencies below 1 mean the kit is faster.
# Needs cmake, ninja, node and npm (with access to the npm registry the first time), and
# /usr/bin/python3 with its websockets package.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build/release"
rounds=${1:-20000}
runs=${2:-3}
warm_up=1000
ws_version=8.23.2
python=/usr/bin/python3

for count in "$rounds" "$runs"; do
    case "$count" in
    '' | *[!0-9]* | 0) echo "usage: $0 [ROUND_TRIPS [RUNS]]" >&2; exit 2 ;;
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

results="$work/results.jsonl"
: >"$results"
rm -f "$work"/kit-*.json "$work/kit.json"

echo "Echoing a $(($(wc -c <"$message") - 1))-byte configuration message: $rounds timed round trips after" \
    "$warm_up warm-up, $runs runs each." >&2
for run in $(seq "$runs"); do
    "$build/bench/KitEchoBench" --round-trips="$rounds" --benchmark_filter='^KitEcho/' --benchmark_format=json \
        >"$work/kit-$run.json"
    NODE_PATH="$work/node_modules" node "$here/echo-node.js" "$message" "$rounds" "$warm_up" >>"$results"
    "$python" "$here/echo-python.py" "$message" "$rounds" "$warm_up" >>"$results"
done

"$python" - "$results" "$work"/kit-*.json <<'EOF'
import json
import statistics
import sys

rows = []
with open(sys.argv[1], encoding="utf-8") as stream:
    rows += [json.loads(line) for line in stream if line.strip()]
for path in sys.argv[2:]:
    with open(path, encoding="utf-8") as stream:
        for run in json.load(stream)["benchmarks"]:
            if "error_message" in run:
                sys.exit("%s failed: %s" % (run["name"], run["error_message"]))
            rows.append({"implementation": "kit " + run["name"].split("/")[1], "msgs_per_s": run["msgs_per_s"],
                         "p50_us": run["p50_us"], "p99_us": run["p99_us"]})

# The median of each figure over the runs, per implementation, the kit's first.
names = sorted({row["implementation"] for row in rows}, key=lambda name: (not name.startswith("kit "), name))
medians = [{"implementation": name, **{key: statistics.median(row[key] for row in rows if row["implementation"] == name)
                                       for key in ("msgs_per_s", "p50_us", "p99_us")}} for name in names]
ours = [row for row in medians if row["implementation"].startswith("kit ")]
others = [row for row in medians if not row["implementation"].startswith("kit ")]

print("%-34s %12s %10s %10s" % ("implementation", "msgs/s", "p50 us", "p99 us"))
for row in ours + others:
    print("%-34s %12.0f %10.1f %10.1f" % (row["implementation"], row["msgs_per_s"], row["p50_us"], row["p99_us"]))

print()
print("kit / other (msgs/s above 1, latencies below 1: the kit is faster)")
print("%-16s %-30s %8s %8s %8s" % ("kit", "other", "msgs/s", "p50", "p99"))
for mine in ours:
    for theirs in others:
        print("%-16s %-30s %7.2fx %7.2fx %7.2fx" % (
            mine["implementation"][4:], theirs["implementation"], mine["msgs_per_s"] / theirs["msgs_per_s"],
            mine["p50_us"] / theirs["p50_us"], mine["p99_us"] / theirs["p99_us"]))
EOF
