#!/usr/bin/env bash
# The largest inputs the limits allow, each case alone: a start with 4 MiB of
# "extern_rules", the advanced rules dialog over 15 MB, a 6 MB paste into the
# rule editor, the remote configuration at its 4 MiB cap at start, and a theme
# switch over the ordinary help document. Each runs RUNS times (3) as a program of
# its own, pinned to CORES (0,1), while busy loops hold every other core (BUSY=0
# leaves them idle), so that the UI thread shares its machine as on a slow,
# loaded one. Prints per run the longest stall on the wall clock, the UI thread's
# own processor time in it, and its longest-working gap; the aim for the last is
# 16 ms or less. CASES picks cases by name (a regular expression).
set -euo pipefail
bin=${1:-$(cd "$(dirname "$0")" && pwd)}
[[ -d $bin/bin ]] && bin=$bin/bin
cores=${CORES:-0,1}
runs=${RUNS:-3}
pick=${CASES:-.}
export QT_QPA_PLATFORM=offscreen

declare -a cases=(
  "start-4MiB-extern_rules bench_sizes_stall ^BM_StartWithLargeRules/0/"
  "advanced-rules-15MB-open bench_sizes_stall ^BM_AdvancedRulesFile/15/0/"
  "paste-6MB bench_sizes_stall ^BM_PasteIntoRuleEditor/6/0/"
  "remote-config-cap-start bench_sizes_stall ^BM_RemoteConfiguration/0/0/"
  "theme-switch-help bench_markdown ^BM_ThemeSwitch/9/20/"
)

loops=()
stop_loops() {
  for pid in "${loops[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${loops[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_loops EXIT
if [[ ${BUSY:-1} != 0 ]]; then
  for ((cpu = 0; cpu < $(nproc); ++cpu)); do
    [[ ,$cores, == *,$cpu,* ]] && continue
    taskset -c "$cpu" nice -n 19 bash -c 'while :; do :; done' &
    loops+=($!)
  done
fi

counter() { grep -o "$1=[0-9.]*[kmu]*" <<<"$2" | head -1 | cut -d= -f2; }
printf '%-26s %4s %12s %12s %14s\n' case run stall_ms busy_in_it longest_busy_ms
for entry in "${cases[@]}"; do
  read -r name program filter <<<"$entry"
  [[ $name =~ $pick ]] || continue
  for ((run = 1; run <= runs; ++run)); do
    line=$(taskset -c "$cores" "$bin/$program" --benchmark_filter="$filter" 2>/dev/null | grep '^BM_' | tail -1)
    printf '%-26s %4d %12s %12s %14s\n' "$name" "$run" "$(counter longest_stall_ms "$line")" \
      "$(counter stall_busy_ms "$line")" "$(counter longest_busy_ms "$line")"
  done
done
