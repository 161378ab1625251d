# Sourced by the benchmark scripts: points the helper at a throw-away HOME with the simulated Mac of
# the bundle given, its system log on standard error and Qt's offscreen platform, so nothing of the
# user's settings or the machine is read or changed.
# Usage: use_throwaway_home HOME BUNDLE
use_throwaway_home() {
    export HOME="$1"
    export XDG_DATA_HOME="$1/.local/share"
    export XDG_CONFIG_HOME="$1/.config"
    export QUIBEX_SIMULATED_MAC="$1/simulated-mac"
    export QUIBEX_HELPER_TOOL_ROOT="$2/Contents/Resources/SimulatedMac"
    export QUIBEX_HELPER_LINK_DIR="$1/bin"
    export QUIBEX_SYSTEM_LOG=stderr
    export QT_QPA_PLATFORM=offscreen
    mkdir -p "$1/bin"
}
