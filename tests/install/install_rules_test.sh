#!/bin/sh
# Installs the build into a fresh prefix (with a space in it, as any prefix may have), checks that the
# files land where a Linux desktop looks for them, that the development tools come only on request,
# and then runs the installed helper from there.
#
#   install_rules_test.sh BUILD-DIR SOURCE-DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/a prefix/usr"
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

bundle="$prefix/lib/quibex-helper/Quibex Helper.app"
[ -x "$bundle/Contents/MacOS/QuibexHelper" ] || fail "no executable in the installed bundle"
[ -x "$bundle/Contents/Resources/quibex" ] || fail "no quibex tool in the installed bundle's resources"
[ -x "$bundle/Contents/Resources/quibex-capture" ] || fail "no quibex-capture beside the quibex tool (for --all-traffic)"
[ -f "$bundle/Contents/Info.json" ] || fail "no Info.json in the installed bundle"
[ -L "$prefix/bin/quibex-helper" ] || fail "bin/quibex-helper is not a link"
case $(readlink "$prefix/bin/quibex-helper") in
    /*) fail "bin/quibex-helper is an absolute link, so it breaks under another DESTDIR" ;;
esac
[ "$(realpath "$prefix/bin/quibex-helper")" = "$(realpath "$bundle/Contents/MacOS/QuibexHelper")" ] ||
    fail "bin/quibex-helper does not lead to the installed executable"
desktop-file-validate "$prefix/share/applications/com.quietharbor.QuibxHelper.desktop" || fail "launcher not valid"
appstreamcli validate --no-net "$prefix/share/metainfo/com.quietharbor.QuibxHelper.metainfo.xml" >"$work/as.log" ||
    { cat "$work/as.log"; fail "metainfo not valid"; }
for size in 16 22 24 32 48 64 128 256 512; do
    for name in com.quietharbor.QuibxHelper com.quietharbor.QuibxHelper-dark; do
        icon="$prefix/share/icons/hicolor/${size}x$size/apps/$name.png"
        python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
sys.exit(not (data[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", data[16:24]) == (int(sys.argv[2]),) * 2))' \
            "$icon" "$size" || fail "$icon is not a $size px PNG"
    done
done
for name in com.quietharbor.QuibxHelper com.quietharbor.QuibxHelper-dark; do
    grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/$name.svg" || fail "no scalable $name icon"
done
gzip -t "$prefix/share/man/man1/quibex-helper.1.gz" || fail "no compressed manual page"
[ -f "$prefix/share/doc/quibex-helper/copyright" ] || fail "no copyright file"
[ ! -e "$bundle/Contents/Resources/SimulatedMac" ] || fail "the simulated Mac was installed without being asked for"
[ ! -e "$prefix/bin/simulated-quibex" ] || fail "the simulated Quibex app was installed without being asked for"

cmake --install "$build" --prefix "$prefix" --component DevTools >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install --component DevTools"; }
[ -x "$bundle/Contents/Resources/SimulatedMac/usr/sbin/networksetup" ] || fail "DevTools lacks the simulated Mac"
[ -x "$prefix/bin/simulated-quibex" ] || fail "DevTools lacks the simulated Quibex app"

python3 "$source/tests/install/check_installed_helper.py" --prefix "$prefix" \
    --tool-root "$bundle/Contents/Resources/SimulatedMac" --simulated-quibex "$prefix/bin/simulated-quibex"
