#!/usr/bin/env bash
# The helper's footprint while it routes and nothing changes: resident memory and CPU time of the
# built helper, paired with the simulated Quibex app, routing on, over DURATION seconds of idleness.
#
#   bench/idle-routing.sh [DURATION]     (seconds, default 60)
#
# Uses the helper from build/release, else build/default (build it first: the QuibexHelper,
# simulated-quibex and simulated_mac targets). Runs everything in a temporary HOME with the simulated
# Mac, on Qt's offscreen platform, with the helper's "core-port" setting pointing at the simulated
# app. The simulated app allows the helper, sends its certificate on request and asks to route two
# hosts. Once the proxy is on and the booted Simulator holds the certificate, the script samples
# /proc/PID/status (VmRSS) and /proc/PID/stat (utime + stime of the helper, and cutime + cstime of
# its finished children: the Simulator watch's xcrun listing every 3 seconds) once a second, then
# prints the samples and a summary. The helper is ended with SIGTERM, which puts the proxy back as
# at any quit.
set -euo pipefail

duration=${1:-60}
case "$duration" in
'' | *[!0-9]* | 0) echo "usage: $0 [DURATION_SECONDS]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=
for candidate in release default; do
    if [ -x "$root/build/$candidate/Quibex Helper.app/Contents/MacOS/QuibexHelper" ] &&
        [ -x "$root/build/$candidate/tools/simulated-quibex/simulated-quibex" ]; then
        build="$root/build/$candidate"
        break
    fi
done
if [ -z "$build" ]; then
    echo "No built helper: build QuibexHelper, simulated-quibex and simulated_mac (release or default preset)." >&2
    exit 1
fi
bundle="$build/Quibex Helper.app"
helper="$bundle/Contents/MacOS/QuibexHelper"
simulated_quibex="$build/tools/simulated-quibex/simulated-quibex"
simmac="$bundle/Contents/Resources/SimulatedMac/simmac"

home=$(mktemp -d "${TMPDIR:-/tmp}/quibex-idle-XXXXXX")
helper_pid=
quibex_pid=
finish() {
    if [ -n "$helper_pid" ] && kill -0 "$helper_pid" 2>/dev/null; then
        kill -TERM "$helper_pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$helper_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$helper_pid" 2>/dev/null || true
    fi
    if [ -n "$quibex_pid" ]; then kill -TERM "$quibex_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$home"
}
trap finish EXIT

. "$root/bench/throwaway-home.sh"
use_throwaway_home "$home" "$bundle"

# The simulated app pairs, routes, then stays quiet well past the sampling window.
script="$home/quibex-script.txt"
cat >"$script" <<EOF
wait-for hello 60
allow
wait-for certificateRequest 30
route api.example.com cdn.example.net
sleep $((duration + 120))
quit
EOF
"$simulated_quibex" --port 0 --state "$home/simulated-quibex" --script "$script" >"$home/simulated-quibex.log" 2>&1 &
quibex_pid=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^Listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$home/simulated-quibex.log" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "The simulated Quibex app did not start:" >&2
    cat "$home/simulated-quibex.log" >&2
    exit 1
fi

mkdir -p "$XDG_CONFIG_HOME/Quibex Helper"
chmod 700 "$XDG_CONFIG_HOME/Quibex Helper"
(umask 077 && printf '{"core-port": %s}\n' "$port" >"$XDG_CONFIG_HOME/Quibex Helper/settings.json")

"$helper" >"$home/helper.log" 2>&1 &
helper_pid=$!

# Routing is in place once the simulated Mac's active service has the automatic proxy switched on
# and every booted Simulator holds the certificate. Prints a one-line description; fails until then.
routing_in_place() {
    "$simmac" show 2>/dev/null | /usr/bin/python3 -c '
import json, sys
state = json.load(sys.stdin)
proxies = [s["autoProxyURL"] for s in state.get("services", []) if s.get("autoProxyEnabled")]
booted = [d for d in state.get("simulators", []) if d.get("state") == "Booted"]
trusting = [d for d in booted if d.get("roots")]
print("proxy %s; certificate in %d of %d booted Simulators" % (", ".join(proxies) or "off", len(trusting), len(booted)))
sys.exit(0 if proxies and len(trusting) == len(booted) else 1)'
}
for _ in $(seq 300); do
    routing_in_place >/dev/null && break
    if ! kill -0 "$helper_pid" 2>/dev/null; then
        echo "The helper ended early:" >&2
        cat "$home/helper.log" >&2
        exit 1
    fi
    sleep 0.1
done
if ! state=$(routing_in_place); then
    echo "Routing was not in place within 30 seconds ($state). The simulated app said:" >&2
    cat "$home/simulated-quibex.log" >&2
    exit 1
fi
# Let the reports that follow the last change go out before sampling.
sleep 3

ticks=$(getconf CLK_TCK)
# Prints: RSS in kB, the helper's own CPU ticks (utime + stime), its children's (cutime + cstime).
sample() {
    local rss stat fields
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$helper_pid/status")
    stat=$(cat "/proc/$helper_pid/stat")
    # The fields after the command name, which sits in parentheses and may hold spaces: state is
    # field 3 of the file and fields[0] here, so utime (14) is fields[11].
    read -r -a fields <<<"${stat##*) }"
    echo "$rss $((fields[11] + fields[12])) $((fields[13] + fields[14]))"
}

echo "Helper $helper (pid $helper_pid): $state; sampling for $duration s." >&2
printf '%6s %10s %12s %14s\n' "t_s" "rss_kB" "cpu_s" "children_cpu_s"
read -r first_rss first_cpu first_children < <(sample)
min_rss=$first_rss
max_rss=$first_rss
start=$(date +%s.%N)
for t in $(seq 0 "$duration"); do
    if [ "$t" -gt 0 ]; then
        pause=$(awk -v start="$start" -v t="$t" -v now="$(date +%s.%N)" 'BEGIN { p = start + t - now; print (p > 0 ? p : 0) }')
        sleep "$pause"
    fi
    if ! kill -0 "$helper_pid" 2>/dev/null; then
        echo "The helper ended during sampling." >&2
        exit 1
    fi
    read -r rss cpu children < <(sample)
    ((rss < min_rss)) && min_rss=$rss
    ((rss > max_rss)) && max_rss=$rss
    awk -v t="$t" -v rss="$rss" -v cpu="$cpu" -v children="$children" -v ticks="$ticks" \
        'BEGIN { printf "%6d %10d %12.2f %14.2f\n", t, rss, cpu / ticks, children / ticks }'
done

echo
echo "Idle routing over $duration s:"
echo "  resident memory: start $first_rss kB, end $rss kB, min $min_rss kB, max $max_rss kB"
awk -v used="$((cpu - first_cpu))" -v children="$((children - first_children))" -v ticks="$ticks" \
    -v duration="$duration" 'BEGIN {
        printf "  helper CPU time: %.2f s (%.2f%% of one core)\n", used / ticks, 100 * used / ticks / duration
        printf "  children'"'"'s CPU time (Simulator listings): %.2f s (%.2f%% of one core)\n",
            children / ticks, 100 * children / ticks / duration
    }'
