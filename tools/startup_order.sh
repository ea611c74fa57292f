#!/usr/bin/env bash
# Writes cmake/startup.order: the functions of our libraries that run from the
# start to an idle window, which the build lays out together. Runs the program of
# a build (its folder as the argument, default build) under callgrind, in a
# private HOME with every outside address offline, under its own display server,
# for SECONDS (default 40: callgrind runs it some fifty times slower, and the idle
# window's timers must fire), then lists the functions that ran, with the other
# names of each (a constructor's complete and base forms share one body).
# Run it again after changes to what the start or the idle window does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${SECONDS_TO_RUN:-40}
for tool in valgrind callgrind_control nm xvfb-run; do
  command -v "$tool" >/dev/null || { echo "startup_order: $tool is missing (apt-get install valgrind binutils xvfb)" >&2; exit 1; }
done
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache QUORVIX_SYSTEM_ROOT=$work/system QUORVIX_ENDPOINTS_OFFLINE=1 QT_QPA_PLATFORM=xcb
mkdir -p "$HOME"

valgrind --tool=callgrind --dump-instr=no --compress-strings=no --compress-pos=no --demangle=no \
  --callgrind-out-file="$work/out" "$build/bin/Quorvix" >"$work/log" 2>&1 &
pid=$!
sleep "$seconds"
callgrind_control --dump "$pid" >/dev/null 2>&1
kill -KILL "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
profile=$(ls "$work"/out.* | head -n 1)

libs=(libApp.so libquorvix_engine.so Quorvix)
{
  for lib in "${libs[@]}"; do
    # Functions that ran in this library (or the program), then every name at the address of one.
    awk -v lib="/$lib" '/^ob=/ {ob = substr($0, 4)} /^fn=/ && substr(ob, length(ob) - length(lib) + 1) == lib {n = substr($0, 4); sub(/\x27.*/, "", n); if (n !~ /^0x/) print n}' "$profile" |
      sort -u >"$work/ran"
    nm --defined-only "$build/bin/$lib" | awk 'NR == FNR {ran[$1] = 1; next} {names[$1] = names[$1] " " $3; if ($3 in ran) hot[$1] = 1} END {for (a in hot) print names[a]}' "$work/ran" - |
      tr ' ' '\n'
  done
} | grep -v '^$' | LC_ALL=C sort -u >"$root/cmake/startup.order"
echo "$(wc -l <"$root/cmake/startup.order") names in cmake/startup.order"
