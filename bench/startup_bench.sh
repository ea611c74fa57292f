#!/usr/bin/env bash
# Times process start to the main window's first frame: Quorvix against a bare
# Qt window, each run a whole process in a private HOME, with hyperfine.
set -euo pipefail
bin=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share QUORVIX_SYSTEM_ROOT=$home/system
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} QUORVIX_EXIT_AFTER_FIRST_FRAME=1
hyperfine --warmup 2 --runs "${RUNS:-20}" "$bin/bare_window_baseline" "$bin/Quorvix"
