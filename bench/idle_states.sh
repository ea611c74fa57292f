#!/usr/bin/env bash
# Idle cost in three states on a desktop of its own (Xvfb, openbox, trayer): the
# window shown and disconnected, shown and connected (the local account stack,
# the helper stand-in's proxies), and hidden to the tray while connected. For
# each, over SECONDS_MEASURED (default 20): the whole process's CPU time as a
# share of one core (utime + stime from /proc/<pid>/stat) and its wake-ups (the
# voluntary context switches of all its threads, /proc/<pid>/task/*/status).
#   bench/idle_states.sh BUILD_DIR      e.g. build; its bin/ holds Quorvix and the stack
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-build}/bin" && pwd)
window=${SECONDS_MEASURED:-20}
settle=${SETTLE_SECONDS:-10}
source "$source_dir/tests/desktop/desktop_session.sh"

ticks=$(getconf CLK_TCK)
cpu_ticks() { sed 's/^.*) //' "/proc/$quorvix_pid/stat" | awk '{print $12 + $13}'; }
wakeups() { cat /proc/"$quorvix_pid"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {s += $2} END {print s}'; }
measure() {
  local c0 w0 c1 w1 t0 t1
  c0=$(cpu_ticks) w0=$(wakeups) t0=${EPOCHREALTIME/./}
  sleep "$window"
  c1=$(cpu_ticks) w1=$(wakeups) t1=${EPOCHREALTIME/./}
  awk -v t=$((c1 - c0)) -v hz="$ticks" -v us=$((t1 - t0)) -v w=$((w1 - w0)) -v label="$1" \
    'BEGIN { s = us / 1e6; printf "%-20s %5.2f %% of a core  %6.1f wake-ups/s  (%d ms CPU, %d wake-ups in %.1f s)\n", label, 100 * t / hz / s, w / s, 1000 * t / hz, w, s }'
}

desktop_start
state=$desktop_dir/stack
mkdir -p "$state"/{config/Quorvix,data,cache,root,home,runtime}
chmod 0700 "$state/runtime"
export HOME=$state/home XDG_CONFIG_HOME=$state/config XDG_DATA_HOME=$state/data XDG_CACHE_HOME=$state/cache
export XDG_RUNTIME_DIR=$state/runtime QUORVIX_SYSTEM_ROOT=$state/root QUORVIX_ENDPOINTS_OFFLINE=1
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
((EUID == 0)) || bash "$bin/install_helper.sh" >/dev/null

"$bin/quorvix-local-backend" --port 0 --user demo@quorvix.test:quorvix-demo \
  --config "$source_dir/tests/fakes_programs/local_stack/config.json" >"$desktop_dir/backend.log" 2>&1 &
desktop_pids+=($!)
until_true 20 grep -q 'listening on' "$desktop_dir/backend.log" || desktop_fail "no local backend"
backend=$(sed -n 's/^quorvix-local-backend listening on //p' "$desktop_dir/backend.log")
for name in SUPABASEURL AUTHAPIBASEURLLIST DEFAULTCONFIGBASEURL BACKUPCONFIGBASEURL; do
  export "QUORVIX_ENDPOINT_$name=$backend"
done
control_port=$(free_port)
printf '{"socksPort": %d, "httpPort": %d, "valid_port": %d}\n' "$(free_port)" "$(free_port)" "$control_port" \
  >"$XDG_CONFIG_HOME/Quorvix/preferences.json"
QT_QPA_PLATFORM=offscreen "$bin/quorvix-local-signin" demo@quorvix.test quorvix-demo >"$desktop_dir/signin.log" 2>&1 \
  || desktop_fail "sign-in failed"
control=http://127.0.0.1:$control_port

QT_QPA_PLATFORM=xcb "$bin/Quorvix" >"$desktop_dir/quorvix.log" 2>&1 </dev/null &
quorvix_pid=$!
until_true 30 main_window_shown || desktop_fail "Quorvix showed no window"
until_true 30 curl -fsS --noproxy '*' -o /dev/null "$control/health" || desktop_fail "no control interface"
sleep "$settle"
measure "shown, disconnected"
reply=$(curl -sS --noproxy '*' --max-time 60 -X POST "$control/api/proxy/start")
[[ $reply == *'"success":true'* ]] || desktop_fail "connect failed: $reply"
sleep "$settle"
measure "shown, connected"
xdotool windowminimize "$(main_window)"
until_true 20 no_window_shown || desktop_fail "the window did not hide"
sleep 3
measure "hidden, connected"
curl -sS --noproxy '*' --max-time 30 -X POST "$control/api/proxy/stop" >/dev/null || true
