#!/usr/bin/env bash
# The helper's start-up: milliseconds from starting the built helper to its window shown and its
# show-request socket listening (the socket is made right after the window is shown), RUNS times, each
# in a fresh temporary HOME with the simulated Mac on Qt's offscreen platform.
# Prints each run and the median. The helper is ended with SIGTERM after each run.
#
#   bench/helper-start.sh [RUNS]     (default 15)
#
# Uses the helper from build/release, else build/default (build QuibexHelper and simulated_mac first).
set -euo pipefail

runs=${1:-15}
case "$runs" in
'' | *[!0-9]* | 0) echo "usage: $0 [RUNS]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=
for candidate in release default; do
    if [ -x "$root/build/$candidate/Quibex Helper.app/Contents/MacOS/QuibexHelper" ]; then
        build="$root/build/$candidate"
        break
    fi
done
if [ -z "$build" ]; then
    echo "No built helper: build QuibexHelper and simulated_mac (release or default preset)." >&2
    exit 1
fi
bundle="$build/Quibex Helper.app"
helper="$bundle/Contents/MacOS/QuibexHelper"

# shellcheck source=bench/throwaway-home.sh
source "$root/bench/throwaway-home.sh"

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

samples=()
for ((run = 1; run <= runs; run++)); do
    home="$work/home-$run"
    mkdir -p "$home"
    (
        use_throwaway_home "$home" "$bundle"
        exec "$helper" >"$home/helper.log" 2>&1
    ) &
    pid=$!
    start=$(date +%s%N)
    until [ -S "$home/.local/share/Quibex Helper/helper.socket" ]; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "The helper ended before showing its window; its output:" >&2
            cat "$home/helper.log" >&2
            exit 1
        fi
        sleep 0.002
    done
    end=$(date +%s%N)
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
    ms=$(((end - start) / 1000000))
    samples+=("$ms")
    echo "run $run: $ms ms"
done

median=$(printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}')
echo "median: $median ms over $runs runs"
