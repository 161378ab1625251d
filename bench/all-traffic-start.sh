#!/usr/bin/env bash
# What --all-traffic adds to the quibex command's start: the wall time of `quibex -- true` beside
# `quibex --all-traffic -- true` (the capture made, the program run in it and ended), runs alternating
# so that other load falls on both alike.
#
#   bench/all-traffic-start.sh [RUNS]     (default 50)
#
# Uses the command and quibex-capture from build/release, else build/default (build the quibex_capture
# target first), in a temporary HOME holding a certificate of its own, as the user who runs it (user
# namespaces must be allowed to that user). Prints the median and the 90th percentile of each, and of
# the difference. The goal: the median difference under 20 ms.
set -euo pipefail

runs=${1:-50}
case "$runs" in
'' | *[!0-9]* | 0) echo "usage: $0 [RUNS]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
resources=
for candidate in release default; do
    if [ -x "$root/build/$candidate/Quibex Helper.app/Contents/Resources/quibex-capture" ]; then
        resources="$root/build/$candidate/Quibex Helper.app/Contents/Resources"
        break
    fi
done
[ -n "$resources" ] || { echo "No built quibex-capture: build the quibex_capture target first." >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/.local/share QUIBEX_PROXY=http://127.0.0.1:9
mkdir -p "$XDG_DATA_HOME/Quibex Helper"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Bench Root" \
    -keyout "$home/key.pem" -out "$XDG_DATA_HOME/Quibex Helper/quibex-ca.pem" 2>/dev/null

# Milliseconds one run of quibex with these options takes.
elapsed() {
    local start=$EPOCHREALTIME
    "$resources/quibex" "$@" -- true || { echo "quibex $* -- true failed" >&2; exit 1; }
    local end=$EPOCHREALTIME
    echo $(((${end/./} - ${start/./}) / 1000))
}

# Warm the files quibex makes once (CA bundles, settings) and the page cache.
elapsed >/dev/null
elapsed --all-traffic >/dev/null
plain=() captured=() added=()
for ((run = 0; run < runs; run++)); do
    p=$(elapsed)
    c=$(elapsed --all-traffic)
    plain+=("$p") captured+=("$c") added+=("$((c - p))")
done

# percentile P VALUES…: the nearest-rank percentile.
percentile() {
    local p=$1
    shift
    printf '%s\n' "$@" | sort -n | awk -v p="$p" '{ v[NR] = $1 } END { r = int((p * NR + 99) / 100); if (r < 1) r = 1; print v[r] }'
}
echo "load average: $(cut -d ' ' -f 1-3 /proc/loadavg); $runs runs each"
printf '%-28s %8s %8s\n' "" "p50 ms" "p90 ms"
printf '%-28s %8s %8s\n' "quibex -- true" "$(percentile 50 "${plain[@]}")" "$(percentile 90 "${plain[@]}")"
printf '%-28s %8s %8s\n' "quibex --all-traffic -- true" "$(percentile 50 "${captured[@]}")" "$(percentile 90 "${captured[@]}")"
printf '%-28s %8s %8s\n' "added by --all-traffic" "$(percentile 50 "${added[@]}")" "$(percentile 90 "${added[@]}")"
