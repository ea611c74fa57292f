#!/usr/bin/env bash
# Times process start to the main window's first frame: Quorvix against a bare
# Qt window, each run a whole process in a private HOME, the two in turn so a
# drifting machine affects both alike. Prints each program's median and the
# median of the per-pair ratios.
#
# It needs a display server, since waiting for one is part of every start: with
# no DISPLAY it runs itself under xvfb-run. RUNS sets the number of pairs.
set -euo pipefail
bin=$(cd "$(dirname "$0")" && pwd)
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share QUORVIX_SYSTEM_ROOT=$home/system
export QT_QPA_PLATFORM=xcb QUORVIX_EXIT_AFTER_FIRST_FRAME=1

# Microseconds of one whole run; bash's own clock, so no extra process is timed.
run_us() {
  local start=${EPOCHREALTIME/./} end
  "$1" >/dev/null 2>&1
  end=${EPOCHREALTIME/./}
  echo $((end - start))
}

runs=${RUNS:-40}
for _ in 1 2; do run_us "$bin/Quorvix" >/dev/null; run_us "$bin/bare_window_baseline" >/dev/null; done
quorvix=() bare=() ratio=()
for ((i = 0; i < runs; i++)); do
  q=$(run_us "$bin/Quorvix")
  b=$(run_us "$bin/bare_window_baseline")
  quorvix+=("$q") bare+=("$b") ratio+=("$((q * 1000 / b))")
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
printf 'Quorvix              median %6.1f ms\n' "$(echo "$(median "${quorvix[@]}") / 1000" | bc -l)"
printf 'bare_window_baseline median %6.1f ms\n' "$(echo "$(median "${bare[@]}") / 1000" | bc -l)"
printf 'ratio (per pair)     median %6.2f\n' "$(echo "$(median "${ratio[@]}") / 1000" | bc -l)"
