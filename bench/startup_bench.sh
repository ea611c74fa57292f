#!/usr/bin/env bash
# Times process start to the main window's first frame: Quorvix against a bare
# Qt window, each run a whole process in a private HOME, the two in turns (each
# turn in a shuffled order) so a drifting machine affects both alike. Prints
# each program's median and the median of the per-pair ratios. Then the memory of both, in turn: RSS and PSS
# (from /proc/PID/smaps_rollup) at the first frame, where each program stops
# itself, and again after 5 s of idling with the window shown.
#
# It needs a display server, since waiting for one is part of every start: with
# no DISPLAY it runs itself under xvfb-run. RUNS sets the number of timed pairs,
# MEMRUNS the number of memory pairs (medians are printed), IDLE the seconds of
# idling. QUORVIX and BARE name other builds of the two programs to compare;
# BEFORE names an earlier build of Quorvix, measured in the same turns, so the
# two builds are compared side by side. Every outside address points at a closed
# loopback port.
set -euo pipefail
bin=$(cd "$(dirname "$0")" && pwd)
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export QUORVIX_SYSTEM_ROOT=$home/system QUORVIX_ENDPOINTS_OFFLINE=1 QT_QPA_PLATFORM=xcb
quorvix=${QUORVIX:-$bin/Quorvix}
bare=${BARE:-$bin/bare_window_baseline}
before=${BEFORE:-}

# Microseconds of one whole run to the first frame; bash's own clock, so no extra process is timed.
run_us() {
  local start=${EPOCHREALTIME/./} end
  QUORVIX_EXIT_AFTER_FIRST_FRAME=1 "$1" >/dev/null 2>&1
  end=${EPOCHREALTIME/./}
  echo $((end - start))
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

runs=${RUNS:-40}
for _ in 1 2; do
  run_us "$quorvix" >/dev/null
  run_us "$bare" >/dev/null
  [[ -n $before ]] && run_us "$before" >/dev/null
done
q_us=() b_us=() ratio=() p_us=() p_ratio=()
for ((i = 0; i < runs; i++)); do
  # Each turn runs the programs in an order of its own: a program that always
  # ran first, or right after another, would always meet the machine in the
  # state the one before it left.
  p=0 q=0 b=0
  for program in $(printf '%s\n' quorvix bare ${before:+before} | shuf); do
    case $program in
      quorvix) q=$(run_us "$quorvix") ;;
      bare) b=$(run_us "$bare") ;;
      before) p=$(run_us "$before") ;;
    esac
  done
  q_us+=("$q") b_us+=("$b") ratio+=("$((q * 1000 / b))")
  if [[ -n $before ]]; then
    p_us+=("$p") p_ratio+=("$((p * 1000 / b))")
  fi
done
ms() { echo "$(median "$@") / 1000" | bc -l; }
[[ -n $before ]] && printf 'before               median %6.1f ms   ratio (per pair) median %5.2f\n' "$(ms "${p_us[@]}")" "$(ms "${p_ratio[@]}")"
printf 'Quorvix              median %6.1f ms\n' "$(ms "${q_us[@]}")"
printf 'bare_window_baseline median %6.1f ms\n' "$(ms "${b_us[@]}")"
printf 'ratio (per pair)     median %6.2f\n' "$(ms "${ratio[@]}")"

# "Rss Pss" in kB of a process.
rollup() { awk '/^Rss:/ {r = $2} /^Pss:/ {p = $2} END {print r, p}' "/proc/$1/smaps_rollup"; }

# "rss pss rss pss" in kB: at the first frame, then after the idle time.
memory_of() {
  QUORVIX_STOP_AT_FIRST_FRAME=1 "$1" >/dev/null 2>&1 &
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
declare -a qf_rss qf_pss qi_rss qi_pss bf_rss bf_pss bi_rss bi_pss pf_rss pf_pss pi_rss pi_pss
for ((i = 0; i < memruns; i++)); do
  if [[ -n $before ]]; then
    read -r a b c d <<<"$(memory_of "$before")"
    pf_rss+=("$a") pf_pss+=("$b") pi_rss+=("$c") pi_pss+=("$d")
  fi
  read -r a b c d <<<"$(memory_of "$quorvix")"
  qf_rss+=("$a") qf_pss+=("$b") qi_rss+=("$c") qi_pss+=("$d")
  read -r a b c d <<<"$(memory_of "$bare")"
  bf_rss+=("$a") bf_pss+=("$b") bi_rss+=("$c") bi_pss+=("$d")
done
mb() { echo "$1 / 1024" | bc -l; }
row() { printf '%-20s %-11s RSS %6.1f MB  PSS %6.1f MB\n' "$1" "$2" "$(mb "$3")" "$(mb "$4")"; }
ratios() {
  printf '%-20s RSS ratio  first frame %5.2f  idle %5.2f\n' "$1" \
    "$(echo "$(median "${!2}") / $(median "${bf_rss[@]}")" | bc -l)" \
    "$(echo "$(median "${!3}") / $(median "${bi_rss[@]}")" | bc -l)"
}
if [[ -n $before ]]; then
  row before "first frame" "$(median "${pf_rss[@]}")" "$(median "${pf_pss[@]}")"
  row before "idle ${IDLE:-5} s" "$(median "${pi_rss[@]}")" "$(median "${pi_pss[@]}")"
fi
row Quorvix "first frame" "$(median "${qf_rss[@]}")" "$(median "${qf_pss[@]}")"
row Quorvix "idle ${IDLE:-5} s" "$(median "${qi_rss[@]}")" "$(median "${qi_pss[@]}")"
row bare_window_baseline "first frame" "$(median "${bf_rss[@]}")" "$(median "${bf_pss[@]}")"
row bare_window_baseline "idle ${IDLE:-5} s" "$(median "${bi_rss[@]}")" "$(median "${bi_pss[@]}")"
[[ -n $before ]] && ratios before 'pf_rss[@]' 'pi_rss[@]'
ratios Quorvix 'qf_rss[@]' 'qi_rss[@]'
