#!/usr/bin/env bash
# What an idle Quorvix costs: the process's CPU time (all its threads, user and
# system) over a window of SECONDS (default 20), as a percentage of one core,
# first with the window shown on the control panel, then hidden to the tray.
# It runs on a desktop of its own: Xvfb, openbox and trayer (tests/desktop), with
# Quorvix in a private profile and every outside address on a closed port.
#   idle_cost.sh [PROGRAM]      the aims: shown at most 1 %, hidden at most 0.5 %
set -euo pipefail
bin=$(cd "$(dirname "$0")" && pwd)
program=${1:-$bin/Quorvix}
window=${SECONDS_MEASURED:-20}
settle=${SETTLE_SECONDS:-10}
source "@QUORVIX_SOURCE_DIR@/tests/desktop/desktop_session.sh"

ticks=$(getconf CLK_TCK)
# utime + stime of the whole process, in clock ticks.
cpu_ticks() { sed 's/^.*) //' "/proc/$quorvix_pid/stat" | awk '{print $12 + $13}'; }

# measure LABEL: prints the share of one core over the window.
measure() {
  local before after start end
  before=$(cpu_ticks)
  start=${EPOCHREALTIME/./}
  sleep "$window"
  after=$(cpu_ticks)
  end=${EPOCHREALTIME/./}
  awk -v t=$((after - before)) -v hz="$ticks" -v us=$((end - start)) -v label="$1" \
    'BEGIN { printf "%-8s %5.2f %% of a core (%d ms of CPU in %.1f s)\n", label, 100 * t / hz / (us / 1e6), 1000 * t / hz, us / 1e6 }'
}

desktop_start
quorvix_start "$program"
until_true 30 tray_icon >/dev/null || desktop_fail "no tray icon"
# Start-up work (the first frame, the configuration and account requests) ends first.
sleep "$settle"
measure shown
xdotool windowminimize "$(main_window)"
until_true 20 no_window_shown || desktop_fail "the window did not hide"
sleep 3
measure hidden
