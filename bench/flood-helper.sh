#!/usr/bin/env bash
# The helper under a flood from the Quibex app: resident memory, responsiveness and message handling of
# the built helper while its peer sends `configuration` messages (about 14 KB, a few hundred hosts) as
# fast as the socket takes them.
#
#   bench/flood-helper.sh [DURATION] [--alternate-hosts] [--preset=NAME]     (seconds, default 60)
#
# Uses the helper from build/NAME, else build/release, else build/default (build the QuibexHelper and
# simulated_mac targets first). Runs it on Qt's offscreen platform in a temporary HOME with the simulated Mac, its
# "core-port" setting pointing at bench/flood-peer.py, which plays the Quibex app on 127.0.0.1: it
# pairs, turns routing on, takes the idle figure, floods, then waits for the helper to handle every
# message and prints the samples and a summary (see bench/README.md). Exits non-zero when a message
# went unhandled or the last one was not handled last.
set -euo pipefail

duration=60
alternate=
presets="release default"
for argument in "$@"; do
    case "$argument" in
    --alternate-hosts) alternate=--alternate-hosts ;;
    --preset=?*) presets=${argument#--preset=} ;;
    '' | *[!0-9]* | 0) echo "usage: $0 [DURATION_SECONDS] [--alternate-hosts] [--preset=NAME]" >&2; exit 2 ;;
    *) duration=$argument ;;
    esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
build=
for candidate in $presets; do
    if [ -x "$root/build/$candidate/Quibex Helper.app/Contents/MacOS/QuibexHelper" ] &&
        [ -x "$root/build/$candidate/Quibex Helper.app/Contents/Resources/SimulatedMac/simmac" ]; then
        build="$root/build/$candidate"
        break
    fi
done
if [ -z "$build" ]; then
    echo "No built helper in build/${presets// / or build/}: build QuibexHelper and simulated_mac." >&2
    exit 1
fi
bundle="$build/Quibex Helper.app"

home=$(mktemp -d "${TMPDIR:-/tmp}/quibex-flood-XXXXXX")
trap 'rm -rf "$home"' EXIT

. "$root/bench/throwaway-home.sh"
use_throwaway_home "$home" "$bundle"

echo "Helper: $bundle (${build##*/} build)" >&2
/usr/bin/python3 "$root/bench/flood-peer.py" \
    --helper "$bundle/Contents/MacOS/QuibexHelper" \
    --settings "$XDG_CONFIG_HOME/Quibex Helper/settings.json" \
    --simmac "$bundle/Contents/Resources/SimulatedMac/simmac" \
    --show-socket "$XDG_DATA_HOME/Quibex Helper/helper.socket" \
    --duration "$duration" --log "$home/helper.log" $alternate || {
    status=$?
    echo "The helper's output (last 40 lines):" >&2
    grep -v "does not support raise" "$home/helper.log" | tail -n 40 >&2
    exit "$status"
}
