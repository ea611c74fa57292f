#!/usr/bin/env bash
# Times process start to the main window's first frame: Quorvix against three
# plain Qt baselines (bare_window_baseline: an empty window, one line of text,
# and the first screen's kinds of content), each run a whole process in a private
# HOME, all in turns (each turn in a shuffled order) so a drifting machine affects
# them alike. Prints each program's median and the median of its per-turn ratios
# to the empty window. Then the memory of each, in turn: RSS and PSS (from
# /proc/PID/smaps_rollup) at the first frame, where each program stops itself,
# and again after 5 s of idling with the window shown.
#
# It needs a display server, since waiting for one is part of every start: with
# no DISPLAY it runs itself under xvfb-run. Each run waits until the display
# server has finished with the run before it: a server still freeing the last
# window's resources (some 50 ms of its CPU here) slowed the next start by up to
# half, and the empty window most. RUNS sets the number of turns, MEMRUNS the
# number of memory turns (medians are printed), IDLE the seconds of idling.
# QUORVIX and BARE name other builds of the two programs; BEFORE names an earlier
# build of Quorvix, measured in the same turns, so the two builds are compared
# side by side. Every outside address points at a closed loopback port.
set -euo pipefail
bin=$(cd "$(dirname "$0")" && pwd)
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export QUORVIX_SYSTEM_ROOT=$home/system QUORVIX_ENDPOINTS_OFFLINE=1 QT_QPA_PLATFORM=xcb
bare=${BARE:-$bin/bare_window_baseline}
declare -A command=(
  [Quorvix]=${QUORVIX:-$bin/Quorvix}
  [empty]=$bare
  [label]="$bare label"
  [content]="$bare content"
)
programs=(Quorvix empty label content)
if [[ -n ${BEFORE:-} ]]; then
  command[before]=$BEFORE
  programs=(before "${programs[@]}")
fi

# The display server's process, when it is on this machine and ours to read.
display=${DISPLAY#*:}
display=${display%%.*}
server=$(ss -xlp 2>/dev/null | awk -v socket="/tmp/.X11-unix/X$display" '$5 == socket || $5 == "@" socket' |
  grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2 || true)
if [[ -n $server ]]; then
  echo "display server: process $server" >&2
else
  echo "display server: not found, each run rests 0.2 s instead" >&2
fi
server_cpu() {
  local stat
  read -ra stat <"/proc/$server/stat"
  echo $((stat[13] + stat[14]))
}
# Until the server's CPU time stands still over 40 ms (it counts in 10 ms ticks),
# for at most 2 s; a fixed rest where the server cannot be read.
settle() {
  if [[ -z $server || ! -r /proc/$server/stat ]]; then
    sleep 0.2
    return
  fi
  local before after
  for _ in $(seq 50); do
    before=$(server_cpu)
    sleep 0.04
    after=$(server_cpu)
    [[ $before == "$after" ]] && return
  done
}

# Microseconds of one whole run to the first frame; bash's own clock, so no extra process is timed.
run_us() {
  settle
  local start=${EPOCHREALTIME/./} end
  # shellcheck disable=SC2086 # the command holds the program and its argument
  QUORVIX_EXIT_AFTER_FIRST_FRAME=1 ${command[$1]} >/dev/null 2>&1
  end=${EPOCHREALTIME/./}
  echo $((end - start))
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

runs=${RUNS:-40}
for program in "${programs[@]}"; do
  run_us "$program" >/dev/null
done
declare -A times ratios
for ((i = 0; i < runs; i++)); do
  # Each turn runs the programs in an order of its own: a program that always
  # ran first, or right after another, would always meet the machine in the
  # state the one before it left.
  declare -A turn=()
  for program in $(printf '%s\n' "${programs[@]}" | shuf); do
    turn[$program]=$(run_us "$program")
  done
  for program in "${programs[@]}"; do
    times[$program]+="${turn[$program]} "
    ratios[$program]+="$((turn[$program] * 1000 / turn[empty])) "
  done
done
quotient() { awk -v a="$1" -v b="$2" 'BEGIN {print (b ? a / b : 0)}'; }
ms() { quotient "$(median "$@")" 1000; }
for program in "${programs[@]}"; do
  # shellcheck disable=SC2086 # word lists
  printf '%-8s median %6.1f ms   against the empty window (per turn) %5.2f\n' \
    "$program" "$(ms ${times[$program]})" "$(ms ${ratios[$program]})"
done

# "Rss Pss" in kB of a process.
rollup() { awk '/^Rss:/ {r = $2} /^Pss:/ {p = $2} END {print r, p}' "/proc/$1/smaps_rollup"; }

# "rss pss rss pss" in kB: at the first frame, then after the idle time.
memory_of() {
  settle
  # shellcheck disable=SC2086
  QUORVIX_STOP_AT_FIRST_FRAME=1 ${command[$1]} >/dev/null 2>&1 &
  local pid=$! state= first idle
  for _ in $(seq 600); do
    state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null || true)
    [[ $state == T || -z $state ]] && break
    sleep 0.05
  done
  if [[ $state != T ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "0 0 0 0"
    return
  fi
  first=$(rollup "$pid")
  kill -CONT "$pid"
  sleep "${IDLE:-5}"
  idle=$(rollup "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$first $idle"
}

memruns=${MEMRUNS:-5}
declare -A first_rss first_pss idle_rss idle_pss
for ((i = 0; i < memruns; i++)); do
  for program in "${programs[@]}"; do
    read -r a b c d <<<"$(memory_of "$program")"
    first_rss[$program]+="$a " first_pss[$program]+="$b " idle_rss[$program]+="$c " idle_pss[$program]+="$d "
  done
done
mb() { quotient "$1" 1024; }
for program in "${programs[@]}"; do
  # shellcheck disable=SC2086
  printf '%-8s first frame RSS %6.1f MB PSS %6.1f MB   idle %s s RSS %6.1f MB PSS %6.1f MB   RSS against the empty window %5.2f, idle %5.2f\n' \
    "$program" "$(mb "$(median ${first_rss[$program]})")" "$(mb "$(median ${first_pss[$program]})")" "${IDLE:-5}" \
    "$(mb "$(median ${idle_rss[$program]})")" "$(mb "$(median ${idle_pss[$program]})")" \
    "$(quotient "$(median ${first_rss[$program]})" "$(median ${first_rss[empty]})")" \
    "$(quotient "$(median ${idle_rss[$program]})" "$(median ${idle_rss[empty]})")"
done
